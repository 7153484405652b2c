/*
 * Puts up a white window that acts as the parent of the controls under test and logs what they
 * send it. The window procedure is static and finds its object through current_, so one host can
 * exist at a time. It appends the children's messages to notified_ and answers draw and colour
 * requests from members that the test sets. Tests read the log through of() and the screen through
 * shows(), and must pump messages for either to move on.
 */
#include "tests/platform/controls/control_host.h"

#include <algorithm>
#include <stdexcept>

namespace quillet::testing {

ControlHost* ControlHost::current_ = nullptr;

ControlHost::ControlHost() {
  // Set first, because creating the window already sends messages to proc.
  current_ = this;
  if (!platform::controls::init_common_controls()) throw std::runtime_error("cannot register the controls");
  WNDCLASS wc;
  wc.className = "ControlHost";
  wc.lpfnWndProc = &ControlHost::proc;
  // A class background may be a system colour's index plus one in place of a brush; the one keeps
  // index 0 apart from no brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
  register_class(wc);
  window_ =
      create_window(0, "ControlHost", "host", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr);
  if (window_ == nullptr || !pumpUntil([&] { return display.pixel(5, 5) == 0xFFFFFF; }))
    throw std::runtime_error("cannot show the host window");
}

ControlHost::~ControlHost() {
  // The window goes first: its class cannot be unregistered while it exists, and it may ask for
  // the brush until then.
  if (is_window(window_)) destroy_window(window_);
  unregister_class("ControlHost", nullptr);
  if (ctlColorBrush) platform::gdi::delete_object(ctlColorBrush);
  current_ = nullptr;
}

HWND ControlHost::create(const char* className, const char* text, DWORD style, int x, int y, int width, int height,
                         int id) {
  return create_window(0, className, text, style, x, y, width, height, window_, nullptr, nullptr, id);
}

// Returns copies in order of arrival, so they outlast a clear and back() is the newest.
std::vector<Notified> ControlHost::of(UINT message) const {
  std::vector<Notified> found;
  std::copy_if(notified_.begin(), notified_.end(), std::back_inserter(found),
               [&](const Notified& n) { return n.message == message; });
  return found;
}

bool ControlHost::shows(int x, int y, COLORREF color, std::chrono::milliseconds timeout) {
  // A COLORREF keeps red in its lowest byte, the display's pixels in the highest of three, hence
  // the conversion.
  return pumpUntil([&] { return display.pixel(x, y) == screenColor(color); }, timeout);
}

LRESULT ControlHost::proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ControlHost* host = current_;
  if (host == nullptr) return def_window_proc(window, message, wparam, lparam);
  switch (message) {
    case WM_PAINT: {
      platform::gdi::PAINTSTRUCT paint;
      // The pair also marks the window as painted; without it WM_PAINT would keep coming.
      platform::gdi::begin_paint(window, paint);  // erases with the class's white
      platform::gdi::end_paint(window, paint);
      return 0;
    }
    case WM_COMMAND: host->notified_.push_back(Notified{message, wparam, reinterpret_cast<HWND>(lparam)}); return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<const NMHDR*>(lparam);
      Notified n{message, wparam, header->hwndFrom, header->code};
      // The code tells which larger structure lparam points to, so the cast must wait for this
      // check.
      if (header->code == platform::controls::LVN_ITEMCHANGED) {
        auto* change = reinterpret_cast<const platform::controls::NMLISTVIEW*>(lparam);
        n.item = change->iItem;
        n.newState = change->uNewState;
        n.oldState = change->uOldState;
      } else if (header->code == platform::controls::NM_DBLCLK) {
        n.item = reinterpret_cast<const platform::controls::NMITEMACTIVATE*>(lparam)->iItem;
      }
      host->notified_.push_back(n);
      return 0;
    }
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      Notified n{message, wparam, item->hwndItem};
      // Copied because the sender's structure is only good during the message; the same holds for
      // the hDC inside the copy.
      n.drawItem = *item;
      host->notified_.push_back(n);
      if (host->drawItem) host->drawItem(*item);
      return 1;
    }
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
      host->notified_.push_back(Notified{message, wparam, reinterpret_cast<HWND>(lparam)});
      // Without a brush the control keeps its default colours, so ctlTextColor only works together
      // with ctlColorBrush.
      if (host->ctlColorBrush == nullptr) return 0;
      platform::gdi::set_text_color(reinterpret_cast<HDC>(wparam), host->ctlTextColor);
      return reinterpret_cast<LRESULT>(host->ctlColorBrush);
    default: return def_window_proc(window, message, wparam, lparam);
  }
}

}  // namespace quillet::testing
