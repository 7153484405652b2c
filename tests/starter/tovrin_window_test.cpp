// Tovrin with its windows on a private Xvfb: the borderless frame centred on the work
// area with its marquee bar running while it waits, the program started with what
// the templates give, the wait after the start counted from the program's first
// window, and each failure shown in a message box whose text the test reads from the
// box's window and answers, after which Tovrin ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/resources.h"
#include "tests/starter/launch_record.h"
#include "tests/support/child_process.h"
#include "tests/support/x_display.h"

using namespace quillet::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The work area is deliberately off the screen's centre: on the 1280 by 800 display a 400 by 160
// frame centred on the screen would sit at 440, 320, while centred on this area it sits at 400,
// 310, so the two can be told apart.
constexpr int kWorkLeft = 100, kWorkTop = 40, kWorkWidth = 1000, kWorkHeight = 700;

// Each test gets its own display and folder. The members are public because the free functions
// that choose File > Exit drive the same display through a reference to the fixture.
class TovrinWindow : public ::testing::Test {
 public:
  // The display member is already built when this body runs, and the work area is set before a
  // test can start Tovrin, which needs it to place its frame.
  TovrinWindow() { display.setWorkArea(kWorkLeft, kWorkTop, kWorkWidth, kWorkHeight); }

  // The shown window with this title that publishes a text (a message box), or
  // that publishes none (the frame), once it has the keyboard focus.
  std::optional<XDisplay::ShownWindow> waitFor(bool box, std::chrono::milliseconds timeout = kWaitBound) {
    // The qualification is needed: the member of the same name hides the namespace's function
    // here.
    return quillet::testing::waitFor(
        [&]() -> std::optional<XDisplay::ShownWindow> {
          // A box must have a text and the frame must have none, which the single inequality
          // covers: with box true, an empty text gives true != true and is passed over. Requiring
          // the focus means that keys sent right after this returns go to the window found.
          for (auto& window : display.shownWindows())
            if (window.title == "Tovrin" && window.text.empty() != box && display.focusedWindow() == window.id)
              return window;
          return std::nullopt;
        },
        timeout, 20ms);
  }
  // A single look without waiting, so a check that nothing is shown belongs after Tovrin has
  // ended. Popup menus and the About box have other titles and are not counted.
  bool anyShown() {
    for (auto& window : display.shownWindows())
      if (window.title == "Tovrin") return true;
    return false;
  }
  // The columns of the marquee's bar colour on the bar's middle row.
  std::pair<int, int> marquee(const XDisplay::ShownWindow& frame) {
    // For the 160 pixel high frame this is 57 + 11 = 68 rows below its top.
    const int y = frame.y + (160 - 46) / 2 + 11;
    int first = -1, last = -1;
    // The scan leaves out 16 columns at each side of the 400 pixel wide frame.
    for (int x = frame.x + 16; x < frame.x + 384; ++x) {
      if (display.pixel(x, y) == 0x06B025u) {
        if (first < 0) first = x;
        last = x;
      }
    }
    // Both are screen columns, not offsets in the frame, and both stay -1 when no pixel has the
    // colour. Columns between them may have another colour.
    return {first, last};
  }

