// Tooltips and progress bars on a private Xvfb: a tip that shows its tool's text
// once the pointer rests on the tool and goes when it leaves or clicks, tools that
// keep working while watched; marquee bars that run in their colours, stop, and draw
// flat without their visual style.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/controls/controls.h"
#include "tests/platform/controls/control_host.h"

using namespace quillet::testing;
using namespace platform::ui;
using namespace platform::controls;
namespace gdi = platform::gdi;
using namespace std::chrono_literals;

namespace {

// Puts real tooltip and progress-bar windows on a private display and judges them from outside, by
// which windows are viewable and which colours the screen holds. The Tooltips tests register
// buttons through add, move or click the pointer, then wait in tipShows or tipGone, which keep
// pumping messages while they poll. MarqueeBars makes a bar in the look of its parameter and
// follows the moving segment by sampling the bar's middle row. Fixed pumpFor waits stand before
// checks that something did not happen, since there is no event to wait for.
class Tooltips : public ::testing::Test {
 protected:
  Tooltips() {
    tooltip = create_window(0, TOOLTIPS_CLASS, "", WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, host.window(), nullptr, nullptr);
    zoomIn = host.create(WC_BUTTON, "+", WS_CHILD | WS_VISIBLE, 100, 100, 48, 48, 122);
    zoomOut = host.create(WC_BUTTON, "-", WS_CHILD | WS_VISIBLE, 200, 100, 48, 48, 121);
  }
  // The result is the tooltip's own answer, 1 when the tool is taken and 0 when it is refused.
  // TTF_IDISHWND makes uId the tool's window handle instead of a number, so adding the same window
  // twice names the same tool.
  LRESULT add(HWND tool, const char16_t* text, UINT flags = TTF_IDISHWND | TTF_SUBCLASS) {
    TOOLINFO info;
    info.uFlags = flags;
    info.hwnd = host.window();
    info.uId = reinterpret_cast<std::uintptr_t>(tool);
    info.lpszText = text;
    return send_message(tooltip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&info));
  }
  // A tip is found by its window text, so one that is up with another tool's text counts as not
  // shown. Tests pass the exact text they gave to add.
  bool tipShows(const std::string& text, std::chrono::milliseconds timeout = kWaitBound) {
    return pumpUntil([&] { return host.display.windowViewable(text); }, timeout);
  }
  bool tipGone(const std::string& text) {
    return pumpUntil([&] { return !host.display.windowViewable(text); });
  }

  ControlHost host;
  // Plain handles that the fixture never destroys itself, so a test may destroy the tooltip or a
  // button midway to check what the others do afterwards.
  HWND tooltip, zoomIn, zoomOut;
};

TEST_F(Tooltips, ATipShowsItsToolsTextBelowThePointerOnceItRestsThereAndGoesWhenItLeaves) {
  ASSERT_NE(tooltip, nullptr);
  ASSERT_EQ(add(zoomIn, u"Zoom In"), 1);
  ASSERT_EQ(add(zoomOut, u"Zoom Out"), 1);
  EXPECT_EQ(get_owner(tooltip), host.window());

  // Taken before the pointer moves, so the measured delay can be longer than the real one but
  // never shorter, which keeps the lower bound below valid.
  const auto moved = std::chrono::steady_clock::now();
  host.display.movePointer(120, 120);
  ASSERT_TRUE(tipShows("Zoom In"));
  EXPECT_GE(std::chrono::steady_clock::now() - moved, 450ms) << "only once the pointer has rested";
  auto tip = host.display.shownWindow("Zoom In");
  ASSERT_TRUE(tip);
  EXPECT_GE(tip->y, 120 + 16) << "below the pointer";
  EXPECT_NEAR(tip->x, 120, 2);
  // The sample lies near the tip's top right corner, 3 pixels in and 2 down, to hit background
  // rather than lettering.
  EXPECT_TRUE(host.shows(tip->x + tip->width - 3, tip->y + 2, rgb(255, 255, 225))) << "on the info colour";
  EXPECT_FALSE(host.display.windowViewable("Zoom Out"));

  host.display.movePointer(220, 120);
  EXPECT_TRUE(tipGone("Zoom In"));
  EXPECT_TRUE(tipShows("Zoom Out")) << "the next tool's tip";
  host.display.movePointer(400, 400);
  EXPECT_TRUE(tipGone("Zoom Out")) << "the pointer left every tool";
  // Longer than the delay before a tip appears, so a tip still pending from the last tool would
  // have come up by now.
  pumpFor(700ms);
  EXPECT_FALSE(host.display.windowViewable("Zoom Out"));
}

