// The catalog's picture loaders, the folder mosaic (checked by sampling each cell's
// colour) and media folders with their order, kinds and thumbnails.

#include <boost/date_time/posix_time/time_parsers.hpp>
#include <gtest/gtest.h>

#include <filesystem>

#include "cutl/encoding.h"
#include "platform/d2d/surface.h"
#include "platform/process.h"
#include "platform/shell/stream.h"
#include "shell/assets.h"
#include "shell/model/shell_item.h"
#include "shell/util/folder_thumbnail.h"
#include "shell/util/image_loaders.h"
#include "shell/util/wic_factory.h"
#include "tests/shell/support/catalog_environment.h"
#include "tests/shell/support/machine.h"

namespace {

using namespace quillet::testing;
using namespace ozn::shell::util;
using ozn::shell::model::DateTime;
using ozn::shell::model::Item;
using ozn::shell::model::MediaFolder;
namespace ps = platform::shell;

// The initializer runs before main, so the environment is registered before the tests start. The
// test framework owns the object, so it must not be deleted here.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);

// A one-colour 32bppPBGRA bitmap (0xRRGGBB), optionally split in three vertical
// bands of other colours.
std::shared_ptr<WicBitmap> solid(std::uint32_t width, std::uint32_t height, std::uint32_t rgb, std::uint32_t left = 0,
                                 std::uint32_t right = 0) {
  std::shared_ptr<WicBitmap> bitmap;
  // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
  // function that returns a value.
  EXPECT_EQ(WicBitmap::create(width, height, platform::wic::pixel_format_32bpp_pbgra, bitmap), platform::S_OK);
  std::unique_ptr<WicBitmapLock> lock;
  bitmap->lock(nullptr, WICBitmapLockWrite, lock);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t c = rgb;
      // Zero means "no band", so a black band cannot be asked for. With a width of 300, x from 0
      // to 99 takes the left colour and x from 200 to 299 the right one.
      if (left && x < width / 3) c = left;
      if (right && x >= width - width / 3) c = right;
      // Rows are stepped by the lock's stride, which may be larger than width * 4.
      std::uint8_t* p = lock->data() + y * lock->stride() + x * 4;
      // The bytes lie in memory as blue, green, red, alpha: 0x336699 is stored as 99 66 33 FF.
      // With full alpha, premultiplied and plain colour values are the same, so no scaling is
      // needed.
      p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF, p[3] = 0xFF;
    }
  return bitmap;
}

// Copies a one-pixel rectangle and puts the bytes back together as 0xRRGGBB, dropping alpha. It
// expects four bytes per pixel with blue first, the layout that solid() writes. The buffer starts
// zeroed, so a copy that writes nothing reads as black.
std::uint32_t colourAt(const std::shared_ptr<WicBitmap>& bitmap, int x, int y) {
  std::uint8_t p[4] = {};
  platform::wic::rect r{x, y, 1, 1};
  bitmap->copy_pixels(&r, 4, 4, p);
  return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

struct MosaicCase {
  // Also becomes the last part of the test's name, so it must be unique in the suite and hold only
  // letters, digits and underscores.
  std::string name;
  // Used as an index bound into kColours, so at most 4.
  std::size_t pictures;
  // Sample points (in a 100-pixel square) and the colour expected there.
  std::vector<std::tuple<int, int, std::uint32_t>> samples;
};

// The test framework finds this by argument-dependent lookup. Without it, a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const MosaicCase& c, std::ostream* os) { *os << c.name; }

// Picture i is filled with colour i. All four differ, so two swapped cells fail the samples.
constexpr std::uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};

class MosaicTest : public ::testing::TestWithParam<MosaicCase> {};

TEST_P(MosaicTest, CellsHoldThePicturesInOrder) {
  std::vector<std::shared_ptr<WicBitmap>> pictures;
  // The pictures are 40 by 30, not square, so a square cell can only be filled by cropping or
  // stretching them.
  for (std::size_t i = 0; i < GetParam().pictures; ++i) pictures.push_back(solid(40, 30, kColours[i]));
  auto [hr, mosaic] = composeFolderThumbnail(pictures, 100);
  ASSERT_EQ(hr, platform::S_OK);
  std::uint32_t w = 0, h = 0;
  mosaic->get_size(w, h);
  EXPECT_EQ(w, 100u);
  EXPECT_EQ(h, 100u);
  for (const auto& [x, y, colour] : GetParam().samples)
    EXPECT_EQ(colourAt(mosaic, x, y), colour) << "at " << x << "," << y;
  // The thin grey frame along the top, and the white border just inside it.
  const std::uint32_t frame = colourAt(mosaic, 50, 1);
  // Equal blue and green stand for grey here. The range 0xE0 to 0xF7 in the next two checks leaves
  // out pure white (0xFF), so the frame row at y = 1 can be told from the white row at y = 2.
  EXPECT_EQ(frame & 0xFF, (frame >> 8) & 0xFF);
  EXPECT_GE(frame & 0xFF, 0xE0u);
  EXPECT_LT(frame & 0xFF, 0xF8u);
  EXPECT_EQ(colourAt(mosaic, 50, 2), 0xFFFFFFu);
}