  // The viewable window with this title, once there is one.
  std::optional<XDisplay::ShownWindow> waitForTitle(const std::string& title,
                                                    std::chrono::milliseconds timeout = kWaitBound) {
    return quillet::testing::waitFor([&] { return display.shownWindow(title); }, timeout, 20ms);
  }
  // Wait for this before sending keys meant for the window, as keys go to whichever window has the
  // focus.
  bool hasFocus(const XDisplay::ShownWindow& window, std::chrono::milliseconds timeout = kWaitBound) {
    return waitUntil([&] { return display.focusedWindow() == window.id; }, timeout, 20ms);
  }
  // This is also true at once for a window that never appeared, so a test first waits for the
  // window to show.
  bool waitUntilGone(const std::string& title, std::chrono::milliseconds timeout = kWaitBound) {
    return waitUntil([&] { return !display.shownWindow(title); }, timeout, 20ms);
  }
  // Whether the menu bar shows across the frame's top (its face, right of the titles),
  // once it does (or, for `shown` false, once the white view shows there again).
  bool menuBarShows(const XDisplay::ShownWindow& frame, bool shown, std::chrono::milliseconds timeout = kWaitBound) {
    // One pixel decides, 5 columns from the right edge and 10 rows down. False means only that the
    // expected colour did not appear within the timeout, so expecting false with a short timeout
    // checks that the bar stays as it was.
    const std::uint32_t expected = shown ? 0xF0F0F0u : 0xFFFFFFu;
    return waitUntil([&] { return display.pixel(frame.x + frame.width - 5, frame.y + 10) == expected; }, timeout, 20ms);
  }
  // Tovrin with the configuration.
  static ChildProcess startTovrin(const std::string& config) {
    ChildProcess::Options options;
    // The configuration's path is the only argument. The case without a configuration starts the
    // process itself.
    options.arguments = {config};
    return ChildProcess(TOVRIN, options);
  }
  // A Tovrin that waits `before` seconds before it starts the recorder.
  std::string waitingConfiguration(double before = 60) {
    // The default of 60 seconds is far longer than the 10 seconds the exit tests allow, so an end
    // within that time comes from the menu and not from the wait running out. The number is
    // written with six decimals, as 60.000000, which is valid JSON.
    return folder.write("tovrin.json", std::string(R"({"tasks": {"main": {"executable": ")") + RECORD_LAUNCH +
                                           R"(", "env": {"TOVRIN_TEST_RECORD": "${BASE_DIR}/record"},
        "wait": {"before": )" + std::to_string(before) +
                                           "}}}}");
  }

  // Members are destroyed in reverse order, and after the test's local variables, so the processes
  // a test holds are gone before the folder and then the display go.
  XDisplay display{XDisplay::Options{1280, 800, false}};
  TempFolder folder;
};

TEST_F(TovrinWindow, ShowsItsFrameCentredWithTheMarqueeRunningThenStartsTheProgramAndEnds) {
  const std::string config = folder.file("tovrin.json");
  writeTextFile(config, R"({"tasks": {"main": {"executable": ")" RECORD_LAUNCH R"(",
      "args": ["${greeting} world", "say \"hi\"", "C:\\trailing\\", ""],
      "env": {"TOVRIN_TEST_RECORD": "${BASE_DIR}/record"},
      "wait": {"before": 1.0, "after": 0.3}}}, "variables": {"greeting": "hello"}})");
  ChildProcess tovrin = startTovrin(config);

  auto frame = waitFor(false);
  ASSERT_TRUE(frame) << tovrin.errorOutput();
  EXPECT_EQ(frame->width, 400);
  EXPECT_EQ(frame->height, 160);
  EXPECT_FALSE(frame->framed) << "no caption, border or system menu";
  EXPECT_EQ(frame->x, kWorkLeft + (kWorkWidth - 400) / 2) << "centred on the work area";
  EXPECT_EQ(frame->y, kWorkTop + (kWorkHeight - 160) / 2);
  EXPECT_TRUE(waitUntil([&] { return display.pixel(frame->x + 5, frame->y + 5) == 0xFFFFFFu; })) << "the view is white";

  // The marquee runs while the frame shows.
  std::pair<int, int> before{-1, -1};
  // Movement needs two sightings of the bar at different places. A sample without the bar's colour
  // neither counts as movement nor replaces the last sighting: {420, 480}, then {-1, -1}, then
  // {430, 490} counts as moved only at the third.
  bool moved = false;
  waitUntil(
      [&] {
        auto now = marquee(*frame);
        moved = now.first >= 0 && before.first >= 0 && now != before;
        if (now.first >= 0) before = now;
        // Stopping once no window is left keeps a frame that closed early from costing the whole
        // timeout; moved is then still false and the expectation below fails.
        return moved || !anyShown();
      },
      kWaitBound, 50ms);
  EXPECT_TRUE(moved) << "the marquee runs";

  // The program is started by Tovrin, not by the test, so its record file is the evidence of how
  // it was called.
  auto record = wait_for_record(folder.file("record"));
  ASSERT_TRUE(record) << tovrin.errorOutput();
  EXPECT_EQ(record->argv, (std::vector<std::string>{RECORD_LAUNCH, "hello world", "say \"hi\"", "C:\\trailing\\"}));
  // Tovrin's end is awaited first, because its frame may still be up when the record appears.
  EXPECT_EQ(tovrin.wait(), 0);
  EXPECT_FALSE(anyShown());
  EXPECT_EQ(tovrin.errorOutput(), "");
}

