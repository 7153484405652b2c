// Pixel-format conversion.

#include <gtest/gtest.h>

#include <vector>

#include "media/raster_converter.h"

namespace {

using bytes = std::vector<unsigned char>;

// The resolution, its unit and the orientation are fixed values that do not affect the pixels;
// OutputDescriptionAndPadding checks that they reach the output description unchanged.
media::bitmap_info describe(unsigned width, unsigned height, media::pixel_format format, unsigned stride) {
  media::bitmap_info info;
  info.width = width;
  info.height = height;
  info.format = format;
  info.stride = stride;
  info.resolution_x = 300;
  info.resolution_y = 300;
  info.resolution_unit = 1;
  info.orientation = 6;
  return info;
}

// Converts one row of `width` pixels; the output row with its padding.
bytes convert_row(bytes row, unsigned width, media::pixel_format from, media::pixel_format to,
                  media::bitmap_info* out_info = nullptr) {
  // The whole row counts as the stride, so callers include any padding bytes in it.
  const unsigned stride = static_cast<unsigned>(row.size());
  // The source is given a pointer into row, which is a by-value parameter and so outlives the
  // conversion.
  media::raster_data_cursor source({describe(width, 1, from, stride), row.data()}, 1);
  media::raster_converter converter;
  converter.attach(&source, to);
  // The description is taken before the first band is requested, so callers get it even when no
  // row follows.
  if (out_info) *out_info = converter.info();
  if (!converter.next()) return {};
  const auto band = converter.band();
  // The bytes are copied out while the converter still exists; the copy spans the full stride,
  // padding included.
  return bytes(band.data, band.data + band.stride);
}

struct pixel_case {
  media::pixel_format from, to;
  bytes in, out;  // one pixel (out without padding)
};

TEST(RasterConverter, PixelRules) {
  using namespace media;
  // Alpha 128 composites 200 to 200 * 128 / 255 = 100. Undoing premultiplication truncates: 50 *
  // 255 / 128 is 99.6 and gives 99, and alpha 0 gives zeros, as there is nothing to divide by.
  // From CMYK, {51, 102, 0, 51} gives red 204 * 204 / 255 = 163 and green 153 * 204 / 255 = 122.
  // Any nonzero bw8 value is white.
  const std::vector<pixel_case> cases = {
      {bgr24, rgb24, {10, 20, 30}, {30, 20, 10}},
      {rgb24, bgr24, {10, 20, 30}, {30, 20, 10}},
      {rgba32, rgb24, {200, 100, 50, 128}, {100, 50, 25}},
      {rgba32, rgb24, {200, 100, 50, 0}, {0, 0, 0}},
      {bgra32, rgb24, {50, 100, 200, 128}, {100, 50, 25}},
      {bgra32, bgr24, {50, 100, 200, 128}, {25, 50, 100}},
      {argb32, rgb24, {128, 200, 100, 50}, {100, 50, 25}},
      {argb32, bgr24, {128, 200, 100, 50}, {25, 50, 100}},
      {rgba32premult, rgba32, {100, 50, 25, 128}, {199, 99, 49, 128}},
      {rgba32premult, rgba32, {100, 50, 25, 0}, {0, 0, 0, 0}},
      {bgra32premult, rgba32, {25, 50, 100, 128}, {199, 99, 49, 128}},
      {argb32premult, bgra32, {128, 100, 50, 25}, {49, 99, 199, 128}},
      {rgba32premult, argb32, {100, 50, 25, 128}, {128, 199, 99, 49}},
      {bgra32premult, rgb24, {25, 50, 100, 128}, {100, 50, 25}},
      {argb32premult, bgr24, {128, 100, 50, 25}, {25, 50, 100}},
      {rgb24, cmyk32, {255, 255, 255}, {0, 0, 0, 0}},
      {rgb24, cmyk32, {0, 0, 0}, {0, 0, 0, 255}},
      {rgb24, cmyk32, {255, 0, 0}, {0, 255, 255, 0}},
      {bgr24, cmyk32, {0, 0, 255}, {0, 255, 255, 0}},
      {rgba32, cmyk32, {255, 0, 0, 0}, {0, 0, 0, 255}},  // composited onto black
      {gray8, cmyk32, {255}, {0, 0, 0, 0}},
      {gray8, cmyk32, {0}, {0, 0, 0, 255}},
      {gray8, cmyk32, {100}, {0, 0, 0, 155}},
      {bw8, cmyk32, {7}, {0, 0, 0, 0}},
      {bw8, cmyk32, {0}, {0, 0, 0, 255}},
      {cmyk32, rgb24, {0, 0, 0, 255}, {0, 0, 0}},
      {cmyk32, rgb24, {0, 255, 255, 0}, {255, 0, 0}},
      {cmyk32, argb32, {51, 102, 0, 51}, {255, 163, 122, 204}},
      {gray8, rgb24, {77}, {77, 77, 77}},
      {gray8, argb32, {77}, {255, 77, 77, 77}},
      {bw8, bgra32, {3}, {255, 255, 255, 255}},
      {rgb24, rgba32, {1, 2, 3}, {1, 2, 3, 255}},
      {rgb24, bgra32, {1, 2, 3}, {3, 2, 1, 255}},
      {bgr24, argb32, {1, 2, 3}, {255, 3, 2, 1}},
      {argb32, rgba32, {4, 1, 2, 3}, {1, 2, 3, 4}},
      {argb32, bgra32, {4, 1, 2, 3}, {3, 2, 1, 4}},
      {rgba32, argb32, {1, 2, 3, 4}, {4, 1, 2, 3}},
      {bgra32, argb32, {3, 2, 1, 4}, {4, 1, 2, 3}},
      {cmyk32, cmyk32, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    const bytes out = convert_row(c.in, 1, c.from, c.to);
    // An unsupported pair would give an empty row, so the size is checked before the slice below
    // is taken.
    ASSERT_GE(out.size(), c.out.size()) << c.from.code << "->" << c.to.code;
    EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.out.size())), c.out)
        << c.from.kind << "/" << c.from.code << " -> " << c.to.kind << "/" << c.to.code;
  }
}