// The samples pin down one layout per count: one picture fills the square, two lie one above the
// other, three have a wide one on top and two below, four make quadrants. The white samples, such
// as (50, 50) for two pictures or (50, 20) for four, lie in the gaps between cells. The last
// argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cells, MosaicTest,
    ::testing::Values(
        MosaicCase{"none", 0, {{25, 25, 0xFFFFFF}, {75, 75, 0xFFFFFF}}},
        MosaicCase{"one", 1, {{25, 25, kColours[0]}, {75, 75, kColours[0]}}},
        MosaicCase{"two", 2, {{50, 25, kColours[0]}, {50, 75, kColours[1]}, {50, 50, 0xFFFFFF}, {25, 49, 0xFFFFFF}}},
        MosaicCase{"three",
                   3,
                   {{50, 25, kColours[0]},
                    {25, 75, kColours[1]},
                    {75, 75, kColours[2]},
                    {50, 75, 0xFFFFFF},
                    {50, 25, kColours[0]}}},
        MosaicCase{"four",
                   4,
                   {{25, 25, kColours[0]},
                    {75, 25, kColours[1]},
                    {25, 75, kColours[2]},
                    {75, 75, kColours[3]},
                    {50, 20, 0xFFFFFF},
                    {20, 50, 0xFFFFFF}}}),
    [](const auto& info) { return info.param.name; });

TEST(Mosaic, WidePictureIsCroppedEquallyOnBothSides) {
  // Red, green and blue thirds: filling a square cell keeps the green middle, and
  // the crop cuts as much off the red as off the blue.
  auto wide = solid(300, 100, 0x00FF00, 0xFF0000, 0x0000FF);
  auto [hr, mosaic] = composeFolderThumbnail({wide}, 90);
  ASSERT_EQ(hr, platform::S_OK);
  // The middle square of a 300 by 100 picture is x from 100 to 199, exactly the green third. The
  // samples at 10 and 80 lie 35 pixels either side of the centre at 45, so a crop that leans to
  // one side would show red or blue in one of them.
  EXPECT_EQ(colourAt(mosaic, 45, 45), 0x00FF00u);
  EXPECT_EQ(colourAt(mosaic, 10, 45), 0x00FF00u);
  EXPECT_EQ(colourAt(mosaic, 80, 45), 0x00FF00u);
}

// The two entry points report errors differently: composeMosaic throws, while
// composeFolderThumbnail answers an HRESULT in its pair.
TEST(Mosaic, RefusesMissingArgumentsAndSizes) {
  EXPECT_THROW(composeMosaic({}, nullptr), std::invalid_argument);
  auto square = solid(10, 10, 0);
  // Gives composeMosaic a real target, so the exception that follows is due to the null picture in
  // the list.
  WicBitmapView view(square, true);
  EXPECT_THROW(composeMosaic({nullptr}, view.bitmap.get()), std::invalid_argument);
  // The size is what fails here, since an empty list with size 100 succeeds in the "none" case
  // above.
  EXPECT_EQ(composeFolderThumbnail({}, 0).first, platform::E_FAIL);
  // A picture without a GDI+ format is left out.
  std::shared_ptr<WicBitmap> gray;
  ASSERT_EQ(WicBitmap::create(8, 8, platform::wic::pixel_format_8bpp_gray, gray), platform::S_OK);
  // The null entry is skipped as well, where composeMosaic would throw. With nothing left to draw,
  // the centre stays white.
  auto [hr, mosaic] = composeFolderThumbnail({gray, nullptr}, 20);
  EXPECT_EQ(hr, platform::S_OK);
  EXPECT_EQ(colourAt(mosaic, 10, 10), 0xFFFFFFu);
}