// The program show_window_later started by Tovrin: its process and the times it
// recorded; ended with the test.
class WindowedProgram {
 public:
  explicit WindowedProgram(const std::string& record) : record_(record) {}
  ~WindowedProgram() {
    // The id is known only after started() has read it. The guard matters because kill with -1
    // would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // The program is not the test's child and cannot be reaped with waitpid, so signal 0, which
    // only tests for existence, is repeated until it fails.
    waitUntil([&] { return ::kill(pid_, 0) != 0; }, kWaitBound, 5ms);
  }
  // Its start, once it has recorded it.
  std::optional<std::chrono::steady_clock::time_point> started() {
    // The record holds two numbers, the process id and the start time in nanoseconds. Any other
    // count is treated as no start and leaves the id unset, so a test calls this early to have the
    // program killed at its end.
    auto fields = read(record_);
    if (fields.size() != 2) return std::nullopt;
    pid_ = static_cast<pid_t>(fields[0]);
    return time(fields[1]);
  }
  // When it mapped its window, once it has.
  std::optional<std::chrono::steady_clock::time_point> mapped() {
    // The mapping time is in a second file beside the record, holding one number.
    auto fields = read(record_ + ".mapped");
    if (fields.size() != 1) return std::nullopt;
    return time(fields[0]);
  }

 private:
  static std::vector<long long> read(const std::string& path, std::chrono::milliseconds timeout = kWaitBound) {
    // Waits for the file to exist, then reads it once, up to the first thing that is not a number.
    waitUntil([&] { return fs::exists(path); }, timeout, 5ms);
    std::istringstream in(readTextFile(path));
    std::vector<long long> fields;
    for (long long value; in >> value;) fields.push_back(value);
    return fields;
  }
  static std::chrono::steady_clock::time_point time(long long ns) {
    // The recorded count is taken as steady clock time, which on Linux is shared by all processes,
    // so it can be compared with now() in the test.
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
  }
  std::string record_;
  pid_t pid_ = -1;
};

struct StartWait {
  const char* name;
  const char* how;  // how the program's window tells it is the program's
};
// GoogleTest finds this by argument lookup and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const StartWait& wait, std::ostream* out) { *out << wait.name; }

class TovrinStartWait : public TovrinWindow, public ::testing::WithParamInterface<StartWait> {};

TEST_P(TovrinStartWait, TheWaitAfterTheStartBeginsWithTheProgramsFirstWindow) {
  const std::string config = folder.file("tovrin.json");
  // The program maps its window 1500 ms after its start and the wait after is 300 ms. Counted from
  // the start, Tovrin would be gone at about 300 ms; counted from the window, it ends at about
  // 1800 ms.
  writeTextFile(config, std::string(R"({"tasks": {"main": {"executable": ")") + SHOW_WINDOW_LATER +
                            R"(", "args": ["1500", "${BASE_DIR}/record", ")" + GetParam().how +
                            R"("], "wait": {"after": 0.3}}}})");
  ChildProcess tovrin = startTovrin(config);
  WindowedProgram program(folder.file("record"));

  auto started = program.started();
  ASSERT_TRUE(started) << tovrin.errorOutput();
  // 1000 ms lies between those two ends, so a Tovrin that counted from the start would already
  // have ended here.
  EXPECT_FALSE(tovrin.wait(1000ms)) << "Tovrin waits while the program has no window";
  EXPECT_TRUE(waitFor(false, 2s)) << "with its frame up";
  auto code = tovrin.wait();
  // Taken straight after the wait returns, so that reading the mapping time does not add to the
  // measured span.
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(code, 0) << tovrin.errorOutput();
  auto mapped = program.mapped();
  ASSERT_TRUE(mapped);
  // Confirms that the window really came late; without that the checks below would prove little.
  EXPECT_GE(*mapped - *started, 1500ms);
  EXPECT_GE(ended - *mapped, 300ms) << "the wait after (300 ms) runs from the window";
  // Had Tovrin missed the window, it would have run to 10 s after the start, which is about 8.5 s
  // after the mapping and over this limit.
  EXPECT_LT(ended - *mapped, 8s) << "well within the wait's bound (10 s)";
  EXPECT_FALSE(anyShown());
}

