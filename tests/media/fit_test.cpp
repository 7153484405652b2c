// Fit geometry. Each table row names itself, so that a failure says which row.

#include "media/fit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks how a source size is fitted and centred in a target, in doubles and in ints, how a
// picture is shrunk into a box, and how an unsigned value is capped at the largest int. The first
// three tests loop over a table, and SCOPED_TRACE adds the row's name to a failure. The
// expectations do not stop the loop, so one run reports each failing row.
struct fit_case {
  const char* name;
  media::rect target;
  double sw, sh, mx, my;
  bool always;
  media::rect expected;
};

TEST(FitRect, Cases) {
  // In the margins row the target becomes 80 by 100 at (20, 10); the 50 by 50 source grows by 1.6
  // to 80 by 80, and centring gives y = 10 + (100 - 80) / 2 = 20.
  const std::vector<fit_case> cases = {
      {"small source stays centred", {0, 0, 100, 100}, 50, 20, 0, 0, false, {25, 40, 50, 20}},
      {"always grows to touch", {0, 0, 100, 100}, 50, 20, 0, 0, true, {0, 30, 100, 40}},
      {"large source shrinks", {0, 0, 100, 100}, 400, 200, 0, 0, false, {0, 25, 100, 50}},
      {"margins shrink the target", {10, 10, 100, 100}, 50, 50, 10, 0, true, {20, 20, 80, 80}},
      {"negative margins alone are ignored", {0, 0, 100, 100}, 400, 200, -5, -5, false, {0, 25, 100, 50}},
      // 5 and -5 widen the target vertically by 10.
      {"one positive margin applies both", {0, 0, 100, 100}, 90, 110, 5, -5, false, {5, -5, 90, 110}},
      {"margins larger than the target leave nothing, centred", {0, 0, 10, 10}, 50, 50, 10, 10, false, {5, 5, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The source's position, 123 and 456, must have no influence: no expected value contains it.
    const media::rect r = media::fit_rect(c.target, {123, 456, c.sw, c.sh}, c.mx, c.my, c.always);
    EXPECT_DOUBLE_EQ(r.x, c.expected.x);
    EXPECT_DOUBLE_EQ(r.y, c.expected.y);
    EXPECT_DOUBLE_EQ(r.width, c.expected.width);
    EXPECT_DOUBLE_EQ(r.height, c.expected.height);
  }
}

struct fit_int_case {
  const char* name;
  media::int_rect target, source;
  bool always;
  media::int_rect expected;
};

TEST(FitRectInt, TruncatesAndNeverEnlarges) {
  // For 333 by 1000 the scale is 0.1: the width 33.3 becomes 33, and x = (100 - 33) / 2 = 33.5
  // becomes 33.
  const std::vector<fit_int_case> cases = {
      {"landscape into a square", {0, 0, 1000, 1000}, {0, 0, 4000, 3000}, false, {0, 125, 1000, 750}},
      {"a third truncates", {0, 0, 100, 100}, {0, 0, 333, 1000}, false, {33, 0, 33, 100}},
      {"what fits keeps its size", {0, 0, 1000, 1000}, {0, 0, 800, 600}, false, {100, 200, 800, 600}},
      {"0 by 0 under always is defined", {0, 0, 10, 10}, {0, 0, 0, 0}, true, {5, 5, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const media::int_rect r = media::fit_rect_int(c.target, c.source, c.always);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
  }
}

struct shrink_case {
  const char* name;
  media::size box, picture;
  bool fits;
  media::size shrunk;
};

TEST(ShrinkInto, KeepsWhatFitsAndNeverGoesBelowOnePixel) {
  const std::vector<shrink_case> cases = {
      {"fits as it is", {1000, 2000}, {800, 600}, true, {800, 600}},
      {"fits when turned", {1000, 2000}, {1800, 900}, true, {1000, 500}},
      {"too large either way", {100, 100}, {400, 200}, false, {100, 50}},
      {"a thin line keeps one pixel", {100, 100}, {4000, 1}, false, {100, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media::fits_either_way(c.picture, c.box), c.fits);
    // The box comes first here but second in fits_either_way. Shrinking does not turn the picture:
    // 1800 by 900 fits when turned, yet becomes 1000 by 500.
    const media::size s = media::shrink_into(c.box, c.picture);
    EXPECT_EQ(s.width, c.shrunk.width);
    EXPECT_EQ(s.height, c.shrunk.height);
  }
}

TEST(ClampToInt, Saturates) {
  EXPECT_EQ(media::clamp_to_int(0), 0);
  EXPECT_EQ(media::clamp_to_int(2147483647u), 2147483647);
  // A plain conversion would wrap this value to a negative int.
  EXPECT_EQ(media::clamp_to_int(3000000000u), 2147483647);
}

}  // namespace
