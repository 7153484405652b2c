// The carousel: its orbit, start angles and heights as tables; then, in a picker-like
// frame on a private Xvfb with the media grid under it, over a fixture tree of
// folders: the sources on the orbit (pixel samples of the orbit and the folder
// pictures), taps that open a folder and the history thumbnail that goes back, Back
// and Home, drags that neither open nor fling, the spins of flings, the wheel and
// the arrow keys on the manual animation clock, and a single source opening by
// itself. The frame's screenshots are checked at 96 and 144 DPI.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "pickers/filepicker/carousel_pane.h"
#include "pickers/filepicker/media_pane.h"
#include "platform/process.h"
#include "platform/shell/shell.h"
#include "tests/pickers/filepicker/support/pictures.h"
#include "tests/platform/ui/ui_support.h"
#include "tests/shell/support/catalog_environment.h"
#include "tests/shell/support/machine.h"

namespace {

using namespace quillet::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pui = platform::ui;
using ozn::filepicker::CarouselPane;
using ozn::filepicker::FilepickerLayout;
using ozn::filepicker::MediaPane;
using ozn::filepicker::Thumbnail;
constexpr double kPi = std::numbers::pi;
namespace anim = platform::animation;

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);

// --- Geometry ------------------------------------------------------------------------------

struct OrbitCase {
  const char* name;
  float width;
  std::size_t n;
  float cx, cy, rx, ry;
  int height96, height192;
};

void PrintTo(const OrbitCase& c, std::ostream* out) { *out << c.name; }

class Orbit : public ::testing::TestWithParam<OrbitCase> {};

TEST_P(Orbit, EllipseAndPaneHeight) {
  const auto& c = GetParam();
  const auto e = CarouselPane::orbitEllipse({c.width, 400}, c.n);
  EXPECT_NEAR(e.point.x, c.cx, 0.01);
  EXPECT_NEAR(e.point.y, c.cy, 0.01);
  EXPECT_NEAR(e.radius_x, c.rx, 0.01);
  EXPECT_NEAR(e.radius_y, c.ry, 0.01);
  EXPECT_EQ(CarouselPane::paneHeight(e, c.n, 96), c.height96);
  EXPECT_EQ(CarouselPane::paneHeight(e, c.n, 192), c.height192);
}

INSTANTIATE_TEST_SUITE_P(Carousel, Orbit,
                         ::testing::Values(OrbitCase{"none", 1920, 0, 960, 246, 800, 100, 184, 368},
                                           OrbitCase{"one", 1920, 1, 960, 173.2f, 81.6f, 27.2f, 236, 472},
                                           OrbitCase{"two", 1920, 2, 960, 173.2f, 81.6f, 27.2f, 236, 472},
                                           OrbitCase{"three", 1920, 3, 960, 200.4f, 163.2f, 54.4f, 290, 581},
                                           OrbitCase{"four", 1920, 4, 960, 227.6f, 244.8f, 81.6f, 345, 690},
                                           OrbitCase{"five", 1920, 5, 960, 246, 326.4f, 100, 382, 764},
                                           OrbitCase{"six", 1920, 6, 960, 246, 408, 100, 382, 764},
                                           OrbitCase{"narrow", 800, 6, 400, 246, 240, 100, 382, 764}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CarouselAngles, StartWhereTheThumbnailsStandBalanced) {
  const struct {
    std::size_t n;
    double angle;
  } cases[] = {{0, 0},
               {1, 5 * kPi / 4},
               {2, kPi},
               {3, 7 * kPi / 6},
               {4, 3 * kPi / 2 - kPi / 4 + kPi / 6},
               {6, 3 * kPi / 2 - kPi / 6}};
  for (const auto& c : cases) EXPECT_NEAR(CarouselPane::startAngle(c.n), c.angle, 1e-9) << c.n << " thumbnails";
}

// --- In a window -----------------------------------------------------------------------------

// A folder as the catalog's item.
std::shared_ptr<ozn::shell::model::ShellItem> folderItem(const fs::path& path) {
  platform::shell::id_list identity{{"fs"}};
  for (const auto& part : path)
    if (part != "/") identity.segments.push_back(part.string());
  std::shared_ptr<platform::shell::item> shell;
  EXPECT_EQ(platform::shell::create_item_from_id_list(identity, shell), platform::S_OK);
  auto item = std::make_shared<ozn::shell::model::ShellItem>(shell);
  item->load();
  return item;
}

// Sources src0.. each with sub-folders sub0, sub1 (and one picture in sub0) and two
// pictures of its own.
class SourceTree {
 public:
  explicit SourceTree(int sources) {
    const std::string picture = folder_.file("red.jpg");
    makePicture(picture, 64, 48, "#e02020");
    for (int s = 0; s < sources; ++s) {
      const fs::path source = fs::path(folder_.path()) / "tree" / ("src" + std::to_string(s));
      fs::create_directories(source / "sub0");
      fs::create_directories(source / "sub1");
      fs::copy_file(picture, source / "a.jpg");
      fs::copy_file(picture, source / "b.JPG");
      fs::copy_file(picture, source / "sub0" / "c.jpg");
    }
    fs::remove(picture);
  }
  std::shared_ptr<ozn::shell::model::Collection> results() const {
    auto collection = std::make_shared<ozn::shell::model::Collection>();
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(fs::path(folder_.path()) / "tree")) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) collection->items.push_back(folderItem(path));
    return collection;
  }

 private:
  TempFolder folder_;
};

