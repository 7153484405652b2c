// The printer list's pictures after a search over a private CUPS server: each
// printer owns one 96 x 96 picture at its item's index, the printer picture composed
// on white (or white alone when it has no picture), a new search replaces them, and
// the list on a private Xvfb shows each printer's picture on white.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "i18n/localization.h"
#include "pickers/printerpicker/panes.h"
#include "pickers/printerpicker/printer_picker.h"
#include "pickers/ui/resources.h"
#include "platform/controls/controls.h"
#include "platform/controls/image_list.h"
#include "platform/process.h"
#include "shell/assets.h"
#include "shell/catalog/catalog.h"
#include "shell/util/image_loaders.h"
#include "tests/pickers/printerpicker/support/finish_queue.h"
#include "tests/pickers/printerpicker/support/media_pane_host.h"
#include "tests/platform/ui/ui_support.h"
#include "tests/shell/support/catalog_environment.h"
#include "tests/support/x_display.h"

namespace ozn::printerpicker {
namespace {

namespace pui = platform::ui;
namespace pctl = platform::controls;
using quillet::testing::XDisplay;

const auto* const g_printers = ::testing::AddGlobalTestEnvironment(new quillet::testing::FinishQueueEnvironment);
const auto* const g_catalog = ::testing::AddGlobalTestEnvironment(new quillet::testing::CatalogEnvironment);

// One display for the program: the windows of every test are made on it.
struct DisplayEnvironment : ::testing::Environment {
  void SetUp() override { display = std::make_unique<XDisplay>(); }
  void TearDown() override { display.reset(); }
  std::unique_ptr<XDisplay> display;
};
auto* const g_display = static_cast<DisplayEnvironment*>(::testing::AddGlobalTestEnvironment(new DisplayEnvironment));

// The printer picture's colours (0xRRGGBB): its dark body and its green light.
constexpr std::uint32_t kBody = 0x4A4A4A;
constexpr std::uint32_t kLight = 0x7ED957;
constexpr std::uint32_t kWhite = 0xFFFFFF;

bool close(std::uint32_t a, std::uint32_t b, int tolerance = 24) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

// A pixel of an image list's image as 0xAARRGGBB (premultiplied).
std::uint32_t pixel(const pctl::IMAGE_BITS& image, int x, int y) {
  const std::uint8_t* p = image.bits + y * image.stride + x * 4;
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// The frame's handler: it takes the pane's commands and does nothing with them.
class Frame : public ui::MessageHandler {
 public:
  HRESULT onCommand(ui::WPARAM, ui::LPARAM) override { return platform::S_OK; }
};

class PicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The frame at the screen's top left; the pane shows once a search found printers.
    quillet::testing::createMediaPane(factory, frame, pui::WS_POPUP | pui::WS_VISIBLE, pane, parent, paneRef);
    ASSERT_FALSE(HasFatalFailure());
    pane->printers = std::make_shared<shell::model::Collection>();
    // As the picker loads its pictures.
    ASSERT_EQ(shell::util::loadWicBitmapFromResource(platform::process::module_handle(), ui::resource::printer,
                                                     shell::Assets::instance()->printer),
              platform::S_OK);
  }
  void TearDown() override {
    if (parent && parent->handle()) pui::destroy_window(parent->handle());
    shell::Assets::release();
  }

  // A search as the picker runs it: started, the printers found, finished.
  void search() {
    pane->onCommand(kSearchStarted, 0);
    shell::catalog::Catalog catalog(localization);
    shell::catalog::Items found;
    ASSERT_EQ(catalog.searchPrinters(found), platform::S_OK);
    ASSERT_GE(found.size(), 2u);
    pane->printers->items.assign(found.begin(), found.end());
    pane->onCommand(kSearchFinished, 0);
  }

  int itemCount() const { return static_cast<int>(pui::send_message(pane->listView, pctl::LVM_GETITEMCOUNT, 0, 0)); }

  // The image list's image of item i, checked to be the item's own.
  pctl::IMAGE_BITS imageOf(int item) {
    pctl::LVITEM entry;
    entry.mask = pctl::LVIF_IMAGE;
    entry.iItem = item;
    EXPECT_TRUE(pui::send_message(pane->listView, pctl::LVM_GETITEM, 0, reinterpret_cast<pui::LPARAM>(&entry)));
    EXPECT_EQ(entry.iImage, item);
    pctl::IMAGE_BITS image;
    EXPECT_TRUE(pctl::image_list_get_image(pane->imageList, entry.iImage, image)) << "no image for item " << item;
    EXPECT_EQ(image.width, 96);
    EXPECT_EQ(image.height, 96);
    return image;
  }

