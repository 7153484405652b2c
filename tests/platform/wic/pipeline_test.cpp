// The format converter and the scaler on pixels small enough to reckon by hand,
// the codec-reduced JPEG path, and damaged files of every format.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/platform/wic/wic_support.h"

namespace wic_test {
namespace {

using quillet::testing::TempFolder;

// Checks converted pixels, scaled pixels and the outcome of damaged input against tables of
// expected results. Each table row becomes one gtest case through a fixture parameter, and its
// `name` ends up in the test's name and in gtest's messages. `factory()` makes a new imaging
// factory at every call, and `over()` wraps raw bytes as a bitmap that serves as the source. A
// converter or scaler is initialized on that source first and only then asked for pixels with
// copy_pixels. The JPEG and damage tests instead let ImageMagick write a picture into a temporary
// folder and read it back through open_image.
std::shared_ptr<wic::imaging_factory> factory() {
  std::shared_ptr<wic::imaging_factory> f;
  wic::create_imaging_factory(f);
  return f;
}

// `stride` is the number of bytes from one row to the next, so callers pass stride * height bytes:
// a 4x4 BGRA picture has stride 16 and 64 bytes. A failed creation is recorded by EXPECT, which
// lets the calling test run on with whatever `b` holds.
std::shared_ptr<wic::bitmap> over(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                                  const wic::guid& format, std::uint32_t stride) {
  std::shared_ptr<wic::bitmap> b;
  EXPECT_EQ(factory()->create_bitmap_from_memory(width, height, format, stride,
                                                 static_cast<std::uint32_t>(pixels.size()), pixels.data(), b),
            platform::S_OK);
  return b;
}

// One pixel before and after conversion, as bytes in memory order. The length of `expected` is the
// target's bytes per pixel and sizes the output buffer in the test.
struct conversion_case {
  const char* name;
  wic::guid from;
  std::vector<std::uint8_t> pixel;
  wic::guid to;
  std::vector<std::uint8_t> expected;
};

// Alpha results round to nearest: 200 * 128 / 255 = 100.4 gives 100, and back 100 * 255 / 128 =
// 199.2 gives 199, so a round trip can lose a level. 16-bit pixels are little-endian: bytes 0x1F,
// 0x02 are 0x021F, with blue 31 becoming 255 and green 16 becoming 16 * 255 / 31 = 131.6, so 132.
// The 48bpp blue is 256, and 256 / 257 rounds to 1. Cyan 255 with black 128 leaves red 0 and the
// others 255 - 128 = 127. In black_white the top bit is the first pixel, so 0x40 starts with 0.
const conversion_case conversions[] = {
    {"gray_to_bgr", wic::pixel_format_8bpp_gray, {77}, wic::pixel_format_24bpp_bgr, {77, 77, 77}},
    {"bgr_to_gray", wic::pixel_format_24bpp_bgr, {0, 0, 255}, wic::pixel_format_8bpp_gray, {77}},
    {"rgb_to_bgr", wic::pixel_format_24bpp_rgb, {1, 2, 3}, wic::pixel_format_24bpp_bgr, {3, 2, 1}},
    {"bgra_drops_alpha", wic::pixel_format_32bpp_bgra, {10, 20, 30, 0}, wic::pixel_format_24bpp_bgr, {10, 20, 30}},
    {"bgra_to_pbgra",
     wic::pixel_format_32bpp_bgra,
     {200, 100, 50, 128},
     wic::pixel_format_32bpp_pbgra,
     {100, 50, 25, 128}},
    {"pbgra_to_bgra",
     wic::pixel_format_32bpp_pbgra,
     {100, 50, 25, 128},
     wic::pixel_format_32bpp_bgra,
     {199, 100, 50, 128}},
    {"pbgra_to_bgr_keeps_colour",
     wic::pixel_format_32bpp_pbgra,
     {100, 50, 25, 128},
     wic::pixel_format_24bpp_bgr,
     {100, 50, 25}},
    {"rgba_to_bgra", wic::pixel_format_32bpp_rgba, {1, 2, 3, 4}, wic::pixel_format_32bpp_bgra, {3, 2, 1, 4}},
    {"bgr565_red", wic::pixel_format_16bpp_bgr565, {0x00, 0xF8}, wic::pixel_format_24bpp_bgr, {0, 0, 255}},
    {"bgr555_fields", wic::pixel_format_16bpp_bgr555, {0x1F, 0x02}, wic::pixel_format_24bpp_bgr, {255, 132, 0}},
    {"rgb48_rounds",
     wic::pixel_format_48bpp_rgb,
     {0xFF, 0xFF, 0x80, 0x80, 0x00, 0x01},
     wic::pixel_format_24bpp_bgr,
     {1, 128, 255}},
    {"cmyk_white", wic::pixel_format_32bpp_cmyk, {0, 0, 0, 0}, wic::pixel_format_24bpp_bgr, {255, 255, 255}},
    {"cmyk_cyan_half_black",
     wic::pixel_format_32bpp_cmyk,
     {255, 0, 0, 128},
     wic::pixel_format_24bpp_bgr,
     {127, 127, 0}},
    {"bgr_to_cmyk", wic::pixel_format_24bpp_bgr, {255, 255, 0}, wic::pixel_format_32bpp_cmyk, {255, 0, 0, 0}},
    {"black_white", wic::pixel_format_black_white, {0x40}, wic::pixel_format_8bpp_gray, {0}},
};

class conversion_test : public ::testing::TestWithParam<conversion_case> {};
// gtest finds this overload by argument-dependent lookup and prints the case's name instead of a
// dump of the struct's bytes.
void PrintTo(const conversion_case& c, std::ostream* out) { *out << c.name; }

TEST_P(conversion_test, converts_one_pixel) {
  const auto& c = GetParam();
  // With a single row, the stride is simply the size of the one pixel.
  auto source = over(c.pixel, 1, 1, c.from, static_cast<std::uint32_t>(c.pixel.size()));
  std::shared_ptr<wic::format_converter> converter;
  factory()->create_format_converter(converter);
  ASSERT_EQ(converter->initialize(source, c.to, wic::dither_type_none, nullptr, 0, wic::palette_type_custom),
            platform::S_OK);
  // Three spare bytes make the stride larger than the row, so the converter has to accept a stride
  // that isn't the packed row length. They are cut off again before the comparison.
  std::vector<std::uint8_t> out(c.expected.size() + 3, 0xEE);
  ASSERT_EQ(converter->copy_pixels(nullptr, static_cast<std::uint32_t>(out.size()),
                                   static_cast<std::uint32_t>(out.size()), out.data()),
            platform::S_OK);
  out.resize(c.expected.size());
  EXPECT_EQ(out, c.expected);
}

// gtest accepts only letters, digits and underscores in these suffixes and requires them to be
// unique, which binds the `name` of every new row.
INSTANTIATE_TEST_SUITE_P(pairs, conversion_test, ::testing::ValuesIn(conversions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(converter, indexed_sources_use_their_palette_and_unknown_pairs_are_refused) {
  // 0x1B is 00 01 10 11 in binary, so the leftmost pixel sits in the top two bits.
  std::vector<std::uint8_t> pixels = {0x1B};  // 2-bit indices 0, 1, 2, 3
  auto source = over(pixels, 4, 1, wic::pixel_format_2bpp_indexed, 1);
  wic::palette colors;
  // Colours are 0xAARRGGBB, while the output below is B, G, R, A in memory: 0xFFFF0000 comes out
  // as 0, 0, 255, 255, and 0x800000FF as 255, 0, 0, 128. The last entry shows that the palette's
  // alpha is carried over.
  const wic::color four[] = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0x800000FF};
  colors.initialize_custom(four);
  // The indices mean nothing without these colours, so the palette is set before the converter is
  // initialized on the source.
  source->set_palette(colors);
  std::shared_ptr<wic::format_converter> converter;
  factory()->create_format_converter(converter);
  ASSERT_EQ(converter->initialize(source, wic::pixel_format_32bpp_bgra, wic::dither_type_none, nullptr, 0,
                                  wic::palette_type_custom),
            platform::S_OK);
  std::vector<std::uint8_t> out(16);
  ASSERT_EQ(converter->copy_pixels(nullptr, 16, 16, out.data()), platform::S_OK);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 128}));