TEST(Loaders, AnswerTheirArgumentErrorsAndDecode) {
  std::shared_ptr<WicBitmap> out;
  // A null path and an empty path give different codes, so callers can tell them apart.
  EXPECT_EQ(loadWicBitmapFromFile(nullptr, out), platform::E_POINTER);
  EXPECT_EQ(loadWicBitmapFromFile(u"", out), platform::E_INVALIDARG);
  EXPECT_EQ(loadWicBitmapFromStream(nullptr, out), platform::E_POINTER);
  EXPECT_EQ(loadShellItemThumbnail(nullptr, 10, out), platform::E_POINTER);
  // Identifier 0 is answered like a null pointer, while an identifier that cannot be loaded gives
  // E_FAIL.
  EXPECT_EQ(loadWicBitmapFromResource(platform::process::module_handle(), 0, out), platform::E_POINTER);
  EXPECT_EQ(loadWicBitmapFromResource(platform::process::module_handle(), 209, out), platform::E_FAIL);  // not a PNG
  EXPECT_EQ(loadWicBitmapFromResource(platform::process::module_handle(), 999, out), platform::E_FAIL);
  // The system's own error comes through as an HRESULT instead of being flattened to E_FAIL.
  EXPECT_EQ(loadWicBitmapFromFile(u"/nonexistent/file.png", out),
            platform::hresult_from_win32(platform::ERROR_FILE_NOT_FOUND));

  ASSERT_EQ(loadWicBitmapFromResource(platform::process::module_handle(), 208, out), platform::S_OK);
  platform::wic::guid format;
  out->get_pixel_format(format);
  // Decoded pictures arrive in the format colourAt() expects, which the colour check further down
  // relies on.
  EXPECT_EQ(format, platform::wic::pixel_format_32bpp_pbgra);

  TempFolder folder;
  makePicture(folder.file("p.png"), 12, 8, "#336699");
  // Kept in a variable because the loader is given a pointer into this string.
  std::u16string path = cutl::encoding::to_utf16(folder.file("p.png"));
  ASSERT_EQ(loadWicBitmapFromFile(path.c_str(), out), platform::S_OK);
  EXPECT_EQ(colourAt(out, 6, 4), 0x336699u);
  std::shared_ptr<ps::stream> stream;
  ASSERT_EQ(ps::create_stream_on_file(folder.file("p.png"), ps::STGM_READ, false, stream), platform::S_OK);
  ASSERT_EQ(loadWicBitmapFromStream(stream, out), platform::S_OK);
  std::uint32_t w = 0, h = 0;
  out->get_size(w, h);
  EXPECT_EQ(w, 12u);
  EXPECT_EQ(h, 8u);
}

TEST(Loaders, FailWithoutTheImagingFactory) {
  // The factory is shared by the whole process, so it must be created again at the end of this
  // test, or later tests that load or compose pictures would fail.
  WicFactory::release();
  std::shared_ptr<WicBitmap> out;
  EXPECT_EQ(loadWicBitmapFromResource(platform::process::module_handle(), 208, out), platform::E_FAIL);
  // Even an empty mosaic needs the factory. The size 10 is valid, so the failure comes from the
  // missing factory alone.
  EXPECT_EQ(composeFolderThumbnail({}, 10).first, platform::E_FAIL);
  ASSERT_EQ(WicFactory::initialize(), platform::S_OK);
}

TEST(PixelFormats, MapToGdiplus) {
  namespace g = platform::gdiplus;
  namespace w = platform::wic;
  // The names look reversed but mean the same layout: WIC lists the bytes in memory order, GDI+
  // from the most significant byte down. The P for premultiplied alpha has to match on both sides,
  // or translucent pixels would be blended wrongly.
  EXPECT_EQ(toGdiplusPixelFormat(w::pixel_format_32bpp_pbgra), g::PixelFormat32bppPARGB);
  EXPECT_EQ(toGdiplusPixelFormat(w::pixel_format_32bpp_bgra), g::PixelFormat32bppARGB);
  EXPECT_EQ(toGdiplusPixelFormat(w::pixel_format_32bpp_bgr), g::PixelFormat32bppRGB);
  EXPECT_EQ(toGdiplusPixelFormat(w::pixel_format_24bpp_bgr), g::PixelFormat24bppRGB);
  // Formats without a counterpart answer Undefined, the case behind the gray picture left out of
  // the mosaic above.
  EXPECT_EQ(toGdiplusPixelFormat(w::pixel_format_8bpp_gray), g::PixelFormatUndefined);
}