// The last argument names each case by its own name instead of an index; GoogleTest accepts only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Windows, TovrinStartWait,
                         ::testing::Values(StartWait{"NamedByItsProcessId", "pid"},
                                           StartWait{"KnownByItsConnection", "connection"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TovrinWindow, AProgramThatNeverShowsAWindowEndsTheWaitAtItsBound) {
  const std::string config = folder.file("tovrin.json");
  writeTextFile(config, std::string(R"({"tasks": {"main": {"executable": ")") + SHOW_WINDOW_LATER +
                            R"(", "args": ["0", "${BASE_DIR}/record", "never"], "wait": {"after": 0.1}}}})");
  ChildProcess tovrin = startTovrin(config);
  WindowedProgram program(folder.file("record"));
  auto started = program.started();
  ASSERT_TRUE(started) << tovrin.errorOutput();
  // The timeout is well above the 10 s bound, so a late end fails on the measured time below and
  // not on a missing exit code.
  EXPECT_EQ(tovrin.wait(40s), 0) << tovrin.errorOutput();
  const auto ended = std::chrono::steady_clock::now();
  // The wait counts from the program's creation, which comes a little before the
  // program records its start (63 ms once, under the sanitizer on 2 loaded cores).
  EXPECT_GE(ended - *started, 9500ms) << "the bound of the wait for a window (10 s)";
  EXPECT_LT(ended - *started, 30s);
}

TEST_F(TovrinWindow, AProgramThatEndsWithoutAWindowEndsTheWaitAtOnce) {
  const std::string config = folder.file("tovrin.json");
  writeTextFile(config, R"({"tasks": {"main": {"executable": ")" RECORD_LAUNCH R"(",
      "env": {"TOVRIN_TEST_RECORD": "${BASE_DIR}/record"}, "wait": {"after": 0.1}}}})");
  ChildProcess tovrin = startTovrin(config);
  auto record = wait_for_record(folder.file("record"));
  ASSERT_TRUE(record) << tovrin.errorOutput();
  EXPECT_EQ(tovrin.wait(), 0);
  // Measured from the program's own start. A Tovrin that went on waiting for a window would need
  // at least about 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - record->started, 8s) << "well within the wait's bound (10 s)";
}

// The ways to choose File > Exit.
struct Exit {
  const char* name;
  // These functions return void because the fatal ASSERT macros need that. A failed ASSERT leaves
  // only the function, and the test that called it goes on to its own checks.
  void (*choose)(TovrinWindow& test, const XDisplay::ShownWindow& frame);
};
void PrintTo(const Exit& exit, std::ostream* out) { *out << exit.name; }

void exitByMnemonics(TovrinWindow& test, const XDisplay::ShownWindow& frame) {
  test.display.key("Alt_L");
  // The bar must be seen before the letter is sent, since the letter chooses a title only once the
  // bar has the keys.
  ASSERT_TRUE(test.menuBarShows(frame, true)) << "Alt shows the menu bar";
  test.display.key("f");
  auto file = test.waitForTitle("File");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->text, "Exit");
  test.display.key("x");
}

void exitByAltLetterAndEnter(TovrinWindow& test, const XDisplay::ShownWindow&) {
  // Alt is held with the letter here, so there is no separate step in which to wait for the bar.
  test.display.key("f", {"Alt_L"});
  ASSERT_TRUE(test.waitForTitle("File")) << "Alt+F drops the File menu at once";
  test.display.key("Return");  // its first item is marked
}

void exitByArrowsAndEnter(TovrinWindow& test, const XDisplay::ShownWindow& frame) {
  test.display.key("Alt_L");
  ASSERT_TRUE(test.menuBarShows(frame, true));
  // Three steps over three titles end where they began, which also checks that the selection wraps
  // round.
  test.display.key("Right");  // Edit
  test.display.key("Right");  // Help
  test.display.key("Right");  // File again
  test.display.key("Down");
  ASSERT_TRUE(test.waitForTitle("File"));
  test.display.key("Return");
}

