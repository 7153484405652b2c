#include "tests/platform/ui/ui_support.h"

#include <algorithm>

namespace quillet::testing {

Probe* Probe::current = nullptr;

namespace {

LRESULT probeProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<const CREATESTRUCT*>(lparam);
    set_window_long_ptr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (Probe::current) Probe::current->received.push_back(Received{hwnd, message, wparam, lparam});
  if (message == WM_PAINT) {
    platform::gdi::PAINTSTRUCT paint;
    HDC dc = platform::gdi::begin_paint(hwnd, paint);
    auto color = static_cast<COLORREF>(get_window_long_ptr(hwnd, GWLP_USERDATA));
    HBRUSH brush = platform::gdi::create_solid_brush(color);
    RECT client{};
    get_client_rect(hwnd, client);
    platform::gdi::fill_rect(dc, client, brush);
    platform::gdi::delete_object(brush);
    platform::gdi::end_paint(hwnd, paint);
    return 0;
  }
  return def_window_proc(hwnd, message, wparam, lparam);
}

}  // namespace

Probe::Probe() {
  current = this;
  // A test's windows are a new piece of work for the thread, which comes to it by
  // message as a service's work does: what the last test left in the queue goes,
  // and a display that the last test's work found missing is tried again.
  post_message(nullptr, WM_NULL, 0, 0);
  MSG left;
  while (peek_message(left, nullptr, 0, 0, PM_REMOVE)) {
  }
  WNDCLASS wc;
  wc.className = "Probe";
  wc.lpfnWndProc = &probeProc;
  wc.style = CS_DBLCLKS;
  register_class(wc);
}

Probe::~Probe() {
  current = nullptr;
  unregister_class("Probe", nullptr);
}

HWND Probe::create(COLORREF color, DWORD style, int x, int y, int width, int height, HWND parent, DWORD exStyle, UINT) {
  return create_window(exStyle, "Probe", "probe", style, x, y, width, height, parent, nullptr,
                       reinterpret_cast<void*>(static_cast<std::uintptr_t>(color)));
}

std::vector<Received> Probe::of(UINT message) const {
  std::vector<Received> found;
  std::copy_if(received.begin(), received.end(), std::back_inserter(found),
               [&](const Received& r) { return r.message == message; });
  return found;
}

}  // namespace quillet::testing
