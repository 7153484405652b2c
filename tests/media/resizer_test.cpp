// Resizing and the encoders' adapter.

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "media/raster_resizer.h"

namespace {

using bytes = std::vector<unsigned char>;

// Builds a consistent description for a picture of this size. Resolution, unit and orientation get
// fixed non-zero values, so that a test can see whether the resizer carries them over.
media::bitmap_info describe(unsigned width, unsigned height, media::pixel_format format) {
  media::bitmap_info info;
  info.width = width;
  info.height = height;
  info.format = format;
  info.stride = media::compute_stride(width, format.bits_per_pixel, 4);
  info.resolution_x = 72;
  info.resolution_y = 72;
  info.resolution_unit = 1;
  info.orientation = 3;
  return info;
}

// Owns the pixels that its description refers to. A cursor made from data() points into this
// vector, so the picture has to outlive the cursor.
struct picture {
  media::bitmap_info info;
  bytes pixels;
  // The size is widened before the multiplication, so it is not computed in unsigned int. Byte k
  // holds k * 7 cut to eight bits: byte 37 is 259 - 256 = 3.
  explicit picture(media::bitmap_info i) : info(i), pixels(static_cast<std::size_t>(i.stride) * i.height) {
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<unsigned char>(k * 7);
  }
  media::bitmap_data data() { return {info, pixels.data()}; }
};

// Calls attach but not next, so the output size must be known before a pixel is resized. The
// result is returned by value because picture, cursor and resizer end with this function.
media::bitmap_info resized_info(unsigned sw, unsigned sh, media::resize_params p) {
  picture pic(describe(sw, sh, media::rgb24));
  media::raster_data_cursor source(pic.data(), 0);
  media::raster_resizer resizer;
  resizer.attach(&source, p);
  return resizer.info();
}

TEST(RasterResizer, OutputSize) {
  using media::method_best;
  struct c {
    unsigned sw, sh;
    media::resize_params p;
    unsigned w, h;
  };
  // With the last flag set, the box is a limit and the ratio is kept: 400x300 in 100x100 scales by
  // 0.25 to 100x75, and 80x60 stays as it is because nothing is enlarged. A side does not fall
  // below one pixel: 10x1 in 3x3 scales by 0.3, and the height 0.3 becomes 1. Without the flag the
  // box is the exact size.
  const std::vector<c> cases = {
      {400, 300, {100, 100, method_best, true}, 100, 75},   {80, 60, {100, 100, method_best, true}, 80, 60},
      {400, 300, {100, 100, method_best, false}, 100, 100}, {10, 1, {3, 3, method_best, true}, 3, 1},
      {1, 300, {10, 10, method_best, true}, 1, 10},
  };
  for (const auto& x : cases) {
    const auto info = resized_info(x.sw, x.sh, x.p);
    EXPECT_EQ(info.width, x.w) << x.sw << "x" << x.sh;
    EXPECT_EQ(info.height, x.h) << x.sw << "x" << x.sh;
    // The stride follows the new width, while orientation and resolution unit are taken over from
    // the source.
    EXPECT_EQ(info.stride, media::compute_stride(x.w, 24, 4));
    EXPECT_EQ(info.orientation, 3u);
    EXPECT_EQ(info.resolution_unit, 1u);
  }
  // A zero side gives an invalid description, not an exception.
  EXPECT_FALSE(resized_info(40, 30, {0, 100, media::method_best, true}).valid());
}

TEST(RasterResizer, MethodAndPixelFormatChecks) {
  picture pic(describe(4, 4, media::rgb24));
  media::raster_data_cursor source(pic.data(), 0);
  media::raster_resizer resizer;
  // Turns the outcome of attach into text. One resizer serves all the calls, so a refused attach
  // must not spoil a later one.
  auto message = [&](media::raster_cursor* s, std::uint32_t method) {
    try {
      resizer.attach(s, {2, 2, method, false});
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("attached");
  };
  EXPECT_EQ(message(&source, 0), "unknown interpolation method");
  EXPECT_EQ(message(&source, 8), "unknown interpolation method");
  // The valid methods are 1 to 7; the two calls above try the values just outside that range.
  for (std::uint32_t m = 1; m <= 7; ++m) EXPECT_EQ(message(&source, m), "attached");

  picture gray_float(describe(4, 4, {4, 5, 32, 1, 32}));
  media::raster_data_cursor float_source(gray_float.data(), 0);
  EXPECT_EQ(message(&float_source, 8), "unknown interpolation method");  // the method first
  EXPECT_EQ(message(&float_source, 2), "unknown pixel format");

  picture gray16(describe(4, 4, {4, 4, 16, 1, 16}));
  media::raster_data_cursor gray16_source(gray16.data(), 0);
  // Sixteen-bit gray is accepted, and the resizer works although the attach before it was refused.
  EXPECT_EQ(message(&gray16_source, 2), "attached");
  EXPECT_TRUE(resizer.next());
  EXPECT_EQ(resizer.band().width, 2u);
}

TEST(RasterResizer, NearestPicksSourcePixels) {
  // 4x2 gray, halved with nearest: OpenCV takes pixels 0 and 2 of row 0.
  media::bitmap_info info = describe(4, 2, media::gray8);
  // Two rows of four one-byte pixels; the stride is 4, so there is no padding between them.
  bytes pixels = {10, 20, 30, 40, 50, 60, 70, 80};
  media::raster_data_cursor source({info, pixels.data()}, 0);
  media::raster_resizer resizer;
  resizer.attach(&source, {2, 1, media::method_nearest, false});
  ASSERT_TRUE(resizer.next());
  EXPECT_EQ(resizer.band().data[0], 10);
  EXPECT_EQ(resizer.band().data[1], 30);
  // Area halving averages the four pixels of each block.
  resizer.attach(&source, {2, 1, media::method_area, false});
  // Attaching again starts over with the other method, although the first result was already
  // taken.
  ASSERT_TRUE(resizer.next());
  // The left block gives (10 + 20 + 50 + 60) / 4 = 35 and the right one (30 + 40 + 70 + 80) / 4 =
  // 55.
  EXPECT_EQ(resizer.band().data[0], 35);
  EXPECT_EQ(resizer.band().data[1], 55);
}

// Hands out bands of a given height and no whole bitmap.
class banded final : public media::raster_cursor {
 public:
  // A stop_after below the height makes a source that ends early. Each row is filled with its own
  // index, so an output row tells which source row it came from.
  banded(media::bitmap_info info, unsigned band, unsigned stop_after)
      : info_(info),
        band_height_(band),
        stop_(stop_after),
        pixels_(static_cast<std::size_t>(info.stride) * info.height) {
    for (unsigned r = 0; r < info.height; ++r)
      std::fill_n(pixels_.begin() + static_cast<std::ptrdiff_t>(r) * info.stride, info.stride,
                  static_cast<unsigned char>(r));
  }
  media::bitmap_info info() const override { return info_; }
  void rewind() override {
    row_ = 0;
    band_ = {};
  }
  // With 25 rows and a band height of 10 the calls give 10, 10 and 5 rows, then false with an
  // empty band. Bands point into pixels_ and are not copies.
  bool next() override {
    if (row_ >= stop_) {
      band_ = {};
      return false;
    }
    const unsigned rows = std::min(band_height_, stop_ - row_);
    band_ = {pixels_.data() + static_cast<std::size_t>(row_) * info_.stride, info_.width, rows, info_.stride};
    row_ += rows;
    return true;
  }
  media::bitmap_band band() const override { return band_; }
  // Saying no here makes the resizer collect the bands itself instead of asking for the whole
  // bitmap.
  bool has_bitmap() const override { return false; }
  media::bitmap_band bitmap() override { return {}; }

 private:
  media::bitmap_info info_;
  unsigned band_height_, stop_;
  bytes pixels_;
  unsigned row_ = 0;
  media::bitmap_band band_;
};

TEST(RasterResizer, GathersBandsOnceUntilRewound) {
  banded source(describe(3, 25, media::gray8), 10, 25);
  media::raster_resizer resizer;
  resizer.attach(&source, {3, 25, media::method_nearest, false});
  ASSERT_TRUE(resizer.next());
  // The three source bands come out as one, since the resizer needs the whole picture before it
  // can scale.
  EXPECT_EQ(resizer.band().rows, 25u);
  for (unsigned r = 0; r < 25; ++r) EXPECT_EQ(resizer.band().data[r * resizer.band().stride], r);
  // The single band is handed out once; a further one needs a rewind, even though the banded
  // source has run out by then.
  EXPECT_FALSE(resizer.next());
  resizer.rewind();
  EXPECT_TRUE(resizer.next());

  banded short_source(describe(3, 25, media::gray8), 10, 20);
  resizer.attach(&short_source, {3, 25, media::method_nearest, false});
  // Only 20 of the 25 announced rows arrive. The resizer gives nothing rather than a partly filled
  // picture.
  EXPECT_FALSE(resizer.next());
  EXPECT_TRUE(resizer.band().empty());
}

TEST(RasterResizer, RowsShorterThanTheirElementsAreRefused) {
  // 1-bit rows are narrower than one byte a pixel: OpenCV would read past them.
  media::bitmap_info info = describe(64, 2, media::bw1);
  bytes pixels(static_cast<std::size_t>(info.stride) * 2);
  media::raster_data_cursor source({info, pixels.data()}, 0);
  media::raster_resizer resizer;
  // attach accepts the format; the row length is checked in next. A row has 64 / 8 = 8 bytes,
  // while 64 one-byte elements would need 64.
  resizer.attach(&source, {32, 1, media::method_nearest, false});
  EXPECT_THROW(resizer.next(), std::out_of_range);
}

TEST(RasterAdapter, Chains) {
  picture pic(describe(40, 30, media::rgb24));
  media::raster_data_cursor source(pic.data(), 8);
  media::raster_adapter adapter;

  // Same size and format: the source's own bands.
  adapter.attach(&source, describe(40, 30, media::rgb24));
  ASSERT_TRUE(adapter.next());
  // The same pointer shows that no pixels were copied, and the source's band height of 8 shows
  // through.
  EXPECT_EQ(adapter.band().data, pic.pixels.data());
  EXPECT_EQ(adapter.band().rows, 8u);

  // A larger box of the same format: the source's size, as one band.
  source.rewind();
  // The chain before has moved the source on, so it is rewound before it is attached again.
  adapter.attach(&source, describe(100, 100, media::rgb24));
  EXPECT_EQ(adapter.info().width, 40u);
  ASSERT_TRUE(adapter.next());
  // The whole picture in one band, not 8 rows: the differing size sends it through the resizer,
  // though nothing is enlarged.
  EXPECT_EQ(adapter.band().rows, 30u);
  EXPECT_FALSE(adapter.next());

  // Converted and shrunk into the box.
  source.rewind();
  adapter.attach(&source, describe(20, 20, media::bgra32));
  // The smaller factor counts: 20 / 40 = 0.5 against 20 / 30, so 40x30 becomes 20x15.
  EXPECT_EQ(adapter.info().width, 20u);
  EXPECT_EQ(adapter.info().height, 15u);
  EXPECT_EQ(adapter.info().format, media::bgra32);
  ASSERT_TRUE(adapter.next());
  EXPECT_EQ(adapter.band().rows, 15u);

  // No converter table for the target: nothing at all.
  source.rewind();
  adapter.attach(&source, describe(40, 30, media::gray8));
  // attach itself does not throw here. A caller learns of the failure from next and from the
  // invalid description.
  EXPECT_FALSE(adapter.next());
  EXPECT_FALSE(adapter.info().valid());

  // No source: an empty chain.
  adapter.attach(nullptr, describe(40, 30, media::rgb24));
  EXPECT_FALSE(adapter.next());
  EXPECT_TRUE(adapter.band().empty());
}

}  // namespace