void exitByMouse(TovrinWindow& test, const XDisplay::ShownWindow& frame) {
  test.display.key("Alt_L");
  ASSERT_TRUE(test.menuBarShows(frame, true));
  // Clicks use screen coordinates, hence the frame's position is added.
  test.display.click(frame.x + 10, frame.y + 10);  // "File"
  auto file = test.waitForTitle("File");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->y, frame.y + 20) << "dropped under the bar";
  // The offset is taken from the popup's own position, which is why its window is looked up first.
  test.display.click(file->x + 40, file->y + 12);  // "Exit"
}

class TovrinExit : public TovrinWindow, public ::testing::WithParamInterface<Exit> {};

TEST_P(TovrinExit, BeforeTheStartEndsTovrinWithoutStartingAnything) {
  ChildProcess tovrin = startTovrin(waitingConfiguration());
  auto frame = waitFor(false);
  ASSERT_TRUE(frame) << tovrin.errorOutput();
  // Starting from a hidden bar makes its later appearance a real change.
  EXPECT_TRUE(menuBarShows(*frame, false)) << "the menu bar hides until it gets the focus";
  GetParam().choose(*this, *frame);
  // The program was not due for 60 seconds, so an end within 10 comes from the chosen Exit.
  EXPECT_EQ(tovrin.wait(10s), 0) << tovrin.errorOutput();
  EXPECT_FALSE(anyShown()) << "no window is left";
  EXPECT_FALSE(display.shownWindow("File"));
  EXPECT_FALSE(fs::exists(folder.file("record"))) << "nothing was started";
  EXPECT_EQ(tovrin.errorOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, TovrinExit,
                         ::testing::Values(Exit{"AltThenMnemonics", &exitByMnemonics},
                                           Exit{"AltLetterThenEnter", &exitByAltLetterAndEnter},
                                           Exit{"ArrowsAndEnter", &exitByArrowsAndEnter}, Exit{"Mouse", &exitByMouse}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TovrinWindow, ExitWhileWaitingForTheProgramsWindowEndsTovrinAtOnce) {
  const std::string config =
      folder.write("tovrin.json", std::string(R"({"tasks": {"main": {"executable": ")") + SHOW_WINDOW_LATER +
                                      R"(", "args": ["0", "${BASE_DIR}/record", "never"]}}})");
  ChildProcess tovrin = startTovrin(config);
  WindowedProgram program(folder.file("record"));
  // Once the start is recorded, Tovrin is past the launch and the frame found next is the one
  // shown during the wait for the window.
  auto started = program.started();
  ASSERT_TRUE(started) << tovrin.errorOutput();
  auto frame = waitFor(false);
  ASSERT_TRUE(frame);
  exitByMnemonics(*this, *frame);
  EXPECT_EQ(tovrin.wait(10s), 0) << tovrin.errorOutput();
  // Counted from the program's start, as the wait is: choosing Exit through the menu
  // takes seconds itself on a loaded machine (5.4 s once under the sanitizer).
  EXPECT_LT(std::chrono::steady_clock::now() - *started, 9s) << "before the wait's bound (10 s)";
  EXPECT_FALSE(anyShown());
}