// A picture of the media folder tests: a date, a kind and a fixed thumbnail.
class FakePicture final : public ozn::shell::model::ShellItem {
 public:
  FakePicture(const char* when, std::uint32_t rgb, std::u16string kindText = u"picture") : colour(rgb) {
    // The special text selects a default DateTime, which stands for "no date", and any other text
    // is parsed. The string_view makes the comparison look at characters instead of pointers.
    date = std::string_view(when) == "not-a-date-time" ? DateTime() : boost::posix_time::time_from_string(when);
    kind = std::move(kindText);
  }
  // Ignores the requested size and answers a new 20 by 20 bitmap on each call, so an unchanged
  // pointer in a test shows that a folder kept its own result.
  ozn::shell::model::Result<ozn::shell::model::BitmapPtr> thumbnail(std::uint32_t) override {
    ++asked;
    return {platform::S_OK, solid(20, 20, colour)};
  }
  std::uint32_t colour;
  // Counts thumbnail requests, which shows which pictures a folder used and whether it asked
  // again.
  int asked = 0;
};

TEST(MediaFolders, ListLatestFirstAndFilterByKindNumber) {
  MediaFolder folder;
  auto a = std::make_shared<FakePicture>("2019-01-01 10:00:00", 1);
  auto b = std::make_shared<FakePicture>("2019-06-01 10:00:00", 2, u"Picture");
  auto c = std::make_shared<FakePicture>("2019-06-01 10:00:00", 3, u"picture; photo");
  auto d = std::make_shared<FakePicture>("2018-01-01 10:00:00", 4, u"document");
  for (const auto& p : {a, b, c, d}) folder.add(p);
  EXPECT_THROW(folder.add(nullptr), std::invalid_argument);
  const auto children = folder.children().value;
  std::vector<std::shared_ptr<Item>> order(children.begin(), children.end());
  // Equal dates: the one added first comes later.
  EXPECT_EQ(order, (std::vector<std::shared_ptr<Item>>{c, b, a, d}));
  // The predicate accepts everything, so only the kind decides. "Picture" matches in spite of its
  // capital, but "picture; photo" does not, because the whole text is compared. The result keeps
  // the latest-first order.
  auto pictures = folder.findChildren({ozn::shell::model::Picture}, [](const auto&) { return true; });
  std::vector<std::shared_ptr<Item>> found(pictures.value.begin(), pictures.value.end());
  EXPECT_EQ(found, (std::vector<std::shared_ptr<Item>>{b, a}));
  // Takes the folder's dates from its children: created is the earliest (d, 2018), modified and
  // date are the latest (b, June 2019).
  ASSERT_TRUE(folder.load());
  EXPECT_EQ(folder.created, d->date);
  EXPECT_EQ(folder.modified, b->date);
  EXPECT_EQ(folder.date, b->date);
  EXPECT_EQ(folder.kind, u"folder");
  // Undated pictures sort before every dated one.
  folder.add(std::make_shared<FakePicture>("not-a-date-time", 5));
  // The items are keyed by date from the oldest up, so begin() is where an undated entry must
  // appear.
  EXPECT_TRUE(folder.items.begin()->first.is_not_a_date_time());
}

TEST(MediaFolders, ThumbnailIsTheMosaicOfTheFourLatestAndIsKept) {
  MediaFolder folder;
  std::vector<std::shared_ptr<FakePicture>> pictures;
  const char* dates[] = {"2019-01-01 00:00:00", "2019-02-01 00:00:00", "2019-03-01 00:00:00", "2019-04-01 00:00:00",
                         "2019-05-01 00:00:00", "2019-06-01 00:00:00", "2019-07-01 00:00:00"};
  const std::uint32_t colours[] = {0x111111, 0x222222, 0x333333, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  for (int i = 0; i < 7; ++i) {
    pictures.push_back(std::make_shared<FakePicture>(dates[i], colours[i]));
    folder.add(pictures.back());
  }
  auto first = folder.thumbnail(100);
  ASSERT_EQ(first.hr, platform::S_OK);
  // The dates rise with the index, so the latest picture is number 6 (yellow). It takes the top
  // left cell, followed by 5 (blue), 4 (green) and 3 (red) in reading order.
  EXPECT_EQ(colourAt(first.value, 25, 25), 0xFFFF00u);
  EXPECT_EQ(colourAt(first.value, 75, 25), 0x0000FFu);
  EXPECT_EQ(colourAt(first.value, 25, 75), 0x00FF00u);
  EXPECT_EQ(colourAt(first.value, 75, 75), 0xFF0000u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pictures[i]->asked, 0);
  // The kept bitmap is returned even though another size is asked for: same pointer, and no second
  // request to the picture.
  auto again = folder.thumbnail(300);
  EXPECT_EQ(again.value, first.value);
  EXPECT_EQ(pictures[6]->asked, 1);
}

TEST(MediaFolders, EmptyFolderShowsThePhotoStack) {
  MediaFolder empty;
  EXPECT_EQ(empty.thumbnail(64).hr, platform::S_OK);
  EXPECT_EQ(empty.thumbnail(64).value, nullptr);  // not loaded by a picker
  // A second folder, so that nothing the first one may have kept affects the result.
  MediaFolder other;
  auto assets = ozn::shell::Assets::instance();
  ASSERT_EQ(loadWicBitmapFromResource(platform::process::module_handle(), 207, assets->photoStack), platform::S_OK);
  EXPECT_EQ(other.thumbnail(64).value, assets->photoStack);
  // The assets are shared by the whole process. Without this release the picture would stay set
  // for later tests, and the null check above depends on it being unset.
  ozn::shell::Assets::release();
}

}  // namespace