// The frame window at the display's size with the carousel above the media grid,
// placed by the picker's layout.
class CarouselHost {
 public:
  explicit CarouselHost(const std::shared_ptr<ozn::shell::model::Collection>& results)
      : factory(platform::process::module_handle(), ozn::ui::kWindowClassName),
        frame(std::make_shared<RecordingFrame>()),
        carousel(std::make_shared<CarouselPane>(nullptr)),
        media(std::make_shared<MediaPane>(nullptr)),
        layout(std::make_shared<FilepickerLayout>()) {
    animationClock();
    auto [hr, window] = factory.create({0, 0}, {1280, 800}, frame, nullptr, pui::WS_POPUP | pui::WS_VISIBLE, 0);
    EXPECT_EQ(hr, platform::S_OK);
    frameWindow = window;
    frameWindow->setFocus();
    layout->frame = frameWindow;
    auto [carouselHr, carouselWindow] =
        factory.create({0, 0}, {ozn::ui::dipsToPixelsX(800), ozn::ui::dipsToPixelsY(300)}, carousel,
                       frameWindow->handle(), pui::WS_CHILD, 0);
    EXPECT_EQ(carouselHr, platform::S_OK);
    EXPECT_EQ(carousel->initializeLoader(), platform::S_OK);
    EXPECT_EQ(carousel->createIndependentResources(), platform::S_OK);
    EXPECT_EQ(carousel->createDeviceResources(), platform::S_OK);
    layout->carousel = carouselWindow;
    carousel->setLayout(layout);
    layout->carouselHeight = ozn::ui::dipsToPixelsY(300);
    auto [mediaHr, mediaWindow] = factory.create({0, 0}, {ozn::ui::dipsToPixelsX(800), ozn::ui::dipsToPixelsY(300)},
                                                 media, frameWindow->handle(), pui::WS_CHILD | pui::WS_VISIBLE, 0);
    EXPECT_EQ(mediaHr, platform::S_OK);
    EXPECT_EQ(media->setUp(), platform::S_OK);
    layout->media = mediaWindow;
    media->setLayout(layout);
    carousel->mediaPane = media;
    carousel->results = results;
    media->results = results;
    layout->layout();
  }
  ~CarouselHost() {
    if (!frameWindow || !frameWindow->handle()) return;
    frameWindow->post(pui::WM_CLOSE, 0, 0);
    pumpUntil([&] { return frameWindow->handle() == nullptr; });
  }

  // As after a search: 112 to the carousel.
  void searchFinished() {
    layout->carousel->post(pui::WM_COMMAND, 112, 0);
    EXPECT_TRUE(pumpUntil([&] { return pui::is_window_visible(layout->carousel->handle()); }));
    EXPECT_TRUE(settle());
  }
  // The clock moves until the grid's folder is listed and no animation runs.
  bool settle() {
    auto clock = animationClock();
    int quiet = 0;
    const bool settled = waitUntil(
        [&] {
          clock->advance(0.05);
          pumpFor(10ms);
          anim::manager_status status = anim::manager_status::idle;
          if (carousel->animationContext && carousel->animationContext->manager)
            carousel->animationContext->manager->get_status(status);
          const bool busy = status == anim::manager_status::busy || media->layoutAnimating || !media->listingDone();
          quiet = busy ? 0 : quiet + 1;
          return quiet >= 3;
        },
        kWaitBound, 0ms);
    if (settled) pumpFor(50ms);
    return settled;
  }
  // A point of a thumbnail on the screen (fractions of its width and height), at
  // the render target's DPI; its centre unless asked otherwise.
  pui::POINT screenCentre(const Thumbnail& thumbnail, float fx = 0.5f, float fy = 0.5f) const {
    float dpiX = 96, dpiY = 96;
    if (carousel->renderTarget) carousel->renderTarget->get_dpi(dpiX, dpiY);
    const auto at = layout->carousel->windowRect();
    const auto& r = thumbnail.rect;
    return {at.left + static_cast<int>((r.left + (r.right - r.left) * fx) * dpiX / 96),
            at.top + static_cast<int>((r.top + (r.bottom - r.top) * fy) * dpiY / 96)};
  }
  double angle() const { return ozn::filepicker::valueOf(carousel->carouselAnimation->angle); }