TEST_F(TovrinWindow, TheMenuBarComesWithAltAndGoesWithAltOrEscape) {
  ChildProcess tovrin = startTovrin(waitingConfiguration());
  auto frame = waitFor(false);
  ASSERT_TRUE(frame) << tovrin.errorOutput();
  // The same key both shows and hides the bar, so each press is followed by a check; otherwise a
  // later one could be confused with an earlier one.
  display.key("Alt_L");
  EXPECT_TRUE(menuBarShows(*frame, true));
  display.key("Alt_L");
  EXPECT_TRUE(menuBarShows(*frame, false)) << "Alt again";
  display.key("Alt_L");
  EXPECT_TRUE(menuBarShows(*frame, true));
  display.key("Escape");
  EXPECT_TRUE(menuBarShows(*frame, false)) << "Escape";

  // Edit > Copy has no handler: it shows, grayed, and Enter on it does nothing.
  display.key("e", {"Alt_L"});
  auto edit = waitForTitle("Edit");
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->text, "Copy\tCtrl+C");
  display.key("Return");
  // Left serves as the proof that Enter did nothing: it moves to the File menu only while a menu
  // is open, so it would not drop File if Enter had closed Edit.
  display.key("Left");  // File: the Edit menu was still open and moves along
  ASSERT_TRUE(waitForTitle("File"));
  EXPECT_FALSE(display.shownWindow("Edit"));
  // Escape goes back one level at a time, first from the menu to the bar and then from the bar to
  // the plain frame.
  display.key("Escape");
  EXPECT_TRUE(waitUntilGone("File")) << "Escape closes the open menu";
  EXPECT_TRUE(menuBarShows(*frame, true)) << "and leaves the bar";
  display.key("Escape");
  EXPECT_TRUE(menuBarShows(*frame, false));

  // The mouse: a click on the open menu's title closes it, one outside the menu leaves.
  display.key("Alt_L");
  ASSERT_TRUE(menuBarShows(*frame, true));
  display.click(frame->x + 10, frame->y + 10);
  ASSERT_TRUE(waitForTitle("File"));
  // The same point is clicked twice, and the popup is awaited in between so that the second click
  // meets an open menu.
  display.click(frame->x + 10, frame->y + 10);
  EXPECT_TRUE(waitUntilGone("File"));
  display.click(frame->x + 200, frame->y + 120);
  EXPECT_TRUE(menuBarShows(*frame, false));

  // Keys with no handler do nothing.
  display.key("c", {"Control_L"});
  display.key("Insert", {"Shift_L"});
  display.key("x", {"Control_L"});
  // Nothing visible is expected, so the test gives Tovrin 300 ms in which it could wrongly end,
  // then checks that a window is still there.
  EXPECT_FALSE(tovrin.wait(300ms));
  EXPECT_TRUE(display.shownWindow("Tovrin"));
}

struct AboutAnswer {
  const char* name;
  // A plain function pointer is enough because the lambdas given below capture nothing.
  void (*give)(XDisplay& display);
};
void PrintTo(const AboutAnswer& answer, std::ostream* out) { *out << answer.name; }

class TovrinAbout : public TovrinWindow, public ::testing::WithParamInterface<AboutAnswer> {};

