// Visible windows on a private Xvfb, plain and under a stacking window manager:
// painting into the back buffer with children clipped, input through XTest to
// the window under the pointer, the capture or the focus, timers, monitors, and
// the loss of the display.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/process.h"
#include "platform/ui/icon.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/ui_support.h"
#include "tests/support/wait.h"
#include "tests/support/x_client.h"
#include "tests/support/x_display.h"

using namespace quillet::testing;
using namespace platform;
using namespace platform::ui;
using namespace std::chrono_literals;

namespace {

constexpr COLORREF kWhite = 0xFFFFFF, kBlue = 0xFF0000, kGreen = 0x00FF00, kRed = 0x0000FF;

struct Desktop {
  bool windowManager;
  const char* name;
};

void PrintTo(const Desktop& desktop, std::ostream* out) { *out << desktop.name; }

class WindowSystem : public ::testing::TestWithParam<Desktop> {
 protected:
  WindowSystem() : display(XDisplay::Options{1280, 800, GetParam().windowManager}) {}

  // A frameless top-level window over the whole screen, shown and painted.
  HWND showScreenWindow() {
    HWND top = probe.create(kWhite, WS_POPUP, 0, 0, 1280, 800);
    show_window(top, SW_SHOW);
    EXPECT_TRUE(pumpUntil([&] { return display.pixel(5, 5) == screenColor(kWhite); }));
    return top;
  }
  bool shows(int x, int y, COLORREF color) {
    return pumpUntil([&] { return display.pixel(x, y) == screenColor(color); });
  }
  std::vector<Received> waitFor(UINT message, std::size_t count = 1) {
    pumpUntil([&] { return probe.of(message).size() >= count; });
    return probe.of(message);
  }

  XDisplay display;
  Probe probe;
};

}  // namespace