  std::shared_ptr<wic::format_converter> refused;
  factory()->create_format_converter(refused);
  // An unsupported pair is reported by initialize itself, before any pixel is requested.
  EXPECT_EQ(refused->initialize(source, wic::pixel_format_128bpp_rgba_float, wic::dither_type_none, nullptr, 0,
                                wic::palette_type_custom),
            wic::WINCODEC_ERR_UNSUPPORTEDOPERATION);

  // The optimal palette of a picture with three colours is those colours.
  std::vector<std::uint8_t> three = {1, 2, 3, 10, 20, 30, 1, 2, 3, 200, 100, 0};
  // Four pixels with the first colour repeated, so the duplicate must be merged to end up with
  // three entries.
  auto bgr = over(three, 4, 1, wic::pixel_format_24bpp_bgr, 12);
  wic::palette optimal;
  ASSERT_EQ(optimal.initialize_from_bitmap(bgr.get(), 16, false), platform::S_OK);
  std::vector<wic::color> found = optimal.colors();
  // Sorting makes the comparison independent of the order in which the palette lists its colours.
  // The bytes 200, 100, 0 are B, G, R and so become 0xFF0064C8, the smallest value.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<wic::color>{0xFF0064C8u, 0xFF030201u, 0xFF1E140Au}));
}