namespace {

// Draws into a 64 by 64 block of memory, so no window is needed. The factory fills a pointer of
// the derived type, which is converted to the base type on return.
std::shared_ptr<platform::d2d::render_target> memoryTarget() {
  std::shared_ptr<platform::d2d::hwnd_render_target> target;
  EXPECT_EQ(platform::d2d::create_surface_render_target(
                std::make_shared<platform::d2d::memory_surface>(platform::d2d::size_u{64, 64}), {}, target),
            platform::S_OK);
  return target;
}

TEST(Direct2D, BitmapsOfPicturesThumbnailsAndResources) {
  auto target = memoryTarget();
  std::shared_ptr<platform::d2d::bitmap> out;
  EXPECT_EQ(createD2DBitmap(nullptr, solid(4, 4, 0), out), platform::E_POINTER);
  EXPECT_EQ(createD2DBitmap(target, nullptr, out), platform::E_POINTER);
  ASSERT_EQ(createD2DBitmap(target, solid(6, 4, 0x123456), out), platform::S_OK);
  EXPECT_EQ(out->get_pixel_size().width, 6u);
  EXPECT_EQ(loadD2DBitmapFromResource(nullptr, platform::process::module_handle(), 203, out), platform::E_POINTER);
  EXPECT_EQ(loadD2DBitmapFromResource(target, platform::process::module_handle(), 203, out), platform::S_OK);

  Machine machine;
  ozn::shell::model::ShellItemPtr shell;
  const std::string path = machine.card() + "/DCIM/100CANON/IMG_0001.JPG";
  ps::id_list identity{{"fs"}};
  // The identity is the "fs" root followed by one segment per path component. Iterating an
  // absolute path yields "/" first, which is no segment: /tmp/a becomes fs, tmp, a.
  for (const auto& part : std::filesystem::path(path))
    if (part != "/") identity.segments.push_back(part.string());
  ASSERT_EQ(ps::create_item_from_id_list(identity, shell), platform::S_OK);
  ozn::shell::model::ShellItem picture(shell);
  auto thumbnail = picture.thumbnailBitmap(target, 32);
  ASSERT_EQ(thumbnail.hr, platform::S_OK);
  // The thumbnail has the requested width of 32, while the whole image below comes back 64 wide,
  // unaffected by the earlier thumbnail request.
  EXPECT_EQ(thumbnail.value->get_pixel_size().width, 32u);
  auto whole = picture.imageBitmap(target);
  ASSERT_EQ(whole.hr, platform::S_OK);
  EXPECT_EQ(whole.value->get_pixel_size().width, 64u);
  EXPECT_EQ(picture.imageBitmap(nullptr).hr, platform::E_POINTER);
  EXPECT_EQ(picture.thumbnailBitmap(nullptr, 32).hr, platform::E_POINTER);
  // Folders and collections do not offer every kind of bitmap, and answer E_NOTIMPL even with a
  // valid target.
  MediaFolder folder;
  EXPECT_EQ(folder.imageBitmap(target).hr, platform::E_NOTIMPL);
  ozn::shell::model::Collection collection;
  EXPECT_EQ(collection.thumbnailBitmap(target, 8).hr, platform::E_NOTIMPL);
}

}  // namespace
