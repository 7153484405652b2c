// The media grid's geometry and the layout and scroll animations without a window:
// the grid's rows, pitches, scroll limits and page count as a table, the fitting of
// pictures into cells, and the animations on a manual clock (a glide that takes
// exactly its time, a flight with nothing to fly, a scroll of no time).

#include <gtest/gtest.h>

#include <cmath>

#include "pickers/filepicker/animation.h"
#include "pickers/filepicker/media_pane.h"

namespace {

using namespace ozn::filepicker;

// One manual clock serves all the animation tests of the process and is installed on the first
// call only. Its time is not set back between tests, so they advance it by steps and must not rely
// on absolute times. Each test calls this before it asks for AnimationContext::instance().
std::shared_ptr<platform::animation::manual_clock> clock() {
  static auto made = [] {
    auto c = std::make_shared<platform::animation::manual_clock>(0);
    AnimationContext::useClock(c);
    return c;
  }();
  return made;
}

// The first five numbers go into the grid; rows, the two scroll limits and the page count are what
// must come out.
struct GridCase {
  const char* name;
  int count;
  float cell, caption, width, height;
  int rows;
  float maxScroll, minScroll;
  std::uint32_t pageCount;
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class GridGeometry : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridGeometry, RowsPitchesAndScrollLimitsFollowTheCellAndTheView) {
  const GridCase& c = GetParam();
  ThumbnailLayoutManager grid;
  grid.count = c.count;
  grid.cellSize = c.cell;
  grid.captionHeight = c.caption;
  grid.sideMargin = 96;
  // The fields above are plain assignments; the view size is set last, and the results are read
  // straight after it.
  grid.setViewSize({c.width, c.height});
  EXPECT_EQ(grid.rows, c.rows);
  EXPECT_NEAR(grid.maxScroll, c.maxScroll, 0.01);
  EXPECT_NEAR(grid.minScroll, c.minScroll, 0.01);
  EXPECT_EQ(grid.lastPageCount, c.pageCount);
}

// The column pitch is 147.2 for a cell of 128, with a gap of 19.2 that the last column does
// without. A hundred items in 4 rows make 25 columns, 25 × 147.2 − 19.2 = 3660.8 wide, so
// minScroll is 1280 − 3660.8 − 96 = −2476.8. Six items make 2 columns, 275.2 wide, and both limits
// become 640 − 137.6 = 502.4. The page counts agree with 1280 / 147.2 = 8.7 columns times the
// rows, cut to a whole number: 34 for four rows, 8 for one.
INSTANTIATE_TEST_SUITE_P(Cases, GridGeometry,
                         ::testing::Values(GridCase{"hundred_in_1280x720", 100, 128, 30, 1280, 720, 4, 96,
                                                    1280 - 3660.8f - 96, 34},
                                           // Fewer than fit: centred, no room to scroll.
                                           GridCase{"centred", 6, 128, 30, 1280, 720, 4, 640 - (2 * 147.2f - 19.2f) / 2,
                                                    640 - (2 * 147.2f - 19.2f) / 2, 34},
                                           GridCase{"one_row_when_the_view_is_low", 10, 128, 30, 1280, 100, 1, 96,
                                                    1280 - (10 * 147.2f - 19.2f) - 96, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GridGeometry, ScrollingMovesTheFirstVisibleColumnAndStopsAtTheEnds) {
  // The cell size is left at its default; the numbers below expect the pitch of 147.2 that a cell
  // of 128 has.
  ThumbnailLayoutManager grid;
  grid.count = 100;
  grid.captionHeight = 30;
  grid.sideMargin = 96;
  grid.setViewSize({1280, 720});
  grid.scroll = grid.maxScroll;
  grid.scrollBy(-1000);
  // |scroll - max| = 1000, pitch 147: six columns of four.
  EXPECT_EQ(grid.first, 24);
  // The column starts at 883.2 + 96 − 1000 = −20.8, so it is partly cut off at the left edge but
  // still counts as the first visible one.
  EXPECT_FLOAT_EQ(grid.firstColumnX, 6 * 147.2f + 96 - 1000);
  grid.scrollBy(-100000);
  EXPECT_FLOAT_EQ(grid.scroll, grid.minScroll);
  grid.scrollBy(100000);
  EXPECT_FLOAT_EQ(grid.scroll, 96);
  EXPECT_EQ(grid.first, 0);
}

TEST(PictureFit, LandscapeKeepsTheWidthAtTheBottomPortraitTheHeightInTheMiddle) {
  // The cell is 128 by 128 with its corner at (10, 20), so every picture below is scaled to a
  // longer edge of 128.
  const platform::d2d::rect_f cell{10, 20, 138, 148};
  const auto square = MediaThumbnail::fit(cell, {50, 50});
  EXPECT_FLOAT_EQ(square.left, 10);
  EXPECT_FLOAT_EQ(square.bottom, 148);
  EXPECT_FLOAT_EQ(square.top, 20);
  // 200 × 100 shrinks to 128 × 64 and rests on the cell's bottom, leaving the free space above it.
  const auto landscape = MediaThumbnail::fit(cell, {200, 100});
  EXPECT_FLOAT_EQ(landscape.left, 10);
  EXPECT_FLOAT_EQ(landscape.right, 138);
  EXPECT_FLOAT_EQ(landscape.top, 148 - 64);
  EXPECT_FLOAT_EQ(landscape.bottom, 148);
  // 100 × 200 shrinks to 64 × 128, and the 64 left over is split into 32 on each side.
  const auto portrait = MediaThumbnail::fit(cell, {100, 200});
  EXPECT_FLOAT_EQ(portrait.top, 20);
  EXPECT_FLOAT_EQ(portrait.bottom, 148);
  EXPECT_FLOAT_EQ(portrait.left, 10 + 32);
  EXPECT_FLOAT_EQ(portrait.right, 138 - 32);
}

std::shared_ptr<ThumbnailCell> cellOf(const std::shared_ptr<Thumbnail>& thumbnail, platform::d2d::rect_f rect) {
  return std::make_shared<ThumbnailCell>(ThumbnailCell{thumbnail, rect});
}

TEST(LayoutAnimations, AGlideTakesExactlyItsTimeAndANewcomerComesFromTheRight) {
  auto c = clock();
  auto context = AnimationContext::instance();
  ASSERT_EQ(context->ensure(), platform::S_OK);
  auto stays = std::make_shared<MediaThumbnail>(std::make_shared<ozn::shell::model::Collection>());
  auto comes = std::make_shared<MediaThumbnail>(std::make_shared<ozn::shell::model::Collection>());
  MoverAnimation mover;
  // The first list is the layout before and the second the one after. Only the newcomer is missing
  // from the first. Positions are cell centres: the staying thumbnail goes from (50, 50) to (250,
  // 150), and the newcomer ends at a height of 350.
  ASSERT_EQ(mover.prepare({cellOf(stays, {0, 0, 100, 100})},
                          {cellOf(stays, {200, 100, 300, 200}), cellOf(comes, {0, 300, 100, 400})}, {1000, 600}),
            platform::S_OK);
  ASSERT_EQ(mover.start(), platform::S_OK);
  platform::d2d::point_2f at;
  ASSERT_EQ(mover.position(comes, &at), platform::S_OK);
  EXPECT_GE(at.x, 1000) << "beyond the right edge";
  EXPECT_FLOAT_EQ(at.y, 350);

  c->advance(0.1);
  context->update();
  ASSERT_EQ(mover.position(stays, &at), platform::S_OK);
  EXPECT_GT(at.x, 50);
  EXPECT_LT(at.x, 250);
  // The time is now 0.149 s, and the next step takes it to 0.151 s. The pair brackets the glide's
  // 0.15 s, so a glide that ends too early or too late fails.
  c->advance(0.049);
  context->update();
  ASSERT_EQ(mover.position(stays, &at), platform::S_OK);
  EXPECT_LT(at.x, 250) << "not there before 0.15 s";
  c->advance(0.002);
  context->update();
  ASSERT_EQ(mover.position(stays, &at), platform::S_OK);
  EXPECT_FLOAT_EQ(at.x, 250);
  EXPECT_FLOAT_EQ(at.y, 150);
  // Idle means that the newcomer's glide has ended as well, not only the one whose position was
  // read.
  platform::animation::manager_status status;
  context->manager->get_status(status);
  EXPECT_EQ(status, platform::animation::manager_status::idle);
  // A thumbnail that takes no part and a null one are told apart by their error codes.
  auto other = std::make_shared<MediaThumbnail>(nullptr);
  EXPECT_EQ(mover.position(other, &at), platform::E_FAIL);
  EXPECT_EQ(mover.position(nullptr, &at), platform::E_POINTER);
}

TEST(LayoutAnimations, AFlightLandsOnTheCellAndAFlightOfNothingStillStarts) {
  auto c = clock();
  auto context = AnimationContext::instance();
  FlyerAnimation empty;
  ASSERT_EQ(empty.prepare({}, {}, {1000, 600}), platform::S_OK);
  EXPECT_EQ(empty.start(), platform::S_OK);

  auto thumbnail = std::make_shared<MediaThumbnail>(nullptr);
  FlyerAnimation flyer;
  ASSERT_EQ(flyer.prepare({}, {cellOf(thumbnail, {400, 200, 500, 300})}, {1000, 600}), platform::S_OK);
  ASSERT_EQ(flyer.start(), platform::S_OK);
  platform::d2d::point_2f at;
  // Read with no update after the start: the flight begins near the left edge and above the view,
  // since y grows downwards.
  ASSERT_EQ(flyer.position(thumbnail, &at), platform::S_OK);
  EXPECT_NEAR(at.x, 10, 0.01);
  EXPECT_NEAR(at.y, -301, 0.01);
  c->advance(5);
  context->update();
  ASSERT_EQ(flyer.position(thumbnail, &at), platform::S_OK);
  EXPECT_NEAR(at.x, 450, 0.5);
  EXPECT_NEAR(at.y, 250, 0.5);
}

TEST(PanAnimation, AScrollOfNoTimeJumpsAndComputesNoNaN) {
  auto c = clock();
  auto context = AnimationContext::instance();
  PanAnimation pan;
  // Dividing by a duration of zero would give NaN or infinity, and the clock is not advanced
  // before the value is read.
  ASSERT_EQ(pan.animate(0, 1280, 0), platform::S_OK);
  context->update();
  EXPECT_TRUE(std::isfinite(pan.value()));
  EXPECT_DOUBLE_EQ(pan.value(), 1280);
  // The pan stands at 1280 but is told to start from 0. Halfway is therefore −320; starting from
  // the present value would give 320.
  ASSERT_EQ(pan.animate(0, -640, 0.25), platform::S_OK);
  c->advance(0.125);
  context->update();
  EXPECT_NEAR(pan.value(), -320, 1e-6) << "halfway at half time, speeding up and slowing down alike";
  // Far past the 0.25 s, the value must rest exactly on the target and not run beyond it.
  c->advance(1);
  context->update();
  EXPECT_DOUBLE_EQ(pan.value(), -640);
}

}  // namespace