TEST_P(WindowSystem, ChildrenDrawIntoTheirTopLevelClippedBySiblingsAboveAndTheirChildren) {
  HWND top = showScreenWindow();
  HWND a = probe.create(kBlue, WS_CHILD | WS_VISIBLE, 100, 100, 200, 200, top);
  HWND inner = probe.create(kGreen, WS_CHILD | WS_VISIBLE, 50, 50, 50, 50, a);
  HWND b = probe.create(kRed, WS_CHILD | WS_VISIBLE, 250, 250, 100, 100, top);  // newer: on top of a
  ASSERT_TRUE(inner && b);
  EXPECT_TRUE(shows(110, 110, kBlue));
  EXPECT_TRUE(shows(160, 160, kGreen));
  EXPECT_TRUE(shows(260, 260, kRed)) << "the sibling above covers the overlap";
  EXPECT_TRUE(shows(320, 320, kRed));
  EXPECT_TRUE(shows(50, 50, kWhite));

  set_window_pos(b, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(shows(260, 260, kBlue)) << "below its sibling now";
  EXPECT_TRUE(shows(320, 320, kRed));

  show_window(a, SW_HIDE);
  EXPECT_TRUE(shows(160, 160, kWhite)) << "a hidden child and its children leave the parent's colour";
  EXPECT_TRUE(shows(260, 260, kRed));
  move_window(b, 600, 500, 50, 50, true);
  EXPECT_TRUE(shows(320, 320, kWhite));
  EXPECT_TRUE(shows(610, 510, kRed));
  destroy_window(top);
}

TEST_P(WindowSystem, MouseMessagesReachTheWindowUnderThePointerOrTheCapture) {
  HWND top = showScreenWindow();
  HWND a = probe.create(kBlue, WS_CHILD | WS_VISIBLE, 100, 100, 200, 200, top);
  ASSERT_TRUE(shows(110, 110, kBlue));
  probe.received.clear();

  display.click(120, 130);
  auto downs = waitFor(WM_LBUTTONDOWN);
  auto ups = waitFor(WM_LBUTTONUP);
  ASSERT_EQ(downs.size(), 1u);
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(downs[0].window, a);
  EXPECT_EQ(x_from_lparam(downs[0].lParam), 20);
  EXPECT_EQ(y_from_lparam(downs[0].lParam), 30);
  EXPECT_TRUE(downs[0].wParam & MK_LBUTTON);
  EXPECT_FALSE(ups[0].wParam & MK_LBUTTON);

  // A second click at once on a class with double clicks.
  display.click(121, 131);
  auto doubles = waitFor(WM_LBUTTONDBLCLK);
  ASSERT_EQ(doubles.size(), 1u);
  EXPECT_EQ(doubles[0].window, a);

  // With the capture, a drag out of the child still reaches it, in its coordinates.
  pumpFor(600ms);
  probe.received.clear();
  set_capture(a);
  display.movePointer(150, 150);
  display.press(1);
  display.movePointer(700, 600);
  display.release(1);
  auto captured = waitFor(WM_LBUTTONUP);
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].window, a);
  EXPECT_EQ(x_from_lparam(captured[0].lParam), 600);
  EXPECT_EQ(y_from_lparam(captured[0].lParam), 500);
  for (auto& move : probe.of(WM_MOUSEMOVE)) EXPECT_EQ(move.window, a);
  release_capture();
  EXPECT_EQ(get_capture(), nullptr);

  // Leave tracking: one WM_MOUSELEAVE once the pointer left the child.
  display.movePointer(150, 150);
  ASSERT_TRUE(pumpUntil([&] {
    auto moves = probe.of(WM_MOUSEMOVE);
    return !moves.empty() && moves.back().window == a && x_from_lparam(moves.back().lParam) == 50;
  }));
  TRACKMOUSEEVENT track;
  track.dwFlags = TME_LEAVE;
  track.hwndTrack = a;
  ASSERT_TRUE(track_mouse_event(track));
  probe.received.clear();
  display.movePointer(500, 500);
  auto leaves = waitFor(WM_MOUSELEAVE);
  pumpFor(100ms);
  ASSERT_EQ(probe.of(WM_MOUSELEAVE).size(), 1u);
  EXPECT_EQ(leaves[0].window, a);

  // The wheel goes to the focus window, with the screen position.
  set_focus(top);
  probe.received.clear();
  display.movePointer(120, 130);
  display.press(4);
  display.release(4);
  display.press(5);
  display.release(5);
  auto wheels = waitFor(WM_MOUSEWHEEL, 2);
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(wheels[0].window, top);
  EXPECT_EQ(static_cast<std::int16_t>(hiword(wheels[0].wParam)), WHEEL_DELTA);
  EXPECT_EQ(static_cast<std::int16_t>(hiword(wheels[1].wParam)), -WHEEL_DELTA);
  EXPECT_EQ(x_from_lparam(wheels[0].lParam), 120);
  EXPECT_EQ(y_from_lparam(wheels[0].lParam), 130);
  destroy_window(top);
}

TEST_P(WindowSystem, KeysReachTheFocusWindowAndTypeCharacters) {
  HWND top = showScreenWindow();
  HWND a = probe.create(kBlue, WS_CHILD | WS_VISIBLE, 100, 100, 200, 200, top);
  ASSERT_TRUE(shows(110, 110, kBlue));
  display.movePointer(110, 110);
  set_focus(a);
  probe.received.clear();
  display.key("Left");
  display.key("a");
  display.key("A", {"Shift_L"});
  auto chars = waitFor(WM_CHAR, 2);
  auto downs = probe.of(WM_KEYDOWN);
  ASSERT_GE(downs.size(), 3u);
  EXPECT_EQ(downs[0].window, a);
  EXPECT_EQ(downs[0].wParam, VK_LEFT);
  EXPECT_EQ(downs[1].wParam, static_cast<WPARAM>('A'));
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>('a'));
  EXPECT_EQ(chars[1].wParam, static_cast<WPARAM>('A'));
  EXPECT_EQ(chars[0].window, a);

  // Alt+F4 closes the top-level window through WM_SYSCOMMAND SC_CLOSE.
  display.key("F4", {"Alt_L"});
  ASSERT_TRUE(pumpUntil([&] { return !is_window(top); }));
  auto commands = probe.of(WM_SYSCOMMAND);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0].wParam, SC_CLOSE);
  EXPECT_FALSE(is_window(a));
}

