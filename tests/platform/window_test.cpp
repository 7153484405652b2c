// Windows, their procedures and the per-thread message queue.

#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace platform::ui;

namespace {

// Drives the window functions through one window class whose procedure, tracingProc, writes down
// which window saw which message. The fixture registers that class, points g_trace at its own
// vector for the length of a test and creates windows whose name doubles as the object attached to
// them. Tests post, send or destroy, run a peek and dispatch loop on the owning thread, and then
// compare the trace. Some messages are handled in destroy_window or inside a wait, without passing
// through that loop.
std::vector<std::string>* g_trace = nullptr;
// Atomic because it is shared state outside the fixture; the cross-thread test clears it before
// its first wait.
std::atomic<bool> g_userHandled{false};

LRESULT tracingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The name may be null, and then the message is handled without being traced.
  auto* name = attached_object<const char>(hwnd, message, lparam);
  if (g_trace && name) {
    switch (message) {
      case WM_DESTROY: g_trace->push_back(std::string(name) + ":destroy"); break;
      case WM_NCDESTROY: g_trace->push_back(std::string(name) + ":ncdestroy"); break;
      case WM_APP: g_trace->push_back(std::string(name) + ":app" + std::to_string(wparam)); break;
      default: break;
    }
  }
  if (message == WM_USER) {
    g_userHandled = true;
    // Answers without the default procedure, so a sender can recognise the reply: 21 comes back as
    // 42.
    return static_cast<LRESULT>(wparam * 2);
  }
  return def_window_proc(hwnd, message, wparam, lparam);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtest builds a new fixture for each test, but the class stays registered in the process, and
    // a second registration would be refused.
    static bool registered = false;
    if (!registered) {
      ASSERT_NE(register_class(WNDCLASS{"TestClass", &tracingProc, nullptr}), 0);
      registered = true;
    }
    g_trace = &trace;
  }
  void TearDown() override {
    // Drain what a test left in this thread's queue.
    MSG msg;
    // Messages are removed without being dispatched, so no window procedure runs for them and the
    // next test starts with an empty queue.
    while (peek_message(msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    // `trace` dies with the fixture, so the procedure must not keep a pointer to it.
    g_trace = nullptr;
  }
  HWND make(const char* name, HWND parent = nullptr) {
    return create_window(0, "TestClass", name, parent ? WS_CHILD : 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, parent, nullptr, const_cast<char*>(name));
  }
  std::vector<std::string> trace;
};

}  // namespace

