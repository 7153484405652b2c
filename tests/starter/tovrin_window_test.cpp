// Tovrin with its windows on a private Xvfb: the borderless frame centred on the work
// area with its marquee bar running while it waits, the program started with what
// the templates give, and each failure shown in a message box whose text the test
// reads from the box's window and answers, after which Tovrin ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/starter/launch_record.h"
#include "tests/support/child_process.h"
#include "tests/support/x_display.h"

using namespace quillet::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kWorkLeft = 100, kWorkTop = 40, kWorkWidth = 1000, kWorkHeight = 700;

class TovrinWindow : public ::testing::Test {
 protected:
  TovrinWindow() { display.setWorkArea(kWorkLeft, kWorkTop, kWorkWidth, kWorkHeight); }

  // The shown window with this title that publishes a text (a message box), or
  // that publishes none (the frame).
  std::optional<XDisplay::ShownWindow> waitFor(bool box, std::chrono::milliseconds timeout = kWaitBound) {
    return quillet::testing::waitFor([&]() -> std::optional<XDisplay::ShownWindow> {
      for (auto& window : display.shownWindows())
        if (window.title == "Tovrin" && window.text.empty() != box) return window;
      return std::nullopt;
    }, timeout, 20ms);
  }
  bool anyShown() {
    for (auto& window : display.shownWindows())
      if (window.title == "Tovrin") return true;
    return false;
  }
  // The columns of the marquee's bar colour on the bar's middle row.
  std::pair<int, int> marquee(const XDisplay::ShownWindow& frame) {
    const int y = frame.y + (160 - 46) / 2 + 11;
    int first = -1, last = -1;
    for (int x = frame.x + 16; x < frame.x + 384; ++x) {
      if (display.pixel(x, y) == 0x06B025u) {
        if (first < 0) first = x;
        last = x;
      }
    }
    return {first, last};
  }

  XDisplay display{XDisplay::Options{1280, 800, false}};
  TempFolder folder;
};

TEST_F(TovrinWindow, ShowsItsFrameCentredWithTheMarqueeRunningThenStartsTheProgramAndEnds) {
  const std::string config = folder.file("tovrin.json");
  writeTextFile(config, R"({"tasks": {"main": {"executable": ")" RECORD_LAUNCH R"(",
      "args": ["${greeting} world", "say \"hi\"", "C:\\trailing\\", ""],
      "env": {"TOVRIN_TEST_RECORD": "${BASE_DIR}/record"},
      "wait": {"before": 1.0, "after": 0.3}}}, "variables": {"greeting": "hello"}})");
  ChildProcess::Options options;
  options.arguments = {config};
  ChildProcess tovrin(TOVRIN, options);

  auto frame = waitFor(false);
  ASSERT_TRUE(frame) << tovrin.errorOutput();
  EXPECT_EQ(frame->width, 400);
  EXPECT_EQ(frame->height, 160);
  EXPECT_FALSE(frame->framed) << "no caption, border or system menu";
  EXPECT_EQ(frame->x, kWorkLeft + (kWorkWidth - 400) / 2) << "centred on the work area";
  EXPECT_EQ(frame->y, kWorkTop + (kWorkHeight - 160) / 2);
  EXPECT_TRUE(waitUntil([&] { return display.pixel(frame->x + 5, frame->y + 5) == 0xFFFFFFu; }))
      << "the view is white";

  // The marquee runs while the frame shows.
  std::pair<int, int> before{-1, -1};
  bool moved = false;
  waitUntil([&] {
    auto now = marquee(*frame);
    moved = now.first >= 0 && before.first >= 0 && now != before;
    if (now.first >= 0) before = now;
    return moved || !anyShown();
  }, kWaitBound, 50ms);
  EXPECT_TRUE(moved) << "the marquee runs";

  auto record = wait_for_record(folder.file("record"));
  ASSERT_TRUE(record) << tovrin.errorOutput();
  EXPECT_EQ(record->argv, (std::vector<std::string>{RECORD_LAUNCH, "hello world", "say \"hi\"", "C:\\trailing\\"}));
  EXPECT_EQ(tovrin.wait(), 0);
  EXPECT_FALSE(anyShown());
  EXPECT_EQ(tovrin.errorOutput(), "");
}

struct Failure {
  const char* name;
  std::string configuration;  // written to "tovrin.json"; empty: Tovrin runs from "bin" without one
  std::string text;           // "<file>" stands for the configuration's path
};
void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class TovrinWindowFailures : public TovrinWindow, public ::testing::WithParamInterface<Failure> {};

TEST_P(TovrinWindowFailures, ShowTheirTextInAMessageBoxAndEndTheProgramOnceAnswered) {
  std::string config = folder.file("tovrin.json"), program = TOVRIN;
  ChildProcess::Options options;
  if (GetParam().configuration.empty()) {
    fs::create_directories(folder.file("bin"));
    program = folder.file("bin/Tovrin");
    fs::copy_file(TOVRIN, program);
    config = folder.file("bin/tovrin.config.json");
  } else {
    writeTextFile(config, GetParam().configuration);
    options.arguments = {config};
  }
  std::string text = GetParam().text;
  if (auto at = text.find("<file>"); at != std::string::npos) text.replace(at, 6, config);

  ChildProcess tovrin(program, options);
  auto box = waitFor(true);
  ASSERT_TRUE(box) << tovrin.errorOutput();
  EXPECT_EQ(box->text, text);
  EXPECT_FALSE(tovrin.wait(300ms)) << "the box waits for its answer";
  display.key("Return");
  EXPECT_EQ(tovrin.wait(), 1);
  EXPECT_FALSE(anyShown()) << "no window is left open";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TovrinWindowFailures,
    ::testing::Values(
        Failure{"NoConfigurationBesideTovrin", "", "The Tovrin configuration file was not specified nor found at:\r\n<file>"},
        Failure{"InvalidJson", R"({"tasks": {"main": {"executable": "x",}}})",
                "Invalid Tovrin configuration file:\r\n<file>\r\nInvalid configuration file"},
        Failure{"MissingExecutable", R"({"tasks": {"main": {"executable": 7}}})",
                "Invalid Tovrin configuration file:\r\n<file>\r\nMissing value: [tasks.main.executable]"},
        Failure{"ProgramNotFound",
                R"({"tasks": {"main": {"executable": "no-such-program-${x}"}}, "variables": {"x": "1"}})",
                "Cannot start the executable:\r\nno-such-program-1\r\nThe system cannot find the file specified.\r\n"},
        Failure{"TemplateError", R"({"tasks": {"main": {"executable": "${open"}}})",
                "Cannot start the main task:\r\nMissing delimiter in template"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
