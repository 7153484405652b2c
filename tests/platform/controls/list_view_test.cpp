// Icon list views over 96 x 96 image lists on a private Xvfb: the items' pictures
// in rows of cells, scaled pictures that keep their proportions, single selection
// by click and keys with one LVN_ITEMCHANGED per item whose state changed, double
// clicks on items and on empty space, the messages that read and set the items,
// and scrolling to the focused item.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/controls/controls.h"
#include "platform/controls/image_list.h"
#include "tests/platform/controls/control_host.h"

using namespace quillet::testing;
using namespace platform::ui;
using namespace platform::controls;
using namespace std::chrono_literals;

namespace {

constexpr COLORREF kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kYellow = 0x00FFFF, kWhite = 0xFFFFFF;
constexpr COLORREF kSelectedFocused = rgb(204, 232, 255), kSelectedUnfocused = rgb(217, 217, 217);
constexpr UINT kBoth = LVIS_SELECTED | LVIS_FOCUSED;

// An opaque picture of one colour.
struct Picture {
  Picture(int width, int height, COLORREF color) : width(width), height(height), pixels(width * height) {
    const std::uint32_t argb = 0xFF000000u | ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
    std::fill(pixels.begin(), pixels.end(), argb);
  }
  IMAGE_BITS bits() const {
    return IMAGE_BITS{width, height, width * 4, reinterpret_cast<const std::uint8_t*>(pixels.data())};
  }
  int width, height;
  std::vector<std::uint32_t> pixels;
};

// A list view at (20, 20) of `height` pixels with `count` items "Printer <i>", whose
// pictures are red, green and blue in turn (the last one yellow); 4 cells of 128
// pixels a row, the first icon at (40, 28).
class ListViews : public ::testing::Test {
 protected:
  static constexpr int kLeft = 20, kTop = 20, kCell = 128, kIconLeft = kLeft + 4 + 16, kIconTop = kTop + 4 + 4;

  void make(int count, int height = 400) {
    images = image_list_create(96, 96, ILC_COLOR32, 0, 16);
    ASSERT_NE(images, nullptr);
    const COLORREF colors[] = {kRed, kGreen, kBlue};
    for (const COLORREF color : colors) ASSERT_GE(image_list_add(images, Picture(96, 96, color).bits()), 0);
    ASSERT_EQ(image_list_add(images, Picture(96, 96, kYellow).bits()), 3);
    list = host.create(WC_LISTVIEW, "", WS_CHILD | WS_VISIBLE | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS,
                       kLeft, kTop, 600, height, 100);
    ASSERT_NE(list, nullptr);
    send_message(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_DOUBLEBUFFER | LVS_EX_FLATSB);
    EXPECT_EQ(send_message(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(images)), 0);
    send_message(list, WM_SETREDRAW, 0, 0);
    for (int i = 0; i < count; ++i) {
      std::u16string text = u"Printer " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
      LVITEM item;
      item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
      item.iItem = i;
      item.pszText = text.data();
      item.iImage = i == count - 1 ? 3 : i % 3;
      item.lParam = 1000 + i;
      ASSERT_EQ(send_message(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)), i);
    }
    send_message(list, WM_SETREDRAW, 1, 0);
    redraw_window(list, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
    host.display.movePointer(630, 470);  // keys go to the window under the pointer
  }
  ~ListViews() override {
    if (list) destroy_window(list);
    if (images) image_list_destroy(images);
  }

  // The centre of item i's picture, and a point of its cell beside the picture.
  static POINT icon(int i) { return POINT{kIconLeft + (i % 4) * kCell + 48, kIconTop + 48}; }
  static POINT cellCorner(int i) { return POINT{kLeft + 4 + (i % 4) * kCell + 4, kTop + 4 + 4}; }

