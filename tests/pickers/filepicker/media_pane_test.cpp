// The media grid in a window on a private Xvfb over a folder of 300 pictures: what
// it shows (pixel samples of the screen where the pane says each picture is
// drawn), scrolling by wheel, keys and touch pans, zooming by keys, Ctrl+wheel and
// pinches, and selecting by clicks and by All and None; and folders listed while
// the window goes on, slow ones and replaced ones.

#include <gtest/gtest.h>

#include <cmath>

#include "pickers/filepicker/commands.h"
#include "platform/ui/gesture.h"
#include "shell/util/wic_factory.h"
#include "tests/pickers/filepicker/support/pictures.h"
#include "tests/platform/ui/ui_support.h"
#include "tests/shell/support/catalog_environment.h"

namespace {

using namespace quillet::testing;
using namespace std::chrono_literals;
namespace pui = platform::ui;
using ozn::filepicker::MediaPane;
using ozn::filepicker::Thumbnail;

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);

// One display for the program: a display that ends under a thread's windows is
// noticed only by the next window made on it.
struct DisplayEnvironment : ::testing::Environment {
  void SetUp() override { display = std::make_unique<XDisplay>(); }
  void TearDown() override { display.reset(); }
  std::unique_ptr<XDisplay> display;
};
auto* const g_display = static_cast<DisplayEnvironment*>(::testing::AddGlobalTestEnvironment(new DisplayEnvironment));

// Seven colours, so that neighbouring columns and pages differ.
const std::vector<std::uint32_t> kPalette = {0xE02020, 0x20C040, 0x2040E0, 0xE0C020, 0xC020C0, 0x20C0C0, 0x804020};

// The visible thumbnails show their own pictures where the pane has placed them.
void expectVisiblePicturesDrawn(MediaHost& host) {
  auto& grid = host.media->grid;
  ASSERT_LT(grid.first, grid.last);
  for (int i = grid.first; i < grid.last; ++i) {
    const auto at = host.pictureCentre(i);
    if (at.x < 100 || at.x > host.width - 100) continue;  // under the edge fades and arrows
    EXPECT_TRUE(near(host.pictureColour(i), kPalette[static_cast<std::size_t>(i) % kPalette.size()]))
        << "thumbnail " << i << " at " << at.x << "," << at.y << " shows " << std::hex << host.pictureColour(i);
  }
}

class MediaGrid : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder_ = new PictureFolder(300, 200, 150, kPalette); }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override { host.show(folder_->item()); }

  void expectVisiblePicturesDrawn() { ::expectVisiblePicturesDrawn(host); }
  int selectedCount() const {
    int n = 0;
    for (const auto& thumbnail : host.media->thumbnails) n += thumbnail->selected() ? 1 : 0;
    return n;
  }

  static PictureFolder* folder_;
  XDisplay& display = *g_display->display;
  MediaHost host{display};
};

PictureFolder* MediaGrid::folder_ = nullptr;

TEST_F(MediaGrid, ShowsTheFoldersPicturesInColumnsBehindTheArrowThatLeadsOn) {
  auto& media = *host.media;
  ASSERT_EQ(media.thumbnails.size(), 300u);
  // Cells of 128 x 1.3 with a side margin of 96, two rows in 600 dips.
  EXPECT_FLOAT_EQ(media.grid.cellSize, 166.4f);
  EXPECT_EQ(media.grid.rows, 2);
  EXPECT_FLOAT_EQ(media.thumbnails[0]->rect.left, 96);
  EXPECT_FLOAT_EQ(media.thumbnails[2]->rect.left, 96 + 1.15f * 166.4f);
  EXPECT_EQ(media.grid.first, 0);
  expectVisiblePicturesDrawn();
  // Once; twice where the listing was slower than the pane's wait for it (as on a
  // loaded machine): the grid is then shown empty, and told again with its first
  // pictures, so that the action bar offers All and None.
  EXPECT_GE(host.frame->count(105), 1) << "the folder's thumbnails were set up";
  EXPECT_LE(host.frame->count(105), 2);

  // Below the rows lies the white background; at the right edge the dark arrow
  // (its disc, left of the chevron, turned over) and no arrow at the left.
  EXPECT_TRUE(near(display.pixel(640, 590), 0xFFFFFF, 8));
  const auto arrow = display.pixel(1206, 300);
  EXPECT_LT(arrow & 0xFF, 0x90u) << std::hex << arrow;
  EXPECT_FALSE(media.leftArrowShown());
  EXPECT_TRUE(media.rightArrowShown());
}

