// The conversion tables and the converting cursor.

#include "media/raster_converter.h"

#include <cmath>
#include <utility>
#include <vector>

#include "media/projections.h"

namespace media {

namespace raster::projections {

// Maps pairs of pixel formats to functions that convert a band of rows, and runs those functions
// inside a cursor. raster_converter::attach looks up the function with find_projection, which
// picks a table by target and a row by source, then derives the output description and passes both
// to the base attach. After that each next() pulls one source band, converts it into the cursor's
// own buffer and hands that out. Attaching with unusable arguments resets the cursor, which then
// yields nothing and describes an empty bitmap.
void rgb_to_cmyk(unsigned r, unsigned g, unsigned b, byte* d) noexcept {
  const double c = (255.0 - r) / 255.0;
  const double m = (255.0 - g) / 255.0;
  const double y = (255.0 - b) / 255.0;
  // The ink common to all three moves into k. For 200, 100, 50 k is 55/255, and the first three
  // bytes become 0, 127 (from 127.5, truncated) and 191.
  const double k = std::min(c, std::min(m, y));
  // Pure black; without this exit the divisions by 1.0 - k below would divide by zero.
  if (k == 1.0) {
    d[0] = d[1] = d[2] = 0;
    d[3] = 255;
    return;
  }
  d[0] = static_cast<byte>(std::trunc((c - k) / (1.0 - k) * 255.0));
  d[1] = static_cast<byte>(std::trunc((m - k) / (1.0 - k) * 255.0));
  d[2] = static_cast<byte>(std::trunc((y - k) / (1.0 - k) * 255.0));
  d[3] = static_cast<byte>(std::trunc(k * 255.0));
}

}  // namespace raster::projections

namespace {

namespace p = raster::projections;
using row = std::pair<pixel_format, band_projection>;
using table = std::vector<row>;

// S and D are the bytes per pixel of source and target and must agree with the formats in the
// table row that uses them.
template <class Op, unsigned S, unsigned D>
band_projection color() {
  return p::basic_color_projection<bitmap_band, Op, S, D>();
}
// Takes no source size because a bw1 pixel is one bit, less than a byte.
template <class Op, unsigned D>
band_projection bw() {
  return p::basic_bw_projection<bitmap_band, Op, D>();
}
// For premultiplied sources going to the 32-bit alpha targets, hence the fixed 4 bytes on both
// sides.
template <class Op>
band_projection mult() {
  return p::basic_color_multiplier<bitmap_band, Op, p::unmult, 4, 4>();
}
band_projection identity() { return p::basic_identity<bitmap_band>(); }

const table& rgb24_table() {
  // Built on the first call and kept until the program ends, so the pointers table_for returns
  // stay valid.
  static const table t = {
      {bw1, bw<p::basic_bw1_to_rgb24, 3>()},
      {bw8, color<p::basic_bw8_to_rgb24, 1, 3>()},
      {gray8, color<p::basic_gray8_to_rgb24, 1, 3>()},
      {rgb24, identity()},
      {bgr24, color<p::basic_bgr24_to_rgb24, 3, 3>()},
      {bgra32, color<p::basic_bgra32_to_rgb24, 4, 3>()},
      {rgba32, color<p::basic_rgba32_to_rgb24, 4, 3>()},
      {argb32, color<p::basic_argb32_to_rgb24, 4, 3>()},
      {cmyk32, color<p::basic_cmyk32_to_rgb24, 4, 3>()},
      {bgra32premult, color<p::basic_bgra32premult_to_rgb24, 4, 3>()},
      {rgba32premult, color<p::basic_rgba32premult_to_rgb24, 4, 3>()},
      {argb32premult, color<p::basic_argb32premult_to_rgb24, 4, 3>()},
  };
  return t;
}

const table& bgr24_table() {
  // Several rows borrow the rgb24 operations with red and blue exchanged: swapping bytes 0 and 2
  // is the same work in both directions, and grey pixels have three equal bytes. Sources with
  // alpha first, CMYK or premultiplied colour have operations of their own.
  static const table t = {
      {bw1, bw<p::basic_bw1_to_rgb24, 3>()},
      {bw8, color<p::basic_bw8_to_rgb24, 1, 3>()},
      {gray8, color<p::basic_gray8_to_rgb24, 1, 3>()},
      {rgb24, color<p::basic_bgr24_to_rgb24, 3, 3>()},
      {bgr24, identity()},
      {bgra32, color<p::basic_rgba32_to_rgb24, 4, 3>()},
      {rgba32, color<p::basic_bgra32_to_rgb24, 4, 3>()},
      {argb32, color<p::basic_argb32_to_bgr24, 4, 3>()},
      {cmyk32, color<p::basic_cmyk32_to_bgr24, 4, 3>()},
      {bgra32premult, color<p::basic_bgra32premult_to_bgr24, 4, 3>()},
      {rgba32premult, color<p::basic_rgba32premult_to_bgr24, 4, 3>()},
      {argb32premult, color<p::basic_argb32premult_to_bgr24, 4, 3>()},
  };
  return t;
}

const table& rgba32_table() {
  static const table t = {
      {bw1, bw<p::basic_bw1_to_rgba32, 4>()},
      {bw8, color<p::basic_bw8_to_rgba32, 1, 4>()},
      {gray8, color<p::basic_gray8_to_rgba32, 1, 4>()},
      {rgb24, color<p::basic_rgb24_to_rgba32, 3, 4>()},
      {bgr24, color<p::basic_bgr24_to_rgba32, 3, 4>()},
      {bgra32, color<p::basic_bgra32_to_rgba32, 4, 4>()},
      {rgba32, identity()},
      {argb32, color<p::basic_argb32_to_rgba32, 4, 4>()},
      {cmyk32, color<p::basic_cmyk32_to_rgba32, 4, 4>()},
      {bgra32premult, mult<p::mult_bgra32_to_rgba32>()},
      {rgba32premult, mult<p::mult_rgba32_to_rgba32>()},
      {argb32premult, mult<p::mult_argb32_to_rgba32>()},
  };
  return t;
}

const table& bgra32_table() {
  // Borrows from the rgba32 operations in the same way as bgr24_table does from rgb24: an rgb24
  // source needs the swap that bgr24 needs for rgba32.
  static const table t = {
      {bw1, bw<p::basic_bw1_to_rgba32, 4>()},
      {bw8, color<p::basic_bw8_to_rgba32, 1, 4>()},
      {gray8, color<p::basic_gray8_to_rgba32, 1, 4>()},
      {rgb24, color<p::basic_bgr24_to_rgba32, 3, 4>()},
      {bgr24, color<p::basic_rgb24_to_rgba32, 3, 4>()},
      {bgra32, identity()},
      {rgba32, color<p::basic_bgra32_to_rgba32, 4, 4>()},
      {argb32, color<p::basic_argb32_to_bgra32, 4, 4>()},
      {cmyk32, color<p::basic_cmyk32_to_bgra32, 4, 4>()},
      {bgra32premult, mult<p::mult_bgra32_to_bgra32>()},
      {rgba32premult, mult<p::mult_rgba32_to_bgra32>()},
      {argb32premult, mult<p::mult_argb32_to_bgra32>()},
  };
  return t;
}

const table& argb32_table() {
  // Alpha comes first here, so even the grey and black-and-white sources need their own operations
  // instead of the rgba32 ones.
  static const table t = {
      {bw1, bw<p::basic_bw1_to_argb32, 4>()},
      {bw8, color<p::basic_bw8_to_argb32, 1, 4>()},
      {gray8, color<p::basic_gray8_to_argb32, 1, 4>()},
      {rgb24, color<p::basic_rgb24_to_argb32, 3, 4>()},
      {bgr24, color<p::basic_bgr24_to_argb32, 3, 4>()},
      {bgra32, color<p::basic_bgra32_to_argb32, 4, 4>()},
      {rgba32, color<p::basic_rgba32_to_argb32, 4, 4>()},
      {argb32, identity()},
      {cmyk32, color<p::basic_cmyk32_to_argb32, 4, 4>()},
      {bgra32premult, mult<p::mult_bgra32_to_argb32>()},
      {rgba32premult, mult<p::mult_rgba32_to_argb32>()},
      {argb32premult, mult<p::mult_argb32_to_argb32>()},
  };
  return t;
}

const table& cmyk32_table() {
  // Has no premultiplied rows, so find_projection returns an empty function for those sources and
  // the converter stays detached.
  static const table t = {
      {bw1, bw<p::basic_bw1_to_cmyk32, 4>()},
      {bw8, color<p::basic_bw8_to_cmyk32, 1, 4>()},
      {gray8, color<p::basic_gray8_to_cmyk32, 1, 4>()},
      {rgb24, color<p::basic_rgb24_to_cmyk32, 3, 4>()},
      {bgr24, color<p::basic_bgr24_to_cmyk32, 3, 4>()},
      {bgra32, color<p::basic_bgra32_to_cmyk32, 4, 4>()},
      {rgba32, color<p::basic_rgba32_to_cmyk32, 4, 4>()},
      {argb32, color<p::basic_argb32_to_cmyk32, 4, 4>()},
      {cmyk32, identity()},
  };
  return t;
}

// Built before any other thread runs (the imaging environment asks for them).
const table* table_for(const pixel_format& t) {
  const bool alpha_kind = t.kind == kind_color_alpha || t.kind == kind_color_premultiplied;
  // The code gives the byte order, as in the named formats: 17 is R G B A, 9 is B G R A and 22 is
  // A R G B.
  if (alpha_kind && t.code == 17 && t.bits_per_pixel == 32 && t.channels == 4) return &rgba32_table();
  if (t.kind == kind_color && t.code == 11 && t.bits_per_pixel == 24 && t.channels == 3) return &rgb24_table();
  if (t.kind == kind_color && t.code == 8 && t.bits_per_pixel == 24 && t.channels == 3) return &bgr24_table();
  if (alpha_kind && t.code == 9 && t.bits_per_pixel == 32 && t.channels == 4) return &bgra32_table();
  if (alpha_kind && t.code == 22 && t.bits_per_pixel == 32 && t.channels == 4) return &argb32_table();
  if (t.kind == kind_cmyk && t.code == 26 && t.bits_per_pixel == 32 && t.channels == 4) return &cmyk32_table();
  // Reached for targets such as bw1 or gray8, which can be converted from but not to.
  return nullptr;
}

}  // namespace

band_projection find_projection(const pixel_format& source, const pixel_format& target) {
  const table* t = table_for(target);
  if (t == nullptr) return {};
  for (const auto& r : *t) {
    // Compares all five fields. bgra32 and bgra32premult share code 9 and differ in kind, so they
    // find different rows.
    if (r.first == source) return r.second;
  }
  return {};
}

void raster_transform::attach(raster_cursor* source, const bitmap_info& source_info, const bitmap_info& output_info,
                              band_projection function) {
  // Resetting, rather than just returning, keeps an earlier source from staying connected after a
  // failed attach.
  if (source == nullptr || !source_info.valid() || !output_info.valid() || function.empty()) {
    reset();
    return;
  }
  band_ = {};
  source_info_ = source_info;
  output_info_ = output_info;
  source_ = source;
  function_ = std::move(function);
  attached_ = true;
}

void raster_transform::reset() {
  source_ = nullptr;
  attached_ = false;
  band_ = {};
  function_.clear();
  // With both descriptions zeroed, info() is invalid, and a cursor attached on top of this one
  // afterwards detaches too.
  source_info_ = {};
  output_info_ = {};
}

void raster_transform::rewind() {
  band_ = {};
  if (source_ != nullptr) source_->rewind();
}

bool raster_projector::next() {
  band_ = {};
  if (!attached_) return false;
  if (!source_->next()) return false;
  const bitmap_band in = source_->band();
  // The source has already moved on, so a band refused here or below is lost and the caller sees
  // it as missing rows.
  if (in.empty()) return false;
  // The output band has the output width; a source band narrower than that would be
  // read past its rows.
  if (in.width < output_info_.width) return false;
  // Bytes the function needs from each source row, counted at the output width: 10 pixels of 1 bit
  // need 2 bytes.
  const std::uint64_t row_bytes =
      (static_cast<std::uint64_t>(output_info_.width) * source_info_.format.bits_per_pixel + 7) / 8;
  if (in.stride < row_bytes) return false;
  const std::uint64_t bytes = static_cast<std::uint64_t>(in.rows) * output_info_.stride;
  // The same buffer serves each band, so the band handed out before is no longer valid after this.
  buffer_.allocate(bytes);
  buffer_.set_size(bytes);
  bitmap_band out{buffer_.bytes(), output_info_.width, in.rows, output_info_.stride};
  function_(in, out);
  // Copied after the call because the function receives out by reference and may change it.
  band_ = out;
  return !band_.empty();
}

void raster_converter::attach(raster_cursor* source, const pixel_format& target) {
  if (source == nullptr || !target.valid()) {
    reset();
    return;
  }
  const bitmap_info in = source->info();
  if (!in.valid()) {
    reset();
    return;
  }
  // Looked up before anything is stored, so an unsupported pair of formats ends in reset().
  band_projection projection = find_projection(in.format, target);
  if (projection.empty()) {
    reset();
    return;
  }
  bitmap_info out;
  out.width = in.width;
  out.height = in.height;
  out.format = target;
  // Five pixels to rgb24 take 15 bytes and get a stride of 16. If the stride exceeds 32 bits this
  // throws, and an earlier attachment is left as it was.
  out.stride = compute_stride(in.width, target.bits_per_pixel, 4);
  out.resolution_x = in.resolution_x;
  out.resolution_y = in.resolution_y;
  out.resolution_unit = in.resolution_unit;
  out.orientation = in.orientation;
  // The source's own description goes along with the new one because next() needs the source's
  // bits per pixel to check strides.
  raster_projector::attach(source, in, out, std::move(projection));
}

}  // namespace media
