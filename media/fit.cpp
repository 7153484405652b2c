// Fit geometry.

#include "media/fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace media {

namespace {

// Truncation toward zero into an integer type, saturating; NaN gives 0.
template <class T>
T truncate_to(double v) {
  // NaN fails both range tests below and would reach the cast, where converting it to an integer
  // is undefined.
  if (std::isnan(v)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  // Inclusive bounds keep the cast within T's range; for unsigned types, -0.5 already ends here as
  // 0.
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(std::trunc(v));
}

}  // namespace

rect fit_rect(const rect& target, const rect& source, double mx, double my, bool always) {
  double tw = std::max(0.0, target.width);
  double th = std::max(0.0, target.height);
  const double sw = std::max(0.0, source.width);
  const double sh = std::max(0.0, source.height);
  double x0 = target.x;
  double y0 = target.y;
  if (mx > 0 || my > 0) {
    x0 += mx;
    y0 += my;
    tw -= 2 * mx;
    th -= 2 * my;
  }
  double w = sw;
  double h = sh;
  if (always || sw > tw || sh > th) {
    // Margins can push tw or th below zero. Clamping and testing again leaves a 0 x 0 source alone
    // instead of dividing by zero.
    const double aw = std::max(0.0, tw);
    const double ah = std::max(0.0, th);
    if (always || sw > aw || sh > ah) {
      // The tighter side decides: 400 x 200 into 100 x 100 gives min(0.25, 0.5), so 100 x 50.
      const double r = std::min(aw / sw, ah / sh);
      // With 0.0 as the first argument, std::max returns 0 when the product is NaN, as for an
      // empty source with `always`.
      w = std::max(0.0, sw * r);
      h = std::max(0.0, sh * r);
    }
  }
  // The unclamped tw keeps the centre right: width 10 with margin 8 gives x0 + 8 - 3, the middle.
  return {x0 + (tw - w) * 0.5, y0 + (th - h) * 0.5, w, h};
}

int_rect fit_rect_int(const int_rect& target, const int_rect& source, bool always) {
  const rect t{static_cast<double>(target.x), static_cast<double>(target.y), static_cast<double>(target.width),
               static_cast<double>(target.height)};
  const rect s{static_cast<double>(source.x), static_cast<double>(source.y), static_cast<double>(source.width),
               static_cast<double>(source.height)};
  const rect r = fit_rect(t, s, 0, 0, always);
  return {truncate_to<std::int32_t>(r.x), truncate_to<std::int32_t>(r.y), truncate_to<std::uint32_t>(r.width),
          truncate_to<std::uint32_t>(r.height)};
}

bool fits_either_way(const size& picture, const size& box) {
  // Long side is compared with long side and short with short, so 300 x 200 fits 200 x 300.
  return std::max(picture.width, picture.height) <= std::max(box.width, box.height) &&
         std::min(picture.width, picture.height) <= std::min(box.width, box.height);
}

size shrink_into(const size& box, const size& picture) {
  const int_rect fitted = fit_rect_int({0, 0, box.width, box.height}, {0, 0, picture.width, picture.height}, false);
  // Truncation can lose a thin side: 1000 x 3 into 100 x 100 gives a height of 0.3, hence 0,
  // raised to 1 here.
  return {std::max<std::uint32_t>(1, fitted.width), std::max<std::uint32_t>(1, fitted.height)};
}

std::int32_t clamp_to_int(std::size_t n) noexcept {
  return n <= 2147483647u ? static_cast<std::int32_t>(n) : 2147483647;
}

}  // namespace media