  int selected() {
    return static_cast<int>(send_message(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  }
  // The item changes told since the last call, as {item, old state, new state}. The
  // changes of one input come while the control handles it, so once one is told the
  // others are too; where none is expected the messages are pumped for a while.
  std::vector<std::array<int, 3>> changes(bool expected = true) {
    std::vector<std::array<int, 3>> result;
    const auto told = [&] {
      for (const Notified& n : host.of(WM_NOTIFY))
        if (n.code == LVN_ITEMCHANGED) return true;
      return false;
    };
    if (expected)
      EXPECT_TRUE(pumpUntil(told)) << "an item change is told";
    else
      pumpFor(150ms);
    for (const Notified& n : host.of(WM_NOTIFY))
      if (n.code == LVN_ITEMCHANGED)
        result.push_back({n.item, static_cast<int>(n.oldState), static_cast<int>(n.newState)});
    host.clear();
    return result;
  }

  ControlHost host;
  HIMAGELIST images = nullptr;
  HWND list = nullptr;
};

using Changes = std::vector<std::array<int, 3>>;

TEST(ImageLists, HoldImagesOfTheirSizeOnePerAdd) {
  EXPECT_EQ(image_list_create(0, 96, ILC_COLOR32, 0, 16), nullptr);
  EXPECT_EQ(image_list_create(96, 96, 0x0001, 0, 16), nullptr) << "only 32-bit colour";
  HIMAGELIST list = image_list_create(96, 96, ILC_COLOR32, 0, 16);
  ASSERT_NE(list, nullptr);
  int cx = 0, cy = 0;
  ASSERT_TRUE(image_list_get_icon_size(list, cx, cy));
  EXPECT_EQ(cx * 1000 + cy, 96096);
  EXPECT_EQ(image_list_add(list, Picture(256, 256, kRed).bits()), 0) << "a larger picture is one image";
  EXPECT_EQ(image_list_add(list, Picture(40, 20, kGreen).bits()), 1);
  EXPECT_EQ(image_list_add(list, IMAGE_BITS{10, 10, 20, nullptr}), -1);
  Picture small(10, 10, kBlue);
  EXPECT_EQ(image_list_add(list, IMAGE_BITS{10, 10, 20, small.bits().bits}), -1) << "a stride shorter than a row";
  EXPECT_EQ(image_list_get_image_count(list), 2);
  EXPECT_TRUE(image_list_remove(list, 0));
  EXPECT_EQ(image_list_get_image_count(list), 1);
  EXPECT_FALSE(image_list_remove(list, 1));
  EXPECT_TRUE(image_list_remove(list, -1));
  EXPECT_EQ(image_list_get_image_count(list), 0);
  EXPECT_TRUE(image_list_destroy(list));
}

TEST_F(ListViews, ShowTheItemsPicturesInRowsOfCellsAndScaledPicturesKeepTheirProportions) {
  make(6);
  EXPECT_EQ(send_message(list, LVM_GETITEMCOUNT, 0, 0), 6);
  const COLORREF expected[] = {kRed, kGreen, kBlue, kRed, kGreen, kYellow};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(host.shows(icon(i).x, icon(i).y, expected[i])) << "item " << i;
  // The second row.
  const int rowTop = icon(0).y + 96 + 8;
  bool found = false;
  for (int y = rowTop; y < kTop + 400 && !found; y += 4)
    found = host.display.pixel(icon(1).x, y) == screenColor(kYellow);
  EXPECT_TRUE(found) << "the sixth item starts the second row, under the second";
  EXPECT_TRUE(host.shows(cellCorner(0).x, cellCorner(0).y, kWhite)) << "nothing selected";

  // A wide picture fits the width and is centred on transparent rows: the seventh
  // item's, under the third item's blue one.
  ASSERT_EQ(image_list_add(images, Picture(192, 96, kGreen).bits()), 4);
  LVITEM item;
  item.mask = LVIF_IMAGE | LVIF_TEXT;
  item.iItem = 99;  // past the end: appended
  item.iImage = 4;
  std::u16string text = u"Wide";
  item.pszText = text.data();
  EXPECT_EQ(send_message(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)), 6);
  const int x = icon(2).x;
  int band = -1;
  ASSERT_TRUE(pumpUntil([&] {
    for (int y = icon(2).y + 48; y < kTop + 400; ++y)
      if (host.display.pixel(x, y) == screenColor(kGreen)) return (band = y), true;
    return false;
  }));
  EXPECT_EQ(host.display.pixel(x, band - 10), screenColor(kWhite)) << "transparent above";
  EXPECT_EQ(host.display.pixel(x, band + 47), screenColor(kGreen));
  EXPECT_EQ(host.display.pixel(x, band + 49), screenColor(kWhite)) << "48 rows high";
  EXPECT_EQ(host.display.pixel(kIconLeft + 2 * kCell + 1, band + 10), screenColor(kGreen)) << "96 columns wide";
  EXPECT_EQ(host.display.pixel(kIconLeft + 2 * kCell - 2, band + 10), screenColor(kWhite));
}

TEST_F(ListViews, AClickSelectsOneItemAndTellsTheParentOfEveryChange) {
  make(6);
  ASSERT_TRUE(host.shows(icon(0).x, icon(0).y, kRed));
  host.clear();
  host.display.click(icon(0).x, icon(0).y);
  EXPECT_EQ(changes(), (Changes{{0, 0, static_cast<int>(kBoth)}}));
  EXPECT_EQ(selected(), 0);
  EXPECT_EQ(get_focus(), list);
  EXPECT_TRUE(host.shows(cellCorner(0).x, cellCorner(0).y, kSelectedFocused));

  host.display.click(icon(2).x, icon(2).y);
  EXPECT_EQ(changes(), (Changes{{0, static_cast<int>(kBoth), 0}, {2, 0, static_cast<int>(kBoth)}}));
  EXPECT_EQ(selected(), 2);

  // Empty space below the items clears the selection; the focus stays on the item.
  host.display.click(icon(3).x, kTop + 390);
  EXPECT_EQ(changes(), (Changes{{2, static_cast<int>(kBoth), static_cast<int>(LVIS_FOCUSED)}}));
  EXPECT_EQ(selected(), -1);

  // Shown without the focus too (LVS_SHOWSELALWAYS), in grey.
  host.display.click(icon(1).x, icon(1).y);
  changes();
  set_focus(host.window());
  EXPECT_TRUE(host.shows(cellCorner(1).x, cellCorner(1).y, kSelectedUnfocused));
}

struct KeyMove {
  const char* name;
  const char* key;
  int from;  // the item clicked first; -1: none
  int to;    // the item selected after the key
};
void PrintTo(const KeyMove& move, std::ostream* out) { *out << move.name; }

class ListViewKeys : public ListViews, public ::testing::WithParamInterface<KeyMove> {};

TEST_P(ListViewKeys, MoveTheSelectionAndTheFocus) {
  make(7);  // rows of 4: 0 1 2 3 / 4 5 6
  ASSERT_TRUE(host.shows(icon(0).x, icon(0).y, kRed));
  const KeyMove& move = GetParam();
  if (move.from < 0) {
    set_focus(list);
  } else {
    // Items of the second row are reached by a key from the first.
    host.display.click(icon(move.from % 4).x, icon(move.from % 4).y);
    if (move.from >= 4) {
      ASSERT_TRUE(pumpUntil([&] { return selected() == move.from % 4; }));
      host.display.key("Down");
    }
    ASSERT_TRUE(pumpUntil([&] { return selected() == move.from; }));
  }
  ASSERT_EQ(selected(), move.from);
  host.clear();
  host.display.key(move.key);
  auto told = changes(move.to != move.from);
  EXPECT_EQ(selected(), move.to);
  EXPECT_EQ(send_message(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), move.to);
  if (move.to == move.from) {
    EXPECT_TRUE(told.empty()) << "no move, no notification";
  } else {
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), (std::array<int, 3>{move.to, 0, static_cast<int>(kBoth)}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ListViewKeys,
    ::testing::Values(KeyMove{"RightToTheNext", "Right", 1, 2}, KeyMove{"LeftToThePrevious", "Left", 2, 1},
                      KeyMove{"LeftStopsAtTheFirst", "Left", 0, 0}, KeyMove{"DownToTheNextRow", "Down", 1, 5},
                      KeyMove{"DownPastTheLastRowStays", "Down", 3, 3}, KeyMove{"UpToThePreviousRow", "Up", 6, 2},
                      KeyMove{"EndToTheLast", "End", 1, 6}, KeyMove{"HomeToTheFirst", "Home", 6, 0},
                      KeyMove{"TheFirstKeyWithoutAFocusLandsOnTheFirst", "Right", -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListViews, ADoubleClickTellsTheParentOnAnItemAndOnEmptySpace) {
  make(3);
  ASSERT_TRUE(host.shows(icon(0).x, icon(0).y, kRed));
  host.clear();
  host.display.click(icon(1).x, icon(1).y);
  host.display.click(icon(1).x, icon(1).y);
  ASSERT_TRUE(pumpUntil([&] { return !host.of(WM_NOTIFY).empty() && host.of(WM_NOTIFY).back().code == NM_DBLCLK; }));
  EXPECT_EQ(host.of(WM_NOTIFY).back().item, 1);
  EXPECT_EQ(selected(), 1);

  host.clear();
  host.display.click(icon(3).x, icon(3).y);  // no fourth item there
  host.display.click(icon(3).x, icon(3).y);
  ASSERT_TRUE(pumpUntil([&] { return !host.of(WM_NOTIFY).empty() && host.of(WM_NOTIFY).back().code == NM_DBLCLK; }));
  EXPECT_EQ(host.of(WM_NOTIFY).back().item, -1);
  EXPECT_EQ(selected(), -1);
}

TEST_F(ListViews, MessagesReadAndSetTheItems) {
  make(4);
  LVITEM set;
  set.state = set.stateMask = LVIS_SELECTED;
  EXPECT_EQ(send_message(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&set)), 1);
  EXPECT_EQ(changes(), (Changes{{2, 0, static_cast<int>(LVIS_SELECTED)}}));
  EXPECT_EQ(send_message(list, LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&set)), 1);
  EXPECT_EQ(changes(), (Changes{{2, static_cast<int>(LVIS_SELECTED), 0}, {3, 0, static_cast<int>(LVIS_SELECTED)}}))
      << "one selected item at most";
  EXPECT_EQ(send_message(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&set)), 0)
      << "not all of a single-selection list";

  char16_t buffer[6];
  LVITEM get;
  get.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE | LVIF_IMAGE;
  get.iItem = 3;
  get.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  get.pszText = buffer;
  get.cchTextMax = 6;
  ASSERT_EQ(send_message(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&get)), 1);
  EXPECT_EQ(std::u16string(buffer), u"Print") << "cut to the buffer, terminated";
  EXPECT_EQ(get.lParam, 1003);
  EXPECT_EQ(get.state, LVIS_SELECTED);
  EXPECT_EQ(get.iImage, 3);
  get.iItem = 4;
  EXPECT_EQ(send_message(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&get)), 0);

