#pragma once
// The per-band pixel conversions used by media::raster_converter.
//
// A projection fills the rows of an output band from the rows of a source band of the
// same width and row count. Each one first zeroes the last D bytes of every output row
// (D = target bytes per pixel), so the padding at the end of a row is zero, then
// computes every pixel from the source pixel at the same place. An output stride below
// D empties the output band. The per-pixel rules (Op types) read S source bytes and
// write D target bytes.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "media/raster.h"

namespace media::raster::projections {

using byte = unsigned char;

// c x alpha / 255, rounded to nearest: colour composited onto black.
constexpr byte composite(unsigned c, unsigned alpha) noexcept {
  const unsigned t = c * alpha + 128;
  return static_cast<byte>((t + (t >> 8)) >> 8);
}

// Undoes premultiplication: f = 65,280 / alpha (0 for alpha 0), colour (c x f) >> 8.
struct unmult {
  static constexpr unsigned factor(unsigned alpha) noexcept { return alpha != 0 ? 65280u / alpha : 0u; }
  static constexpr byte apply(unsigned c, unsigned f) noexcept { return static_cast<byte>((c * f) >> 8); }
};

// Colour to CMYK in double precision.
void rgb_to_cmyk(unsigned r, unsigned g, unsigned b, byte* d) noexcept;

// CMYK to colour: R = (255 - C)(255 - K) / 255 and so on.
inline void cmyk_to_rgb(const byte* s, byte& r, byte& g, byte& b) noexcept {
  const unsigned k = 255u - s[3];
  r = static_cast<byte>(((255u - s[0]) * k) / 255u);
  g = static_cast<byte>(((255u - s[1]) * k) / 255u);
  b = static_cast<byte>(((255u - s[2]) * k) / 255u);
}

// Frame shared by every projection: checks the output stride, zeroes the row ends and
// calls per_row(source row, output row, width).
template <class Band, class PerRow>
void for_each_row(const Band& source, Band& output, unsigned target_bytes, PerRow per_row) {
  if (output.stride < target_bytes) {
    output = Band{};
    return;
  }
  for (std::uint32_t y = 0; y < output.rows; ++y) {
    const byte* s = source.data + static_cast<std::size_t>(y) * source.stride;
    byte* d = output.data + static_cast<std::size_t>(y) * output.stride;
    std::memset(d + output.stride - target_bytes, 0, target_bytes);
    per_row(s, d, output.width);
  }
}

template <class Band, class Op, unsigned S, unsigned D>
struct basic_color_projection {
  void operator()(const Band& source, Band& output) const {
    for_each_row(source, output, D, [](const byte* s, byte* d, std::uint32_t width) {
      for (std::uint32_t x = 0; x < width; ++x, s += S, d += D) Op::apply(s, d);
    });
  }
};

// 1-bit sources: pixel x is bit 7 - (x mod 8) of byte x / 8; Op receives 255 for a set
// bit and 0 for a clear one.
template <class Band, class Op, unsigned D>
struct basic_bw_projection {
  void operator()(const Band& source, Band& output) const {
    for_each_row(source, output, D, [](const byte* s, byte* d, std::uint32_t width) {
      for (std::uint32_t x = 0; x < width; ++x, d += D) {
        const byte v = (s[x >> 3] & (0x80u >> (x & 7u))) != 0 ? 255 : 0;
        Op::apply(&v, d);
      }
    });
  }
};

// Premultiplied 32-bit sources to straight 32-bit targets: Op receives the source
// pixel and the unmultiplying factor of its alpha.
template <class Band, class Op, class Unmult, unsigned S, unsigned D>
struct basic_color_multiplier {
  void operator()(const Band& source, Band& output) const {
    for_each_row(source, output, D, [](const byte* s, byte* d, std::uint32_t width) {
      for (std::uint32_t x = 0; x < width; ++x, s += S, d += D) Op::template apply<Unmult>(s, d);
    });
  }
};

// Row copy: the output stride's bytes, or the source stride's when that is smaller.
template <class Band>
struct basic_identity {
  void operator()(const Band& source, Band& output) const {
    const std::uint32_t n = std::min(source.stride, output.stride);
    for (std::uint32_t y = 0; y < output.rows; ++y) {
      std::memcpy(output.data + static_cast<std::size_t>(y) * output.stride,
                  source.data + static_cast<std::size_t>(y) * source.stride, n);
    }
  }
};

// ---- per-pixel rules ----
// Byte positions within a pixel follow the memory order of the formats' names.

// Bilevel and gray sources (one byte; 1-bit sources arrive as 0 or 255).
struct basic_gray8_to_rgb24 {
  static void apply(const byte* s, byte* d) { d[0] = d[1] = d[2] = s[0]; }
};
struct basic_bw8_to_rgb24 {
  static void apply(const byte* s, byte* d) { d[0] = d[1] = d[2] = s[0] ? 255 : 0; }
};
using basic_bw1_to_rgb24 = basic_gray8_to_rgb24;
struct basic_gray8_to_rgba32 {
  static void apply(const byte* s, byte* d) {
    d[0] = d[1] = d[2] = s[0];
    d[3] = 255;
  }
};
struct basic_bw8_to_rgba32 {
  static void apply(const byte* s, byte* d) {
    d[0] = d[1] = d[2] = s[0] ? 255 : 0;
    d[3] = 255;
  }
};
using basic_bw1_to_rgba32 = basic_gray8_to_rgba32;
struct basic_gray8_to_argb32 {
  static void apply(const byte* s, byte* d) {
    d[0] = 255;
    d[1] = d[2] = d[3] = s[0];
  }
};
struct basic_bw8_to_argb32 {
  static void apply(const byte* s, byte* d) {
    d[0] = 255;
    d[1] = d[2] = d[3] = s[0] ? 255 : 0;
  }
};
using basic_bw1_to_argb32 = basic_gray8_to_argb32;
struct basic_gray8_to_cmyk32 {
  static void apply(const byte* s, byte* d) {
    d[0] = d[1] = d[2] = 0;
    d[3] = static_cast<byte>(255 - s[0]);
  }
};
struct basic_bw8_to_cmyk32 {
  static void apply(const byte* s, byte* d) {
    d[0] = d[1] = d[2] = 0;
    d[3] = s[0] ? 0 : 255;
  }
};
using basic_bw1_to_cmyk32 = basic_gray8_to_cmyk32;

// 24-bit colour to 24-bit colour (both directions between rgb24 and bgr24).
struct basic_bgr24_to_rgb24 {
  static void apply(const byte* s, byte* d) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
  }
};