TEST(RasterConverter, OnePixelAtATimeEqualsWholeRows) {
  // A row of many pixels gives the same bytes as each pixel converted alone.
  bytes row;
  // 37 pixels take 111 bytes, and the resize below adds one padding byte to reach 112. The stored
  // values wrap modulo 256, which spreads them over the byte range. The odd width leaves a
  // remainder for any code that handles pixels in groups.
  for (int i = 0; i < 37 * 3; ++i) row.push_back(static_cast<unsigned char>(i * 53 + 7));
  row.resize(112, 0);
  const bytes whole = convert_row(row, 37, media::rgb24, media::cmyk32);
  for (unsigned x = 0; x < 37; ++x) {
    // A single rgb24 pixel is 3 bytes, so a zero is appended to fill the row to 4.
    const bytes one = convert_row({row[3 * x], row[3 * x + 1], row[3 * x + 2], 0}, 1, media::rgb24, media::cmyk32);
    EXPECT_EQ(bytes(whole.begin() + 4 * x, whole.begin() + 4 * x + 4), bytes(one.begin(), one.begin() + 4)) << x;
  }
}

TEST(RasterConverter, Bw1Bits) {
  media::bitmap_info info;
  // The highest bit is the leftmost pixel and a set bit is white, so 0x80 makes only the first of
  // the eight pixels white. Eight pixels of 3 bytes fill 24 bytes and need no padding.
  bytes out = convert_row({0x80, 0x40, 0, 0}, 8, media::bw1, media::rgb24, &info);
  ASSERT_EQ(out.size(), 24u);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 3), (bytes{255, 255, 255}));
  for (int i = 3; i < 24; ++i) EXPECT_EQ(out[i], 0) << i;
  // Width 10 reads the first two pixels of the second byte (0x40: black, white).
  out = convert_row({0x00, 0x40, 0, 0}, 10, media::bw1, media::rgba32);
  // Pixel 8 starts at byte 8 * 4 = 32 of the output, so this range covers pixels 8 and 9.
  EXPECT_EQ(bytes(out.begin() + 32, out.begin() + 40), (bytes{0, 0, 0, 255, 255, 255, 255, 255}));
  out = convert_row({0x80, 0, 0, 0}, 2, media::bw1, media::cmyk32);
  EXPECT_EQ(out, (bytes{0, 0, 0, 0, 0, 0, 0, 255}));
}

TEST(RasterConverter, OutputDescriptionAndPadding) {
  media::bitmap_info info;
  const bytes row(16, 9);  // 5 bgr24 pixels and one padding byte
  bytes out = convert_row(row, 5, media::bgr24, media::rgba32, &info);
  EXPECT_EQ(info.stride, 20u);
  EXPECT_EQ(out.size(), 20u);
  EXPECT_EQ(info.format, media::rgba32);
  EXPECT_EQ(info.width, 5u);
  EXPECT_EQ(info.resolution_x, 300.0f);
  EXPECT_EQ(info.resolution_unit, 1u);
  EXPECT_EQ(info.orientation, 6u);
  // Five rgb24 pixels take 15 bytes, rounded up to a stride of 16. The source padding byte is 9,
  // so copying it along instead of writing zero would be noticed.
  out = convert_row(row, 5, media::bgr24, media::rgb24, &info);
  EXPECT_EQ(info.stride, 16u);
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(out[15], 0);  // the row's padding is zero
}

TEST(RasterConverter, NoTableOrNoRowYieldsNothing) {
  using namespace media;
  // Support is not symmetric: gray8 converts to rgb24, as PixelRules shows, but not the other way
  // round. A default-made target format is refused too.
  const std::vector<std::pair<pixel_format, pixel_format>> none = {
      {argb32premult, cmyk32},
      {{5, 11, 48, 3, 16}, rgb24},
      {{4, 4, 16, 1, 16}, bgra32},
      {rgb24, gray8},
      {rgb24, bw1},
      {rgb24, {}},
  };
  for (const auto& [from, to] : none) {
    media::bitmap_info info;
    // 64 bytes are ample for two pixels of these formats, so the empty result comes from the
    // format pair and not from a lack of data.
    EXPECT_TRUE(convert_row(bytes(64, 1), 2, from, to, &info).empty()) << from.code << "->" << to.code;
    EXPECT_FALSE(info.valid());
  }
}

TEST(RasterConverter, WalksEveryBandAndRewinds) {
  bytes pixels(6 * 12);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i);
  // Six rows in bands of at most four make one band of 4 and a last one of 2.
  media::raster_data_cursor source({describe(4, 6, media::rgb24, 12), pixels.data()}, 4);
  media::raster_converter converter;
  converter.attach(&source, media::bgr24);
  std::vector<unsigned> rows;
  while (converter.next()) rows.push_back(converter.band().rows);
  EXPECT_EQ(rows, (std::vector<unsigned>{4, 2}));
  converter.rewind();
  ASSERT_TRUE(converter.next());
  // After the rewind the first band comes again: the first source pixel is 0, 1, 2, which bgr24
  // output stores as 2, 1, 0.
  EXPECT_EQ(converter.band().data[0], 2);
  EXPECT_EQ(converter.band().data[2], 0);
  // Even with a current band, the converter does not report a whole bitmap; its output is read
  // band by band.
  EXPECT_FALSE(converter.has_bitmap());
}

}  // namespace