TEST_F(Tooltips, AClickHidesTheTipUntilThePointerComesBackAndTheToolStillWorks) {
  ASSERT_EQ(add(zoomIn, u"Zoom In"), 1);
  host.display.movePointer(120, 120);
  ASSERT_TRUE(tipShows("Zoom In"));
  // One pixel from where the pointer rested and still inside the button, so the tip goes because
  // of the click and not because the pointer left.
  host.display.click(121, 121);
  EXPECT_TRUE(tipGone("Zoom In"));
  ASSERT_TRUE(pumpUntil([&] { return !host.of(WM_COMMAND).empty(); })) << "the watched button still clicks";
  EXPECT_EQ(host.of(WM_COMMAND)[0].from, zoomIn);
  host.display.movePointer(122, 122);
  pumpFor(900ms);
  EXPECT_FALSE(host.display.windowViewable("Zoom In")) << "not while the pointer stays";
  host.display.movePointer(400, 400);
  // Lets the pointer's stay outside be noticed before it returns; without a leave the tip would
  // stay suppressed.
  pumpFor(100ms);
  host.display.movePointer(120, 120);
  EXPECT_TRUE(tipShows("Zoom In")) << "again once it came back";
}

TEST_F(Tooltips, ToolsNeedTheirWindowAndTheSubclassAndOutliveTheirTooltip) {
  // TTF_SUBCLASS is missing here, so the tooltip would get no mouse messages from the tool, and
  // the add is refused.
  EXPECT_EQ(add(zoomIn, u"Zoom In", TTF_IDISHWND), 0) << "a tool the tooltip would not watch";
  EXPECT_EQ(add(reinterpret_cast<HWND>(0x1234), u"nothing"), 0);
  ASSERT_EQ(add(zoomIn, u"first"), 1);
  ASSERT_EQ(add(zoomIn, u"Zoom In"), 1) << "a tool added again takes the new text";
  host.display.movePointer(120, 120);
  ASSERT_TRUE(tipShows("Zoom In"));
  EXPECT_FALSE(host.display.windowViewable("first"));

  // The tooltip goes first, while its tip is up and the button is still watched. The click and the
  // button's own destruction then show that nothing left on the button depends on the tooltip.
  destroy_window(tooltip);
  EXPECT_TRUE(tipGone("Zoom In"));
  host.display.click(120, 120);
  ASSERT_TRUE(pumpUntil([&] { return !host.of(WM_COMMAND).empty(); })) << "the tool keeps working";
  destroy_window(zoomIn);
  EXPECT_FALSE(is_window(zoomIn));
}

TEST_F(Tooltips, AToolThatGoesTakesItsTipWithIt) {
  ASSERT_EQ(add(zoomIn, u"Zoom In"), 1);
  host.display.movePointer(120, 120);
  ASSERT_TRUE(tipShows("Zoom In"));
  show_window(zoomIn, SW_HIDE);
  EXPECT_TRUE(tipGone("Zoom In"));
  show_window(zoomIn, SW_SHOW);
  // The pointer has been over the button all along, so it goes out and back in to count as a new
  // arrival.
  host.display.movePointer(400, 400);
  host.display.movePointer(121, 121);
  ASSERT_TRUE(tipShows("Zoom In"));
  destroy_window(zoomIn);
  EXPECT_TRUE(tipGone("Zoom In"));
  host.display.movePointer(220, 120);
  pumpFor(700ms);  // the tooltip carries on with the tools it has left
  EXPECT_TRUE(is_window(tooltip));
}

// --- Progress bars ------------------------------------------------------------------

struct BarLook {
  // Also becomes the suffix of the test's name, so it must be unique and made of letters and
  // digits.
  const char* name;
  DWORD style;
  bool themed;
};
// Found by the test framework through the argument's namespace; without it a failing case would be
// printed as raw bytes.
void PrintTo(const BarLook& look, std::ostream* out) { *out << look.name; }

class MarqueeBars : public ::testing::TestWithParam<BarLook> {
 protected:
  // COLORREF keeps red in the low byte: 0x50AF4C is red 0x4C, green 0xAF, blue 0x50. Screen pixels
  // have red and blue the other way round, hence screenColor in comparisons.
  static constexpr COLORREF kBar = 0x50AF4C, kBackground = 0xFFFFFF;
  static constexpr int kLeft = 16, kTop = 100, kWidth = 368, kHeight = 22;

