// The file picker's frame without its panes: the throttle of progress reports, the
// device search task over fixture machines (its reports, its two passes, a picker
// that closes meanwhile), and the answer, which is given once on the window's
// thread whether Cancel or a finished copy comes first.

#include "pickers/filepicker/file_picker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "cutl/encoding.h"
#include "i18n/localization.h"
#include "platform/process.h"
#include "service/protocol.h"
#include "tests/pickers/filepicker/support/pictures.h"
#include "tests/platform/ui/ui_support.h"
#include "tests/shell/support/catalog_environment.h"
#include "tests/shell/support/machine.h"
#include "tests/support/wait.h"

namespace {

using namespace quillet::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pui = platform::ui;
using ozn::filepicker::FilePickerFrame;
using ozn::filepicker::SearchDeviceTask;

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);

TEST(ProgressThrottle, PostsCountsBelowFiveAndMultiplesOfFive) {
  for (int n = 0; n <= 21; ++n) {
    const bool posted = n < 5 || n == 5 || n == 10 || n == 15 || n == 20;
    EXPECT_EQ(ozn::filepicker::reportsCount(n), posted) << n;
  }
}

std::shared_ptr<ozn::Context> makeContext() {
  auto context = std::make_shared<ozn::Context>();
  context->localization = std::make_shared<ozn::i18n::Localization>();
  context->taskGroup = std::make_shared<ozn::TaskGroup>();
  return context;
}

std::shared_ptr<ozn::Message> makeMessage(
    const std::string& text = R"({"jsonrpc":"2.0","id":5,"method":"selectFiles"})") {
  auto message = std::make_shared<ozn::Message>();
  message->request = ozn::RequestParser().parse(text);
  return message;
}

// The answer's result as strings; nothing without an answer.
std::optional<std::vector<std::string>> resultOf(const ozn::Message& message) {
  if (!message.response || !message.response->document.HasMember("result")) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& path : message.response->document["result"].GetArray()) paths.emplace_back(path.GetString());
  return paths;
}

class Frame : public ::testing::Test {
 protected:
  Frame() : factory(platform::process::module_handle(), ozn::ui::kWindowClassName) {}
  // The frame's window, with the frame as its handler or a recorder in its place.
  void giveWindow(bool recording) {
    std::shared_ptr<ozn::ui::MessageHandler> handler = frame;
    if (recording) handler = recorder;
    auto [hr, window] = factory.create({0, 0}, {100, 100}, handler, nullptr, pui::WS_POPUP, 0);
    ASSERT_EQ(hr, platform::S_OK);
    frame->window = window;
  }
  void search() {
    auto task = ozn::Task::create(context->taskGroup, false, nullptr);
    SearchDeviceTask(context->localization, frame).run(task);
    pumpFor(100ms);
  }
  ~Frame() override {
    if (frame->window && frame->window->handle()) pui::destroy_window(frame->window->handle());
  }

  XDisplay display;
  ozn::ui::WindowFactory factory;
  std::shared_ptr<ozn::Context> context = makeContext();
  std::shared_ptr<FilePickerFrame> frame = std::make_shared<FilePickerFrame>(context);
  std::shared_ptr<RecordingFrame> recorder = std::make_shared<RecordingFrame>();
};

TEST_F(Frame, ASearchReportsThrottledCountsAndItsEndOnceWithTheSourceFound) {
  Machine machine;
  fs::remove_all(machine.phone());
  giveWindow(true);
  frame->results = std::make_shared<ozn::shell::model::Collection>();
  search();
  ASSERT_EQ(recorder->count(112), 1);
  EXPECT_EQ(recorder->commands.back(), 112u);
  // The window's thread takes the source in as 112 arrives.
  frame->onCommand(112, 0);
  ASSERT_EQ(frame->results->items.size(), 1u);
  EXPECT_NE(cutl::encoding::to_utf8(frame->results->items[0]->path).find("/media/CARD"), std::string::npos)
      << "the memory card";
}

