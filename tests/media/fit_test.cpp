// Fit geometry.

#include <gtest/gtest.h>

#include <vector>

#include "media/fit.h"

namespace {

struct fit_case {
  media::rect target;
  double sw, sh, mx, my;
  bool always;
  media::rect expected;
};

TEST(FitRect, Cases) {
  const std::vector<fit_case> cases = {
      {{0, 0, 100, 100}, 50, 20, 0, 0, false, {25, 40, 50, 20}},
      {{0, 0, 100, 100}, 50, 20, 0, 0, true, {0, 30, 100, 40}},
      {{0, 0, 100, 100}, 400, 200, 0, 0, false, {0, 25, 100, 50}},
      {{10, 10, 100, 100}, 50, 50, 10, 0, true, {20, 20, 80, 80}},
      // Negative margins alone are ignored.
      {{0, 0, 100, 100}, 400, 200, -5, -5, false, {0, 25, 100, 50}},
      // One positive margin applies both: 5 and -5 widen the target vertically by 10.
      {{0, 0, 100, 100}, 90, 110, 5, -5, false, {5, -5, 90, 110}},
      // A target that the margins make negative: the source shrinks to nothing, centred.
      {{0, 0, 10, 10}, 50, 50, 10, 10, false, {5, 5, 0, 0}},
  };
  for (const auto& c : cases) {
    const media::rect r = media::fit_rect(c.target, {123, 456, c.sw, c.sh}, c.mx, c.my, c.always);
    EXPECT_DOUBLE_EQ(r.x, c.expected.x);
    EXPECT_DOUBLE_EQ(r.y, c.expected.y);
    EXPECT_DOUBLE_EQ(r.width, c.expected.width);
    EXPECT_DOUBLE_EQ(r.height, c.expected.height);
  }
}

TEST(FitRectInt, TruncatesAndNeverEnlarges) {
  media::int_rect r = media::fit_rect_int({0, 0, 1000, 1000}, {0, 0, 4000, 3000}, false);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 125);
  EXPECT_EQ(r.width, 1000u);
  EXPECT_EQ(r.height, 750u);
  r = media::fit_rect_int({0, 0, 100, 100}, {0, 0, 333, 1000}, false);
  EXPECT_EQ(r.width, 33u);
  EXPECT_EQ(r.height, 100u);
  r = media::fit_rect_int({0, 0, 1000, 1000}, {0, 0, 800, 600}, false);
  EXPECT_EQ(r.width, 800u);
  EXPECT_EQ(r.height, 600u);
  // 0 / 0 under `always` gives a defined result, not a crash.
  r = media::fit_rect_int({0, 0, 10, 10}, {0, 0, 0, 0}, true);
  EXPECT_EQ(r.width, 0u);
}

TEST(ClampToInt, Saturates) {
  EXPECT_EQ(media::clamp_to_int(0), 0);
  EXPECT_EQ(media::clamp_to_int(2147483647u), 2147483647);
  EXPECT_EQ(media::clamp_to_int(3000000000u), 2147483647);
}

}  // namespace