TEST_P(WindowSystem, TimersRepeatUntilKilled) {
  HWND window = probe.create(kWhite, WS_POPUP, 0, 0, 10, 10);
  ASSERT_EQ(set_timer(window, 7, 20), 7u);
  auto timers = waitFor(WM_TIMER, 3);
  ASSERT_GE(timers.size(), 3u);
  EXPECT_EQ(timers[0].wParam, 7u);
  ASSERT_TRUE(kill_timer(window, 7));
  pumpFor(30ms);
  std::size_t count = probe.of(WM_TIMER).size();
  pumpFor(100ms);
  EXPECT_EQ(probe.of(WM_TIMER).size(), count);
  EXPECT_FALSE(kill_timer(window, 7));
  destroy_window(window);
}

TEST_P(WindowSystem, TheMonitorIsTheScreen) {
  HWND window = probe.create(kGreen, WS_OVERLAPPEDWINDOW, 900, 100, 300, 200);
  ASSERT_NE(window, nullptr);
  MONITORINFO info;
  ASSERT_TRUE(get_monitor_info(monitor_from_window(window, MONITOR_DEFAULTTOPRIMARY), info));
  EXPECT_EQ(info.rcMonitor, (RECT{0, 0, 1280, 800}));
  EXPECT_EQ(info.rcWork, (RECT{0, 0, 1280, 800}));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(monitor_from_point(POINT{5000, 10}, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_NE(monitor_from_point(POINT{5000, 10}, MONITOR_DEFAULTTONEAREST), nullptr);
  destroy_window(window);
}

// A window with a caption is the window manager's to frame: it shows, moves, resizes,
// repaints and closes as a frameless one does, its client area where it was asked to be.
TEST_P(WindowSystem, AFramedWindowShowsMovesResizesRepaintsAndCloses) {
  HWND window = create_window(0, "Probe", "framed", WS_OVERLAPPEDWINDOW, 200, 150, 300, 200, nullptr, nullptr,
                              reinterpret_cast<void*>(std::uintptr_t{kGreen}));
  ASSERT_NE(window, nullptr);
  show_window(window, SW_SHOW);
  ASSERT_TRUE(pumpUntil([&] { return display.windowViewable("framed"); }));
  auto shown = display.shownWindow("framed");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->framed, display.hasWindowManager());
  EXPECT_EQ((RECT{shown->x, shown->y, shown->x + shown->width, shown->y + shown->height}), (RECT{200, 150, 500, 350}));
  EXPECT_TRUE(shows(210, 160, kGreen));
  EXPECT_TRUE(shows(495, 345, kGreen));
  if (display.hasWindowManager()) {
    EXPECT_NE(display.pixel(210, 145), screenColor(kGreen)) << "the frame's title bar";
  }

  probe.received.clear();
  ASSERT_TRUE(set_window_pos(window, nullptr, 400, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  EXPECT_TRUE(shows(410, 310, kGreen));
  EXPECT_TRUE(shows(695, 495, kGreen));
  EXPECT_TRUE(pumpUntil([&] { return display.pixel(210, 160) != screenColor(kGreen); }))
      << "the old place is uncovered";
  pumpFor(100ms);
  RECT rect{};
  get_window_rect(window, rect);
  EXPECT_EQ(rect, (RECT{400, 300, 700, 500})) << "where the window manager put it";

  ASSERT_TRUE(set_window_pos(window, nullptr, 0, 0, 360, 240, SWP_NOMOVE | SWP_NOZORDER));
  EXPECT_TRUE(shows(755, 535, kGreen)) << "the grown part is painted";
  pumpFor(100ms);
  get_window_rect(window, rect);
  EXPECT_EQ(rect, (RECT{400, 300, 760, 540}));
  auto sizes = probe.of(WM_SIZE);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back().lParam, make_lparam(360, 240));
  auto moves = probe.of(WM_MOVE);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().lParam, make_lparam(400, 300));

  set_window_long_ptr(window, GWLP_USERDATA, static_cast<LONG_PTR>(kBlue));
  invalidate_rect(window, nullptr, true);
  EXPECT_TRUE(shows(410, 310, kBlue));

  // The close button of the frame (or a pager's close) asks for WM_CLOSE.
  ASSERT_TRUE(display.requestClose("framed"));
  EXPECT_TRUE(pumpUntil([&] { return !is_window(window); }));
  EXPECT_FALSE(probe.of(WM_CLOSE).empty());
  EXPECT_TRUE(pumpUntil([&] { return !display.windowViewable("framed"); }));
}

// A window comes on the screen showing its own painting and its children's: the
// thread paints them as the window is shown, before any message is handled.
TEST_P(WindowSystem, AWindowComesOnTheScreenShowingItsPainting) {
  HWND window = create_window(0, "Probe", "first frame", WS_OVERLAPPEDWINDOW, 200, 150, 300, 200, nullptr, nullptr,
                              reinterpret_cast<void*>(std::uintptr_t{kGreen}));
  ASSERT_NE(window, nullptr);
  ASSERT_NE(probe.create(kBlue, WS_CHILD | WS_VISIBLE, 150, 0, 150, 200, window), nullptr);
  show_window(window, SW_SHOW);
  // No message of this thread is handled from here on.
  ASSERT_TRUE(quillet::testing::waitUntil([&] { return display.windowViewable("first frame"); },
                                          quillet::testing::kWaitBound, 2ms));
  EXPECT_EQ(display.pixel(210, 160), screenColor(kGreen));
  EXPECT_EQ(display.pixel(490, 340), screenColor(kBlue));
  // Later paints still reach the screen.
  set_window_long_ptr(window, GWLP_USERDATA, static_cast<LONG_PTR>(kRed));
  invalidate_rect(window, nullptr, true);
  EXPECT_TRUE(shows(210, 160, kRed));
  EXPECT_EQ(display.pixel(490, 340), screenColor(kBlue));
  destroy_window(window);
}

namespace {
WNDPROC g_subclassed = nullptr;
std::vector<UINT> g_seenFirst;
LRESULT watchingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  g_seenFirst.push_back(message);
  if (message == WM_APP + 1) return 42;  // handled here, never reaches the original
  return call_window_proc(g_subclassed, window, message, wparam, lparam);
}
}  // namespace

