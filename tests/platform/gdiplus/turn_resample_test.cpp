// Quarter turns of bitmaps (read turned without copying, made real by clone) and the
// banded resampler behind drawing on printer pages.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/linux/internal.h"
#include "platform/gdiplus/linux/resample.h"

namespace {

namespace gp = platform::gdiplus;

class Turns : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(gp::startup(token_), gp::Ok); }
  void TearDown() override { gp::shutdown(token_); }
  std::uintptr_t token_ = 0;
};

// A 3 x 2 picture of 24-bit pixels whose blue byte is its index: 0 1 2 / 3 4 5.
std::vector<std::uint8_t> numbered() {
  std::vector<std::uint8_t> rows(2 * 12, 0);  // stride 12 (9 bytes and padding)
  for (int i = 0; i < 6; ++i) rows[(i / 3) * 12 + (i % 3) * 3] = static_cast<std::uint8_t>(i);
  return rows;
}

std::vector<int> blues(const gp::image& picture) {
  const auto& p = picture.data();
  std::vector<int> out;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) out.push_back(p.row(y)[x * 3]);
  return out;
}

TEST_F(Turns, CloneMakesTheTurnedRows) {
  struct Case {
    gp::rotate_flip_type type;
    std::uint32_t width, height;
    std::vector<int> pixels;
  };
  const Case cases[] = {
      {gp::RotateNoneFlipNone, 3, 2, {0, 1, 2, 3, 4, 5}},
      {gp::Rotate90FlipNone, 2, 3, {3, 0, 4, 1, 5, 2}},
      {gp::Rotate180FlipNone, 3, 2, {5, 4, 3, 2, 1, 0}},
      {gp::Rotate270FlipNone, 2, 3, {2, 5, 1, 4, 0, 3}},
  };
  for (const Case& c : cases) {
    auto rows = numbered();
    gp::bitmap picture(3, 2, 12, gp::PixelFormat24bppRGB, rows.data());
    ASSERT_EQ(picture.rotate_flip(c.type), gp::Ok);
    EXPECT_EQ(picture.get_width(), c.width) << c.type;
    EXPECT_EQ(picture.get_height(), c.height) << c.type;
    EXPECT_EQ(picture.data().scan0, rows.data()) << "turning copies nothing";
    auto copy = picture.clone();
    ASSERT_TRUE(copy) << c.type;
    EXPECT_EQ(blues(*copy), c.pixels) << c.type;
  }
  auto rows = numbered();
  gp::bitmap picture(3, 2, 12, gp::PixelFormat24bppRGB, rows.data());
  EXPECT_EQ(picture.rotate_flip(static_cast<gp::rotate_flip_type>(4)), gp::NotImplemented);
  // Two quarter turns to the right and two more are no turn.
  picture.rotate_flip(gp::Rotate90FlipNone);
  picture.rotate_flip(gp::Rotate270FlipNone);
  EXPECT_EQ(blues(*picture.clone()), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(Turns, DrawingReadsTheTurnedPicture) {
  // A 2 x 1 picture, red then blue, turned to the right, drawn 1:1 onto a bitmap:
  // red comes above blue... turned right, the left pixel goes to the top.
  std::vector<std::uint8_t> rows = {0, 0, 255, 255, 0, 0, 0, 0};  // B G R: red, blue
  gp::bitmap picture(2, 1, 8, gp::PixelFormat24bppRGB, rows.data());
  picture.rotate_flip(gp::Rotate90FlipNone);
  gp::bitmap target(1, 2, gp::PixelFormat32bppARGB);
  auto graphics = gp::graphics::from_image(&target);
  ASSERT_TRUE(graphics);
  graphics->set_interpolation_mode(gp::InterpolationModeNearestNeighbor);
  ASSERT_EQ(graphics->draw_image(&picture, 0, 0, 1, 2), gp::Ok);
  const auto& p = target.data();
  EXPECT_EQ(p.row(0)[2], 255);  // red on top
  EXPECT_EQ(p.row(1)[0], 255);  // blue below
}

// Rows of a picture held in memory.
class MemoryRows final : public gp::detail::row_source {
 public:
  MemoryRows(std::int32_t w, std::int32_t h, std::int32_t bytes) : data(static_cast<std::size_t>(w * h * bytes)) {
    width = w;
    height = h;
    bytes_per_pixel = bytes;
  }
  const std::uint8_t* row(std::int32_t y) override {
    if (y < 0 || y >= height) return nullptr;
    return &data[static_cast<std::size_t>(y * width * bytes_per_pixel)];
  }
  std::vector<std::uint8_t> data;
};

// Resamples the whole picture to out_width x out_height; the output rows.
std::vector<std::vector<std::uint8_t>> resampled(MemoryRows& source, std::int32_t w, std::int32_t h,
                                                 gp::detail::kernel filter = gp::detail::kernel::cubic) {
  gp::detail::resample_request request;
  request.width = source.width;
  request.height = source.height;
  request.out_width = w;
  request.out_height = h;
  request.filter = filter;
  std::vector<std::vector<std::uint8_t>> rows;
  EXPECT_TRUE(gp::detail::resample(source, request, [&](std::int32_t y, const std::uint8_t* row) {
    EXPECT_EQ(y, static_cast<std::int32_t>(rows.size()));
    rows.emplace_back(row, row + 4 * w);
  }));
  return rows;
}

TEST(Resampler, KeepsFlatColoursAndEdges) {
  // Reducing 3 times and enlarging 3.3 times: a flat colour stays exact, and a
  // picture whose left half is black and right half white keeps the edge in the
  // middle: beyond the kernel's reach (two source pixels) the halves stay flat.
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{100, 60}, {1000, 600}};
  for (const auto& [w, h] : sizes) {
    MemoryRows flat(300, 200, 3);
    for (std::size_t i = 0; i < flat.data.size(); i += 3)
      flat.data[i] = 10, flat.data[i + 1] = 120, flat.data[i + 2] = 250;
    for (const auto& row : resampled(flat, w, h))
      for (std::int32_t x = 0; x < w; ++x) {
        ASSERT_EQ(row[4 * x], 10) << w;
        ASSERT_EQ(row[4 * x + 1], 120) << w;
        ASSERT_EQ(row[4 * x + 2], 250) << w;
        ASSERT_EQ(row[4 * x + 3], 255) << w;
      }

    MemoryRows halves(300, 200, 4);
    for (std::int32_t y = 0; y < 200; ++y)
      for (std::int32_t x = 150; x < 300; ++x)
        std::memset(&halves.data[static_cast<std::size_t>((y * 300 + x) * 4)], 255, 3);
    auto rows = resampled(halves, w, h, gp::detail::kernel::cubic);
    const std::int32_t reach = w > 300 ? 2 * w / 300 + 1 : 1;
    for (const auto& row : rows) {
      for (std::int32_t x = 0; x < w / 2 - reach; ++x) ASSERT_LE(row[4 * x], 3) << w << " at " << x;
      for (std::int32_t x = w / 2 + reach; x < w; ++x) ASSERT_GE(row[4 * x], 252) << w << " at " << x;
      ASSERT_LT(row[4 * (w / 2 - 1)], row[4 * (w / 2)]) << w;  // the edge itself
    }
  }
}

TEST(Resampler, AreasOfAReducedPictureAverage) {
  // A picture of alternating black and white columns, reduced 4 times: grey.
  MemoryRows stripes(400, 40, 3);
  for (std::int32_t y = 0; y < 40; ++y)
    for (std::int32_t x = 1; x < 400; x += 2)
      std::memset(&stripes.data[static_cast<std::size_t>((y * 400 + x) * 3)], 255, 3);
  for (const auto& row : resampled(stripes, 100, 10))
    for (std::int32_t x = 1; x < 99; ++x) ASSERT_NEAR(row[4 * x], 128, 3) << x;
}

}  // namespace
