// Receipt pictures: data URIs of PNG and JPEG files that ImageMagick wrote, decoded
// through the imaging library into bgr24 rows; the conversion of every pixel format
// the imaging library names; and the one-bit version of the raster commands with its
// threshold, bit order, size and bands.

#include "receipt/render/picture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/receipt/pictures.h"

namespace ozn::receipt::render {
namespace {

using receipt_test::base64;
using receipt_test::magick;

// Checks three steps of a receipt picture: decoding a data URI, converting other pixel formats to
// blue, green and red bytes, and reducing those to one bit per dot. The decoding tests mostly have
// magick write the files, wrap them in Base64 and read single pixels back through pixel, whose x
// and y must lie inside the picture. The conversion and raster tests build their bitmaps in
// memory. Simple shapes, often black on one half and white on the other, let a few samples stand
// for the whole result.
const unsigned char* pixel(const Picture& picture, std::uint32_t x, std::uint32_t y) {
  // Rows lie stride bytes apart, which may be more than three times the width. Pixel (2, 1) of a
  // picture 16 wide is at 48 + 6 = 54.
  return picture.pixels.bytes() + static_cast<std::size_t>(y) * picture.info.stride + 3 * x;
}

struct FileCase {
  const char* label;
  // The start of the data URI up to and including the comma; the Base64 text follows directly.
  const char* prefix;
  std::vector<std::string> arguments;  // a 16 x 8 picture: left half black, right half white or clear
  const char* extension;
};

// GoogleTest finds this by argument-dependent lookup and shows the label; without it a failure
// would print the bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.label; }

class DecodedFiles : public ::testing::TestWithParam<FileCase> {};

// Both corners of the rectangle belong to it, so it covers columns 0 to 7, the left 8 of 16, and
// all 8 rows.
const std::vector<std::string> kHalves = {"-size", "16x8", "xc:white", "-fill", "black", "-draw", "rectangle 0,0 7,7"};

// Puts the extra options after the drawing, since ImageMagick works through its arguments in
// order. The shared list is copied first, so one case cannot change another.
std::vector<std::string> halves(std::vector<std::string> more) {
  std::vector<std::string> all = kHalves;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

TEST_P(DecodedFiles, BecomeBgrRowsOverWhite) {
  const FileCase& c = GetParam();
  const std::string bytes = magick(c.arguments, c.extension);
  // Stops here if the tool gave no bytes, so that its failure is not taken for one of the decoder.
  ASSERT_FALSE(bytes.empty());
  Picture picture = decodePicture(std::string(c.prefix) + base64(bytes));
  ASSERT_TRUE(picture.valid) << picture.error;
  EXPECT_EQ(picture.error, "");
  EXPECT_EQ(picture.info.width, 16u);
  EXPECT_EQ(picture.info.height, 8u);
  EXPECT_EQ(picture.info.format, media::bgr24);
  EXPECT_EQ(picture.info.stride, 48u);
  ASSERT_GE(picture.pixels.size(), 48u * 8);
  // The samples lie five columns from the edge between the halves and the limits are loose,
  // because JPEG does not give back exact values. For the clear half they show that transparent
  // pixels end up white.
  for (std::uint32_t y : {1u, 6u}) {
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_LT(pixel(picture, 2, y)[channel], 30) << "black at (2, " << y << ")";
      EXPECT_GT(pixel(picture, 13, y)[channel], 225) << "white or clear at (13, " << y << ")";
    }
  }
}

// The last argument names each test by its label, so labels must be unique and free of blanks and
// punctuation. PngClearHalf starts from a transparent canvas instead of a white one and therefore
// lists its arguments in full.
INSTANTIATE_TEST_SUITE_P(
    Receipt, DecodedFiles,
    ::testing::Values(
        FileCase{"PngRgb", "data:image/png;base64,", halves({"-type", "TrueColor"}), "png"},
        FileCase{"PngGray", "data:image/png;base64,", halves({"-type", "Grayscale"}), "png"},
        FileCase{"PngPalette", "data:image/png;base64,", halves({"-type", "Palette"}), "png"},
        FileCase{"PngSixteenBits", "data:image/png;base64,", halves({"-depth", "16", "-type", "TrueColor"}), "png"},
        FileCase{
            "PngClearHalf",
            "data:image/png;base64,",
            {"-size", "16x8", "xc:none", "-fill", "black", "-draw", "rectangle 0,0 7,7", "-type", "TrueColorAlpha"},
            "png"},
        FileCase{"Jpeg", "data:image/jpeg;base64,", halves({"-quality", "95"}), "jpg"},
        FileCase{"JpegGray", "data:image/jpeg;base64,", halves({"-colorspace", "Gray", "-quality", "95"}), "jpg"},
        FileCase{"JpegCmyk", "data:image/jpeg;base64,", halves({"-colorspace", "CMYK", "-quality", "95"}), "jpg"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DecodePicture, RefusesWhatIsNoPictureAndSaysWhy) {
  const std::string png = magick(kHalves, "png");
  struct Case {
    const char* label;
    std::string src;
    std::string error;  // empty: an empty picture without an error
  };
  // The prefix is compared with its case: a real PNG under data:IMAGE/PNG is refused. A prefix
  // with nothing after it gives an invalid picture with no message, so a caller must look at
  // valid, not at error. The last text is proper Base64 and therefore fails later, in the decoder.
  const Case cases[] = {
      {"no src", "", "The picture has no src."},
      {"another format",
       "data:image/gif;base64,R0lGODlhAQABAAAAACw=", "The picture is not a Base64 PNG or JPEG data URI."},
      {"not Base64", "data:image/png,abcd", "The picture is not a Base64 PNG or JPEG data URI."},
      {"upper-case type", "data:IMAGE/PNG;base64," + base64(png), "The picture is not a Base64 PNG or JPEG data URI."},
      {"a path", "/tmp/logo.png", "The picture is not a Base64 PNG or JPEG data URI."},
      {"nothing after the prefix", "data:image/png;base64,", ""},
      {"no Base64 characters", "data:image/png;base64,!!!!", "The picture's data is not Base64."},
      {"text for a picture", "data:image/png;base64," + base64("hello, world"),
       "The picture cannot be decoded (wic decoder failed)."},
  };
  for (const Case& c : cases) {
    Picture picture = decodePicture(c.src);
    EXPECT_FALSE(picture.valid) << c.label;
    EXPECT_EQ(picture.error, c.error) << c.label;
  }
}

// Pictures wider than the paper, shrunk while they are decoded.
struct WidthCase {
  const char* label;
  const char* prefix;
  std::vector<std::string> arguments;
  const char* extension;
  // 0 sets no limit, and a limit above the picture's width does not enlarge it.
  std::uint32_t maxWidth;
  std::uint32_t width, height;  // as decoded
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.label; }

class DecodedWidths : public ::testing::TestWithParam<WidthCase> {};

TEST_P(DecodedWidths, AreAtMostThePrintableWidth) {
  const WidthCase& c = GetParam();
  const std::string bytes = magick(c.arguments, c.extension);
  Picture picture = decodePicture(std::string(c.prefix) + base64(bytes), c.maxWidth);
  ASSERT_TRUE(picture.valid) << picture.error;
  EXPECT_EQ(picture.info.width, c.width);
  EXPECT_EQ(picture.info.height, c.height);
  EXPECT_EQ(picture.info.format, media::bgr24);
  EXPECT_EQ(picture.sourceWidth, 1024u) << "the size its header states";
  EXPECT_EQ(picture.sourceHeight, 512u);
  // The left half black, the right half white, at any width.
  for (int channel = 0; channel < 3; ++channel) {
    // An eighth of the width in from either side: at 576 columns these are 72 and 503, far from
    // the edge at 288 where shrinking may mix the halves.
    EXPECT_LT(pixel(picture, c.width / 8, c.height / 2)[channel], 30);
    EXPECT_GT(pixel(picture, c.width - 1 - c.width / 8, c.height / 2)[channel], 225);
  }
}

const std::vector<std::string> kWideHalves = {
    "-size", "1024x512", "xc:white", "-fill", "black", "-draw", "rectangle 0,0 511,511"};

std::vector<std::string> wideHalves(std::vector<std::string> more) {
  std::vector<std::string> all = kWideHalves;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// The expected heights keep the 2 to 1 shape of the source: 576 gives 288 and 360 gives 180.
INSTANTIATE_TEST_SUITE_P(
    Receipt, DecodedWidths,
    ::testing::Values(
        WidthCase{"PngShrunk", "data:image/png;base64,", wideHalves({"-type", "Grayscale"}), "png", 576, 576, 288},
        WidthCase{"PngWithAlphaShrunk", "data:image/png;base64,", wideHalves({"-type", "TrueColorAlpha"}), "png", 512,
                  512, 256},
        WidthCase{"JpegShrunk", "data:image/jpeg;base64,", wideHalves({"-quality", "95"}), "jpg", 360, 360, 180},
        WidthCase{"NarrowerThanThePaper", "data:image/png;base64,", wideHalves({}), "png", 2048, 1024, 512},
        WidthCase{"NoWidthGiven", "data:image/jpeg;base64,", wideHalves({"-quality", "95"}), "jpg", 0, 1024, 512}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DecodePicture, RefusesAPictureOfTooManyPixelsFromItsHeader) {
  struct Case {
    const char* label;
    std::uint32_t width, height;
    bool refused;
  };
  // 10000 x 10001 is 100010000 pixels, 10000 more than the bound, while 10000 x 10000 meets it
  // exactly and is decoded.
  const Case cases[] = {
      {"900 megapixels", 30000, 30000, true},
      {"one row past the bound", 10000, 10001, true},
      {"at the bound", 10000, 10000, false},
  };
  for (const Case& c : cases) {
    const std::string src = "data:image/png;base64," + base64(receipt_test::greyPng(c.width, c.height, 0x80));
    Picture picture = decodePicture(src, 576);
    if (c.refused) {
      EXPECT_FALSE(picture.valid) << c.label;
      EXPECT_EQ(picture.error, "The picture of " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                                   " pixels is larger than the 100000000 pixels a receipt takes.")
          << c.label;
    } else {
      ASSERT_TRUE(picture.valid) << c.label << ": " << picture.error;
      EXPECT_EQ(picture.info.width, 576u) << c.label;
      EXPECT_EQ(picture.info.height, 576u) << c.label;
      // An even grey must come through the shrinking unchanged, so the comparison is exact.
      EXPECT_EQ(pixel(picture, 300, 300)[1], 0x80) << c.label;
    }
  }
}

// The bytes of a black, a white and (with an alpha channel) a clear pixel in each
// named format.
struct FormatCase {
  const char* label;
  media::pixel_format format;
  std::vector<unsigned char> pixels;
  std::uint32_t width;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.label; }

class PixelFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PixelFormats, BecomeBgr24WithClearAsWhite) {
  const FormatCase& c = GetParam();
  media::bitmap_info info;
  info.width = c.width;
  info.height = 1;
  info.format = c.format;
  info.stride = media::compute_stride(c.width, c.format.bits_per_pixel, 4);
  // The row is as long as its stride, with zeros after the pixels of the case. Two rgb24 pixels
  // take 6 bytes, and the row 8.
  std::vector<unsigned char> row(info.stride, 0);
  std::memcpy(row.data(), c.pixels.data(), c.pixels.size());
  Picture picture = toBgrPicture(info, row.data());
  ASSERT_TRUE(picture.valid);
  EXPECT_EQ(picture.info.format, media::bgr24);
  EXPECT_EQ(picture.info.width, c.width);
  EXPECT_EQ(picture.info.stride, media::compute_stride(c.width, 24, 4));
  const std::vector<unsigned char> expected = {0, 0, 0, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(std::vector<unsigned char>(picture.pixels.bytes(), picture.pixels.bytes() + 3 * c.width),
            std::vector<unsigned char>(expected.begin(), expected.begin() + 3 * c.width));
}

// 0x40 is 01000000, so the first bit is a black pixel and the second a white one. The clear pixels
// are all zero bytes, which would come out black if alpha were ignored. In CMYK no ink is white
// and full black ink alone is black.
INSTANTIATE_TEST_SUITE_P(
    Receipt, PixelFormats,
    ::testing::Values(
        FormatCase{"Bw1", media::bw1, {0x40}, 2}, FormatCase{"Bw8", media::bw8, {0, 255}, 2},
        FormatCase{"Gray8", media::gray8, {0, 255}, 2}, FormatCase{"Rgb24", media::rgb24, {0, 0, 0, 255, 255, 255}, 2},
        FormatCase{"Bgr24", media::bgr24, {0, 0, 0, 255, 255, 255}, 2},
        FormatCase{"Bgra32", media::bgra32, {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0}, 3},
        FormatCase{"Rgba32", media::rgba32, {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0}, 3},
        FormatCase{"Argb32", media::argb32, {255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0}, 3},
        FormatCase{"Cmyk32", media::cmyk32, {0, 0, 0, 255, 0, 0, 0, 0}, 2},
        FormatCase{"Bgra32Premultiplied", media::bgra32premult, {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0}, 3},
        FormatCase{"Rgba32Premultiplied", media::rgba32premult, {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0}, 3},
        FormatCase{"Argb32Premultiplied", media::argb32premult, {255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0}, 3}),
    [](const auto& info) { return std::string(info.param.label); });

// A bgr24 picture whose pixel (x, y) is colour(x, y).
template <class Colour>
Picture bgrPicture(std::uint32_t width, std::uint32_t height, Colour colour) {
  Picture picture;
  // Set by hand, as no decoder ran; toMonochrome refuses a picture without it.
  picture.valid = 1;
  picture.info.width = width;
  picture.info.height = height;
  picture.info.format = media::bgr24;
  picture.info.stride = media::compute_stride(width, 24, 4);
  picture.pixels.allocate(static_cast<std::uint64_t>(picture.info.stride) * height, true);
  picture.pixels.set_size(static_cast<std::uint64_t>(picture.info.stride) * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::array<unsigned char, 3> bgr = colour(x, y);
      std::memcpy(picture.pixels.bytes() + y * picture.info.stride + 3 * x, bgr.data(), 3);
    }
  return picture;
}

TEST(ToMonochrome, SetsTheBitsOfDarkPixelsLeftmostHighest) {
  // Gray 50 (green 100) prints, gray 51 (green 102) does not; ten pixels make two
  // bytes of a four-byte row.
  const std::array<unsigned char, 3> dark{0, 100, 0}, light{0, 102, 0}, black{0, 0, 0}, white{255, 255, 255};
  const std::array<unsigned char, 3> row[10] = {dark, light, black, white, white, white, white, black, white, dark};
  Picture picture = bgrPicture(10, 2, [&](std::uint32_t x, std::uint32_t y) { return y == 0 ? row[x] : white; });
  cutl::memory_buffer out;
  // The target width equals the picture's, so nothing is scaled and the threshold meets the exact
  // values.
  const media::bitmap_info mono = toMonochrome(picture, 10, out);
  EXPECT_EQ(mono.width, 10u);
  EXPECT_EQ(mono.height, 2u);
  EXPECT_EQ(mono.format, (media::pixel_format{2, 2, 1, 1, 1}));
  EXPECT_EQ(mono.stride, 4u);
  ASSERT_EQ(out.size(), 8u);
  // Dots 0, 2 and 7 are dark: 10100001 is 0xA1. Dot 9 is the second of the next byte, 01000000 or
  // 0x40. The other two bytes of the row are padding, and the white second row is zero.
  EXPECT_EQ(std::vector<unsigned char>(out.bytes(), out.bytes() + 8),
            (std::vector<unsigned char>{0xA1, 0x40, 0, 0, 0, 0, 0, 0}));
}

// A target above the picture's width enlarges it, as 100 x 50 to 512 shows, unlike the limit given
// to decodePicture.
TEST(ToMonochrome, ScalesToTheTargetWidthKeepingTheAspect) {
  struct Case {
    std::uint32_t width, height, target, expectedHeight;
  };
  // 1024 x 512 to 512 dots: 512 x 256, 64 bytes a row. 8 x 3 to 4: 1.5 rounds up;
  // 3 x 1 to 2: 0.67 gives 1; 1000 x 1 to 10: 0.01 still gives a row.
  for (const Case c :
       {Case{1024, 512, 512, 256}, Case{8, 3, 4, 2}, Case{3, 1, 2, 1}, Case{1000, 1, 10, 1}, Case{100, 50, 512, 256}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " to " + std::to_string(c.target));
    Picture picture = bgrPicture(c.width, c.height, [](std::uint32_t, std::uint32_t) {
      return std::array<unsigned char, 3>{0, 0, 0};
    });
    cutl::memory_buffer out;
    const media::bitmap_info mono = toMonochrome(picture, c.target, out);
    EXPECT_EQ(mono.width, c.target);
    EXPECT_EQ(mono.height, c.expectedHeight);
    EXPECT_EQ(mono.stride, media::compute_stride(c.target, 1, 4));
    // Must hold before the loops index the buffer. They run over stride * 8 dots to take in the
    // padding: for a target of 10 the stride is 4, so dots 0 to 9 must be set and 10 to 31 clear.
    ASSERT_EQ(out.size(), std::uint64_t{mono.stride} * mono.height);
    // All black: every dot of every row is set, the padding clear.
    for (std::uint32_t y = 0; y < mono.height; ++y)
      for (std::uint32_t x = 0; x < mono.stride * 8; ++x)
        ASSERT_EQ((out.bytes()[y * mono.stride + x / 8] >> (7 - x % 8)) & 1, x < c.target ? 1 : 0)
            << "dot " << x << " of row " << y;
  }
}

TEST(ToMonochrome, DrawsTallPicturesInBandsWithoutASeam) {
  // 512 dots wide, 1024 rows: more than one band of the scaled picture. The top half
  // is black, the bottom half white; only rows near the middle may be mixed.
  Picture picture = bgrPicture(8, 16, [](std::uint32_t, std::uint32_t y) {
    return y < 8 ? std::array<unsigned char, 3>{0, 0, 0} : std::array<unsigned char, 3>{255, 255, 255};
  });
  cutl::memory_buffer out;
  const media::bitmap_info mono = toMonochrome(picture, 512, out);
  ASSERT_EQ(mono.height, 1024u);
  // Counts the set bits of a row; 512 dots fill its 64 bytes, so no padding is involved.
  auto dots = [&](std::uint32_t y) {
    int n = 0;
    for (std::uint32_t i = 0; i < mono.stride; ++i) n += __builtin_popcount(out.bytes()[y * mono.stride + i]);
    return n;
  };
  // The count may fall but not rise on the way down, so a band that began darker than the one
  // above ended would show. 512, a full row, is the highest possible start.
  int previous = 512;
  for (std::uint32_t y = 0; y < mono.height; ++y) {
    const int n = dots(y);
    // Eight columns to 512 is a factor of 64, so black changes to white at row 8 x 64 = 512. The
    // rows left open, 480 to 543, reach half a source pixel to either side.
    if (y < 480) {
      EXPECT_EQ(n, 512) << "row " << y;
    } else if (y >= 544) {
      EXPECT_EQ(n, 0) << "row " << y;
    }
    EXPECT_LE(n, previous) << "row " << y << " darker than the one above";
    previous = n;
  }
}

// Each call has one fault, so the message tells which check refused it. ADD_FAILURE is reached
// when nothing is thrown, and an exception of another type leaves the test and fails it.
TEST(ToMonochrome, RefusesWhatItCannotScale) {
  Picture picture = bgrPicture(4, 4, [](std::uint32_t, std::uint32_t) { return std::array<unsigned char, 3>{}; });
  cutl::memory_buffer out;
  try {
    toMonochrome(picture, 0, out);
    ADD_FAILURE() << "a width of 0";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "targetWidth");
  }
  Picture empty;
  try {
    toMonochrome(empty, 8, out);
    ADD_FAILURE() << "a picture that is not valid";
  } catch (const std::logic_error& e) {
    // invalid_argument is a logic_error too and would be caught here as well, so the text tells
    // the two apart.
    EXPECT_STREQ(e.what(), "invalid bitmap");
  }
  picture.info.format = media::rgb24;  // the drawing layer has no such format
  try {
    toMonochrome(picture, 8, out);
    ADD_FAILURE() << "an rgb24 picture";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unsupported pixel format");
  }
}

}  // namespace
}  // namespace ozn::receipt::render
