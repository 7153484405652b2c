// Separable fixed-point resampling (see resample.h).
//
// It shares only the cubic kernel (platform/linux/cubic.h) with the imaging layer's
// bitmap scaler (platform/wic/linux/scaler.cpp), and must differ from it in the rest:
// the scaler follows WIC's modes with float weights over whole source pixels, while a
// printer page takes a source rectangle in fractions of a pixel, GDI+'s box and
// triangle filters and 14-bit fixed-point weights for the SSE2 loops, and the pages
// already drawn must keep their pixels.

#include "platform/gdiplus/linux/resample.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/cubic.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::gdiplus::detail {

namespace {

constexpr int kWeightBits = 14;
// 16384, which fits the signed 16-bit weights and leaves room for kernels with negative lobes,
// whose largest weight may exceed 1.
constexpr int kOne = 1 << kWeightBits;
// The vertical pass keeps 6 bits below the pixel value.
constexpr int kMidShift = 8;
// Both passes together scale by 28 bits and the vertical one has removed 8, so 20 remain. For the
// value 255: 255 * 16384 >> 8 is 16320, and 16320 * 16384 >> 20 is 255 again.
constexpr int kFinalShift = 2 * kWeightBits - kMidShift;

// Half the kernel's width in source pixels, before any widening.
double support(kernel filter) {
  switch (filter) {
    case kernel::box: return 0.5;
    case kernel::triangle: return 1.0;
    case kernel::cubic: return platform::detail::cubic_support;
  }
  return platform::detail::cubic_support;
}

// The unnormalised kernel value at distance x; makeTaps divides by the sum, so the shapes need not
// add up to 1.
double weight(kernel filter, double x) {
  x = std::fabs(x);
  switch (filter) {
    case kernel::box: return x <= 0.5 ? 1.0 : 0.0;
    case kernel::triangle: return x < 1.0 ? 1.0 - x : 0.0;
    case kernel::cubic: return platform::detail::cubic_kernel(x);
  }
  return 0.0;
}

// For every output position: the first source index and `span` weights (zero
// beyond the taps it has), summing to kOne.
struct taps {
  std::vector<std::int32_t> first;
  std::vector<std::int16_t> weights;
  std::int32_t span = 0;
};

// The same span for every output position, so that weights can lie in equal runs. The 2 extra taps
// cover partly touched pixels. A triangle reducing by 4 needs 8 + 2 = 10 taps, rounded up to 16.
std::int32_t spanFor(double scale, const resample_request& r) {
  const double f = r.prefilter ? std::max(1.0, scale) : 1.0;
  const auto n = static_cast<std::int32_t>(std::ceil(2.0 * support(r.filter) * f)) + 2;
  return (n + 7) & ~7;  // whole groups of 8 for the SIMD loops
}

// Builds the weights of one axis. `start` and `length` are the source range, `limit` the picture's
// size on that axis. The caller must make sure that outputs and limit are positive, as they serve
// as divisor and clamping bound.
taps makeTaps(double start, double length, std::int32_t outputs, std::int32_t limit, const resample_request& r) {
  taps t;
  const double scale = length / outputs;
  const double f = r.prefilter ? std::max(1.0, scale) : 1.0;
  const double reach = support(r.filter) * f;
  t.span = spanFor(scale, r);
  t.first.resize(static_cast<std::size_t>(outputs));
  t.weights.assign(static_cast<std::size_t>(outputs) * static_cast<std::size_t>(t.span), 0);
  std::vector<double> folded;
  for (std::int32_t i = 0; i < outputs; ++i) {
    // The middle of the output pixel in source coordinates. Halving with a triangle, pixel 0 has
    // its centre at 1.0 and a reach of 2, so low is -1 and high is 3.
    const double centre = start + (i + 0.5) * scale;
    auto low = static_cast<std::int32_t>(std::floor(centre - reach + 0.5));
    auto high = static_cast<std::int32_t>(std::ceil(centre + reach - 0.5));  // exclusive
    // A box centred on a pixel boundary finds no pixel strictly inside: at centre 1.0 both bounds
    // are 1, and pixel 1 is taken.
    if (high <= low) high = low + 1;
    // Taps outside the picture fold onto its edge pixels.
    const std::int32_t lo = std::clamp(low, 0, limit - 1), hi = std::clamp(high - 1, 0, limit - 1);
    // Keeps the taps within this position's run of weights.
    std::int32_t count = std::min(hi - lo + 1, t.span);
    folded.assign(static_cast<std::size_t>(count), 0.0);
    double sum = 0;
    for (std::int32_t j = low; j < high; ++j) {
      // Dividing by f stretches the kernel over the wider reach when reducing.
      double w = weight(r.filter, (j + 0.5 - centre) / f);
      // In the halving example the taps -1, 0, 1, 2 weigh 0.25, 0.75, 0.75, 0.25. Tap -1 folds
      // onto pixel 0, giving 1, 0.75, 0.25, and after normalising 8192, 6144, 2048.
      std::int32_t k = std::clamp(j, lo, lo + count - 1) - lo;
      folded[static_cast<std::size_t>(k)] += w;
      sum += w;
    }
    if (!(std::fabs(sum) > 1e-9)) {  // a box narrower than a pixel: the nearest pixel
      folded.assign(static_cast<std::size_t>(count), 0.0);
      folded[static_cast<std::size_t>(std::clamp(static_cast<std::int32_t>(std::floor(centre)), lo, lo + count - 1) -
                                      lo)] = 1;
      sum = 1;
    }
    t.first[static_cast<std::size_t>(i)] = lo;
    std::int16_t* w = &t.weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(t.span)];
    int total = 0, largest = 0;
    for (std::int32_t k = 0; k < count; ++k) {
      w[k] = static_cast<std::int16_t>(std::lround(folded[static_cast<std::size_t>(k)] / sum * kOne));
      total += w[k];
      if (w[k] > w[largest]) largest = k;
    }
    // The rounding error goes to the largest weight, where it shows least, so that an even area
    // keeps its value exactly. Three equal taps round to 5461 each, 16383 in all, and one becomes
    // 5462.
    w[largest] = static_cast<std::int16_t>(w[largest] + (kOne - total));
  }
  return t;
}