  HWND createBar() {
    HWND bar =
        host.create(PROGRESS_CLASS, "", WS_CHILD | WS_VISIBLE | GetParam().style, kLeft, kTop, kWidth, kHeight, 100);
    if (!GetParam().themed) set_window_theme(bar, u"", u"");
    send_message(bar, CCM_SETBKCOLOR, 0, static_cast<LPARAM>(kBackground));
    send_message(bar, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(kBar));
    return bar;
  }
  // The columns of the bar's middle row in the bar colour.
  std::vector<int> barColumns() {
    // One row of pixels at y = 100 + 11 = 111. The columns come out ascending and relative to the
    // bar's left edge, so front and back are the two ends of the segment.
    auto row = host.display.area(kLeft, kTop + kHeight / 2, kWidth, 1);
    std::vector<int> columns;
    for (int x = 0; x < kWidth; ++x)
      if (row.pixels[x] == screenColor(kBar)) columns.push_back(x);
    return columns;
  }

  ControlHost host;
};

TEST_P(MarqueeBars, RunInTheirColoursAndStop) {
  HWND bar = createBar();
  if (GetParam().themed) {
    EXPECT_TRUE(host.shows(kLeft, kTop, rgb(188, 188, 188))) << "a frame with the visual style";
  } else {
    pumpFor(300ms);
    EXPECT_EQ(host.display.pixel(kLeft, kTop), screenColor(kBackground)) << "flat without it";
  }
  EXPECT_TRUE(barColumns().empty()) << "still until started";
  // The last argument is the time between steps in milliseconds.
  EXPECT_EQ(send_message(bar, PBM_SETMARQUEE, 1, 40), 1);

  // Distinct left ends of the segment seen so far. Five of them prove movement without relying on
  // how fast it runs, and the poll that adds the fifth leaves its own non-empty sample in columns.
  std::set<int> firsts;
  std::vector<int> columns;
  pumpUntil([&] {
    columns = barColumns();
    if (!columns.empty()) firsts.insert(columns.front());
    return firsts.size() >= 5;
  });
  EXPECT_GE(firsts.size(), 5u) << "the marquee moves";
  ASSERT_FALSE(columns.empty());
  // Both ends count, so columns 10 to 101 span 92; the limit is 368 / 4 + 1 = 93. Fewer coloured
  // columns than the span means there are gaps between blocks.
  int span = columns.back() - columns.front() + 1;
  EXPECT_LE(span, kWidth / 4 + 1) << "a segment, not the whole bar";
  bool gaps = static_cast<int>(columns.size()) < span;
  EXPECT_EQ(gaps, !(GetParam().style & PBS_SMOOTH)) << "blocks unless smooth";

  send_message(bar, PBM_SETMARQUEE, 0, 0);
  EXPECT_TRUE(pumpUntil([&] { return barColumns().empty(); }));
  // Five steps of the 40 ms marquee, enough for a timer that is still running to bring the segment
  // back.
  pumpFor(200ms);
  EXPECT_TRUE(barColumns().empty()) << "stopped";
}

INSTANTIATE_TEST_SUITE_P(Looks, MarqueeBars,
                         ::testing::Values(BarLook{"SmoothWithoutStyle", PBS_MARQUEE | PBS_SMOOTH, false},
                                           BarLook{"SmoothThemed", PBS_MARQUEE | PBS_SMOOTH, true},
                                           BarLook{"BlocksWithoutStyle", PBS_MARQUEE, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressBars, WithoutTheMarqueeStyleIgnoreTheMarqueeAndAnswerTheirPreviousColours) {
  ControlHost host;
  HWND bar = host.create(PROGRESS_CLASS, "", WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 16, 100, 368, 22, 100);
  // Each set answers the colour it replaces, so the first reports the default and the second the
  // value set just before.
  EXPECT_EQ(send_message(bar, PBM_SETBARCOLOR, 0, 0x50AF4C), static_cast<LRESULT>(CLR_DEFAULT));
  EXPECT_EQ(send_message(bar, PBM_SETBARCOLOR, 0, 0x0000FF), 0x50AF4C);
  set_window_theme(bar, u"", u"");
  send_message(bar, CCM_SETBKCOLOR, 0, 0xFFFFFF);
  send_message(bar, PBM_SETMARQUEE, 1, 10);
  // The bar's centre, 16 + 184 across and 100 + 11 down. White there shows that the bar has been
  // painted before the wait starts.
  ASSERT_TRUE(host.shows(200, 111, rgb(255, 255, 255)));
  pumpFor(300ms);
  auto row = host.display.area(16, 111, 368, 1);
  EXPECT_TRUE(std::all_of(row.pixels.begin(), row.pixels.end(), [](std::uint32_t p) { return p == 0xFFFFFF; }));
}

}  // namespace
