#pragma once
// What the control suites share: a private display with a frameless host window over
// its top left corner, which records what its controls tell it (commands, owner
// drawing, colour requests, notifications) and answers colour requests and owner
// drawing as a test sets it up.

#include <functional>
#include <vector>

#include "platform/controls/controls.h"
#include "platform/gdi/gdi.h"
#include "tests/platform/ui/ui_support.h"
#include "tests/support/x_display.h"

namespace quillet::testing {

struct Notified {
  UINT message;
  WPARAM wParam;
  HWND from;      // lParam of WM_COMMAND, hwndFrom of WM_NOTIFY, hwndItem of WM_DRAWITEM
  UINT code = 0;  // WM_NOTIFY
  int item = -1;  // WM_NOTIFY of a list view
  UINT newState = 0, oldState = 0;
  DRAWITEMSTRUCT drawItem{};
};

class ControlHost {
 public:
  static constexpr int kWidth = 640, kHeight = 480;

  ControlHost();
  ~ControlHost();

  HWND window() const { return window_; }
  HWND create(const char* className, const char* text, DWORD style, int x, int y, int width, int height, int id);
  std::vector<Notified> of(UINT message) const;
  void clear() { notified_.clear(); }

  // The brush answered to WM_CTLCOLOR* (none: not handled) and the text colour set then.
  HBRUSH ctlColorBrush = nullptr;
  COLORREF ctlTextColor = 0;
  // Runs on WM_DRAWITEM.
  std::function<void(const DRAWITEMSTRUCT&)> drawItem;

  bool shows(int x, int y, COLORREF color, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  XDisplay display;

 private:
  static LRESULT proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  HWND window_ = nullptr;
  std::vector<Notified> notified_;
  static ControlHost* current_;
};

}  // namespace quillet::testing