  ozn::ui::WindowFactory factory;
  std::shared_ptr<RecordingFrame> frame;
  std::shared_ptr<CarouselPane> carousel;
  std::shared_ptr<MediaPane> media;
  std::shared_ptr<FilepickerLayout> layout;
  ozn::ui::WindowPtr frameWindow;
};

// One display for the program (a display that ends under the thread's windows is
// noticed only by the next one made on it).
class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { display = std::make_unique<XDisplay>(); }
  void TearDown() override { display.reset(); }
  std::unique_ptr<XDisplay> display;
};
auto* const g_display = static_cast<DisplayEnvironment*>(::testing::AddGlobalTestEnvironment(new DisplayEnvironment));

class CarouselWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tree_ = new SourceTree(4); }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }
  void SetUp() override {
    display.setDpi(96);
    host = std::make_unique<CarouselHost>(tree_->results());
    host->searchFinished();
  }
  void TearDown() override { host.reset(); }

  static SourceTree* tree_;
  XDisplay& display = *g_display->display;
  std::unique_ptr<CarouselHost> host;
};

SourceTree* CarouselWindow::tree_ = nullptr;

TEST_F(CarouselWindow, ShowsTheSourcesOnTheOrbitAndGrowsToHoldThem) {
  auto& carousel = *host->carousel;
  ASSERT_EQ(carousel.thumbnails.size(), 4u);
  EXPECT_TRUE(carousel.history.empty());
  EXPECT_EQ(host->layout->carouselHeight, 345) << "four thumbnails at 96 dpi";
  EXPECT_EQ(host->layout->media->windowRect().top, 345);
  // The front thumbnail stands larger than the back one, each on its orbit point.
  float smallest = 1e9f, largest = 0;
  for (const auto& thumbnail : carousel.thumbnails) {
    const float edge = thumbnail->rect.right - thumbnail->rect.left;
    smallest = std::min(smallest, edge);
    largest = std::max(largest, edge);
    EXPECT_NEAR(thumbnail->rect.bottom - thumbnail->rect.top, edge, 0.01);
  }
  EXPECT_GT(largest, 136);
  EXPECT_LT(smallest, 136);
  // Each source's picture where its thumbnail stands: the mosaic of its two red
  // pictures, one above the other (a white line between them); white above the orbit.
  for (const auto& thumbnail : carousel.thumbnails)
    for (const float fy : {0.25f, 0.75f}) {
      const auto at = host->screenCentre(*thumbnail, 0.5f, fy);
      EXPECT_TRUE(near(display.pixel(at.x, at.y), 0xE02020))
          << "thumbnail at " << at.x << "," << at.y << ": " << std::hex << display.pixel(at.x, at.y);
    }
  EXPECT_TRUE(near(display.pixel(20, 20), 0xFFFFFF, 4));
  // The orbit's grey ring lies just inside its rim, left of the centre.
  const auto e = carousel.orbitEllipse();
  const auto ring = display.pixel(static_cast<int>(e.point.x - e.radius_x * 0.9f), static_cast<int>(e.point.y));
  EXPECT_LT(ring & 0xFF, 0xF8u) << std::hex << ring;
  EXPECT_GT(ring & 0xFF, 0xC0u) << std::hex << ring;
}