// A window's procedure can be replaced: the new one sees the messages first and hands
// them on. A top-level window publishes a longer text on its server window.
TEST_P(WindowSystem, AWindowCanBeSubclassedAndPublishesItsDescription) {
  HWND window = create_window(0, "Probe", "described", WS_OVERLAPPEDWINDOW, 100, 100, 200, 100, nullptr, nullptr,
                              reinterpret_cast<void*>(std::uintptr_t{kGreen}));
  ASSERT_TRUE(set_window_description(window, "first line\r\nsecond line"));
  g_subclassed =
      reinterpret_cast<WNDPROC>(set_window_long_ptr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&watchingProc)));
  ASSERT_NE(g_subclassed, nullptr);
  EXPECT_EQ(get_window_long_ptr(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&watchingProc));
  probe.received.clear();
  EXPECT_EQ(send_message(window, WM_APP + 1, 0, 0), 42);
  send_message(window, WM_APP + 2, 0, 0);
  EXPECT_EQ(g_seenFirst, (std::vector<UINT>{WM_APP + 1, WM_APP + 2}));
  ASSERT_EQ(probe.received.size(), 1u);
  EXPECT_EQ(probe.received[0].message, WM_APP + 2u);

  show_window(window, SW_SHOW);
  ASSERT_TRUE(pumpUntil([&] { return display.windowViewable("described"); }));
  EXPECT_EQ(display.shownWindow("described")->text, "first line\r\nsecond line");
  ASSERT_TRUE(set_window_description(window, "changed"));
  EXPECT_TRUE(pumpUntil([&] { return display.shownWindow("described")->text == "changed"; }));
  std::thread other([&] { EXPECT_EQ(set_window_long_ptr(window, GWLP_WNDPROC, 0), 0); });
  other.join();
  EXPECT_EQ(get_window_long_ptr(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&watchingProc))
      << "only the window's thread replaces its procedure";
  destroy_window(window);
  g_seenFirst.clear();
}

namespace {
XDisplay* g_watchedDisplay = nullptr;
WNDPROC g_beforeWatch = nullptr;
std::vector<bool> g_shownAtLastMessage;
LRESULT lastMessageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCDESTROY) g_shownAtLastMessage.push_back(g_watchedDisplay->windowViewable("going"));
  return call_window_proc(g_beforeWatch, window, message, wparam, lparam);
}
}  // namespace

