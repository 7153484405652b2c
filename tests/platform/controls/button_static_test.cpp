// Buttons and static texts on a private Xvfb: owner drawing by the parent with the
// pushed, focus and disabled states, the parent's colours, clicks by mouse and keys
// as BN_CLICKED, and texts that repaint when they change.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/controls/controls.h"
#include "tests/platform/controls/control_host.h"

using namespace quillet::testing;
using namespace platform::ui;
using namespace platform::controls;
namespace gdi = platform::gdi;
using namespace std::chrono_literals;

namespace {

constexpr COLORREF kRed = rgb(255, 0, 0), kGreen = rgb(0, 200, 0), kBlue = rgb(0, 0, 255), kBlack = rgb(0, 0, 0);

// The host window plays the parent and sits at the screen's origin, so parent and screen
// coordinates agree: a button at (20, 20) of 100 x 40 covers x 20 to 119 and y 20 to 59, and (60,
// 40) is inside it.
class Buttons : public ::testing::Test {
 protected:
  // An owner-drawn button at (20, 20), 100 x 40, painted red while pushed, green else.
  HWND ownerDrawn(DWORD extra = WS_VISIBLE) {
    // The handler is set before the button exists, so the first paint already finds it. It
    // captures nothing and may outlive this function.
    host.drawItem = [](const DRAWITEMSTRUCT& item) {
      HBRUSH brush = gdi::create_solid_brush(item.itemState & ODS_SELECTED ? kRed : kGreen);
      gdi::fill_rect(item.hDC, item.rcItem, brush);
      gdi::delete_object(brush);
    };
    // An argument for `extra` replaces the default, so a caller with its own styles must name
    // WS_VISIBLE again.
    HWND button = host.create(WC_BUTTON, "OK", WS_CHILD | WS_TABSTOP | BS_OWNERDRAW | extra, 20, 20, 100, 40, 101);
    EXPECT_NE(button, nullptr);
    return button;
  }
  // The list is built anew from the host's log on each call and so counts the clicks since the
  // last host.clear(). In WM_COMMAND the high word of wParam holds the notification code and the
  // low word the control's id.
  std::vector<Notified> clicks() {
    std::vector<Notified> found;
    for (auto& c : host.of(WM_COMMAND))
      if (hiword(c.wParam) == BN_CLICKED) found.push_back(c);
    return found;
  }

