// Message boxes on a private Xvfb, plain and under a window manager: the caption and
// the text read back from the box's window, its place on the work area or its owner,
// the icon, every way of answering it, the owner disabled while it is open, and the
// failures that end it without an answer.

#include "platform/controls/message_box.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <thread>

#include "tests/platform/ui/ui_support.h"
#include "tests/support/x_display.h"

using namespace quillet::testing;
using namespace platform::ui;
using namespace platform::controls;
using namespace std::chrono_literals;

namespace {

constexpr const char* kText =
    "Invalid Tovrin configuration file:\r\n/etc/tovrin/tovrin.config.json\r\nInvalid configuration file";

// A box run on a thread of its own (with its own connection to the display), with an
// owner of that thread when asked for: a frameless window at (100, 100), 400 x 160.
// A box that a failed test leaves open is ended with its display, so that the test
// fails rather than waits for it.
class BoxThread {
 public:
  explicit BoxThread(XDisplay* display, bool withOwner, std::string text = kText) : display_(display) {
    thread_ = std::thread([this, withOwner, text] {
      Probe probe;
      if (withOwner) {
        owner_ = probe.create(0xFFFFFF, WS_POPUP | WS_VISIBLE, 100, 100, 400, 160);
        pumpFor(100ms);
      }
      ownerReady_.set_value();
      int answer = message_box(owner_, text, "Tovrin", MB_OK | MB_ICONERROR);
      error_ = platform::last_error();
      ownerEnabledAfter_ = owner_ && is_window_enabled(owner_);
      if (owner_) destroy_window(owner_);
      result_.set_value(answer);
    });
    ownerReady_.get_future().wait();
  }
  ~BoxThread() {
    if (!thread_.joinable()) return;
    if (!answer() && display_) display_->stopServer();
    thread_.join();
  }
  HWND owner() const { return owner_; }
  // The answer, once the box has ended (nothing after the timeout).
  std::optional<int> answer(std::chrono::milliseconds timeout = 10s) {
    if (answer_ || answerFuture_.wait_for(timeout) != std::future_status::ready) return answer_;
    answer_ = answerFuture_.get();
    thread_.join();
    return answer_;
  }
  platform::DWORD error() const { return error_; }
  bool ownerEnabledAfter() const { return ownerEnabledAfter_; }

 private:
  std::promise<void> ownerReady_;
  std::promise<int> result_;
  std::future<int> answerFuture_ = result_.get_future();
  std::optional<int> answer_;
  XDisplay* display_;
  std::thread thread_;
  HWND owner_ = nullptr;
  platform::DWORD error_ = 0;
  bool ownerEnabledAfter_ = false;
};

struct Answer {
  const char* name;
  bool windowManager;
  void (*give)(XDisplay& display, const XDisplay::ShownWindow& box);
};
void PrintTo(const Answer& answer, std::ostream* out) { *out << answer.name; }

void pointAtBox(XDisplay& display, const XDisplay::ShownWindow& box) {
  display.movePointer(box.x + 20, box.y + 20);  // the focus follows the pointer under twm
  EXPECT_TRUE(waitUntil([&] { return display.hasFocus(box.id); })) << "the box has the keyboard focus";
}

// The box once it is on the screen and takes the keys (the server gives it the focus
// only once it is shown, so a key pressed the moment it shows goes elsewhere).
std::optional<XDisplay::ShownWindow> shownBox(XDisplay& display) {
  auto box = waitFor([&] { return display.shownWindow("Tovrin"); });
  if (box) {
    EXPECT_TRUE(waitUntil([&] { return display.hasFocus(box->id); })) << "the box has the keyboard focus";
  }
  return box;
}

class MessageBoxes : public ::testing::TestWithParam<Answer> {
 protected:
  MessageBoxes() : display(XDisplay::Options{1280, 800, GetParam().windowManager}) {
    display.setWorkArea(100, 50, 1000, 700);
  }
  // The box once it is shown and painted (its icon's red is on the screen).
  std::optional<XDisplay::ShownWindow> waitForBox() {
    waitUntil([&] {
      auto box = display.shownWindow("Tovrin");
      return box && display.pixel(box->x + 12 + 16, box->y + 12 + 3) == 0xE81123u;
    });
    return display.shownWindow("Tovrin");
  }
  XDisplay display;
};

TEST_P(MessageBoxes, ShowTheirTextCentredOnTheWorkAreaWithTheIconAndTakeTheirAnswer) {
  BoxThread run(&display, false);
  auto box = waitForBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text, kText) << "the text, read from the window";
  EXPECT_EQ(box->framed, GetParam().windowManager);
  EXPECT_NEAR(box->x + box->width / 2, 100 + 1000 / 2, 1);
  EXPECT_NEAR(box->y + box->height / 2, 50 + 700 / 2, 1);
  EXPECT_EQ(display.pixel(box->x + 12 + 16, box->y + 12 + 3), 0xE81123u) << "the error icon";
  EXPECT_EQ(display.pixel(box->x + 12 + 16, box->y + 12 + 16), 0xFFFFFFu) << "its cross";
  EXPECT_FALSE(run.answer(300ms)) << "open until answered";
  // Without a window manager the box takes the focus itself once it is shown; under
  // one the answers that use keys point at it first.
  if (!GetParam().windowManager) {
    EXPECT_TRUE(waitUntil([&] { return display.hasFocus(box->id); })) << "the box has the keyboard focus";
  }