// 24-bit colour to 32-bit colour.
struct basic_rgb24_to_rgba32 {
  static void apply(const byte* s, byte* d) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = 255;
  }
};
struct basic_bgr24_to_rgba32 {
  static void apply(const byte* s, byte* d) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = 255;
  }
};
struct basic_rgb24_to_argb32 {
  static void apply(const byte* s, byte* d) {
    d[0] = 255;
    d[1] = s[0];
    d[2] = s[1];
    d[3] = s[2];
  }
};
struct basic_bgr24_to_argb32 {
  static void apply(const byte* s, byte* d) {
    d[0] = 255;
    d[1] = s[2];
    d[2] = s[1];
    d[3] = s[0];
  }
};

// 32-bit straight colour to 32-bit straight colour.
struct basic_bgra32_to_rgba32 {
  static void apply(const byte* s, byte* d) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = s[3];
  }
};
struct basic_argb32_to_rgba32 {
  static void apply(const byte* s, byte* d) {
    d[0] = s[1];
    d[1] = s[2];
    d[2] = s[3];
    d[3] = s[0];
  }
};
struct basic_argb32_to_bgra32 {
  static void apply(const byte* s, byte* d) {
    d[0] = s[3];
    d[1] = s[2];
    d[2] = s[1];
    d[3] = s[0];
  }
};
using basic_bgra32_to_argb32 = basic_argb32_to_bgra32;
struct basic_rgba32_to_argb32 {
  static void apply(const byte* s, byte* d) {
    d[0] = s[3];
    d[1] = s[0];
    d[2] = s[1];
    d[3] = s[2];
  }
};

// 32-bit straight colour to 24-bit colour, composited onto black.
struct basic_bgra32_to_rgb24 {
  static void apply(const byte* s, byte* d) {
    d[0] = composite(s[2], s[3]);
    d[1] = composite(s[1], s[3]);
    d[2] = composite(s[0], s[3]);
  }
};
struct basic_rgba32_to_rgb24 {
  static void apply(const byte* s, byte* d) {
    d[0] = composite(s[0], s[3]);
    d[1] = composite(s[1], s[3]);
    d[2] = composite(s[2], s[3]);
  }
};
struct basic_argb32_to_rgb24 {
  static void apply(const byte* s, byte* d) {
    d[0] = composite(s[1], s[0]);
    d[1] = composite(s[2], s[0]);
    d[2] = composite(s[3], s[0]);
  }
};
struct basic_argb32_to_bgr24 {
  static void apply(const byte* s, byte* d) {
    d[0] = composite(s[3], s[0]);
    d[1] = composite(s[2], s[0]);
    d[2] = composite(s[1], s[0]);
  }
};