// out[i] = sum of weights[k] * rows[k][i], kept with kMidShift bits less.
void verticalPass(const std::uint8_t* const* rows, const std::int16_t* weights, std::int32_t count, std::int32_t n,
                  std::int16_t* out) {
  // Shared by both loops: the scalar one goes on where the SIMD one stopped.
  std::int32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(1 << (kMidShift - 1));
  // Stops before a load would pass the n bytes of a row.
  for (; i + 16 <= n; i += 16) {
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (std::int32_t k = 0; k < count; k += 2) {  // count is even
      // Two weights share each 32-bit lane, so that one madd gives weights[k] * row k + weights[k
      // + 1] * row k + 1. The lower one goes through uint16_t, or the sign bits of a negative
      // weight would overwrite the upper one.
      const __m128i w = _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint16_t>(weights[k])) |
                                       (static_cast<std::int32_t>(weights[k + 1]) << 16));
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + i));
      // Interleaving the two rows puts their bytes for the same position side by side, matching
      // the weight pairs.
      const __m128i lo = _mm_unpacklo_epi8(r0, r1), hi = _mm_unpackhi_epi8(r0, r1);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
    }
    a0 = _mm_srai_epi32(_mm_add_epi32(a0, round), kMidShift);
    a1 = _mm_srai_epi32(_mm_add_epi32(a1, round), kMidShift);
    a2 = _mm_srai_epi32(_mm_add_epi32(a2, round), kMidShift);
    a3 = _mm_srai_epi32(_mm_add_epi32(a3, round), kMidShift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a0, a1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_packs_epi32(a2, a3));
  }
#endif
  // The last few bytes of a row, or all of them without SSE2, with the same rounding as above.
  for (; i < n; ++i) {
    std::int32_t sum = 0;
    for (std::int32_t k = 0; k < count; ++k) sum += weights[k] * rows[k][i];
    out[i] = static_cast<std::int16_t>((sum + (1 << (kMidShift - 1))) >> kMidShift);
  }
}

// Reads whole groups of 8, which is why spanFor rounds up and why the values need readable padding
// behind the last column.
std::int32_t dot(const std::int16_t* weights, const std::int16_t* values, std::int32_t span) {
#if defined(__SSE2__)
  __m128i sum = _mm_setzero_si128();
  for (std::int32_t k = 0; k < span; k += 8)
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + k)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k))));
  // Adds the upper half to the lower one, then the two neighbours left, so that the lowest lane
  // holds the total.
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
#else
  std::int32_t sum = 0;
  for (std::int32_t k = 0; k < span; ++k) sum += weights[k] * values[k];
  return sum;
#endif
}

// Rounds and clamps, since a kernel with negative weights can overshoot either end at sharp edges.
std::uint8_t finish(std::int32_t sum, std::int32_t ceiling) {
  return static_cast<std::uint8_t>(std::clamp((sum + (1 << (kFinalShift - 1))) >> kFinalShift, 0, ceiling));
}

}  // namespace

std::int32_t resample_window(const row_source& source, const resample_request& r) {
  if (r.out_height <= 0 || !(r.height > 0)) return 0;
  // The most rows one output row can ask for, plus 2 to spare. An empty request gives 0 above, and
  // resample refuses it.
  return spanFor(r.height / r.out_height, r) + 2;
}