  std::shared_ptr<i18n::Localization> localization = std::make_shared<i18n::Localization>();
  ui::WindowFactory factory{platform::process::module_handle(), ui::kWindowClassName};
  std::shared_ptr<Frame> frame = std::make_shared<Frame>();
  std::shared_ptr<MediaPane> pane = std::make_shared<MediaPane>(localization);
  ui::WindowPtr parent, paneRef;
};

TEST_F(PicturesTest, EachPrinterOwnsOnePictureAtItsIndexAndANewSearchReplacesThem) {
  search();
  ASSERT_NE(pane->imageList, nullptr);
  EXPECT_EQ(reinterpret_cast<pctl::HIMAGELIST>(
                pui::send_message(pane->listView, pctl::LVM_GETIMAGELIST, pctl::LVSIL_NORMAL, 0)),
            pane->imageList);
  int cx = 0, cy = 0;
  ASSERT_TRUE(pctl::image_list_get_icon_size(pane->imageList, cx, cy));
  EXPECT_EQ(cx, 96);
  EXPECT_EQ(cy, 96);
  const int count = itemCount();
  ASSERT_EQ(count, static_cast<int>(pane->printers->items.size()));
  EXPECT_EQ(pctl::image_list_get_image_count(pane->imageList), count);
  for (int i = 0; i < count; ++i) {
    pctl::IMAGE_BITS image = imageOf(i);
    if (!image.bits) continue;
    // The printer picture fitted into the square, on opaque white where it is clear.
    EXPECT_EQ(pixel(image, 2, 2), 0xFFFFFFFFu) << "item " << i;
    EXPECT_EQ(pixel(image, 93, 93), 0xFFFFFFFFu) << "item " << i;
    EXPECT_TRUE(close(pixel(image, 20, 50), kBody)) << std::hex << pixel(image, 20, 50);
    EXPECT_TRUE(close(pixel(image, 75, 43), kLight)) << std::hex << pixel(image, 75, 43);
    int clear = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x) clear += (pixel(image, x, y) >> 24) != 0xFF;
    EXPECT_EQ(clear, 0) << "item " << i << " has pixels that are not opaque";
  }

  // Without the printer picture no printer has a thumbnail: the next search gives
  // each a white picture of its own, in place of the earlier ones.
  shell::Assets::release();
  search();
  ASSERT_EQ(itemCount(), count);
  EXPECT_EQ(pctl::image_list_get_image_count(pane->imageList), count);
  for (int i = 0; i < count; ++i) {
    pctl::IMAGE_BITS image = imageOf(i);
    if (!image.bits) continue;
    int other = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x) other += pixel(image, x, y) != 0xFFFFFFFFu;
    EXPECT_EQ(other, 0) << "item " << i << " is not white";
  }
}

TEST_F(PicturesTest, TheListShowsEachPrintersPictureOnWhite) {
  search();
  ASSERT_TRUE(quillet::testing::pumpUntil([&] { return pui::is_window_visible(pane->listView); }));
  pui::RECT list{};
  pui::get_window_rect(pane->listView, list);
  XDisplay& display = *g_display->display;

  // The columns of the list that show the picture's body (a good part of the
  // column in its colour, which the items' black text never gives): one run of them
  // per printer, as they stand in one row, each with the green light. The list is
  // read until it shows them all (painting may lag on a busy machine).
  XDisplay::Area area;
  auto at = [&](int x, int y) { return area.pixels[static_cast<std::size_t>(y * area.width + x)]; };
  std::vector<std::pair<int, int>> runs;  // first and last column
  auto readRuns = [&] {
    area = display.area(list.left, list.top, list.right - list.left, list.bottom - list.top);
    runs.clear();
    for (int x = 0; x < area.width; ++x) {
      int body = 0;
      for (int y = 0; y < area.height; ++y) body += close(at(x, y), kBody, 2);
      if (body < 15) continue;
      if (runs.empty() || runs.back().second != x - 1) runs.emplace_back(x, x);
      runs.back().second = x;
    }
    return static_cast<int>(runs.size()) == itemCount();
  };
  quillet::testing::pumpUntil(readRuns);
  ASSERT_EQ(static_cast<int>(runs.size()), itemCount()) << "one picture per printer";
  for (const auto& [first, last] : runs) {
    EXPECT_NEAR(last - first, 75, 6) << "the picture is fitted into 96 x 96";
    bool light = false;
    for (int x = first; x <= last && !light; ++x)
      for (int y = 0; y < area.height && !light; ++y) light = close(at(x, y), kLight, 8);
    EXPECT_TRUE(light) << "no light in the picture at column " << first;
  }

  // Selected, the first cell takes the selection's colour around its picture, while
  // the picture's clear parts stay white: it was composed on white.
  pctl::LVITEM state;
  state.state = state.stateMask = pctl::LVIS_SELECTED;
  pui::send_message(pane->listView, pctl::LVM_SETITEMSTATE, 0, reinterpret_cast<pui::LPARAM>(&state));
  int left = runs.front().first;
  int y = 0;
  while (y < area.height && !close(at(left, y), kBody, 2)) ++y;
  // Left of the picture, inside the cell.
  std::uint32_t cell = kWhite;
  quillet::testing::pumpUntil([&] {
    cell = display.pixel(list.left + left - 16, list.top + y + 10);
    return cell != kWhite;
  });
  EXPECT_NE(cell, kWhite) << "the selection is not shown";
  // Left of the body, inside the picture: clear in the printer picture.
  std::uint32_t inside = display.pixel(list.left + left - 5, list.top + y + 10);
  EXPECT_EQ(inside, kWhite) << std::hex << inside;
}

}  // namespace
}  // namespace ozn::printerpicker
