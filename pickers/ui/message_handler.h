#pragma once
// The receiver of a window's messages: handleMessage turns each raw message into
// a call of one of the slots below, in device-independent units (dips, 1/96 inch)
// for every position. A slot answers S_OK when it handled the message and
// E_NOTIMPL to leave it to the default window procedure; S_FALSE from a mouse
// slot passes the message on to the parent window, from the key and wheel slots
// to the child window under the cursor. The base answers every slot with
// E_NOTIMPL.

#include <utility>

#include "pickers/ui/window.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/window.h"

namespace ozn::ui {

using platform::ui::DRAWITEMSTRUCT;
using platform::ui::HBRUSH;
using platform::ui::HDC;

struct HandlerResult {
  HRESULT hr = platform::E_NOTIMPL;
  LRESULT result = 0;
};

struct PointF {
  float x = 0, y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

class MessageHandler : public Disposable {
 public:
  ~MessageHandler() override = default;

  virtual HandlerResult handleMessage(Window* window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual HRESULT onLButtonDown(PointF point);
  virtual HRESULT onLButtonUp(PointF point);
  virtual HRESULT onLButtonDblClk(PointF point);
  virtual HRESULT onMouseMove(PointF point);
  virtual HRESULT onMouseWheel(PointF point, WPARAM delta, WPARAM keys);
  virtual HRESULT onMouseEnter(PointF point);
  virtual HRESULT onMouseLeave();
  virtual HRESULT onEraseBackground(HDC dc);
  virtual HRESULT onPaint();
  virtual HRESULT onSize(int width, int height);
  virtual HRESULT onCreate(Window* window);
  virtual HRESULT onDestroy();
  virtual HRESULT onNcDestroy();
  virtual HRESULT onClose();
  virtual HRESULT onSetCursor();
  virtual HRESULT onKeyDown(UINT virtualKey);
  virtual HRESULT onReserved();
  virtual HRESULT onAppCommand(int command, int device, int keys);
  virtual HRESULT onGesturePan(PointF point, DWORD flags);
  virtual HRESULT onGestureZoom(float factor);
  virtual HRESULT onCommand(WPARAM wParam, LPARAM lParam);
  virtual HRESULT onSysCommand(WPARAM wParam, LPARAM lParam);
  virtual HRESULT onTimer(WPARAM timerId, LPARAM lParam);
  virtual HRESULT onDrawItem(WPARAM controlId, DRAWITEMSTRUCT* drawItem);
  virtual HandlerResult onCtlColor(UINT message, HDC dc, HWND control);
  virtual HandlerResult onQueryCancelAutoPlay();
  virtual HandlerResult onNotify(WPARAM wParam, LPARAM lParam);

  // True while a leave notification is armed for the window.
  bool tracking = false;

 protected:
  void onDispose() override {}

 private:
  HandlerResult dispatchGesture(Window* window, LPARAM lParam);
};

// The desktop's DPI, asked on every call; the last answer (at first 96 x 96)
// when it cannot be asked.
std::pair<float, float> desktopDpi();
// The signed client coordinates of a mouse message in dips.
PointF toDips(LPARAM lParam);
// Pixels for a length in dips: trunc(dips x dpi / 96).
int dipsToPixelsX(float dips);
int dipsToPixelsY(float dips);
// The message, unchanged, to the window's parent without waiting; false without a
// handle.
bool forwardToParent(Window* window, UINT message, WPARAM wParam, LPARAM lParam);
// The message, unchanged, to the window's child under the cursor and its answer;
// 0 when there is none.
LRESULT forwardToChildUnderCursor(Window* window, UINT message, WPARAM wParam, LPARAM lParam);
// The number of the registered message "QueryCancelAutoPlay".
UINT queryCancelAutoPlayMessage();

}  // namespace ozn::ui