// A window being destroyed is off the screen by its last message: what its
// program reports from there (as "the window is gone") holds for the display.
TEST_P(WindowSystem, AWindowIsOffTheScreenByItsLastMessage) {
  HWND window = create_window(0, "Probe", "going", WS_OVERLAPPEDWINDOW, 100, 100, 200, 100, nullptr, nullptr,
                              reinterpret_cast<void*>(std::uintptr_t{kGreen}));
  ASSERT_NE(probe.create(kBlue, WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, window), nullptr);
  show_window(window, SW_SHOW);
  ASSERT_TRUE(pumpUntil([&] { return display.windowViewable("going"); }));
  g_watchedDisplay = &display;
  g_beforeWatch = reinterpret_cast<WNDPROC>(
      set_window_long_ptr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&lastMessageProc)));
  destroy_window(window);
  EXPECT_EQ(g_shownAtLastMessage, std::vector<bool>{false});
  EXPECT_EQ(probe.of(WM_NCDESTROY).size(), 2u) << "the child's and the window's";
  g_shownAtLastMessage.clear();
  g_watchedDisplay = nullptr;
}

// The test executable's icon 102 (tests/platform/ui/CMakeLists.txt) at both sizes.
TEST_P(WindowSystem, AWindowPublishesItsBigAndSmallIconsUntilBothAreTakenAway) {
  HICON big = load_icon(platform::process::module_handle(), 102, get_system_metrics(SM_CXICON),
                        get_system_metrics(SM_CYICON), LR_DEFAULTCOLOR);
  HICON small = load_icon(platform::process::module_handle(), 102, get_system_metrics(SM_CXSMICON),
                          get_system_metrics(SM_CYSMICON), LR_DEFAULTCOLOR);
  ASSERT_TRUE(big && small);
  const auto bigImage = icon_image(big), smallImage = icon_image(small);
  auto seen = [](const XDisplay::Icon& icon) { return std::to_string(icon.width) + "x" + std::to_string(icon.height); };
  auto published = [&](unsigned long id) {
    std::vector<std::string> sizes;
    for (const auto& icon : display.windowIcons(id)) sizes.push_back(seen(icon));
    return sizes;
  };

  HWND window = create_window(0, "Probe", "with icons", WS_OVERLAPPEDWINDOW, 100, 100, 200, 100, nullptr, nullptr,
                              reinterpret_cast<void*>(std::uintptr_t{kGreen}));
  // Given before the window is on the server: published when it gets there.
  EXPECT_EQ(send_message(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
  show_window(window, SW_SHOW);
  ASSERT_TRUE(pumpUntil([&] { return display.windowViewable("with icons"); }));
  const unsigned long id = display.shownWindow("with icons")->id;
  EXPECT_TRUE(pumpUntil([&] { return published(id) == std::vector<std::string>{"32x32"}; }));

  send_message(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  ASSERT_TRUE(pumpUntil([&] { return published(id) == std::vector<std::string>{"32x32", "16x16"}; }));
  // The window keeps its own copy: the icons may go while it shows them.
  EXPECT_TRUE(destroy_icon(big));
  EXPECT_TRUE(destroy_icon(small));
  const auto icons = display.windowIcons(id);
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0].pixels, bigImage->pixels);
  EXPECT_EQ(icons[1].pixels, smallImage->pixels);
  const std::uint32_t centre = icons[0].pixels[16 * 32 + 16];
  EXPECT_EQ(centre >> 24, 0xFFu) << "the picture's middle is opaque";
  EXPECT_NE(centre & 0xFFFFFF, 0u);

  EXPECT_EQ(send_message(window, WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big)) << "the previous icon";
  EXPECT_TRUE(pumpUntil([&] { return published(id) == std::vector<std::string>{"16x16"}; }));
  send_message(window, WM_SETICON, ICON_SMALL, 0);
  EXPECT_TRUE(pumpUntil([&] { return published(id).empty(); }));
  destroy_window(window);
}

TEST_P(WindowSystem, ALostDisplayEndsTheWindowsOnItAndTheirModalLoopsOnly) {
  HWND hidden = probe.create(kWhite, WS_OVERLAPPED, 0, 0, 10, 10);
  HWND top = showScreenWindow();
  HWND child = probe.create(kBlue, WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top);
  ASSERT_TRUE(shows(20, 20, kBlue));
  probe.received.clear();

  // The server ends once the modal loop runs: the loop is the one to answer the
  // message sent to the thread's window.
  std::thread killer([&] {
    send_message(hidden, WM_APP + 1, 0, 0);
    display.stopServer();
  });
  set_timer(hidden, 1, 50);
  int loop = run_modal_loop(top);
  DWORD error = last_error();
  killer.join();
  EXPECT_EQ(loop, -1);
  EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(is_window(top));
  EXPECT_FALSE(is_window(child));
  auto destroys = probe.of(WM_DESTROY);
  ASSERT_EQ(destroys.size(), 2u);
  EXPECT_EQ(destroys[0].window, top);

  // The thread's hidden window and its loop carry on.
  EXPECT_TRUE(is_window(hidden));
  ASSERT_TRUE(post_message(hidden, WM_APP, 5, 0));
  ASSERT_TRUE(pumpUntil([&] {
    auto apps = probe.of(WM_APP);
    return !apps.empty() && apps.back().window == hidden;
  }));
  const std::size_t timers = probe.of(WM_TIMER).size();
  EXPECT_TRUE(pumpUntil([&] { return probe.of(WM_TIMER).size() > timers; })) << "its timer goes on";
  // A new visible window finds no display and says so.
  HWND later = probe.create(kWhite, WS_POPUP, 0, 0, 10, 10);
  show_window(later, SW_SHOW);
  EXPECT_FALSE(is_window_visible(later));
  EXPECT_EQ(monitor_from_window(later, MONITOR_DEFAULTTOPRIMARY), nullptr);
  EXPECT_EQ(last_error(), ERROR_DEVICE_NOT_CONNECTED);
  destroy_window(later);
  destroy_window(hidden);
}

namespace {
// What the procedures of the windows read of their display when they heard of their end.
WNDPROC g_probeProc = nullptr;
std::vector<std::pair<UINT, DWORD>> g_endErrors;
LRESULT errorWatchingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY || message == WM_NCDESTROY)
    g_endErrors.emplace_back(message, get_window_display_error(window));
  return call_window_proc(g_probeProc, window, message, wparam, lparam);
}

