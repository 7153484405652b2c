// The decoders against ImageMagick, the encoders in round trips, and the frame
// properties (formats, resolution, frames).

#include <gtest/gtest.h>

#include <cmath>

#include "tests/platform/wic/wic_support.h"

namespace wic_test {
namespace {

using quillet::testing::TempFolder;

// Fixtures are drawn by ImageMagick from one of two sources: a colour gradient with
// noise, or the same with a soft alpha ramp.
constexpr const char* colour_source = "-size 61x37 plasma:red-blue -seed 7 +noise Gaussian -depth 8";
// The second image, in parentheses, is a grey ramp whose brightness becomes the alpha of the
// first; the doubled backslashes leave one for the shell, which would otherwise take the
// parentheses for its own syntax.
constexpr const char* alpha_source =
    "-size 61x37 plasma:red-blue \\( -size 61x37 gradient:white-black \\) -alpha off -compose CopyOpacity -composite "
    "-depth 8";

// JPEG round trips start from smooth pictures, which JPEG keeps close.
constexpr const char* smooth_source = "-size 61x37 gradient:red-blue -depth 8";
// Rotating the ramp makes it 37x61, and the '!' forces it back to 61x37 without keeping the
// proportions. Alpha then runs across the picture while the colours run down it.
constexpr const char* smooth_alpha_source =
    "-size 61x37 gradient:red-blue \\( -size 61x37 gradient:white-black -rotate 90 -resize 61x37! \\) -alpha off "
    "-compose CopyOpacity -composite -depth 8";

// One fixture recipe and what the decoder must make of it. The odd width of 61 matters for the
// packed formats: at 4 bits a row takes 30.5 bytes and at 1 bit 7.625, so each row ends inside a
// byte.
struct decode_case {
  const char* name;
  const char* source;
  const char* options;      // ImageMagick options before the output
  const char* file;         // output name (its extension and prefix pick the format)
  wic::guid native;         // the frame's pixel format
  int tolerance;            // against convert's bgr output
  // Left out by the rows that keep ImageMagick's file as it is; the test takes the empty string as
  // "do not rewrite".
  const char* tiffcp = "";  // tiffcp options that rewrite the file afterwards
};

// Lossless formats must match exactly, while JPEG may be off by 1 in a channel. The native format
// is not always the file's own layout: grey with alpha is expected as 32bpp BGRA, and tiled or
// planar TIFFs as 32bpp BGR, where plain RGB strips give 24bpp RGB.
const decode_case decode_cases[] = {
    {"png_rgb", colour_source, "", "a.png", wic::pixel_format_24bpp_bgr, 0},
    {"png_rgba", alpha_source, "", "a.png", wic::pixel_format_32bpp_bgra, 0},
    {"png_palette", colour_source, "-colors 200", "PNG8:a.png", wic::pixel_format_8bpp_indexed, 0},
    {"png_palette_4bit", colour_source, "-colors 12 -define png:bit-depth=4 -define png:color-type=3", "a.png",
     wic::pixel_format_4bpp_indexed, 0},
    {"png_gray", colour_source, "-colorspace Gray", "a.png", wic::pixel_format_8bpp_gray, 0},
    {"png_gray_alpha", alpha_source, "-colorspace Gray", "a.png", wic::pixel_format_32bpp_bgra, 0},
    {"png_bilevel", colour_source, "-monochrome", "a.png", wic::pixel_format_black_white, 0},
    {"png_interlaced", colour_source, "-interlace PNG", "a.png", wic::pixel_format_24bpp_bgr, 0},
    {"png_16bit", colour_source, "-depth 16", "PNG48:a.png", wic::pixel_format_48bpp_rgb, 0},
    {"tiff_rgb", colour_source, "-compress None", "a.tif", wic::pixel_format_24bpp_rgb, 0},
    {"tiff_lzw", colour_source, "-compress LZW", "a.tif", wic::pixel_format_24bpp_rgb, 0},
    {"tiff_zip_big_endian", colour_source, "-compress Zip -endian MSB", "a.tif", wic::pixel_format_24bpp_rgb, 0},
    {"tiff_rgba", alpha_source, "-compress None", "a.tif", wic::pixel_format_32bpp_rgba, 0},
    {"tiff_gray", colour_source, "-colorspace Gray -compress LZW", "a.tif", wic::pixel_format_8bpp_gray, 0},
    {"tiff_palette", colour_source, "-colors 100 -type Palette", "a.tif", wic::pixel_format_8bpp_indexed, 0},
    {"tiff_tiled", colour_source, "-compress None", "a.tif", wic::pixel_format_32bpp_bgr, 0, "-t -w 16 -l 16"},
    {"tiff_planar", colour_source, "-compress None", "a.tif", wic::pixel_format_32bpp_bgr, 0, "-p separate"},
    {"bmp_24", colour_source, "", "BMP3:a.bmp", wic::pixel_format_24bpp_bgr, 0},
    {"bmp_32_alpha", alpha_source, "", "a.bmp", wic::pixel_format_32bpp_bgra, 0},
    {"bmp_8_palette", colour_source, "-colors 200 -type Palette", "BMP3:a.bmp", wic::pixel_format_8bpp_indexed, 0},
    {"bmp_4_palette", colour_source, "-colors 14 -type Palette", "BMP3:a.bmp", wic::pixel_format_4bpp_indexed, 0},
    {"bmp_1_bilevel", colour_source, "-monochrome -type Bilevel", "BMP3:a.bmp", wic::pixel_format_1bpp_indexed, 0},
    {"bmp_rle8", colour_source, "-colors 40 -type Palette -compress RLE", "BMP3:a.bmp", wic::pixel_format_8bpp_indexed,
     0},
    {"bmp_565", colour_source, "-define bmp:subtype=RGB565", "a.bmp", wic::pixel_format_16bpp_bgr565, 0},
    {"jpeg_rgb", colour_source, "-quality 90", "a.jpg", wic::pixel_format_24bpp_bgr, 1},
    {"jpeg_progressive", colour_source, "-interlace JPEG -quality 80", "a.jpg", wic::pixel_format_24bpp_bgr, 1},
    {"jpeg_gray", colour_source, "-colorspace Gray", "a.jpg", wic::pixel_format_8bpp_gray, 1},
    {"jpeg_cmyk", colour_source, "-colorspace CMYK", "a.jpg", wic::pixel_format_32bpp_cmyk, 1},
};

class decode_test : public ::testing::TestWithParam<decode_case> {};
void PrintTo(const decode_case& c, std::ostream* out) { *out << c.name; }

// ImageMagick serves both as the maker of the file and as the reference reader. The frame's format
// is checked first, then its pixels after both sides have been brought to BGR, which lets one
// comparison serve palette, grey and CMYK files alike.
TEST_P(decode_test, agrees_with_imagemagick) {
  const auto& c = GetParam();
  TempFolder folder;
  std::string output = c.file;
  const auto colon = output.find(':');
  const std::string path = folder.file(colon == std::string::npos ? output : output.substr(colon + 1));
  // The format prefix must come before the whole path, not before the file name: "PNG8:a.png"
  // becomes the path folder/a.png and the target PNG8:folder/a.png. Later steps use the bare path,
  // as the prefix is no part of the name on disk.
  const std::string target = colon == std::string::npos ? path : output.substr(0, colon + 1) + path;
  ASSERT_TRUE(run(convert_tool() + " " + c.source + " " + c.options + " " + quote(target))) << "convert failed";
  if (*c.tiffcp) {
    // tiffcp cannot read and write one file at once, so it writes a neighbour, a.tif.tif for
    // a.tif, which is then moved over the original to keep the path valid for the steps below.
    ASSERT_TRUE(run(std::string("tiffcp ") + c.tiffcp + " " + quote(path) + " " + quote(path + ".tif")));
    ASSERT_TRUE(run("mv " + quote(path + ".tif") + " " + quote(path)));
  }
  // Read back from the finished file rather than from the source picture, so that colours lost to
  // a palette or to JPEG are missing from both sides and only the decoding is compared.
  const picture expected = magick_bgr(path);
  // Stops the test if the reference came out empty, as a comparison with no pixels would prove
  // nothing.
  ASSERT_GT(expected.bgr.size(), 0u);

  const auto bytes = read_file(path);
  auto image = open_image(bytes);
  ASSERT_EQ(image.result, platform::S_OK);
  wic::guid format;
  image.frame->get_pixel_format(format);
  EXPECT_EQ(format, c.native) << wic::to_string(format);
  picture actual;
  ASSERT_EQ(to_bgr(image.frame, actual), platform::S_OK);
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
  EXPECT_LE(max_difference(actual, expected), c.tolerance);

  // Rows asked for again from the top come out the same (the decoder starts over).
  picture again;
  ASSERT_EQ(to_bgr(image.frame, again, 5), platform::S_OK);
  // Exact even for JPEG: the tolerance covers differences between two decoders, not between two
  // passes of the same one.
  EXPECT_EQ(again.bgr, actual.bgr);
}

INSTANTIATE_TEST_SUITE_P(formats, decode_test, ::testing::ValuesIn(decode_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Options that store a resolution in the file, and the value expected after conversion to dots per
// inch: 40 per centimetre is 40 * 2.54 = 101.6.
struct resolution_case {
  const char* name;
  const char* options;
  const char* file;
  double dpi;  // what identify reports, in dots per inch; 0 none
};

const resolution_case resolution_cases[] = {
    {"jpeg_jfif_inch", "-density 300 -units PixelsPerInch", "a.jpg", 300},
    {"jpeg_jfif_cm", "-density 118 -units PixelsPerCentimeter", "a.jpg", 118 * 2.54},
    {"png_phys", "-density 72 -units PixelsPerInch", "a.png", 72},
    {"png_none", "", "a.png", 0},
    {"tiff_inch", "-density 240 -units PixelsPerInch", "a.tif", 240},
    {"tiff_cm", "-density 40 -units PixelsPerCentimeter", "a.tif", 40 * 2.54},
    {"bmp_ppm", "-density 150 -units PixelsPerInch", "a.bmp", 150},
};

class resolution_test : public ::testing::TestWithParam<resolution_case> {};
void PrintTo(const resolution_case& c, std::ostream* out) { *out << c.name; }

// Works in two steps: identify's answer is held against the table, which proves that the fixture
// carries the resolution meant, and the frame's answer is then held against identify's.
TEST_P(resolution_test, agrees_with_identify) {
  const auto& c = GetParam();
  TempFolder folder;
  const std::string path = folder.file(c.file);
  ASSERT_TRUE(run(convert_tool() + " " + colour_source + " " + c.options + " " + quote(path)));
  // identify's resolution and units, turned into dots per inch.
  auto text = run("identify -format '%x %y %U' " + quote(path));
  ASSERT_TRUE(text);
  double x = 0, y = 0;
  std::string unit;
  std::istringstream(*text) >> x >> y >> unit;
  // The comma keeps both multiplications under the condition; with a semicolon y would be scaled
  // for every unit.
  if (unit == "PixelsPerCentimeter") x *= 2.54, y *= 2.54;
  // Without a unit the numbers only give an aspect ratio, so they count as no resolution, which is
  // 0 in the table.
  if (unit == "Undefined") x = y = 0;
  // The half percent leaves room for formats that round to whole pixels per metre: 72 dpi is
  // 2834.6, stored as 2835, and reads back as 72.009. The added 0.01 keeps the range from closing
  // to nothing when 0 is expected.
  EXPECT_NEAR(x, c.dpi, c.dpi * 0.005 + 0.01);

  auto image = open_image(read_file(path));
  ASSERT_EQ(image.result, platform::S_OK);
  // Starts at a value no case expects, so a call that leaves the outputs untouched fails even
  // where 0 is right.
  double dx = -1, dy = -1;
  image.frame->get_resolution(dx, dy);
  EXPECT_NEAR(dx, x, x * 0.005 + 0.01);
  EXPECT_NEAR(dy, y, y * 0.005 + 0.01);
}

INSTANTIATE_TEST_SUITE_P(formats, resolution_test, ::testing::ValuesIn(resolution_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(decoder, multi_frame_tiff_has_one_frame_per_directory) {
  TempFolder folder;
  const std::string path = folder.file("pages.tif");
  // One command with three canvases writes them as three pages of a single TIFF. The sizes differ
  // so that frames returned in the wrong order are noticed; each height is half the width.
  ASSERT_TRUE(run(convert_tool() + " -size 20x10 xc:red -size 30x15 xc:blue -size 40x20 xc:lime " + quote(path)));
  auto image = open_image(read_file(path));
  ASSERT_EQ(image.result, platform::S_OK);
  std::uint32_t count = 0;
  image.decoder->get_frame_count(count);
  ASSERT_EQ(count, 3u);
  const std::uint32_t widths[] = {20, 30, 40};
  for (std::uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<wic::bitmap_frame_decode> frame;
    ASSERT_EQ(image.decoder->get_frame(i, frame), platform::S_OK);
    std::uint32_t w = 0, h = 0;
    frame->get_size(w, h);
    EXPECT_EQ(w, widths[i]);
    EXPECT_EQ(h, widths[i] / 2);
  }
  std::shared_ptr<wic::bitmap_frame_decode> missing;
  // Indices start at 0, so 3 is the first one past the last of the three frames.
  EXPECT_EQ(image.decoder->get_frame(3, missing), wic::WINCODEC_ERR_FRAMEMISSING);
}

// A memory stream that counts how often it is positioned.
class counting_reader final : public cutl::io::random_stream {
 public:
  explicit counting_reader(const std::vector<std::uint8_t>& bytes) : inner_(bytes.data(), bytes.size()) {}
  std::uint64_t seeks = 0;

  void close() override { inner_.close(); }
  cutl::io::status is_open(bool& open) override { return inner_.is_open(open); }
  cutl::io::status at_begin(bool& result) override { return inner_.at_begin(result); }
  cutl::io::status at_end(bool& result) override { return inner_.at_end(result); }
  cutl::io::status capabilities(cutl::io::stream_capabilities& caps) override { return inner_.capabilities(caps); }
  cutl::io::status tell(std::uint64_t& position) override { return inner_.tell(position); }
  cutl::io::status read(void* destination, std::uint64_t n, std::uint64_t& count) override {
    return inner_.read(destination, n, count);
  }
  cutl::io::status write(const void* source, std::uint64_t n, std::uint64_t& count) override {
    return inner_.write(source, n, count);
  }
  cutl::io::status flush() override { return inner_.flush(); }
  cutl::io::status reserve(std::uint64_t n) override { return inner_.reserve(n); }
  cutl::io::status data(const void** pointer, std::uint64_t& size) override { return inner_.data(pointer, size); }
  // Counted before the call is passed on, so failed attempts count as well. The offset has only 32
  // bits: a distance beyond 2^31 - 1 needs several calls, and their number is what the test below
  // limits.
  cutl::io::status seek(std::int32_t offset, std::int32_t origin, std::uint64_t& position) override {
    ++seeks;
    return inner_.seek(offset, origin, position);
  }
  cutl::io::status resize(std::uint64_t size) override { return inner_.resize(size); }
  cutl::io::status clear() override { return inner_.clear(); }

 private:
  cutl::io::memory_reader inner_;
};

// A one-pixel grey TIFF whose only strip lies at `strip`, far past the file's end: an
// 8-byte offset, which libtiff takes in a classic file too.
std::vector<std::uint8_t> tiff_with_strip_at(std::uint64_t strip) {
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // Appends the low byte first, as the "II" in the header announces; `bytes` may be at most 8, or
  // the shift would exceed the width of the value.
  auto put = [&b](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  // TIFF wants the entries in ascending order of their tags. Tag 273 holds the strip's offset and
  // is the only one of type 16, so its 0 is a placeholder that the loop replaces.
  const struct {
    std::uint16_t tag, type;
    std::uint32_t value;
  } entries[] = {{256, 3, 1},  {257, 3, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                 {273, 16, 0}, {277, 3, 1}, {278, 3, 1}, {279, 3, 1}};
  // Header, entry count, nine entries of 12 bytes and the link to the next directory: 8 + 2 + 108
  // + 4 = 122. It must change with anything put before the offset.
  const std::uint32_t value_at = 8 + 2 + 12 * std::size(entries) + 4;
  put(std::size(entries), 2);
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    // Each entry holds a single value, so all but the 8-byte offset fit into the entry itself.
    put(1, 4);
    put(e.type == 16 ? value_at : e.value, 4);  // the 8-byte offset stands after the directory
  }
  // A link of 0 ends the chain of directories, so the file has one frame.
  put(0, 4);
  put(strip, 8);
  return b;
}

TEST(decoder, a_strip_past_the_end_of_a_tiff_fails_without_walking_to_it) {
  // The last value is 2^63 - 1, the largest a signed 64-bit offset can hold; the others lie far
  // beyond 32 bits but leave room for sums.
  for (const std::uint64_t strip : {std::uint64_t{1} << 40, std::uint64_t{1} << 62, ~std::uint64_t{0} >> 1}) {
    SCOPED_TRACE(strip);
    const auto bytes = tiff_with_strip_at(strip);
    counting_reader reader(bytes);
    // Declared after the reader and before the decoder: locals go in reverse order, so the decoder
    // and frame are released while the stream still exists.
    cutl::io::windows::com_stream input(&reader);
    std::shared_ptr<wic::imaging_factory> factory;
    wic::create_imaging_factory(factory);
    std::shared_ptr<wic::bitmap_decoder> decoder;
    ASSERT_EQ(factory->create_decoder_from_stream(&input, &wic::vendor_microsoft, wic::decode_metadata_cache_on_demand,
                                                  decoder),
              platform::S_OK);
    std::shared_ptr<wic::bitmap_frame_decode> frame;
    // Opening must still succeed, as the directory itself is sound; the bad offset only matters
    // once pixels are wanted.
    ASSERT_EQ(decoder->get_frame(0, frame), platform::S_OK);
    std::uint8_t pixel = 0;
    EXPECT_TRUE(platform::failed(frame->copy_pixels(nullptr, 1, 1, &pixel)));
    // Moving to 2^62 in steps of at most 2^31 - 1 bytes would take about two thousand million
    // seeks, so a loop towards the offset shows here as well as in the running time.
    EXPECT_LT(reader.seeks, 1000u);
  }
}

TEST(decoder, unknown_content_finds_no_component) {
  // The content carries a real GIF signature, for which no decoder is expected; the single zero
  // byte below is shorter than the signatures of the supported formats.
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(open_image(gif).result, wic::WINCODEC_ERR_COMPONENTNOTFOUND);
  EXPECT_EQ(open_image({0}).result, wic::WINCODEC_ERR_COMPONENTNOTFOUND);
}

// The whole picture is read once as the reference, and a rectangle from its middle must then give
// the same palette indices. The samples are compared unconverted, since a conversion could hide an
// error in the bit positions.
TEST(decoder, partial_rectangles_match_the_whole) {
  TempFolder folder;
  const std::string path = folder.file("a.png");
  ASSERT_TRUE(run(convert_tool() + " " + colour_source + " -colors 12 " + quote("PNG8:" + path)));
  auto image = open_image(read_file(path));
  ASSERT_EQ(image.result, platform::S_OK);
  std::uint32_t w = 0, h = 0;
  image.frame->get_size(w, h);
  wic::guid format;
  image.frame->get_pixel_format(format);
  const std::uint32_t bpp = wic::find_pixel_format(format)->bits_per_pixel;
  // Rounds up to whole bytes: 61 pixels of 4 bits are 244 bits, which makes 31 bytes.
  const std::uint32_t stride = (w * bpp + 7) / 8;
  std::vector<std::uint8_t> whole(std::size_t{stride} * h);
  ASSERT_EQ(image.frame->copy_pixels(nullptr, stride, static_cast<std::uint32_t>(whole.size()), whole.data()),
            platform::S_OK);
  // Reads one sample, with the leftmost pixel in the high bits. For 4 bits and x = 3 the bit is
  // 12, so it takes byte 1 shifted by 8 - 4 - 4 = 0, the low half. It holds for 1, 2, 4 and 8
  // bits, where no sample crosses a byte.
  auto sample = [bpp](const std::uint8_t* row, std::uint32_t x) {
    const std::uint32_t bit = x * bpp;
    return (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
  };
  // Columns 3..9 of rows 10..12: for fewer than 8 bits they start inside a byte.
  wic::rect r{3, 10, 7, 3};
  // Seven samples of at most 8 bits fit into a stride of 8 bytes.
  std::vector<std::uint8_t> part(8 * 3);
  ASSERT_EQ(image.frame->copy_pixels(&r, 8, static_cast<std::uint32_t>(part.size()), part.data()), platform::S_OK);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 7; ++x)
      EXPECT_EQ(sample(part.data() + 8 * y, x), sample(whole.data() + std::size_t{stride} * (10 + y), 3 + x))
          << x << "," << y;
  }
  wic::rect outside{0, 0, static_cast<std::int32_t>(w) + 1, 1};
  EXPECT_EQ(image.frame->copy_pixels(&outside, 64, 64, part.data()), platform::E_INVALIDARG);
  // The size passed in decides, not the size of the vector: 10 bytes cannot hold the picture.
  EXPECT_EQ(image.frame->copy_pixels(nullptr, stride, 10, whole.data()), wic::WINCODEC_ERR_INSUFFICIENTBUFFER);
}

// One pass through an encoder: the format asked for, and the one the file is expected to have when
// the container cannot store it.
struct round_trip_case {
  const char* name;
  wic::guid container;
  const char* source;
  wic::guid requested;
  wic::guid written;  // what set_pixel_format answers
  int tolerance;
};

// PNG has no CMYK and JPEG no alpha, so those requests fall back to 24bpp BGR. TIFF does keep
// CMYK; its tolerance of 2 covers the rounding on the way to CMYK and back.
const round_trip_case round_trips[] = {
    {"png_bgr", wic::container_format_png, colour_source, wic::pixel_format_24bpp_bgr, wic::pixel_format_24bpp_bgr, 0},
    {"png_bgra", wic::container_format_png, alpha_source, wic::pixel_format_32bpp_bgra, wic::pixel_format_32bpp_bgra,
     0},
    {"png_cmyk_becomes_bgr", wic::container_format_png, colour_source, wic::pixel_format_32bpp_cmyk,
     wic::pixel_format_24bpp_bgr, 0},
    {"tiff_bgr", wic::container_format_tiff, colour_source, wic::pixel_format_24bpp_bgr, wic::pixel_format_24bpp_bgr,
     0},
    {"tiff_bgra", wic::container_format_tiff, alpha_source, wic::pixel_format_32bpp_bgra, wic::pixel_format_32bpp_bgra,
     0},
    {"tiff_cmyk", wic::container_format_tiff, colour_source, wic::pixel_format_32bpp_cmyk, wic::pixel_format_32bpp_cmyk,
     2},
    {"bmp_bgr", wic::container_format_bmp, colour_source, wic::pixel_format_24bpp_bgr, wic::pixel_format_24bpp_bgr, 0},
    {"bmp_bgra", wic::container_format_bmp, alpha_source, wic::pixel_format_32bpp_bgra, wic::pixel_format_32bpp_bgra,
     0},
    {"jpeg_bgr", wic::container_format_jpeg, smooth_source, wic::pixel_format_24bpp_bgr, wic::pixel_format_24bpp_bgr,
     40},
    {"jpeg_bgra_becomes_bgr", wic::container_format_jpeg, smooth_alpha_source, wic::pixel_format_32bpp_bgra,
     wic::pixel_format_24bpp_bgr, 40},
};

class round_trip_test : public ::testing::TestWithParam<round_trip_case> {};
void PrintTo(const round_trip_case& c, std::ostream* out) { *out << c.name; }

// The source is decoded, converted to the requested format, encoded, and decoded again. Both ends
// are compared in BGR, and ImageMagick then reads the result as an independent witness, since an
// encoder and a decoder sharing one mistake would agree with each other.
TEST_P(round_trip_test, encodes_what_decodes_again) {
  const auto& c = GetParam();
  TempFolder folder;
  const std::string path = folder.file("source.png");
  ASSERT_TRUE(run(convert_tool() + " " + c.source + " " + quote(path)));
  const auto source_bytes = read_file(path);
  auto source = open_image(source_bytes);
  ASSERT_EQ(source.result, platform::S_OK);
  picture original;
  ASSERT_EQ(to_bgr(source.frame, original), platform::S_OK);

  // The frame's own pixel format is set from `requested`, the rows pulled from a
  // converter to it.
  std::shared_ptr<wic::format_converter> converter;
  source.factory->create_format_converter(converter);
  ASSERT_EQ(
      converter->initialize(source.frame, c.requested, wic::dither_type_none, nullptr, 0, wic::palette_type_custom),
      platform::S_OK);
  encode_options options;
  options.container = c.container;
  options.format = c.requested;
  if (c.container == wic::container_format_jpeg) options.quality = 0.95f;
  // Set for every container and checked after decoding; the tolerance of 0.5 absorbs the rounding
  // of formats that store whole pixels per metre.
  options.dpi = 200;
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(encode(converter.get(), options, bytes), platform::S_OK);

  auto again = open_image(bytes);
  ASSERT_EQ(again.result, platform::S_OK);
  wic::guid format;
  again.frame->get_pixel_format(format);
  // TIFF frames report their own channel order, such as 24bpp RGB in the decode cases, where the
  // table here names BGR; only the pixels are compared for them.
  if (c.container != wic::container_format_tiff) {
    EXPECT_EQ(format, c.written) << wic::to_string(format);
  }
  double dx = 0, dy = 0;
  again.frame->get_resolution(dx, dy);
  EXPECT_NEAR(dx, 200, 0.5);
  picture decoded;
  ASSERT_EQ(to_bgr(again.frame, decoded), platform::S_OK);
  if (c.container == wic::container_format_jpeg) {
    // JPEG may miss single pixels at sharp changes by far more than the average, so the mean is
    // the steadier measure for it.
    EXPECT_LE(mean_difference(decoded, original), 3.0);
  } else {
    EXPECT_LE(max_difference(decoded, original), c.tolerance);
  }

  // ImageMagick reads the file the same way.
  const std::string written = folder.file("written");
  write_file(written, bytes);
  const picture magick = magick_bgr(written);
  // Compared with the decoded picture and not with the original, so JPEG's losses cancel out and
  // only the difference between two decoders, at most 1, remains.
  EXPECT_LE(max_difference(magick, decoded), c.container == wic::container_format_jpeg ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(formats, round_trip_test, ::testing::ValuesIn(round_trips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(encoder, options_reach_the_codecs) {
  TempFolder folder;
  const std::string path = folder.file("source.png");
  ASSERT_TRUE(run(convert_tool() + " -size 200x150 plasma:green-yellow " + quote(path)));
  const auto source_bytes = read_file(path);
  auto source = open_image(source_bytes);
  ASSERT_EQ(source.result, platform::S_OK);

  // JPEG quality: ImageMagick estimates the IJG quality from the tables.
  for (float q : {0.3f, 0.85f}) {
    encode_options options{wic::container_format_jpeg};
    options.quality = q;
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(encode(source.frame.get(), options, bytes), platform::S_OK);
    write_file(folder.file("q.jpg"), bytes);
    auto quality = run("identify -format '%Q' " + quote(folder.file("q.jpg")));
    ASSERT_TRUE(quality);
    // The option runs from 0 to 1 and the estimate to 100, so 0.85 has to come back as 85.
    // Rounding is needed because a float product may land just below the whole number, which a
    // cast would cut to one less.
    EXPECT_EQ(std::stoi(*quality), static_cast<int>(std::lround(q * 100)));
  }
  // TIFF compression: 1 none, 4 LZW, 6 Deflate.
  const std::pair<int, const char*> methods[] = {{1, "None"}, {4, "LZW"}, {6, "Zip"}};
  for (const auto& [method, name] : methods) {
    encode_options options{wic::container_format_tiff};
    options.tiff_compression = method;
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(encode(source.frame.get(), options, bytes), platform::S_OK);
    write_file(folder.file("c.tif"), bytes);
    auto compression = run("identify -format '%C' " + quote(folder.file("c.tif")));
    ASSERT_TRUE(compression);
    // An exact match works because the format string given to identify adds no line break. Deflate
    // goes by the name Zip there.
    EXPECT_EQ(*compression, name);
  }

  // Options a codec does not offer, of the wrong type or out of range are refused.
  std::shared_ptr<wic::bitmap_encoder> encoder;
  source.factory->create_encoder(wic::container_format_jpeg, nullptr, encoder);
  cutl::memory_buffer buffer;
  cutl::io::memory_writer writer(buffer);
  cutl::io::windows::com_stream output(&writer);
  encoder->initialize(&output, wic::encoder_no_cache);
  std::shared_ptr<wic::bitmap_frame_encode> frame;
  std::shared_ptr<wic::property_bag> bag;
  // The bag belongs to the new frame and offers the options of this codec only, which the next
  // three writes rely on.
  ASSERT_EQ(encoder->create_new_frame(frame, &bag), platform::S_OK);
  // The three writes fail at different stages: JPEG does not know the first name, the second
  // passes an integer where a float is expected, and the third has the right type but lies above
  // 1.
  EXPECT_EQ(bag->write("TiffCompressionMethod", wic::prop_variant::ui1(4)), wic::WINCODEC_ERR_PROPERTYNOTSUPPORTED);
  EXPECT_EQ(bag->write("ImageQuality", wic::prop_variant::ui1(4)), wic::WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE);
  EXPECT_EQ(bag->write("ImageQuality", wic::prop_variant::r4(1.5f)), platform::E_INVALIDARG);
  std::shared_ptr<wic::bitmap_frame_encode> second;
  // A JPEG file holds one picture, so a second frame is refused even though the first has not been
  // committed.
  EXPECT_EQ(encoder->create_new_frame(second, nullptr), wic::WINCODEC_ERR_UNSUPPORTEDOPERATION);
}

// An output that can only be written: the TIFF encoder builds such files in memory.
class append_only final : public cutl::io::sequential_stream {
 public:
  std::vector<std::uint8_t> bytes;
  void close() override {}
  cutl::io::status is_open(bool& open) override { return open = true, cutl::io::success; }
  cutl::io::status at_begin(bool& r) override { return r = bytes.empty(), cutl::io::success; }
  cutl::io::status at_end(bool& r) override { return r = true, cutl::io::success; }
  cutl::io::status capabilities(cutl::io::stream_capabilities& c) override {
    // Clearing the whole structure first leaves writing as the only ability reported, whatever the
    // caller's structure held before.
    c = {};
    c.writable = true;
    return cutl::io::success;
  }
  cutl::io::status tell(std::uint64_t& p) override { return p = bytes.size(), cutl::io::success; }
  cutl::io::status read(void*, std::uint64_t, std::uint64_t& n) override { return n = 0, cutl::io::failure; }
  cutl::io::status write(const void* s, std::uint64_t n, std::uint64_t& done) override {
    // Takes everything in one go and reports the full count, so a caller never has to handle a
    // partial write.
    bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(s), static_cast<const std::uint8_t*>(s) + n);
    done = n;
    return cutl::io::success;
  }
  cutl::io::status flush() override { return cutl::io::success; }
  cutl::io::status reserve(std::uint64_t) override { return cutl::io::success; }
  cutl::io::status data(const void**, std::uint64_t& n) override { return n = 0, cutl::io::failure; }
};

// The same two frames are encoded once to a seekable writer and once to a sink that only appends,
// and the two results must agree byte for byte.
TEST(encoder, tiff_holds_several_frames_in_place_or_through_memory) {
  TempFolder folder;
  const std::string path = folder.file("source.png");
  ASSERT_TRUE(run(convert_tool() + " " + colour_source + " " + quote(path)));
  const auto source_bytes = read_file(path);
  auto source = open_image(source_bytes);
  ASSERT_EQ(source.result, platform::S_OK);
  // The assertions inside return from the lambda alone, which is why it must return nothing; after
  // a failure the test itself goes on to the comparisons.
  auto two_frames = [&](platform::com::stream* output) {
    std::shared_ptr<wic::bitmap_encoder> encoder;
    source.factory->create_encoder(wic::container_format_tiff, nullptr, encoder);
    ASSERT_EQ(encoder->initialize(output, wic::encoder_no_cache), platform::S_OK);
    for (int i = 0; i < 2; ++i) {
      std::shared_ptr<wic::bitmap_frame_encode> frame;
      ASSERT_EQ(encoder->create_new_frame(frame, nullptr), platform::S_OK);
      ASSERT_EQ(frame->initialize(nullptr), platform::S_OK);
      // Both rounds write the same source frame, so the decoder has to deliver its rows from the
      // top again for each of them.
      ASSERT_EQ(frame->write_source(source.frame.get(), nullptr), platform::S_OK);
      // Each frame is committed before the next is created, and the encoder last, once all frames
      // are complete.
      ASSERT_EQ(frame->commit(), platform::S_OK);
    }
    ASSERT_EQ(encoder->commit(), platform::S_OK);
  };
  cutl::memory_buffer buffer;
  cutl::io::memory_writer writer(buffer);
  cutl::io::windows::com_stream in_place(&writer);
  two_frames(&in_place);
  append_only sink;
  // Passed as its sequential base, which has no seek, so the encoder cannot go back in this output
  // to fill in offsets.
  cutl::io::windows::com_stream through_memory(static_cast<cutl::io::sequential_stream*>(&sink));
  two_frames(&through_memory);

  const std::vector<std::uint8_t> written(buffer.bytes(), buffer.bytes() + buffer.size());
  EXPECT_EQ(sink.bytes, written);
  write_file(folder.file("two.tif"), written);
  // identify prints the index of each frame followed by a comma, so "0,1," means that exactly two
  // frames were found.
  EXPECT_EQ(run("identify -format '%p,' " + quote(folder.file("two.tif"))), "0,1,");
}

}  // namespace
}  // namespace wic_test