TEST_F(MediaGrid, TheWheelKeysAndTheArrowScrollByAPageAndATouchPanFollowsTheFinger) {
  auto& media = *host.media;
  const float start = media.grid.scroll;
  display.movePointer(640, 300);
  display.press(5);
  display.release(5);
  ASSERT_TRUE(pumpUntil([&] { return media.panAnimating; }));
  ASSERT_TRUE(host.settle());
  EXPECT_FLOAT_EQ(media.grid.scroll, start - 1280);
  EXPECT_GT(media.grid.first, 0);
  expectVisiblePicturesDrawn();
  EXPECT_TRUE(media.leftArrowShown());

  display.key("Right");
  ASSERT_TRUE(pumpUntil([&] { return media.panAnimating; }));
  ASSERT_TRUE(host.settle());
  EXPECT_FLOAT_EQ(media.grid.scroll, start - 2560);
  display.key("Left");
  ASSERT_TRUE(pumpUntil([&] { return media.panAnimating; }));
  ASSERT_TRUE(host.settle());
  EXPECT_FLOAT_EQ(media.grid.scroll, start - 1280);

  // A tap on the left arrow goes back a page.
  display.click(52, 300);
  ASSERT_TRUE(pumpUntil([&] { return media.panAnimating; }));
  ASSERT_TRUE(host.settle());
  EXPECT_FLOAT_EQ(media.grid.scroll, start);
  expectVisiblePicturesDrawn();

  pui::GESTUREINFO pan;
  pan.dwID = pui::GID_PAN;
  pan.dwFlags = pui::GF_BEGIN;
  pan.ptsLocation = {800, 300};
  pui::deliver_gesture(host.mediaWindow->handle(), pan);
  pan.dwFlags = 0;
  pan.ptsLocation = {500, 300};
  pui::deliver_gesture(host.mediaWindow->handle(), pan);
  EXPECT_FLOAT_EQ(media.grid.scroll, start - 300);
  ASSERT_TRUE(host.settle());
  expectVisiblePicturesDrawn();
}

TEST_F(MediaGrid, KeysPinchesAndCtrlWheelZoomWithinTheCellLimitsAndTheScreenFollows) {
  auto& media = *host.media;
  display.movePointer(640, 300);
  display.key("KP_Add");
  ASSERT_TRUE(pumpUntil([&] { return media.grid.cellSize > 170; }));
  EXPECT_FLOAT_EQ(media.grid.cellSize, 166.4f * 1.1f);
  ASSERT_TRUE(host.settle());
  expectVisiblePicturesDrawn();

  pui::GESTUREINFO pinch;
  pinch.dwID = pui::GID_ZOOM;
  pinch.dwFlags = pui::GF_BEGIN;
  pinch.ullArguments = 200;
  pui::deliver_gesture(host.mediaWindow->handle(), pinch);
  pinch.dwFlags = 0;
  pinch.ullArguments = 100;
  pui::deliver_gesture(host.mediaWindow->handle(), pinch);
  EXPECT_NEAR(media.grid.cellSize, 166.4f * 1.1f * 0.5f, 0.01f);
  ASSERT_TRUE(host.settle());
  expectVisiblePicturesDrawn();
  EXPECT_GT(media.grid.rows, 2) << "smaller cells: more rows";

  // Ctrl with three notches of the wheel: three steps, and never past the limits.
  const auto ctrlWheel = [&](int notches) {
    const auto wParam = (static_cast<pui::WPARAM>(static_cast<std::uint16_t>(notches * 120)) << 16) | pui::MK_CONTROL;
    pui::send_message(host.mediaWindow->handle(), pui::WM_MOUSEWHEEL, wParam, 0);
  };
  media.grid.cellSize = 100;
  ctrlWheel(3);
  EXPECT_NEAR(media.grid.cellSize, 100 * 1.1f * 1.1f * 1.1f, 0.01f);
  media.grid.cellSize = 250;
  ctrlWheel(5);
  EXPECT_FLOAT_EQ(media.grid.cellSize, 256);
  media.grid.cellSize = 50;
  ctrlWheel(-4);
  EXPECT_FLOAT_EQ(media.grid.cellSize, 48);
  ASSERT_TRUE(host.settle());
  expectVisiblePicturesDrawn();
}