struct Ending {
  const char* name;
  std::function<void(XDisplay&, HWND top, unsigned long server)> act;  // from another thread
  int loop;
  DWORD error;
};
}  // namespace

// A window and its child, under a modal loop, told from another thread to go: only
// a display that went away is an error; a connection that another client killed
// while the server answers ends its windows as when their server window is destroyed.
TEST_P(WindowSystem, AWindowsProcedureHearsWhetherItGoesWithItsDisplay) {
  const Ending endings[] = {
      {"destroyed by another client",
       [](XDisplay& d, HWND, unsigned long server) { XClient(d.name()).destroyWindow(server); }, 1, 0},
      {"closed", [](XDisplay&, HWND top, unsigned long) { post_message(top, WM_CLOSE, 0, 0); }, 1, 0},
      {"connection killed by another client",
       [](XDisplay& d, HWND, unsigned long server) { XClient(d.name()).killClient(server); }, 1, 0},
      {"server ended", [](XDisplay& d, HWND, unsigned long) { d.stopServer(); }, -1, ERROR_DEVICE_NOT_CONNECTED},
  };
  HWND hidden = probe.create(kWhite, WS_OVERLAPPED, 0, 0, 10, 10);
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    HWND top = probe.create(kGreen, WS_POPUP, 100, 100, 300, 200);
    HWND child = probe.create(kBlue, WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top);
    set_window_text(top, "going");
    show_window(top, SW_SHOW);
    ASSERT_TRUE(pumpUntil([&] { return display.windowViewable("going"); }));
    const unsigned long server = display.shownWindow("going")->id;
    for (HWND window : {top, child})
      g_probeProc = reinterpret_cast<WNDPROC>(
          set_window_long_ptr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&errorWatchingProc)));
    g_endErrors.clear();
    EXPECT_EQ(get_window_display_error(top), 0u) << "before it goes";
    // The loop runs once it answers the message sent to the thread's window.
    std::thread actor([&] {
      send_message(hidden, WM_APP + 1, 0, 0);
      ending.act(display, top, server);
    });
    const int loop = run_modal_loop(top);
    const DWORD error = last_error();
    actor.join();
    EXPECT_EQ(loop, ending.loop);
    if (loop < 0) {
      EXPECT_EQ(error, ending.error);
    }
    EXPECT_FALSE(is_window(top));
    EXPECT_FALSE(is_window(child));
    const std::vector<std::pair<UINT, DWORD>> expected{{WM_DESTROY, ending.error},
                                                       {WM_DESTROY, ending.error},
                                                       {WM_NCDESTROY, ending.error},
                                                       {WM_NCDESTROY, ending.error}};
    EXPECT_EQ(g_endErrors, expected);
    EXPECT_EQ(get_window_display_error(top), 0u) << "once it is gone";
  }
  destroy_window(hidden);
}