TEST_F(WindowTest, UnknownClassAndDuplicateClassAreRefused) {
  EXPECT_EQ(create_window(0, "NoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(last_error(), ERROR_CANNOT_FIND_WND_CLASS);
  EXPECT_EQ(register_class(WNDCLASS{"TestClass", &tracingProc, nullptr}), 0);
  EXPECT_EQ(last_error(), ERROR_CLASS_ALREADY_EXISTS);
}

TEST_F(WindowTest, PostedMessagesArriveInOrderAndQuitComesLast) {
  HWND window = make("w");
  ASSERT_NE(window, nullptr);
  // Posted first on purpose: the quit message must still be delivered after both messages that are
  // posted later.
  post_quit_message(3);
  ASSERT_TRUE(post_message(window, WM_APP, 1, 0));
  ASSERT_TRUE(post_message(window, WM_APP, 2, 0));
  MSG msg;
  std::vector<UINT> taken;
  while (peek_message(msg, nullptr, 0, 0, PM_REMOVE)) {
    taken.push_back(msg.message);
    if (msg.message == WM_QUIT) {
      EXPECT_EQ(msg.wParam, 3u);
      break;
    }
    dispatch_message(msg);
  }
  EXPECT_EQ(taken, (std::vector<UINT>{WM_APP, WM_APP, WM_QUIT}));
  EXPECT_EQ(trace, (std::vector<std::string>{"w:app1", "w:app2"}));
  // The quit request is used up by the one WM_QUIT and doesn't come back.
  EXPECT_FALSE(peek_message(msg, nullptr, 0, 0, PM_REMOVE));
  destroy_window(window);
}

TEST_F(WindowTest, DestructionReachesChildrenBetweenTheParentsTwoMessages) {
  HWND parent = make("parent");
  HWND child = make("child", parent);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(get_parent(child), parent);
  ASSERT_TRUE(destroy_window(parent));
  EXPECT_EQ(trace,
            (std::vector<std::string>{"parent:destroy", "child:destroy", "child:ncdestroy", "parent:ncdestroy"}));
  EXPECT_FALSE(is_window(parent));
  EXPECT_FALSE(is_window(child));
  EXPECT_FALSE(post_message(child, WM_APP, 0, 0));
  EXPECT_EQ(last_error(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, CloseByDefaultDestroysTheWindow) {
  HWND window = make("w");
  post_message(window, WM_CLOSE, 0, 0);
  MSG msg;
  while (peek_message(msg, nullptr, 0, 0, PM_REMOVE)) dispatch_message(msg);
  EXPECT_FALSE(is_window(window));
}

TEST_F(WindowTest, MessagesForAWindowThatWentAwayAreDropped) {
  HWND window = make("w");
  post_message(window, WM_APP, 7, 0);
  destroy_window(window);
  // destroy_window has just traced its own two messages. Clearing them leaves only what the stale
  // WM_APP might add.
  trace.clear();
  MSG msg;
  while (peek_message(msg, nullptr, 0, 0, PM_REMOVE)) dispatch_message(msg);
  EXPECT_TRUE(trace.empty());
}

TEST_F(WindowTest, AnotherThreadPostsAndSendsToTheOwnerThread) {
  HWND window = make("w");
  std::atomic<LRESULT> answer{0};
  std::atomic<bool> destroyRefused{false};
  std::thread other([&] {
    // Only the owning thread may destroy a window, and the error is read on the thread whose call
    // was refused.
    destroyRefused = !destroy_window(window) && last_error() == ERROR_ACCESS_DENIED;
    post_message(window, WM_APP, 5, 0);
    answer = send_message(window, WM_USER, 21, 0);
  });
  // The owner waits for input and handles the sent message inside its waits.
  MSG msg;
  bool gotPosted = false;
  // Clearing the flag after the thread has started loses nothing, because the procedure runs on
  // this thread and only once it waits or peeks.
  g_userHandled = false;
  while (!gotPosted || !g_userHandled.load()) {
    // The ten-second limit turns a lost message into a test failure instead of a hang.
    ASSERT_NE(msg_wait_for_multiple_objects({}, false, 10000, QS_ALLINPUT), WAIT_TIMEOUT);
    while (peek_message(msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_APP) gotPosted = true;
      dispatch_message(msg);
    }
  }
  // The flag is set inside the procedure, before send_message has returned on the other thread, so
  // `answer` is certain only after the join.
  other.join();
  EXPECT_TRUE(destroyRefused);
  EXPECT_EQ(answer.load(), 42);
  EXPECT_TRUE(is_window(window));
  destroy_window(window);
}

TEST_F(WindowTest, MessageWaitAlsoWakesForAnObject) {
  Event event(Event::Reset::automatic);
  std::thread setter([&] { event.set(); });
  Waitable* objects[] = {&event};
  EXPECT_EQ(msg_wait_for_multiple_objects(objects, false, 10000, QS_ALLINPUT), WAIT_OBJECT_0);
  setter.join();
  // The event resets automatically, so the first wait used up its signal and a wait of zero length
  // now times out.
  EXPECT_EQ(msg_wait_for_multiple_objects(objects, false, 0, QS_ALLINPUT), WAIT_TIMEOUT);
}

TEST_F(WindowTest, ATerminatedThreadsWindowsAreGone) {
  HWND window = nullptr;
  // The thread creates the window, owns it and has ended when join returns, without calling
  // destroy_window.
  std::thread([&] { window = make("gone"); }).join();
  EXPECT_FALSE(is_window(window));
  // A live window would answer 1 * 2 = 2, so 0 shows that the procedure wasn't reached.
  EXPECT_EQ(send_message(window, WM_USER, 1, 0), 0);
}