TEST_F(CarouselWindow, ATapOpensAFolderAndTheHistoryThumbnailGoesBack) {
  auto& carousel = *host->carousel;
  const auto opened = carousel.thumbnails[0]->item;
  const auto at = host->screenCentre(*carousel.thumbnails[0]);
  display.click(at.x, at.y);
  ASSERT_TRUE(pumpUntil([&] { return carousel.history.size() == 1; }));
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(carousel.history.back()->thumbnail->item, opened);
  EXPECT_EQ(carousel.thumbnails.size(), 2u) << "its sub-folders take the orbit";
  EXPECT_EQ(host->media->thumbnails.size(), 2u) << "a.jpg and b.JPG";
  // The history thumbnail stands in the top left corner.
  const auto& corner = carousel.history.back()->thumbnail->rect;
  EXPECT_FLOAT_EQ(corner.left, 13);
  EXPECT_FLOAT_EQ(corner.top, 13);
  EXPECT_FLOAT_EQ(corner.right, 113);

  // Deeper, then back up by the corner thumbnail, by Back and by Backspace.
  const auto sub = host->screenCentre(*carousel.thumbnails[0]);
  display.click(sub.x, sub.y);
  ASSERT_TRUE(pumpUntil([&] { return carousel.history.size() == 2; }));
  ASSERT_TRUE(host->settle());
  EXPECT_TRUE(carousel.thumbnails.empty());
  EXPECT_EQ(host->media->thumbnails.size(), 1u);
  display.click(63, 63);
  ASSERT_TRUE(pumpUntil([&] { return carousel.history.size() == 1; }));
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(carousel.thumbnails.size(), 2u);
  EXPECT_EQ(host->media->thumbnails.size(), 2u);

  // Back with one entry is Home: the sources, an empty grid, and 105 to the frame.
  const int levels = host->frame->count(105);
  host->layout->carousel->post(pui::WM_COMMAND, 101, 0);
  ASSERT_TRUE(pumpUntil([&] { return carousel.history.empty(); }));
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(carousel.thumbnails.size(), 4u);
  EXPECT_TRUE(host->media->thumbnails.empty());
  EXPECT_EQ(host->frame->count(105), levels + 1);
  // Back, Home and Backspace at the sources change nothing.
  EXPECT_EQ(carousel.goBack(), platform::S_FALSE);
  EXPECT_EQ(carousel.goHome(), platform::S_FALSE);
  host->layout->carousel->setFocus();
  display.key("BackSpace");
  pumpFor(100ms);
  EXPECT_EQ(carousel.thumbnails.size(), 4u);
}

// The newest history entry shows the opened folder's picture: the mosaic of its
// pictures (two red ones), or the folder picture when it has none.
struct HistoryCase {
  const char* name;
  std::vector<std::u16string> taps;  // the folders tapped on the orbit, in turn
  std::uint32_t colour;              // what the entry's square shows
  int atLeast;                       // of 81 samples spread over the square
};

void PrintTo(const HistoryCase& c, std::ostream* out) { *out << c.name; }

class HistoryEntry : public CarouselWindow, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(HistoryEntry, ShowsTheOpenedFoldersPicture) {
  auto& carousel = *host->carousel;
  for (const auto& title : GetParam().taps) {
    const auto tapped = std::find_if(carousel.thumbnails.begin(), carousel.thumbnails.end(),
                                     [&](const auto& thumbnail) { return thumbnail->item->title == title; });
    ASSERT_NE(tapped, carousel.thumbnails.end());
    const auto at = host->screenCentre(**tapped);
    const std::size_t depth = carousel.history.size();
    display.click(at.x, at.y);
    ASSERT_TRUE(pumpUntil([&] { return carousel.history.size() == depth + 1; }));
    ASSERT_TRUE(host->settle());
  }
  // The entry's square (13, 13) to (113, 113), its caption below it.
  const auto corner = host->layout->carousel->windowRect();
  const auto square = display.area(corner.left + 13, corner.top + 13, 100, 100);
  int matching = 0;
  for (int y = 10; y < 100; y += 10)
    for (int x = 10; x < 100; x += 10)
      matching += near(square.at(corner.left + 13 + x, corner.top + 13 + y), GetParam().colour) ? 1 : 0;
  EXPECT_GE(matching, GetParam().atLeast)
      << "of 81 samples; the centre is " << std::hex << square.at(corner.left + 63, corner.top + 63);
}