// 32-bit premultiplied colour to 24-bit colour: alpha dropped.
struct basic_bgra32premult_to_rgb24 {
  static void apply(const byte* s, byte* d) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
  }
};
struct basic_rgba32premult_to_rgb24 {
  static void apply(const byte* s, byte* d) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
};
struct basic_argb32premult_to_rgb24 {
  static void apply(const byte* s, byte* d) {
    d[0] = s[1];
    d[1] = s[2];
    d[2] = s[3];
  }
};
using basic_bgra32premult_to_bgr24 = basic_rgba32premult_to_rgb24;
using basic_rgba32premult_to_bgr24 = basic_bgra32premult_to_rgb24;
struct basic_argb32premult_to_bgr24 {
  static void apply(const byte* s, byte* d) {
    d[0] = s[3];
    d[1] = s[2];
    d[2] = s[1];
  }
};

// CMYK to colour.
struct basic_cmyk32_to_rgb24 {
  static void apply(const byte* s, byte* d) { cmyk_to_rgb(s, d[0], d[1], d[2]); }
};
struct basic_cmyk32_to_bgr24 {
  static void apply(const byte* s, byte* d) { cmyk_to_rgb(s, d[2], d[1], d[0]); }
};
struct basic_cmyk32_to_rgba32 {
  static void apply(const byte* s, byte* d) {
    cmyk_to_rgb(s, d[0], d[1], d[2]);
    d[3] = 255;
  }
};
struct basic_cmyk32_to_bgra32 {
  static void apply(const byte* s, byte* d) {
    cmyk_to_rgb(s, d[2], d[1], d[0]);
    d[3] = 255;
  }
};
struct basic_cmyk32_to_argb32 {
  static void apply(const byte* s, byte* d) {
    d[0] = 255;
    cmyk_to_rgb(s, d[1], d[2], d[3]);
  }
};

// Colour to CMYK (32-bit straight sources composited onto black first).
struct basic_rgb24_to_cmyk32 {
  static void apply(const byte* s, byte* d) { rgb_to_cmyk(s[0], s[1], s[2], d); }
};
struct basic_bgr24_to_cmyk32 {
  static void apply(const byte* s, byte* d) { rgb_to_cmyk(s[2], s[1], s[0], d); }
};
struct basic_rgba32_to_cmyk32 {
  static void apply(const byte* s, byte* d) {
    rgb_to_cmyk(composite(s[0], s[3]), composite(s[1], s[3]), composite(s[2], s[3]), d);
  }
};
struct basic_bgra32_to_cmyk32 {
  static void apply(const byte* s, byte* d) {
    rgb_to_cmyk(composite(s[2], s[3]), composite(s[1], s[3]), composite(s[0], s[3]), d);
  }
};
struct basic_argb32_to_cmyk32 {
  static void apply(const byte* s, byte* d) {
    rgb_to_cmyk(composite(s[1], s[0]), composite(s[2], s[0]), composite(s[3], s[0]), d);
  }
};

// Premultiplied 32-bit to straight 32-bit (the U parameter is the unmultiplier).
#define MEDIA_UNMULT_RULE(name, r, g, b, a, o0, o1, o2, o3)                               \
  struct name {                                                                           \
    template <class U>                                                                    \
    static void apply(const byte* s, byte* d) {                                           \
      const unsigned f = U::factor(s[a]);                                                 \
      const byte px[4] = {U::apply(s[r], f), U::apply(s[g], f), U::apply(s[b], f), s[a]}; \
      d[0] = px[o0];                                                                      \
      d[1] = px[o1];                                                                      \
      d[2] = px[o2];                                                                      \
      d[3] = px[o3];                                                                      \
    }                                                                                     \
  };
// Source byte positions of R, G, B, A; then which of {R, G, B, A} goes to each target byte.
MEDIA_UNMULT_RULE(mult_bgra32_to_rgba32, 2, 1, 0, 3, 0, 1, 2, 3)
MEDIA_UNMULT_RULE(mult_rgba32_to_rgba32, 0, 1, 2, 3, 0, 1, 2, 3)
MEDIA_UNMULT_RULE(mult_argb32_to_rgba32, 1, 2, 3, 0, 0, 1, 2, 3)
MEDIA_UNMULT_RULE(mult_bgra32_to_bgra32, 2, 1, 0, 3, 2, 1, 0, 3)
MEDIA_UNMULT_RULE(mult_rgba32_to_bgra32, 0, 1, 2, 3, 2, 1, 0, 3)
MEDIA_UNMULT_RULE(mult_argb32_to_bgra32, 1, 2, 3, 0, 2, 1, 0, 3)
MEDIA_UNMULT_RULE(mult_bgra32_to_argb32, 2, 1, 0, 3, 3, 0, 1, 2)
MEDIA_UNMULT_RULE(mult_rgba32_to_argb32, 0, 1, 2, 3, 3, 0, 1, 2)
MEDIA_UNMULT_RULE(mult_argb32_to_argb32, 1, 2, 3, 0, 3, 0, 1, 2)
#undef MEDIA_UNMULT_RULE

}  // namespace media::raster::projections