  ControlHost host;
};

TEST_F(Buttons, AnOwnerDrawnButtonIsPaintedByItsParentAndClickedWithTheMouse) {
  HWND button = ownerDrawn();
  // Waiting for the colour also pumps the messages, so the draw request is in the log once this
  // succeeds.
  ASSERT_TRUE(host.shows(60, 40, kGreen));
  auto draws = host.of(WM_DRAWITEM);
  ASSERT_FALSE(draws.empty());
  const DRAWITEMSTRUCT& item = draws.back().drawItem;
  EXPECT_EQ(item.CtlType, ODT_BUTTON);
  EXPECT_EQ(item.CtlID, 101u);
  EXPECT_EQ(draws.back().wParam, 101u);
  EXPECT_EQ(item.hwndItem, button);
  // The rectangle is in the button's own coordinates, so it starts at 0 although the button sits
  // at (20, 20).
  EXPECT_EQ(item.rcItem, (RECT{0, 0, 100, 40}));
  EXPECT_EQ(item.itemState & (ODS_SELECTED | ODS_DISABLED), 0u);
  EXPECT_FALSE(host.of(WM_CTLCOLORBTN).empty()) << "the parent is asked for the colours first";

  // Emptying the log makes the last WM_DRAWITEM below one that the press caused.
  host.clear();
  host.display.movePointer(60, 40);
  host.display.press(1);
  EXPECT_TRUE(host.shows(60, 40, kRed)) << "pushed while the button is held";
  EXPECT_TRUE(host.of(WM_DRAWITEM).back().drawItem.itemState & ODS_FOCUS) << "a click takes the focus";
  EXPECT_TRUE(clicks().empty());
  host.display.release(1);
  EXPECT_TRUE(host.shows(60, 40, kGreen));
  // The colour can change back before the WM_COMMAND is handled, so the click gets its own wait.
  ASSERT_TRUE(pumpUntil([&] { return !clicks().empty(); }));
  auto click = clicks();
  ASSERT_EQ(click.size(), 1u);
  EXPECT_EQ(loword(click[0].wParam), 101u);
  EXPECT_EQ(click[0].from, button);
}

TEST_F(Buttons, AButtonLeftWhileHeldIsNotClicked) {
  ownerDrawn();
  ASSERT_TRUE(host.shows(60, 40, kGreen));
  host.display.movePointer(60, 40);
  host.display.press(1);
  ASSERT_TRUE(host.shows(60, 40, kRed));
  // The button stays held while the pointer leaves. Only the pushed look follows the pointer;
  // whether it counts as a click is decided by where the release happens.
  host.display.movePointer(300, 300);
  EXPECT_TRUE(host.shows(60, 40, kGreen)) << "released look while the pointer is away";
  host.display.movePointer(61, 41);
  EXPECT_TRUE(host.shows(60, 40, kRed)) << "pushed again once back";
  host.display.movePointer(300, 300);
  host.display.release(1);
  EXPECT_TRUE(host.shows(60, 40, kGreen));
  // That something does not happen can only be shown by pumping messages for a while and finding
  // nothing.
  pumpFor(200ms);
  EXPECT_TRUE(clicks().empty());
}

TEST_F(Buttons, SpaceAndEnterClickTheFocusedButton) {
  HWND button = ownerDrawn();
  ASSERT_TRUE(host.shows(60, 40, kGreen));
  // With the pointer off the button, the clicks below can only come from the keys.
  host.display.movePointer(300, 300);
  set_focus(button);
  host.display.key("space");
  ASSERT_TRUE(pumpUntil([&] { return clicks().size() == 1; }));
  host.display.key("Return");
  ASSERT_TRUE(pumpUntil([&] { return clicks().size() == 2; }));
  for (auto& c : clicks()) EXPECT_EQ(c.from, button);
  set_focus(host.window());
  host.display.key("space");
  pumpFor(200ms);
  EXPECT_EQ(clicks().size(), 2u) << "keys go to the focus only";
}

TEST_F(Buttons, ADisabledButtonIsDrawnSoAndTakesNoClick) {
  HWND button = ownerDrawn(WS_VISIBLE | WS_DISABLED);
  ASSERT_TRUE(host.shows(60, 40, kGreen));
  EXPECT_TRUE(host.of(WM_DRAWITEM).back().drawItem.itemState & ODS_DISABLED);
  host.display.click(60, 40);
  pumpFor(200ms);
  EXPECT_TRUE(clicks().empty());
  enable_window(button, true);
  // The log can be cleared after enabling because the repaint waits until messages are pumped,
  // which the next line does.
  host.clear();
  ASSERT_TRUE(pumpUntil([&] { return !host.of(WM_DRAWITEM).empty(); })) << "enabling repaints";
  EXPECT_FALSE(host.of(WM_DRAWITEM).back().drawItem.itemState & ODS_DISABLED);
  host.display.click(60, 40);
  EXPECT_TRUE(pumpUntil([&] { return clicks().size() == 1; }));
}

TEST_F(Buttons, AnOwnerDrawnButtonShowsTheParentsBrushUnderWhatTheParentDraws) {
  // The host answers the colour request with this brush and deletes it in its destructor, so the
  // test must not.
  host.ctlColorBrush = gdi::create_solid_brush(kBlue);
  host.drawItem = [](const DRAWITEMSTRUCT& item) {
    // Only the left half.
    HBRUSH brush = gdi::create_solid_brush(kGreen);
    // Half of the 100 wide button is 0 to 50, on the screen x 20 to 69. So 30 is green, while 110
    // shows the brush the button laid down before asking the parent to draw.
    gdi::fill_rect(item.hDC, RECT{0, 0, (item.rcItem.right - item.rcItem.left) / 2, item.rcItem.bottom}, brush);
    gdi::delete_object(brush);
  };
  host.create(WC_BUTTON, "x", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 20, 20, 100, 40, 7);
  EXPECT_TRUE(host.shows(30, 40, kGreen));
  EXPECT_TRUE(host.shows(110, 40, kBlue));
}

TEST_F(Buttons, APushButtonDrawsItsFaceAndText) {
  HWND button = host.create(WC_BUTTON, "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 20, 20, 100, 40, 1);
  // This point is near the corner, away from the caption, and so shows the bare face.
  ASSERT_TRUE(host.shows(25, 25, rgb(240, 240, 240)));
  auto darkPixels = [&] {
    auto caption = host.display.area(50, 30, 40, 20);
    // The lowest byte is enough to tell dark text from the face, whose channels are all 240. A
    // count above 10 leaves room for fonts and smoothed edges.
    return std::count_if(caption.pixels.begin(), caption.pixels.end(),
                         [](std::uint32_t p) { return (p & 0xFF) < 0x60; });
  };
  EXPECT_GT(darkPixels(), 10) << "the caption in the window text colour";
  set_window_text(button, "");
  EXPECT_TRUE(pumpUntil([&] { return darkPixels() == 0; })) << "a new text repaints";
  host.display.click(60, 40);
  EXPECT_TRUE(pumpUntil([&] { return clicks().size() == 1; }));
}

class Statics : public ::testing::Test {
 protected:
  ControlHost host;
};

TEST_F(Statics, AnOwnerDrawnStaticIsPaintedByItsParentOnItsBrushAndAgainWhenItsTextChanges) {
  host.ctlColorBrush = gdi::create_solid_brush(kBlue);
  std::u16string drawn;
  // The draw request carries no text, so the handler asks the control for it while painting.
  // `drawn` therefore holds what the control had at its latest paint.
  host.drawItem = [&](const DRAWITEMSTRUCT& item) {
    char16_t text[64] = {};
    send_message(item.hwndItem, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
    drawn = text;
    HBRUSH brush = gdi::create_solid_brush(kGreen);
    gdi::fill_rect(item.hDC, RECT{0, 0, 10, 10}, brush);
    gdi::delete_object(brush);
  };
  HWND label = host.create(WC_STATIC, "", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, 100, 100, 200, 50, 0);
  ASSERT_TRUE(host.shows(105, 105, kGreen));
  // The point lies inside the label but outside the 10 x 10 square that the handler fills.
  EXPECT_TRUE(host.shows(250, 130, kBlue)) << "the parent's brush under the drawing";
  auto draws = host.of(WM_DRAWITEM);
  ASSERT_FALSE(draws.empty());
  EXPECT_EQ(draws.back().drawItem.CtlType, ODT_STATIC);
  EXPECT_EQ(draws.back().drawItem.rcItem, (RECT{0, 0, 200, 50}));
  EXPECT_FALSE(host.of(WM_CTLCOLORSTATIC).empty());

  host.clear();
  set_window_text(label, "Searching, one moment please...");
  ASSERT_TRUE(pumpUntil([&] { return !host.of(WM_DRAWITEM).empty(); }));
  EXPECT_EQ(drawn, u"Searching, one moment please...");
}

TEST_F(Statics, ATextStaticDrawsInTheParentsColoursAndWrapsItsLines) {
  host.ctlColorBrush = gdi::create_solid_brush(rgb(255, 255, 255));
  host.ctlTextColor = kRed;
  HWND label =
      host.create(WC_STATIC, "first line\r\nsecond line", WS_CHILD | WS_VISIBLE | SS_LEFT, 100, 100, 300, 80, 0);
  ASSERT_NE(label, nullptr);
  // Returns the rows that contain a red pixel. The break lists each row once, and the scan goes
  // downwards, so front() is the topmost and back() the lowest.
  auto redRows = [&] {
    auto label = host.display.area(100, 100, 100, 80);
    std::vector<int> rows;
    for (int y = 100; y < 180; ++y) {
      for (int x = 100; x < 200; ++x) {
        std::uint32_t p = label.at(x, y);
        // Strong red with little green also accepts smoothed edges of the letters, while white
        // fails on its green channel.
        if ((p >> 16) > 0xA0 && ((p >> 8) & 0xFF) < 0x80) {
          rows.push_back(y);
          break;
        }
      }
    }
    return rows;
  };
  std::vector<int> rows;
  // The assignment inside the condition keeps the rows of the last scan for the checks below.
  ASSERT_TRUE(pumpUntil([&] { return !(rows = redRows()).empty(); }));
  EXPECT_LT(rows.front(), 115) << "the first line at the top";
  EXPECT_GT(rows.back(), rows.front() + 14) << "the second line under it";
  // This is near the label's lower right corner, beyond the short lines of text.
  EXPECT_EQ(host.display.pixel(390, 170), 0xFFFFFFu) << "on the parent's brush";
}

}  // namespace