INSTANTIATE_TEST_SUITE_P(Carousel, HistoryEntry,
                         ::testing::Values(
                             // All but the mosaic's white middle separator.
                             HistoryCase{"FolderOfPictures", {u"src0"}, 0xE02020, 63},
                             // folder.png's body: its middle five rows of samples.
                             HistoryCase{"FolderWithoutPictures", {u"src0", u"sub1"}, 0xF3C15A, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CarouselWindow, APressWithTwoMovesIsADragThatNeitherOpensNorSpins) {
  auto& carousel = *host->carousel;
  auto clock = animationClock();
  const auto at = host->screenCentre(*carousel.thumbnails[0]);
  const double before = host->angle();
  display.movePointer(at.x, at.y);
  display.press(1);
  pumpFor(30ms);
  for (int step = 1; step <= 2; ++step) {
    clock->advance(0.05);
    display.movePointer(at.x + 20 * step, at.y);
    pumpFor(30ms);
  }
  clock->advance(0.05);
  display.release(1);
  pumpFor(100ms);
  EXPECT_TRUE(carousel.history.empty()) << "no tap, though the release lies on the thumbnail";
  ASSERT_TRUE(host->settle());
  // The drag turns the carousel by at most its 40 dips (0.24 rad); a fling at
  // 40 dips in 0.15 s would have turned it by half a turn.
  EXPECT_LT(std::fabs(host->angle() - before), 0.25);
}

TEST_F(CarouselWindow, FlingsTheWheelAndTheArrowKeysSpinByTheirVelocity) {
  auto& carousel = *host->carousel;
  const struct {
    const char* what;
    double velocity;
    double turn;
    double seconds;
  } spins[] = {{"fling right", 2000, -4 * kPi, 4},
               {"fling left", -2000, 4 * kPi, 3},
               {"Left", 175, -0.35 * kPi, 3},
               {"wheel", 210, -0.42 * kPi, 3}};
  for (const auto& s : spins) {
    const double start = host->angle();
    ASSERT_EQ(carousel.spin(s.velocity), platform::S_OK) << s.what;
    auto clock = animationClock();
    clock->advance(s.seconds - 0.1);
    carousel.animationContext->update();
    EXPECT_GT(std::fabs(host->angle() - start), 0.5 * std::fabs(s.turn)) << s.what << ": still turning";
    ASSERT_TRUE(host->settle());
    EXPECT_NEAR(host->angle() - start, s.turn, 1e-4) << s.what;
  }
  // The wheel and the keys reach the pane through the frame.
  const auto at = host->screenCentre(*carousel.thumbnails[0]);
  display.movePointer(at.x, at.y);
  double start = host->angle();
  display.press(4);
  display.release(4);
  ASSERT_TRUE(pumpUntil([&] {
    animationClock()->advance(0.02);
    return std::fabs(host->angle() - start) > 1e-3;
  }));
  ASSERT_TRUE(host->settle());
  EXPECT_NEAR(host->angle() - start, -0.42 * kPi, 1e-4);
  host->layout->carousel->setFocus();
  start = host->angle();
  display.key("Right");
  ASSERT_TRUE(pumpUntil([&] {
    animationClock()->advance(0.02);
    return std::fabs(host->angle() - start) > 1e-3;
  }));
  ASSERT_TRUE(host->settle());
  EXPECT_NEAR(host->angle() - start, 0.35 * kPi, 1e-4);
}

TEST(CarouselSingleSource, OpensByItselfHalfASecondAfterTheResults) {
  SourceTree tree(1);
  g_display->display->setDpi(96);
  auto host = std::make_unique<CarouselHost>(tree.results());
  host->layout->carousel->post(pui::WM_COMMAND, 112, 0);
  ASSERT_TRUE(pumpUntil([&] { return pui::is_window_visible(host->layout->carousel->handle()); }));
  EXPECT_TRUE(host->carousel->history.empty()) << "not at once";
  ASSERT_TRUE(pumpUntil([&] { return host->carousel->history.size() == 1; }))
      << host->carousel->history.size() << " entries, " << host->frame->commands.size() << " commands";
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(host->carousel->thumbnails.size(), 2u);
  EXPECT_EQ(host->media->thumbnails.size(), 2u);
}

TEST(CarouselDpi, AtOneAndAHalfTimesTheOrbitAndPaneScale) {
  SourceTree tree(3);
  XDisplay& display = *g_display->display;
  display.setDpi(144);
  auto host = std::make_unique<CarouselHost>(tree.results());
  host->searchFinished();
  // 3 thumbnails: 290.8 dips high, in pixels at 144 dpi.
  EXPECT_EQ(host->layout->carouselHeight, static_cast<int>(290.8f * 1.5f));
  for (const auto& thumbnail : host->carousel->thumbnails) {
    const auto at = host->screenCentre(*thumbnail, 0.5f, 0.25f);
    EXPECT_TRUE(near(display.pixel(at.x, at.y), 0xE02020))
        << "thumbnail at " << at.x << "," << at.y << ": " << std::hex << display.pixel(at.x, at.y);
  }
  const int below = host->layout->carouselHeight - 4;
  EXPECT_TRUE(near(display.pixel(8, below), 0xFFFFFF, 4));
  // The pane draws its device-independent units at the desktop's DPI, as it lays
  // itself out.
  ASSERT_TRUE(host->carousel->renderTarget);
  float dpiX = 0, dpiY = 0;
  host->carousel->renderTarget->get_dpi(dpiX, dpiY);
  EXPECT_EQ(dpiX, 144.0f);
  EXPECT_EQ(dpiY, 144.0f);
}

}  // namespace