// A thread that found no display tries again for the next work another thread gives
// it, also when that work was queued before the thread came back for it (a picker
// asked for while the last one was still failing).
TEST_P(WindowSystem, WorkFromAnotherThreadTriesTheDisplayAgain) {
  const std::string live = display.name();
  bool refused = false, shownOnceAnswering = false;
  std::thread worker([&] {
    ::setenv("DISPLAY", "", 1);  // names no server
    HWND hidden = probe.create(kWhite, WS_OVERLAPPED, 0, 0, 10, 10);
    HWND first = probe.create(kWhite, WS_POPUP, 0, 0, 10, 10);
    show_window(first, SW_SHOW);
    refused = !is_window_visible(first) && last_error() == ERROR_DEVICE_NOT_CONNECTED;
    destroy_window(first);
    std::thread([&] { post_message(hidden, WM_APP, 7, 0); }).join();
    ::setenv("DISPLAY", live.c_str(), 1);
    MSG msg;
    while (peek_message(msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message != WM_APP || msg.wParam != 7) {
        dispatch_message(msg);
        continue;
      }
      HWND next = probe.create(kGreen, WS_POPUP, 0, 0, 10, 10);
      show_window(next, SW_SHOW);
      shownOnceAnswering = is_window_visible(next);
      destroy_window(next);
      break;
    }
    destroy_window(hidden);
  });
  worker.join();
  ::setenv("DISPLAY", live.c_str(), 1);
  EXPECT_TRUE(refused) << "a window was shown without a display";
  EXPECT_TRUE(shownOnceAnswering) << "the work that came once the display answered found none";
}

namespace {
// Whether the server still had the window when its procedure heard of its end.
XClient* g_observer = nullptr;
unsigned long g_serverWindow = 0;
std::vector<std::pair<UINT, bool>> g_endSeen;
LRESULT endWatchingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY || message == WM_NCDESTROY)
    g_endSeen.emplace_back(message, g_observer->exists(g_serverWindow));
  return call_window_proc(g_subclassed, window, message, wparam, lparam);
}
}  // namespace

// What the procedure reports when its window ends (a picker's answer) comes after
// the window has left the screen.
TEST_P(WindowSystem, ATopLevelWindowIsOffTheServerBeforeItsProcedureHearsOfItsEnd) {
  HWND window = probe.create(kGreen, WS_POPUP, 100, 100, 200, 100);
  set_window_text(window, "ending");
  show_window(window, SW_SHOW);
  ASSERT_TRUE(pumpUntil([&] { return display.windowViewable("ending"); }));
  XClient observer(display.name());
  g_observer = &observer;
  g_serverWindow = display.shownWindow("ending")->id;
  g_endSeen.clear();
  g_subclassed = reinterpret_cast<WNDPROC>(
      set_window_long_ptr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&endWatchingProc)));
  destroy_window(window);
  g_observer = nullptr;
  EXPECT_EQ(g_endSeen, (std::vector<std::pair<UINT, bool>>{{WM_DESTROY, false}, {WM_NCDESTROY, false}}));
}