TEST_F(MediaGrid, EveryZoomAsksForARepaintAtOnce) {
  // Keys, and the toolbar's commands through the frame: each leaves the pane with
  // something to paint before any thumbnail is delivered again.
  const std::pair<const char*, std::pair<pui::UINT, pui::WPARAM>> zooms[] = {
      {"plus key", {pui::WM_KEYDOWN, pui::VK_ADD}},
      {"minus key", {pui::WM_KEYDOWN, pui::VK_SUBTRACT}},
      {"Zoom In", {pui::WM_COMMAND, ozn::filepicker::command::zoomIn}},
      {"Zoom Out", {pui::WM_COMMAND, ozn::filepicker::command::zoomOut}},
  };
  const auto handle = host.mediaWindow->handle();
  for (const auto& [what, message] : zooms) {
    ASSERT_FALSE(pui::get_update_rect(handle, nullptr, false)) << what << ": settled";
    const float before = host.media->grid.cellSize;
    pui::send_message(handle, message.first, message.second, 0);
    EXPECT_NE(host.media->grid.cellSize, before) << what;
    EXPECT_TRUE(pui::get_update_rect(handle, nullptr, false)) << what;
    ASSERT_TRUE(host.settle());
    expectVisiblePicturesDrawn();
  }
}

TEST_F(MediaGrid, AClickTogglesTheThumbnailUnderItAndAllAndNoneActOnTheScreenOnly) {
  auto& media = *host.media;
  const auto centre = host.pictureCentre(3);
  display.click(centre.x, centre.y);
  ASSERT_TRUE(pumpUntil([&] { return host.frame->count(106) == 1; }));
  EXPECT_TRUE(media.thumbnails[3]->selected());
  EXPECT_EQ(selectedCount(), 1);
  ASSERT_TRUE(host.settle());
  // The selection frame: a blue tint above the landscape picture, inside the cell.
  const auto& cell = media.thumbnails[3]->rect;
  const auto tint = display.pixel(static_cast<int>((cell.left + cell.right) / 2), static_cast<int>(cell.top + 10));
  EXPECT_GT(static_cast<int>(tint & 0xFF), static_cast<int>(tint >> 16) + 40) << std::hex << tint;

  // Under the picture, on its caption, the same thumbnail again: deselected.
  const auto hit = media.thumbnails[3]->hitArea();
  display.click(static_cast<int>((cell.left + cell.right) / 2), static_cast<int>(hit.bottom - 4));
  ASSERT_TRUE(pumpUntil([&] { return host.frame->count(106) == 2; }));
  EXPECT_FALSE(media.thumbnails[3]->selected());

  // Between two cells nothing is hit.
  display.click(static_cast<int>(cell.right + 5), centre.y);
  pumpFor(100ms);
  EXPECT_EQ(host.frame->count(106), 2);

  host.mediaWindow->post(pui::WM_COMMAND, 123, 0);
  ASSERT_TRUE(pumpUntil([&] { return host.frame->count(106) == 3; }));
  EXPECT_EQ(selectedCount(), media.grid.last - media.grid.first);
  EXPECT_LT(media.grid.last, 300);
  EXPECT_FALSE(media.thumbnails[299]->selected());
  host.mediaWindow->post(pui::WM_COMMAND, 124, 0);
  ASSERT_TRUE(pumpUntil([&] { return host.frame->count(106) == 4; }));
  EXPECT_EQ(selectedCount(), 0);
}

