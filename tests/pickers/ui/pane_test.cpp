// The painters of the pickers' action strips on a canvas of their own: a button
// filled with its colour, its caption white, centred and 12 pixels below its top;
// a label on the strip's colour, its text white from its left edge 8 pixels below
// its top, also on a context whose alignment was left centred by an earlier
// drawing; and the font given is the one the text is drawn in.

#include "pickers/ui/pane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "service/gdi.h"
#include "tests/support/gdi_canvas.h"

namespace {

namespace gdi = platform::gdi;
using quillet::testing::GdiCanvas;

constexpr platform::ui::COLORREF kGreen = 0x53C800;  // 0x00C853 as RGB
constexpr platform::ui::COLORREF kBlack = 0x000000;

// The box (right and bottom excluded) of the pixels whose red is above mid grey:
// the white text on the green and black fills. left > right when there is none.
gdi::RECT whiteInk(const GdiCanvas& canvas, const gdi::RECT& within) {
  gdi::RECT box{within.right, within.bottom, within.left, within.top};
  for (int y = within.top; y < within.bottom; ++y)
    for (int x = within.left; x < within.right; ++x)
      if (((canvas.pixel(x, y) >> 16) & 0xFF) > 0x80) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
  return box;
}

class StripPainters : public ::testing::Test {
 protected:
  GdiCanvas canvas{260, 48, 96};
  const gdi::RECT all{0, 0, 260, 48};
  ozn::util::gdi::BasicFont font{18, u"Arial", canvas.dc()};
};

TEST_F(StripPainters, AButtonIsFilledWithItsColourAndItsCaptionCentredBelowItsTop) {
  ozn::util::gdi::BasicBrush green(gdi::create_solid_brush(kGreen));
  ozn::ui::paintStripButton(canvas.dc(), all, green.get(), u"CANCEL", font.get());

  for (auto [x, y] : {std::pair{0, 0}, {259, 0}, {0, 47}, {259, 47}, {10, 24}, {250, 24}})
    EXPECT_EQ(canvas.pixel(x, y), 0x00C853u) << x << "," << y;
  const gdi::RECT ink = whiteInk(canvas, all);
  ASSERT_LT(ink.left, ink.right) << "the caption is drawn";
  EXPECT_NEAR((ink.left + ink.right) / 2, 130, 3) << "centred";
  EXPECT_GE(ink.top, 12);
  EXPECT_LT(ink.top, 24);
  EXPECT_GT(ink.right - ink.left, 40);
}

TEST_F(StripPainters, ALabelStandsAtTheLeftEdgeWhateverAlignmentTheContextHad) {
  ozn::util::gdi::BasicBrush black(gdi::create_solid_brush(kBlack));
  gdi::set_text_align(canvas.dc(), gdi::TA_CENTER);
  ozn::ui::paintStripLabel(canvas.dc(), all, black.get(), u"Printer", font.get());

  EXPECT_EQ(canvas.pixel(259, 0), 0x000000u);
  EXPECT_EQ(canvas.pixel(0, 47), 0x000000u);
  const gdi::RECT ink = whiteInk(canvas, all);
  ASSERT_LT(ink.left, ink.right) << "the text is drawn";
  gdi::SIZE extent{};
  ASSERT_TRUE(gdi::get_text_extent_point(canvas.dc(), u"Printer", extent));
  EXPECT_LE(ink.left, 4) << "from the left edge";
  EXPECT_GE(ink.right, extent.cx - 4) << "the whole text, none of it left of the edge";
  EXPECT_LE(ink.right, extent.cx + 2);
  EXPECT_GE(ink.top, 8);
  EXPECT_LT(ink.top, 20);
}

TEST_F(StripPainters, TheTextIsDrawnInTheFontGiven) {
  ozn::util::gdi::BasicBrush black(gdi::create_solid_brush(kBlack));
  ozn::util::gdi::BasicFont large{30, u"Arial", canvas.dc()};
  ozn::ui::paintStripLabel(canvas.dc(), all, black.get(), u"Printer", font.get());
  const gdi::RECT small = whiteInk(canvas, all);
  ozn::ui::paintStripLabel(canvas.dc(), all, black.get(), u"Printer", large.get());
  const gdi::RECT big = whiteInk(canvas, all);
  ASSERT_LT(small.left, small.right);
  EXPECT_GT(big.right - big.left, (small.right - small.left) * 3 / 2);
}

}  // namespace