  GetParam().give(display, *box);
  EXPECT_EQ(run.answer(), IDOK);
  EXPECT_TRUE(waitUntil([&] { return !display.windowViewable("Tovrin"); })) << "the box is gone";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MessageBoxes,
    ::testing::Values(Answer{"ClickOnOk", false,
                             [](XDisplay& d, const XDisplay::ShownWindow& box) {
                               d.click(box.x + box.width - 12 - 44, box.y + box.height - 11 - 13);
                             }},
                      Answer{"EnterUnderTheWindowManager", true,
                             [](XDisplay& d, const XDisplay::ShownWindow& box) {
                               pointAtBox(d, box);
                               d.key("Return");
                             }},
                      Answer{"Escape", false, [](XDisplay& d, const XDisplay::ShownWindow&) { d.key("Escape"); }},
                      Answer{"SpaceUnderTheWindowManager", true,
                             [](XDisplay& d, const XDisplay::ShownWindow& box) {
                               pointAtBox(d, box);
                               d.key("space");
                             }},
                      Answer{"AltF4", false, [](XDisplay& d, const XDisplay::ShownWindow&) { d.key("F4", {"Alt_L"}); }},
                      Answer{"CloseButtonOfTheFrame", true,
                             [](XDisplay& d, const XDisplay::ShownWindow&) { ASSERT_TRUE(d.requestClose("Tovrin")); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageBoxOwners, TheOwnerIsDisabledWhileTheBoxIsOpenOnWhichItIsCentred) {
  XDisplay display;
  BoxThread run(&display, true,
                "Cannot start the executable:\r\nno-such-program\r\nThe system cannot find the file specified.");
  auto box = shownBox(display);
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->x + box->width / 2, 300, 1);
  EXPECT_NEAR(box->y + box->height / 2, 180, 1);
  EXPECT_FALSE(is_window_enabled(run.owner()));
  display.key("Return");
  EXPECT_EQ(run.answer(), IDOK);
  EXPECT_TRUE(run.ownerEnabledAfter());
}

TEST(MessageBoxOwners, LongLinesWrapWithinHalfTheWorkArea) {
  XDisplay display;
  std::string words;
  for (int i = 0; i < 80; ++i) words += "word ";
  BoxThread run(&display, false, "Heading:\r\n" + words);
  auto box = shownBox(display);
  ASSERT_TRUE(box);
  EXPECT_LE(box->width, 1280 / 2 + 12 + 32 + 10 + 3 * 12);
  EXPECT_GT(box->height, 120) << "several lines";
  display.key("Return");
  EXPECT_EQ(run.answer(), IDOK);
}

TEST(MessageBoxFailures, ABoxWithoutADisplayOrWhoseDisplayIsLostEndsWithoutAnAnswer) {
  {
    XDisplay display;
    BoxThread run(&display, false);
    auto box = shownBox(display);
    ASSERT_TRUE(box);
    display.stopServer();
    EXPECT_EQ(run.answer(), 0) << "a lost display never leaves the box waiting";
    EXPECT_EQ(run.error(), platform::ERROR_DEVICE_NOT_CONNECTED);
  }
  const char* previous = ::getenv("DISPLAY");
  std::string saved = previous ? previous : "";
  ::unsetenv("DISPLAY");
  BoxThread run(nullptr, false);
  EXPECT_EQ(run.answer(), 0);
  EXPECT_EQ(run.error(), platform::ERROR_DEVICE_NOT_CONNECTED);
  if (previous) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