TEST_F(MediaGrid, TheArrowsAnswerOnlyWhereTheyAreDrawn) {
  auto& media = *host.media;
  // At the start the left arrow is hidden: a tap where it would be reaches the
  // picture under it instead of scrolling.
  ASSERT_FALSE(media.leftArrowShown());
  ASSERT_LE(media.thumbnails[1]->rect.top, 300);
  display.click(98, 300);
  ASSERT_TRUE(pumpUntil([&] { return host.frame->count(106) == 1; }));
  EXPECT_FALSE(media.panAnimating);
  EXPECT_TRUE(media.thumbnails[1]->selected());
}

// A folder is listed off the window's thread: while its listing stands still (at
// a gate after 30 of 60 pictures, as on a slow drive), the grid shows the first
// ones and the window handles what else comes; the rest join in the folder's
// order once the listing goes on.
TEST(MediaGridListing, AFolderStillBeingListedIsShownWhileTheWindowGoesOn) {
  const PictureFolder pictures(60, 200, 150, kPalette);
  auto folder = std::make_shared<GatedFolder>(30);
  for (const auto& child : pictures.item()->children().value) folder->items.push_back(child);
  ASSERT_EQ(folder->items.size(), 60u);
  XDisplay& display = *g_display->display;
  MediaHost host(display);
  auto& media = *host.media;

  ASSERT_EQ(media.setItems(folder), platform::S_OK);
  ASSERT_TRUE(folder->waitAtGate());
  ASSERT_TRUE(pumpUntil([&] {
    animationClock()->advance(0.05);
    return media.thumbnails.size() == 30 && !media.layoutAnimating && host.loaderIdle();
  }));
  EXPECT_FALSE(media.listingDone());
  expectVisiblePicturesDrawn(host);
  // A request for the window's thread is handled meanwhile.
  host.frameWindow->post(pui::WM_COMMAND, 777, 0);
  ASSERT_TRUE(pumpUntil([&] { return host.frame->count(777) == 1; }));
  EXPECT_EQ(folder->offered(), 30u) << "the listing still stands";

  folder->openGate();
  ASSERT_TRUE(host.settle());
  ASSERT_EQ(media.thumbnails.size(), 60u);
  for (std::size_t i = 0; i < 60; ++i) EXPECT_EQ(media.thumbnails[i]->item, folder->items[i]) << i;
  EXPECT_EQ(host.frame->count(105), 1) << "the grid was set up once";
}