struct scale_case {
  const char* name;
  wic::interpolation_mode mode;
  std::vector<std::uint8_t> gray;  // source row of 8bppGray
  std::uint32_t width;             // output width (height stays 1)
  std::vector<std::uint8_t> expected;
};

const scale_case scales[] = {
    {"fant_halves", wic::interpolation_mode::fant, {0, 100, 200, 250}, 2, {50, 225}},
    {"fant_thirds", wic::interpolation_mode::fant, {0, 90, 180}, 2, {30, 150}},
    {"fant_whole_row", wic::interpolation_mode::fant, {10, 20, 30, 40, 50}, 1, {30}},
    {"nearest", wic::interpolation_mode::nearest_neighbor, {0, 100, 200, 250}, 2, {100, 250}},
    {"linear_halves", wic::interpolation_mode::linear, {0, 100, 200, 250}, 2, {50, 225}},
    {"fant_enlarges_by_area", wic::interpolation_mode::fant, {0, 200}, 4, {0, 0, 200, 200}},
};

class scale_test : public ::testing::TestWithParam<scale_case> {};
void PrintTo(const scale_case& c, std::ostream* out) { *out << c.name; }

TEST_P(scale_test, filters_by_its_mode) {
  const auto& c = GetParam();
  const auto width = static_cast<std::uint32_t>(c.gray.size());
  // Two identical rows, scaled to one: the vertical pass averages equal rows.
  std::vector<std::uint8_t> pixels = c.gray;
  // The doubled row makes the scaler reduce in height too, without changing the expected numbers.
  pixels.insert(pixels.end(), c.gray.begin(), c.gray.end());
  auto source = over(pixels, width, 2, wic::pixel_format_8bpp_gray, width);
  std::shared_ptr<wic::bitmap_scaler> scaler;
  factory()->create_bitmap_scaler(scaler);
  ASSERT_EQ(scaler->initialize(source, c.width, 1, c.mode), platform::S_OK);
  std::vector<std::uint8_t> out(c.width);
  ASSERT_EQ(scaler->copy_pixels(nullptr, c.width, c.width, out.data()), platform::S_OK);
  EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(modes, scale_test, ::testing::ValuesIn(scales),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(scaler, box_averages_a_block_in_both_directions) {
  // A 4x4 BGRA picture of four 2x2 blocks; Fant to 2x2 gives each block's mean.
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Inside a block the last two terms add 0, 10, 2 and 12, whose mean is 6. The block's own
      // base is 0, 50, 100 or 150, which gives 6, 56, 106 and 156. The largest value is 162, so
      // the cast to a byte loses nothing.
      const std::uint8_t v = static_cast<std::uint8_t>((y / 2) * 100 + (x / 2) * 50 + (x % 2) * 10 + (y % 2) * 2);
      pixels.insert(pixels.end(), {v, v, v, 255});
    }
  }
  auto source = over(pixels, 4, 4, wic::pixel_format_32bpp_bgra, 16);
  std::shared_ptr<wic::bitmap_scaler> scaler;
  factory()->create_bitmap_scaler(scaler);
  ASSERT_EQ(scaler->initialize(source, 2, 2, wic::interpolation_mode::fant), platform::S_OK);
  std::vector<std::uint8_t> out(16);
  ASSERT_EQ(scaler->copy_pixels(nullptr, 8, 16, out.data()), platform::S_OK);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{6, 6, 6, 255, 56, 56, 56, 255, 106, 106, 106, 255, 156, 156, 156, 255}));
  // Rows asked for again start the pull over.
  wic::rect second_row{0, 1, 2, 1};
  std::vector<std::uint8_t> row(8);
  ASSERT_EQ(scaler->copy_pixels(&second_row, 8, 8, row.data()), platform::S_OK);
  EXPECT_EQ(row, (std::vector<std::uint8_t>(out.begin() + 8, out.end())));

  std::shared_ptr<wic::bitmap_scaler> indexed;
  factory()->create_bitmap_scaler(indexed);
  // The same 64 bytes are read as four rows of 16, of which 4 indices a row are used. Averaging
  // palette indices would give unrelated colours, so initialize refuses the format.
  auto palette_source = over(pixels, 4, 4, wic::pixel_format_8bpp_indexed, 16);
  EXPECT_EQ(indexed->initialize(palette_source, 2, 2, wic::interpolation_mode::fant),
            wic::WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
}