// Both weight tables are made first. Then each output row combines its source rows into `mid`,
// splits that into one plane per channel, and weighs the planes across. Source rows are asked for
// again by every output row that needs them, which is what the source's window is for.
bool resample(row_source& source, const resample_request& r,
              const std::function<void(std::int32_t y, const std::uint8_t* row)>& emit) {
  const std::int32_t bpp = source.bytes_per_pixel;
  // Has to come before makeTaps, which divides by the output size. The negated comparisons reject
  // NaN too.
  if (r.out_width <= 0 || r.out_height <= 0 || !(r.width > 0) || !(r.height > 0) || source.width <= 0 ||
      source.height <= 0 || (bpp != 3 && bpp != 4))
    return false;
  const taps across = makeTaps(r.x, r.width, r.out_width, source.width, r);
  const taps down = makeTaps(r.y, r.height, r.out_height, source.height, r);

  // Only the source columns under the output are combined vertically.
  const std::int32_t left = across.first.front();
  // The span may reach past the picture's last column, so it is cut there; the zero padding of the
  // planes stands in for the rest.
  const std::int32_t right = std::min(source.width, across.first.back() + across.span);
  const std::int32_t columns = right - left;
  const std::int32_t n = columns * bpp;
  std::vector<std::int16_t> mid(static_cast<std::size_t>(n));
  // A 4-byte source without alpha has its fourth byte left out.
  const std::int32_t channels = source.alpha ? 4 : 3;
  // Planes padded by a span of zeros so that the horizontal loop may read whole groups.
  const std::size_t planeSize = static_cast<std::size_t>(columns + across.span);
  std::vector<std::int16_t> planes(planeSize * static_cast<std::size_t>(channels), 0);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(r.out_width) * 4);
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(down.span + 1));
  std::vector<std::int16_t> weights(static_cast<std::size_t>(down.span + 1));
  // Stands in for a second row when the count is odd.
  const std::vector<std::uint8_t> blank(static_cast<std::size_t>(n) + 16, 0);

  for (std::int32_t y = 0; y < r.out_height; ++y) {
    const std::int32_t first = down.first[static_cast<std::size_t>(y)];
    const std::int16_t* w = &down.weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(down.span)];
    std::int32_t count = 0;
    for (std::int32_t k = 0; k < down.span; ++k) {
      // A zero between other weights must stay, as dropping it would end the row early, so the
      // scan below checks that only zeros follow. The first tap is kept in any case.
      if (w[k] == 0 && k > 0) {
        // Zero weights past the last tap need no row.
        bool rest = true;
        for (std::int32_t j = k; j < down.span; ++j) rest = rest && w[j] == 0;
        if (rest) break;
      }
      const std::int32_t sy = std::min(first + k, source.height - 1);
      // The pointers collected here are all read together in verticalPass, so the source must keep
      // each row valid until the last one has been fetched.
      const std::uint8_t* line = source.row(sy);
      if (line == nullptr) return false;
      rows[static_cast<std::size_t>(count)] = line + static_cast<std::ptrdiff_t>(left) * bpp;
      weights[static_cast<std::size_t>(count)] = w[k];
      ++count;
    }
    // verticalPass takes rows in pairs; a blank row of weight 0 completes the last pair without
    // changing the sum.
    if (count % 2 != 0) {
      rows[static_cast<std::size_t>(count)] = blank.data();
      weights[static_cast<std::size_t>(count)] = 0;
      ++count;
    }
    verticalPass(rows.data(), weights.data(), count, n, mid.data());

    // From interleaved pixels to planes, so that dot finds the values of one channel next to each
    // other.
    for (std::int32_t x = 0; x < columns; ++x)
      for (std::int32_t c = 0; c < channels; ++c)
        planes[static_cast<std::size_t>(c) * planeSize + static_cast<std::size_t>(x)] =
            mid[static_cast<std::size_t>(x * bpp + c)];
    for (std::int32_t x = 0; x < r.out_width; ++x) {
      const std::int16_t* wx = &across.weights[static_cast<std::size_t>(x) * static_cast<std::size_t>(across.span)];
      // The planes begin at column `left`, not at the picture's first.
      const std::size_t at = static_cast<std::size_t>(across.first[static_cast<std::size_t>(x)] - left);
      std::uint8_t* pixel = &out[static_cast<std::size_t>(x) * 4];
      if (source.alpha) {
        // Alpha comes first because it is the ceiling for the colours: a premultiplied colour must
        // not exceed its alpha, which overshoot could otherwise cause.
        pixel[3] = finish(dot(wx, &planes[3 * planeSize + at], across.span), 255);
        for (std::int32_t c = 0; c < 3; ++c)
          pixel[c] = finish(dot(wx, &planes[static_cast<std::size_t>(c) * planeSize + at], across.span), pixel[3]);
      } else {
        for (std::int32_t c = 0; c < 3; ++c)
          pixel[c] = finish(dot(wx, &planes[static_cast<std::size_t>(c) * planeSize + at], across.span), 255);
        pixel[3] = 255;
      }
    }
    // The buffer is reused for the next row, so emit must copy what it wants to keep.
    emit(y, out.data());
  }
  return true;
}

}  // namespace platform::gdiplus::detail
