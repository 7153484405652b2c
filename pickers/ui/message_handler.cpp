/*
 * Turns raw window messages into calls of virtual slots and their answers back into a result for
 * the window procedure. handleMessage unpacks wParam and lParam and calls the slot; in its
 * HandlerResult, hr says whether the message was handled and result is the value for Windows. On
 * S_FALSE, mouse moves and left-button messages go to the parent, keys and the wheel to the child
 * under the cursor. The last good DPI and the last zoom distance are shared by all handlers, while
 * tracking belongs to one.
 */
#include "pickers/ui/message_handler.h"

#include "platform/ui/gesture.h"

namespace ozn::ui {

namespace pui = platform::ui;
using platform::E_NOTIMPL;
using platform::S_FALSE;
using platform::S_OK;

namespace {

// The gesture of the previous zoom message: the next one's factor is measured from it.
double g_previousDistance = 1.0;
// Replaced only by an answer with both axes above 0, so the divisions in toDips and
// dispatchGesture can't meet a zero.
std::pair<float, float> g_dpi{96.0f, 96.0f};

// E_NOTIMPL is itself a failure code; without this exception a handler that doesn't override
// onCreate would answer WM_CREATE with -1, which aborts the creation of its window.
bool failedOtherThanNotImplemented(HRESULT hr) { return platform::failed(hr) && hr != E_NOTIMPL; }

}  // namespace

std::pair<float, float> desktopDpi() {
  float x = 0, y = 0;
  if (pui::get_desktop_dpi(x, y) && x > 0 && y > 0) g_dpi = {x, y};
  return g_dpi;
}

// At 144 DPI a pointer at pixel 150 gives 150 x 96 / 144 = 100 dips.
PointF toDips(LPARAM lParam) {
  auto [dpiX, dpiY] = desktopDpi();
  return PointF{static_cast<float>(pui::x_from_lparam(lParam)) * 96.0f / dpiX,
                static_cast<float>(pui::y_from_lparam(lParam)) * 96.0f / dpiY};
}

int dipsToPixelsX(float dips) { return static_cast<int>(dips * desktopDpi().first / 96.0f); }
int dipsToPixelsY(float dips) { return static_cast<int>(dips * desktopDpi().second / 96.0f); }

bool forwardToParent(Window* window, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = window ? window->handle() : nullptr;
  if (hwnd == nullptr) return false;
  return pui::send_notify_message(pui::get_parent(hwnd), message, wParam, lParam);
}

LRESULT forwardToChildUnderCursor(Window* window, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = window ? window->handle() : nullptr;
  POINT cursor{};
  if (hwnd == nullptr || !pui::get_cursor_pos(cursor)) return 0;
  HWND under = pui::window_from_point(cursor);
  // A window is not its own child, so this test also keeps a window from sending the message back
  // to itself without end.
  if (under == nullptr || !pui::is_child(hwnd, under)) return 0;
  return pui::send_message(under, message, wParam, lParam);
}

UINT queryCancelAutoPlayMessage() {
  static UINT message = pui::register_window_message("QueryCancelAutoPlay");
  return message;
}

HandlerResult MessageHandler::dispatchGesture(Window* window, LPARAM lParam) {
  auto handle = reinterpret_cast<pui::HGESTUREINFO>(lParam);
  pui::GESTUREINFO info;
  if (!pui::get_gesture_info(handle, info)) return {E_NOTIMPL, 1};
  HRESULT hr;
  if (info.dwID == pui::GID_ZOOM) {
    // The low 32 bits hold the distance between the fingers. With 200 accepted last and 250 now,
    // the slot gets 1.25.
    double distance = static_cast<double>(static_cast<std::uint32_t>(info.ullArguments));
    if (info.dwFlags == pui::GF_BEGIN) {
      hr = onGestureZoom(1.0f);
    } else if (info.dwFlags == 0) {
      // A zoom that started from no distance at all has no ratio to give.
      hr = onGestureZoom(g_previousDistance > 0 ? static_cast<float>(distance / g_previousDistance) : 1.0f);
    } else {
      return {E_NOTIMPL, 1};
    }
    // A step the slot fails keeps the old base: after 200 accepted and 250 refused, 300 gives 1.5.
    if (!platform::failed(hr)) g_previousDistance = distance;
  } else if (info.dwID == pui::GID_PAN) {
    auto [dpiX, dpiY] = desktopDpi();
    PointF point{static_cast<float>(info.ptsLocation.x) * 96.0f / dpiX,
                 static_cast<float>(info.ptsLocation.y) * 96.0f / dpiY};
    // Unlike zoom, pan passes its flags on unfiltered, so the slot must tell begin, inertia and
    // end apart itself.
    hr = onGesturePan(point, info.dwFlags);
  } else {
    return {E_NOTIMPL, 1};
  }
  // Whoever handles a gesture closes its handle, while the default window procedure closes it for
  // messages passed on. So it is closed here only on an exact S_OK.
  if (hr == S_OK) {
    pui::close_gesture_info_handle(handle);
    return {S_OK, 0};
  }
  return {hr, 1};
}

HandlerResult MessageHandler::handleMessage(Window* window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr) return {E_NOTIMPL, 0};
  HRESULT hr = E_NOTIMPL;
  switch (message) {
    case pui::WM_CREATE: hr = onCreate(window); return {hr, failedOtherThanNotImplemented(hr) ? -1 : 0};
    case pui::WM_DESTROY: return {onDestroy(), 0};
    case pui::WM_SIZE:
      // The client size stays in pixels, unlike the mouse positions.
      return {
          onSize(pui::loword(static_cast<std::uintptr_t>(lParam)), pui::hiword(static_cast<std::uintptr_t>(lParam))),
          0};
    case pui::WM_PAINT:
    case pui::WM_DISPLAYCHANGE:
      if (HWND hwnd = window->handle()) {
        platform::gdi::PAINTSTRUCT paint;
        // Called even when onPaint is not overridden: begin_paint validates the update region, and
        // without that Windows would keep sending WM_PAINT.
        platform::gdi::begin_paint(hwnd, paint);
        hr = onPaint();
        platform::gdi::end_paint(hwnd, paint);
      }
      return {hr, 0};
    case pui::WM_CLOSE: return {onClose(), 0};
    case pui::WM_ERASEBKGND: return {onEraseBackground(reinterpret_cast<HDC>(wParam)), 1};
    case pui::WM_SETCURSOR: return {onSetCursor(), 1};
    case pui::WM_DRAWITEM: return {onDrawItem(wParam, reinterpret_cast<DRAWITEMSTRUCT*>(lParam)), 1};
    case pui::WM_NOTIFY: {
      HandlerResult answer = onNotify(wParam, lParam);
      if (platform::failed(answer.hr)) answer.result = 0;
      return answer;
    }
    case pui::WM_NCDESTROY: return {onNcDestroy(), 0};
    case pui::WM_KEYDOWN:
      hr = onKeyDown(static_cast<UINT>(wParam));
      // Only S_FALSE forwards; the child's answer then becomes this window's result.
      return {hr, hr == S_FALSE ? forwardToChildUnderCursor(window, message, wParam, lParam) : 0};
    case pui::WM_COMMAND: return {onCommand(wParam, lParam), 0};
    case pui::WM_SYSCOMMAND: return {onSysCommand(wParam, lParam), 0};
    case pui::WM_TIMER: return {onTimer(wParam, lParam), 0};
    case pui::WM_GESTURE: return dispatchGesture(window, lParam);
    case pui::WM_CTLCOLOREDIT:
    case pui::WM_CTLCOLORBTN:
    case pui::WM_CTLCOLORSTATIC: {
      HandlerResult answer = onCtlColor(message, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
      if (platform::failed(answer.hr)) answer.result = 0;
      return answer;
    }
    case pui::WM_MOUSEMOVE: {
      PointF point = toDips(lParam);
      // A leave request is used up by the one WM_MOUSELEAVE it causes, so the first move after a
      // leave arms a new one and reports the entry before the move.
      if (!tracking) {
        tracking = true;
        pui::TRACKMOUSEEVENT track;
        track.dwFlags = pui::TME_LEAVE;
        track.hwndTrack = window->handle();
        pui::track_mouse_event(track);
        onMouseEnter(point);
      }
      hr = onMouseMove(point);
      if (hr == S_FALSE) forwardToParent(window, message, wParam, lParam);
      return {hr, 0};
    }
    case pui::WM_LBUTTONDOWN:
    case pui::WM_LBUTTONUP:
    case pui::WM_LBUTTONDBLCLK: {
      PointF point = toDips(lParam);
      hr = message == pui::WM_LBUTTONDOWN ? onLButtonDown(point)
           : message == pui::WM_LBUTTONUP ? onLButtonUp(point)
                                          : onLButtonDblClk(point);
      if (hr == S_FALSE) forwardToParent(window, message, wParam, lParam);
      return {hr, 0};
    }
    case pui::WM_MOUSEWHEEL:
      hr = onMouseWheel(toDips(lParam), wParam >> 16, pui::loword(wParam));
      return {hr, hr == S_FALSE ? forwardToChildUnderCursor(window, message, wParam, lParam) : 0};
    case pui::WM_MOUSELEAVE: tracking = false; return {onMouseLeave(), 0};
    case pui::WM_APPCOMMAND: {
      auto high = pui::hiword(static_cast<std::uintptr_t>(lParam));
      // The high word holds both command and device: 0x800E splits into command 0x00E and device
      // 0x8000, which is not shifted down.
      hr = onAppCommand(high & 0x0FFF, high & 0xF000, pui::loword(static_cast<std::uintptr_t>(lParam)));
      return {hr, platform::succeeded(hr) ? 1 : 0};
    }
    default: {
      UINT registered = queryCancelAutoPlayMessage();
      // The number is known only at run time, so it can't be a case label. The test for 0 keeps a
      // failed registration from matching message 0.
      if (registered != 0 && message == registered) return onQueryCancelAutoPlay();
      return {E_NOTIMPL, 0};
    }
  }
}

HRESULT MessageHandler::onLButtonDown(PointF) { return E_NOTIMPL; }
HRESULT MessageHandler::onLButtonUp(PointF) { return E_NOTIMPL; }
HRESULT MessageHandler::onLButtonDblClk(PointF) { return E_NOTIMPL; }
HRESULT MessageHandler::onMouseMove(PointF) { return E_NOTIMPL; }
HRESULT MessageHandler::onMouseWheel(PointF, WPARAM, WPARAM) { return E_NOTIMPL; }
HRESULT MessageHandler::onMouseEnter(PointF) { return E_NOTIMPL; }
HRESULT MessageHandler::onMouseLeave() { return E_NOTIMPL; }
HRESULT MessageHandler::onEraseBackground(HDC) { return E_NOTIMPL; }
HRESULT MessageHandler::onPaint() { return E_NOTIMPL; }
HRESULT MessageHandler::onSize(int, int) { return E_NOTIMPL; }
HRESULT MessageHandler::onCreate(Window*) { return E_NOTIMPL; }
HRESULT MessageHandler::onDestroy() { return E_NOTIMPL; }
HRESULT MessageHandler::onNcDestroy() { return E_NOTIMPL; }
HRESULT MessageHandler::onClose() { return E_NOTIMPL; }
HRESULT MessageHandler::onSetCursor() { return E_NOTIMPL; }
HRESULT MessageHandler::onKeyDown(UINT) { return E_NOTIMPL; }
HRESULT MessageHandler::onReserved() { return E_NOTIMPL; }
HRESULT MessageHandler::onAppCommand(int, int, int) { return E_NOTIMPL; }
HRESULT MessageHandler::onGesturePan(PointF, DWORD) { return E_NOTIMPL; }
HRESULT MessageHandler::onGestureZoom(float) { return E_NOTIMPL; }
HRESULT MessageHandler::onCommand(WPARAM, LPARAM) { return E_NOTIMPL; }
HRESULT MessageHandler::onSysCommand(WPARAM, LPARAM) { return E_NOTIMPL; }
HRESULT MessageHandler::onTimer(WPARAM, LPARAM) { return E_NOTIMPL; }
HRESULT MessageHandler::onDrawItem(WPARAM, DRAWITEMSTRUCT*) { return E_NOTIMPL; }
// The last three slots return a whole HandlerResult because the value for Windows is theirs to
// choose, such as the brush of a colour message.
HandlerResult MessageHandler::onCtlColor(UINT, HDC, HWND) { return {E_NOTIMPL, 0}; }
HandlerResult MessageHandler::onQueryCancelAutoPlay() { return {E_NOTIMPL, 0}; }
HandlerResult MessageHandler::onNotify(WPARAM, LPARAM) { return {E_NOTIMPL, 0}; }

}  // namespace ozn::ui