TEST(scaler, reduces_jpegs_in_the_codec_and_stays_close_to_a_full_decode) {
  TempFolder folder;
  const std::string path = folder.file("big.jpg");
  ASSERT_TRUE(run(convert_tool() + " -size 800x600 plasma:tan-navy -blur 0x2 -quality 92 " + quote(path)));
  auto image = open_image(read_file(path));
  ASSERT_EQ(image.result, platform::S_OK);
  // The codec's own reduction: 1/4 is the smallest that keeps 180 x 120.
  auto smaller = image.frame->reduced(180, 120);
  ASSERT_TRUE(smaller);
  std::uint32_t w = 0, h = 0;
  smaller->get_size(w, h);
  EXPECT_EQ(w, 200u);
  EXPECT_EQ(h, 150u);
  // No reduction of an 800-wide picture is 801 wide, so the result is empty although the height of
  // 10 would fit.
  EXPECT_FALSE(image.frame->reduced(801, 10));

  picture full;
  ASSERT_EQ(to_bgr(image.frame, full), platform::S_OK);
  // This bitmap holds the fully decoded pixels and has no JPEG behind it, which makes it the
  // reference for the scaler's result on the frame.
  auto decoded_whole = over(full.bgr, full.width, full.height, wic::pixel_format_24bpp_bgr, full.width * 3);
  auto scaled = [&](std::shared_ptr<wic::bitmap_source> source) {
    std::shared_ptr<wic::bitmap_scaler> scaler;
    image.factory->create_bitmap_scaler(scaler);
    // 180 x 135 keeps the 4:3 shape of 800 x 600, a reduction by about 4.44 in both directions.
    EXPECT_EQ(scaler->initialize(source, 180, 135, wic::interpolation_mode::fant), platform::S_OK);
    picture p;
    EXPECT_EQ(to_bgr(scaler, p), platform::S_OK);
    return p;
  };
  const picture through_codec = scaled(image.frame);
  const picture from_pixels = scaled(decoded_whole);
  ASSERT_EQ(through_codec.width, 180u);
  ASSERT_EQ(through_codec.height, 135u);
  // The limit is an average in sample levels out of 255. The two paths filter differently, so
  // exact equality isn't expected. Pictures of different sizes yield 256 and fail here too.
  EXPECT_LT(mean_difference(through_codec, from_pixels), 1.5);
}

// Damaged files: each must fail with an HRESULT or decode what is there; none may
// crash or read outside its input (the fuzz targets check that under ASan).
struct damage_case {
  // `file` also picks the format, because ImageMagick goes by the extension, and `options` are
  // extra arguments for its command line.
  const char* name;
  const char* file;
  const char* options;
  // What happens to the bytes.
  enum { truncate_half, header_only, flip_middle, huge_size } damage;
  // When false, failure and success are both accepted, and the case only shows that the calls
  // return.
  bool must_fail;
};

const damage_case damages[] = {
    {"png_truncated", "a.png", "", damage_case::truncate_half, true},
    {"png_header_only", "a.png", "", damage_case::header_only, true},
    {"png_corrupt", "a.png", "", damage_case::flip_middle, true},
    {"png_huge", "a.png", "", damage_case::huge_size, true},
    {"tiff_truncated", "a.tif", "-compress LZW", damage_case::truncate_half, false},
    {"tiff_header_only", "a.tif", "", damage_case::header_only, true},
    {"tiff_corrupt", "a.tif", "-compress Zip", damage_case::flip_middle, false},
    {"bmp_truncated", "a.bmp", "", damage_case::truncate_half, true},
    {"bmp_header_only", "a.bmp", "", damage_case::header_only, true},
    {"bmp_huge", "a.bmp", "", damage_case::huge_size, true},
    {"jpeg_truncated", "a.jpg", "", damage_case::truncate_half, false},
    {"jpeg_header_only", "a.jpg", "", damage_case::header_only, true},
    {"jpeg_corrupt", "a.jpg", "", damage_case::flip_middle, false},
};