// A listing whose first screenful is slow to come shows what it has after a tenth
// of a second; stopped, it ends at the folder's next child, and the next folder
// shows only its own pictures, also when it replaces a listing still running.
TEST(MediaGridListing, ASlowListingShowsWhatItHasAndANewFolderReplacesIt) {
  const PictureFolder pictures(2000, 40, 30, kPalette);
  std::vector<std::shared_ptr<ozn::shell::model::Item>> children;
  for (const auto& child : pictures.item()->children().value) children.push_back(child);
  auto slow = std::make_shared<GatedFolder>(5);
  slow->items.assign(children.begin(), children.begin() + 40);
  XDisplay& display = *g_display->display;
  MediaHost host(display);
  auto& media = *host.media;

  ASSERT_EQ(media.setItems(slow), platform::S_OK);
  ASSERT_TRUE(slow->waitAtGate());
  ASSERT_TRUE(pumpUntil([&] { return media.listingShown; }, 5s)) << "shown by the timer";
  EXPECT_EQ(media.thumbnails.size(), 5u);
  EXPECT_TRUE(pumpUntil([&] { return host.frame->count(105) == 1; })) << "the grid was set up";
  media.stopListing();
  slow->openGate();
  ASSERT_TRUE(slow->waitUntilReturned());
  EXPECT_EQ(slow->offered(), 6u) << "the five before the gate and the one that found the stop";
  ASSERT_TRUE(host.settle());
  EXPECT_EQ(media.thumbnails.size(), 5u);

  // The whole folder of 2000, replaced by a folder of 40 before its listing can end.
  auto whole = pictures.item();
  auto next = std::make_shared<ozn::shell::model::Collection>();
  next->items.assign(children.end() - 40, children.end());
  ASSERT_EQ(media.setItems(whole), platform::S_OK);
  ASSERT_EQ(media.setItems(next), platform::S_OK);
  ASSERT_TRUE(host.settle());
  ASSERT_EQ(media.thumbnails.size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(media.thumbnails[i]->item, next->items[i]) << i;
}

// Pictures that come while the first ones still fly in (a listing slow to give its
// first screenful, shown by the timer, then going on) move the grid on: once the
// flight lands, every thumbnail stands where the grid places it and is drawn
// there, none left on the cell it flew to.
TEST(MediaGridListing, PicturesListedDuringTheFlightInEndWhereTheGridPlacesThem) {
  const PictureFolder pictures(60, 200, 150, kPalette);
  auto folder = std::make_shared<GatedFolder>(5);
  for (const auto& child : pictures.item()->children().value) folder->items.push_back(child);
  XDisplay& display = *g_display->display;
  MediaHost host(display);
  auto& media = *host.media;

  ASSERT_EQ(media.setItems(folder), platform::S_OK);
  ASSERT_TRUE(folder->waitAtGate());
  ASSERT_TRUE(pumpUntil([&] { return media.listingShown; }, 5s)) << "shown by the timer";
  ASSERT_EQ(media.thumbnails.size(), 5u);
  ASSERT_TRUE(media.layoutAnimating) << "the animation clock stands still until the test moves it";
  const float centred = media.grid.firstColumnX;
  folder->openGate();
  ASSERT_TRUE(pumpUntil([&] { return media.thumbnails.size() == 60u; }));
  ASSERT_TRUE(media.layoutAnimating);
  ASSERT_TRUE(host.settle());

  auto& grid = media.grid;
  ASSERT_EQ(grid.first, 0);
  EXPECT_EQ(grid.firstColumnX, grid.sideMargin) << "five pictures stood centred at " << centred;
  // Thumbnail i in column i / rows, row i % rows.
  for (int i = grid.first; i < grid.last; ++i) {
    const auto& rect = media.thumbnails[static_cast<std::size_t>(i)]->rect;
    const float left = grid.firstColumnX + static_cast<float>(i / grid.rows) * grid.pitchX;
    const float top = grid.topY + static_cast<float>(i % grid.rows) * grid.pitchY;
    EXPECT_NEAR(rect.left, left, 0.01) << "thumbnail " << i;
    EXPECT_NEAR(rect.top, top, 0.01) << "thumbnail " << i;
    EXPECT_NEAR(rect.right - rect.left, grid.cellSize, 0.01) << "thumbnail " << i;
  }
  expectVisiblePicturesDrawn(host);
}

// A first paint that fails half-way (no imaging factory for the arrow and the
// placeholder pictures) leaves nothing half-made behind: once the factory is back,
// the pane makes its resources again and draws the folder.
TEST(MediaGridRecovery, APaintThatFailedDoesNotKeepThePaneFromPaintingAgain) {
  PictureFolder folder(40, 200, 150, kPalette);
  XDisplay& display = *g_display->display;
  ozn::shell::util::WicFactory::release();
  {
    MediaHost host(display);
    const auto handle = host.mediaWindow->handle();
    pui::invalidate_rect(handle, nullptr, false);
    ASSERT_TRUE(pui::update_window(handle));
    EXPECT_EQ(host.media->renderTarget, nullptr) << "the failed paint kept its render target";
    ASSERT_EQ(ozn::shell::util::WicFactory::initialize(), platform::S_OK);
    host.show(folder.item());
    ASSERT_NE(host.media->renderTarget, nullptr);
    expectVisiblePicturesDrawn(host);
  }
  ASSERT_EQ(ozn::shell::util::WicFactory::initialize(), platform::S_OK);
}

}  // namespace