TEST_P(TovrinAbout, ShowsTheNameVersionAndIconModallyUntilAnswered) {
  ChildProcess tovrin = startTovrin(waitingConfiguration());
  auto frame = waitFor(false);
  ASSERT_TRUE(frame) << tovrin.errorOutput();
  display.key("h", {"Alt_L"});
  auto help = waitForTitle("Help");
  ASSERT_TRUE(help);
  EXPECT_EQ(help->text, "About Tovrin...");
  display.key("a");
  auto about = waitForTitle("About Tovrin");
  ASSERT_TRUE(about);
  // The version macro is a string literal and joins its neighbours at compile time, so the
  // expected text follows the build's version.
  EXPECT_EQ(about->text, "Tovrin, Version " QUILLET_VERSION ".0");
  EXPECT_TRUE(hasFocus(*about)) << "the box takes the keys";
  EXPECT_FALSE(display.shownWindow("Help"));
  // The program's blue icon at the box's top left.
  EXPECT_TRUE(waitUntil([&] { return display.pixel(about->x + 16, about->y + 16) == 0x1F6FC5u; }, kWaitBound, 20ms));

  // The menu bar that the Help menu showed goes once the box is chosen; on a loaded
  // machine the frame may draw that only now.
  ASSERT_TRUE(menuBarShows(*frame, false)) << "the menu bar goes with the menu";
  display.key("Alt_L");
  // A negative check with a short timeout: the bar was seen hidden just before, so its colour
  // showing within 300 ms could only come from this Alt press.
  EXPECT_FALSE(menuBarShows(*frame, true, 300ms)) << "the frame takes no input while the box is open";
  GetParam().give(display);
  EXPECT_TRUE(waitUntilGone("About Tovrin"));
  EXPECT_FALSE(tovrin.wait(300ms)) << "Tovrin goes on";
  // The focus must be back on the frame before the next Alt is sent, or the key could miss it.
  EXPECT_TRUE(hasFocus(*frame));
  display.key("Alt_L");
  EXPECT_TRUE(menuBarShows(*frame, true)) << "and its frame takes keys again";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TovrinAbout,
    ::testing::Values(AboutAnswer{"Enter", [](XDisplay& display) { display.key("Return"); }},
                      AboutAnswer{"Escape", [](XDisplay& display) { display.key("Escape"); }},
                      AboutAnswer{"CloseRequest", [](XDisplay& display) { display.requestClose("About Tovrin"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TovrinWindow, TheFrameCarriesTheProgramsIconsAndApplicationId) {
  ChildProcess tovrin = startTovrin(waitingConfiguration());
  auto frame = waitFor(false);
  ASSERT_TRUE(frame) << tovrin.errorOutput();
  auto icons = display.windowIcons(frame->id);
  ASSERT_EQ(icons.size(), 2u) << "big and small";
  EXPECT_EQ(icons[0].width, 32);
  EXPECT_EQ(icons[1].width, 16);
  for (const auto& icon : icons) {
    // The index is row times width plus column: for the 32 pixel icon 512 + 16 - 2 = 526, row 16
    // and column 14; for the 16 pixel one 134, row 8 and column 6.
    EXPECT_EQ(icon.pixels[static_cast<std::size_t>(icon.width * icon.height / 2 + icon.width / 2 - 2)], 0xFFFFFFFFu)
        << "the white arrow in the middle";
    // For the 32 pixel icon this is 256 + 4 + 1 = 261, row 8 and column 5, and for the 16 pixel
    // one 67, row 4 and column 3. The shift keeps the top byte, the alpha, so only opacity is
    // checked.
    EXPECT_EQ(icon.pixels[static_cast<std::size_t>(icon.width * (icon.height / 4) + icon.width / 8 + 1)] >> 24, 0xFFu)
        << "the opaque blue square";
  }
  EXPECT_EQ(display.windowClass(frame->id), (std::pair<std::string, std::string>{"Tovrin", "Velmor.Tovrin.1"}));

  // The program's icon and its configuration files' icon are in the executable.
  auto table = platform::resources::read_table_from_file(TOVRIN);
  ASSERT_TRUE(table);
  for (std::uint32_t id : {128u, 130u}) {
    auto icon = platform::resources::find_in_table(*table, "ICON", id);
    ASSERT_TRUE(icon) << id;
    // A PNG signature is 8 bytes long; the size is checked first because the next line reads bytes
    // 1 to 3, the letters after the leading non-text byte.
    ASSERT_GE(icon->size(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon->data()) + 1, 3), "PNG") << id;
  }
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
    // Tovrin is copied into a folder of its own, so that no configuration beside the built
    // executable can be found and the path in the message is known. No argument is passed in this
    // case.
    fs::create_directories(folder.file("bin"));
    program = folder.file("bin/Tovrin");
    fs::copy_file(TOVRIN, program);
    config = folder.file("bin/tovrin.config.json");
  } else {
    writeTextFile(config, GetParam().configuration);
    options.arguments = {config};
  }
  std::string text = GetParam().text;
  // The path is known only at run time because the folder is temporary. Only the first placeholder
  // is replaced, 6 being its length, and a text without one stays as it is.
  if (auto at = text.find("<file>"); at != std::string::npos) text.replace(at, 6, config);

  ChildProcess tovrin(program, options);
  // The box is returned only once it has the focus, so the Enter sent below reaches it.
  auto box = waitFor(true);
  ASSERT_TRUE(box) << tovrin.errorOutput();
  EXPECT_EQ(box->text, text);
  EXPECT_FALSE(tovrin.wait(300ms)) << "the box waits for its answer";
  display.key("Return");
  // Every failure ends with 1, whereas a normal run and File > Exit end with 0.
  EXPECT_EQ(tovrin.wait(), 1);
  EXPECT_FALSE(anyShown()) << "no window is left open";
}

// The cases cover successive stages: no file, JSON broken by a trailing comma, valid JSON whose
// executable is a number and so counts as missing, a template that expands to no-such-program-1
// which does not exist, and a template without its closing brace. The fourth shows that the
// message carries the expanded name.
INSTANTIATE_TEST_SUITE_P(
    Texts, TovrinWindowFailures,
    ::testing::Values(
        Failure{"NoConfigurationBesideTovrin", "",
                "The Tovrin configuration file was not specified nor found at:\r\n<file>"},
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