class damage_test : public ::testing::TestWithParam<damage_case> {};
void PrintTo(const damage_case& c, std::ostream* out) { *out << c.name; }

TEST_P(damage_test, fails_cleanly) {
  const auto& c = GetParam();
  TempFolder folder;
  const std::string path = folder.file(c.file);
  ASSERT_TRUE(run(convert_tool() + " -size 120x80 plasma:red-green -depth 8 " + c.options + " " + quote(path)));
  auto bytes = read_file(path);
  switch (c.damage) {
    case damage_case::truncate_half: bytes.resize(bytes.size() / 2); break;
    // Thirty bytes end inside the header part: a PNG has its signature and IHDR fields but not the
    // whole checksum, and a BMP is cut within its info header.
    case damage_case::header_only: bytes.resize(std::min<std::size_t>(bytes.size(), 30)); break;
    case damage_case::flip_middle:
      // XOR with a nonzero mask changes every byte it touches. The second bound stops the loop at
      // the end of a file too short for 64 bytes.
      for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64 && i < bytes.size(); ++i) bytes[i] ^= 0x5A;
      break;
    case damage_case::huge_size:
      if (std::string(c.file).ends_with(".png")) {
        bytes[16] = 0x7F, bytes[17] = 0xFF;  // IHDR width 2,147,418,112 and more
      } else {
        // The BMP width is stored little-endian at offset 18, so these bytes read as 0x00FFFFFF,
        // or 16,777,215 pixels. The PNG width above is big-endian at offset 16.
        bytes[18] = 0xFF, bytes[19] = 0xFF, bytes[20] = 0xFF, bytes[21] = 0x00;  // BMP width
      }
      break;
  }
  auto image = open_image(bytes);
  HRESULT result = image.result;
  // Damage may show up at opening or only when rows are pulled, so the pixels are read too and the
  // later result replaces the first.
  if (platform::succeeded(result)) {
    picture p;
    result = to_bgr(image.frame, p);
  }
  if (c.must_fail) {
    EXPECT_TRUE(platform::failed(result)) << std::hex << result;
  }
}

INSTANTIATE_TEST_SUITE_P(formats, damage_test, ::testing::ValuesIn(damages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(damage, exif_with_a_loop_of_directories_ends) {
  // IFD0 at 8 whose Exif pointer and next pointer both lead back to itself.
  std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0,    8,    0, 0, 0, 2, 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0, 8,
                                    0,   0,   0,  0x12, 0x01, 3, 0, 1, 0, 0, 0,    6,    0, 0, 0, 8, 0, 0, 0};
  std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
  // The segment length counts its own two bytes and the six of the Exif signature, but not the
  // marker: 38 + 8 = 46, stored high byte first as 0x00, 0x2E.
  const std::size_t length = tiff.size() + 8;
  jpeg.push_back(static_cast<std::uint8_t>(length >> 8));
  jpeg.push_back(static_cast<std::uint8_t>(length));
  jpeg.insert(jpeg.end(), {'E', 'x', 'i', 'f', 0, 0});
  jpeg.insert(jpeg.end(), tiff.begin(), tiff.end());
  TempFolder folder;
  const std::string path = folder.file("a.jpg");
  ASSERT_TRUE(run(convert_tool() + " -size 8x8 xc:gray " + quote(path)));
  const auto picture_bytes = read_file(path);
  // The first two bytes of the generated JPEG are its start marker, which `jpeg` already has, so
  // they are skipped.
  jpeg.insert(jpeg.end(), picture_bytes.begin() + 2, picture_bytes.end());
  auto image = open_image(jpeg);
  ASSERT_EQ(image.result, platform::S_OK);
  std::shared_ptr<wic::metadata_query_reader> root;
  ASSERT_EQ(image.frame->get_metadata_query_reader(root), platform::S_OK);
  wic::prop_variant value;
  // Tag 274 is 0x0112, the second entry of the directory, with value 6. It must stay readable
  // although the entry before it points back to its own directory.
  EXPECT_EQ(root->get_metadata_by_name("/app1/ifd/{ushort=274}", value), platform::S_OK);
  EXPECT_EQ(value.integer, 6);
  // The pointer to a directory that is already being read isn't offered as a nested one, which is
  // what ends the loop.
  EXPECT_EQ(root->get_metadata_by_name("/app1/ifd/exif", value), wic::WINCODEC_ERR_PROPERTYNOTFOUND);
}

}  // namespace
}  // namespace wic_test
