#pragma once
// What the window suites share: running the calling thread's message loop until
// something has happened, and a window class whose windows fill themselves with
// a colour and record the messages they receive.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/ui/window.h"
#include "tests/support/wait.h"

namespace quillet::testing {

using namespace platform::ui;
using platform::DWORD;

// Takes, translates and dispatches messages until `done` or the timeout; false on
// a timeout.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitBound) {
  return waitForBetween(done, timeout, [] {
    MSG msg;
    if (peek_message(msg, nullptr, 0, 0, PM_REMOVE)) {
      translate_message(msg);
      dispatch_message(msg);
    } else {
      msg_wait_for_multiple_objects({}, false, 20, QS_ALLINPUT);
    }
  });
}

// Dispatches what is queued for a short while (messages that should not come).
inline void pumpFor(std::chrono::milliseconds time) {
  auto until = std::chrono::steady_clock::now() + time;
  pumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, time + std::chrono::seconds(1));
}

struct Received {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Windows of the class "Probe": user data is the colour (0xBBGGRR) they paint.
class Probe {
 public:
  Probe();
  ~Probe();
  HWND create(COLORREF color, DWORD style, int x, int y, int width, int height, HWND parent = nullptr,
              DWORD exStyle = 0, UINT classStyle = 0);
  std::vector<Received> of(UINT message) const;
  std::vector<Received> received;

  static Probe* current;
};

// A screen pixel as 0xRRGGBB from a colour reference.
constexpr std::uint32_t screenColor(COLORREF color) {
  return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

}  // namespace quillet::testing