TEST_F(Frame, ASearchThatFindsNothingEndsOnceWithNoSources) {
  Machine machine;
  fs::remove_all(machine.phone());
  for (const auto& drive : {machine.card(), machine.stick(), machine.root() + "/media/CARD2"}) machine.unmount(drive);
  giveWindow(true);
  frame->results = std::make_shared<ozn::shell::model::Collection>();
  frame->results->items.push_back(std::make_shared<ozn::shell::model::Collection>());
  search();
  EXPECT_EQ(recorder->count(112), 1);
  frame->onCommand(112, 0);
  EXPECT_TRUE(frame->results->items.empty()) << "the sources of an earlier search are dropped";
}

TEST_F(Frame, ASearchOfAClosingPickerStopsAndPostsNothing) {
  Machine machine;
  giveWindow(true);
  frame->results = std::make_shared<ozn::shell::model::Collection>();
  frame->closing = true;
  search();
  EXPECT_TRUE(recorder->commands.empty());
}

TEST_F(Frame, CancelAndAFinishedCopyAnswerOnceWhicheverComesFirst) {
  giveWindow(false);
  const auto entry = std::make_shared<ozn::shell::util::FileCacheEntry>();
  entry->path = u"/cache/a/photo_abc.jpg";

  // The copy ends while Cancel is being handled: Cancel's empty list stands.
  frame->message = makeMessage();
  frame->onDownloadFinished(platform::S_OK, {entry});
  frame->onCommand(2, 0);
  pumpFor(100ms);
  EXPECT_EQ(resultOf(*frame->message), std::vector<std::string>{});
  EXPECT_TRUE(frame->answered());
}

TEST_F(Frame, AFinishedCopyAnswersItsPathsAndALaterCancelKeepsThem) {
  giveWindow(false);
  const auto entry = std::make_shared<ozn::shell::util::FileCacheEntry>();
  entry->path = u"/cache/a/photo_abc.jpg";
  frame->message = makeMessage();
  frame->onDownloadFinished(platform::S_OK, {entry});
  ASSERT_TRUE(pumpUntil([&] { return frame->answered(); }));
  frame->onCommand(2, 0);
  EXPECT_EQ(resultOf(*frame->message), std::vector<std::string>{"/cache/a/photo_abc.jpg"});
  // The close timer ends the window half a second later.
  ASSERT_TRUE(pumpUntil([&] { return frame->window == nullptr || frame->window->handle() == nullptr; }));
}

TEST_F(Frame, AFailedCopyOffersRetryAndAnswersNothing) {
  giveWindow(true);
  frame->message = makeMessage();
  frame->onDownloadFinished(platform::E_FAIL, {});
  pumpFor(100ms);
  EXPECT_EQ(recorder->count(118), 1);
  EXPECT_FALSE(resultOf(*frame->message));
}

// The picker's window comes on the screen showing its panes: the black toolbar
// and action bar around the white home pane, from its first moment there (no
// message of the window's thread is handled meanwhile).
TEST_F(Frame, TheFirstFrameOnTheScreenIsThePanes) {
  ASSERT_EQ(frame->createWindow(), platform::S_OK);
  frame->window->setFullScreen(true, false, nullptr);
  frame->layout->layout();
  frame->window->show(pui::SW_SHOW);
  ASSERT_TRUE(quillet::testing::waitUntil([&] { return display.windowViewable("Select Files"); },
                                          quillet::testing::kWaitBound, 2ms));
  const auto screen = display.area(0, 0, 1280, 800);
  EXPECT_TRUE(near(screen.at(640, 400), 0xFFFFFF, 8)) << "the home pane, " << std::hex << screen.at(640, 400);
  EXPECT_TRUE(near(screen.at(20, 300), 0xFFFFFF, 8)) << "the home pane, " << std::hex << screen.at(20, 300);
  EXPECT_TRUE(near(screen.at(640, 32), 0x000000, 8)) << "the toolbar, " << std::hex << screen.at(640, 32);
  EXPECT_TRUE(near(screen.at(20, 780), 0x000000, 8)) << "the action bar, " << std::hex << screen.at(20, 780);
}

TEST_F(Frame, RunsOnlyOnce) {
  auto task = ozn::Task::create(context->taskGroup, true, nullptr);
  frame->task = task;
  EXPECT_THROW(frame->run(task, makeMessage()), std::logic_error);
}

}  // namespace
