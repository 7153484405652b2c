#pragma once
// The cubic convolution kernel of the resamplers of the imaging backings (the
// imaging layer's bitmap scaler, platform/wic/linux/scaler.cpp, and the drawing
// layer's printer-page resampler, platform/gdiplus/linux/resample.cpp): one
// definition, so that both weigh their taps alike.
//
// Keys' kernel with parameter a (-0.5, Catmull-Rom, by default), of support 2. It is
// computed in T, the precision of the caller's weights (float or double), so that
// each resampler keeps the weights it has always had.

#include <cmath>

namespace platform::detail {

template <class T>
T cubic_kernel(T x, T a = T(-0.5)) {
  x = std::fabs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
  return 0;
}

// How far the cubic kernel reaches on either side of its centre, in taps.
inline constexpr double cubic_support = 2.0;

}  // namespace platform::detail