  EXPECT_EQ(send_message(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_ALL), 0);
  EXPECT_EQ(send_message(list, LVM_GETNEXTITEM, 3, LVNI_ALL), -1);
  EXPECT_EQ(send_message(list, LVM_DELETEALLITEMS, 0, 0), 1);
  EXPECT_EQ(send_message(list, LVM_GETITEMCOUNT, 0, 0), 0);
  EXPECT_EQ(selected(), -1);
  EXPECT_TRUE(host.shows(icon(0).x, icon(0).y, kWhite));
  EXPECT_EQ(image_list_get_image_count(images), 4) << "a shared image list stays";
}

TEST_F(ListViews, TheFocusedItemScrollsIntoView) {
  make(20, 200);  // five rows in a view for about one
  ASSERT_TRUE(host.shows(icon(0).x, icon(0).y, kRed));
  auto yellowShows = [&] {
    for (int y = kTop; y < kTop + 200; y += 2)
      if (host.display.pixel(icon(3).x, y) == screenColor(kYellow)) return true;
    return false;
  };
  EXPECT_FALSE(yellowShows());
  set_focus(list);
  host.display.key("End");
  EXPECT_TRUE(pumpUntil(yellowShows)) << "the last item, in the fourth column";
  EXPECT_EQ(send_message(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 19);
  host.display.key("Home");
  EXPECT_TRUE(host.shows(icon(0).x, icon(0).y, kRed));
}

}  // namespace