// A top-level window whose server window another client destroys is destroyed, and
// the windows it owns with it; the thread's other windows stay.
TEST_P(WindowSystem, AWindowThatAnotherClientDestroysGoesWithTheWindowsItOwns) {
  HWND window = probe.create(kGreen, WS_POPUP, 100, 100, 300, 200);
  set_window_text(window, "doomed");
  show_window(window, SW_SHOW);
  HWND owned = probe.create(kBlue, WS_POPUP, 150, 150, 50, 50, window);
  HWND other = probe.create(kRed, WS_POPUP, 600, 100, 50, 50);
  show_window(owned, SW_SHOW);
  show_window(other, SW_SHOW);
  ASSERT_TRUE(pumpUntil([&] { return display.windowViewable("doomed"); }));
  ASSERT_TRUE(shows(160, 160, kBlue));
  probe.received.clear();
  XClient(display.name()).destroyWindow(display.shownWindow("doomed")->id);
  ASSERT_TRUE(pumpUntil([&] { return !is_window(window); }));
  EXPECT_FALSE(is_window(owned));
  EXPECT_TRUE(is_window(other));
  EXPECT_EQ(probe.of(WM_NCDESTROY).size(), 2u);
  EXPECT_TRUE(pumpUntil([&] { return display.pixel(160, 160) != screenColor(kBlue); }));
  destroy_window(other);
}

// Another client's window is a window for the handle of its id: where it is, and it
// can be raised and activated, but not moved.
TEST_P(WindowSystem, AnotherClientsWindowIsReachedByItsId) {
  HWND own = probe.create(kGreen, WS_POPUP, 0, 0, 10, 10);
  EXPECT_GE(reinterpret_cast<std::uintptr_t>(own), 0x20000000u) << "our handles lie above the server's ids";
  XClient program(display.name());
  const auto id = program.createWindow("program", {300, 200, 320, 240}, 0x0000FF);
  HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
  ASSERT_TRUE(is_window(window));
  RECT rect{};
  ASSERT_TRUE(get_window_rect(window, rect));
  const auto area = program.area(id);  // a window manager's frame may have moved it
  EXPECT_EQ(rect, (RECT{area.x, area.y, area.x + 320, area.y + 240}));
  EXPECT_NE(monitor_from_window(window, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_FALSE(set_window_pos(window, nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);

  XClient coverer(display.name());
  const auto cover = coverer.createWindow("cover", {area.x - 50, area.y - 50, 200, 200}, 0x00FF00);
  ASSERT_TRUE(program.above(cover, id));
  EXPECT_TRUE(set_window_pos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW));
  EXPECT_TRUE(pumpUntil([&] { return program.above(id, cover); }, 5s)) << "raised over the cover";
  EXPECT_TRUE(set_foreground_window(window));
  EXPECT_TRUE(pumpUntil([&] { return program.inputFocus() == id; }, 5s));

  program.destroyWindow(id);
  EXPECT_FALSE(is_window(window));
  EXPECT_FALSE(set_foreground_window(window));
  EXPECT_FALSE(is_window(reinterpret_cast<HWND>(std::uintptr_t{0x1fffffff})));
  destroy_window(own);
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowSystem,
                         ::testing::Values(Desktop{false, "PlainXvfb"}, Desktop{true, "StackingWindowManager"}),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

TEST(WindowSystemWithoutDisplay, HiddenWindowsWorkAndVisibleOnesFailPolitely) {
  const char* previous = ::getenv("DISPLAY");
  std::string saved = previous ? previous : "";
  ::unsetenv("DISPLAY");
  Probe probe;
  HWND window = probe.create(kWhite, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(post_message(window, WM_APP, 1, 0));
  ASSERT_TRUE(pumpUntil([&] { return !probe.of(WM_APP).empty(); }));
  HICON icon = load_icon(platform::process::module_handle(), 102, 32, 32, LR_DEFAULTCOLOR);
  ASSERT_NE(icon, nullptr);
  send_message(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  EXPECT_EQ(send_message(window, WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(icon));
  EXPECT_TRUE(destroy_icon(icon));
  EXPECT_FALSE(show_window(window, SW_SHOW));
  EXPECT_FALSE(is_window_visible(window));
  EXPECT_EQ(monitor_from_window(window, MONITOR_DEFAULTTOPRIMARY), nullptr);
  EXPECT_EQ(last_error(), ERROR_DEVICE_NOT_CONNECTED);
  float x = 0, y = 0;
  EXPECT_FALSE(get_desktop_dpi(x, y));
  destroy_window(window);
  if (previous) ::setenv("DISPLAY", saved.c_str(), 1);
}
