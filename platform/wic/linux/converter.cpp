// The format converter and the optimal-palette builder of the imaging layer.
//
// The converter reads the rows asked for from its source and turns each row into
// 8-bit B, G, R, A (or C, M, Y, K between CMYK formats), then into the destination
// format: indexed through the source's palette, gray replicated, 5- and 6-bit fields
// widened by repeating their bits, 16-bit samples rounded to 8 bits, straight and
// premultiplied alpha turned into each other, and alpha dropped for formats without
// it (premultiplied colour stays as it is, that is, over black). CMYK and RGB are
// converted naively (R = (255 - C) x (255 - K) / 255; K = 255 - max(R, G, B)), gray
// by the Rec. 601 weights.

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "platform/wic/linux/internal.h"

namespace platform::wic::detail {

namespace {

// Pixels go through two stages that share one layout of four bytes per pixel. unpack_row brings
// source rows to that layout and pack_row writes the destination from it, so a new format needs a
// kind and a case in one stage only. A converter is bound once to a source by initialize and does
// its work lazily in copy_pixels, one band of rows at a time. The palette builder at the end pulls
// BGRA rows through such a converter, or counts indices directly, then splits the colour histogram
// into boxes and averages each box into one entry.
enum class unpack {
  none,
  indexed,
  black_white,
  gray2,
  gray4,
  gray8,
  gray16,
  bgr555,
  bgr565,
  bgr24,
  rgb24,
  bgr32,
  rgb32,
  bgra32,
  pbgra32,
  rgba32,
  prgba32,
  rgb48,
  rgba64,
  prgba64,
  cmyk32,
  cmyk64
};
// There are fewer kinds here than in unpack: indexed, 5- and 6-bit and 16-bit formats can be read
// but not written, so they work as destinations only when the source already has the same format.
enum class pack { none, bgr24, rgb24, bgr32, bgra32, pbgra32, rgba32, prgba32, gray8, cmyk32 };

// Returns none for a format that unpack_row can't read; can_convert relies on that to refuse the
// pair. The four indexed formats share one kind because unpack_row gets the index width separately
// as bpp.
unpack source_kind(const guid& f) {
  if (f == pixel_format_1bpp_indexed || f == pixel_format_2bpp_indexed || f == pixel_format_4bpp_indexed ||
      f == pixel_format_8bpp_indexed)
    return unpack::indexed;
  if (f == pixel_format_black_white) return unpack::black_white;
  if (f == pixel_format_2bpp_gray) return unpack::gray2;
  if (f == pixel_format_4bpp_gray) return unpack::gray4;
  if (f == pixel_format_8bpp_gray) return unpack::gray8;
  if (f == pixel_format_16bpp_gray) return unpack::gray16;
  if (f == pixel_format_16bpp_bgr555) return unpack::bgr555;
  if (f == pixel_format_16bpp_bgr565) return unpack::bgr565;
  if (f == pixel_format_24bpp_bgr) return unpack::bgr24;
  if (f == pixel_format_24bpp_rgb) return unpack::rgb24;
  if (f == pixel_format_32bpp_bgr) return unpack::bgr32;
  if (f == pixel_format_32bpp_rgb) return unpack::rgb32;
  if (f == pixel_format_32bpp_bgra) return unpack::bgra32;
  if (f == pixel_format_32bpp_pbgra) return unpack::pbgra32;
  if (f == pixel_format_32bpp_rgba) return unpack::rgba32;
  if (f == pixel_format_32bpp_prgba) return unpack::prgba32;
  if (f == pixel_format_48bpp_rgb) return unpack::rgb48;
  if (f == pixel_format_64bpp_rgba) return unpack::rgba64;
  if (f == pixel_format_64bpp_prgba) return unpack::prgba64;
  if (f == pixel_format_32bpp_cmyk) return unpack::cmyk32;
  if (f == pixel_format_64bpp_cmyk) return unpack::cmyk64;
  return unpack::none;
}

// Returns none for a format that pack_row can't write. A format added here also needs its case in
// pack_row, whose default branch writes nothing.
pack destination_kind(const guid& f) {
  if (f == pixel_format_24bpp_bgr) return pack::bgr24;
  if (f == pixel_format_24bpp_rgb) return pack::rgb24;
  if (f == pixel_format_32bpp_bgr) return pack::bgr32;
  if (f == pixel_format_32bpp_bgra) return pack::bgra32;
  if (f == pixel_format_32bpp_pbgra) return pack::pbgra32;
  if (f == pixel_format_32bpp_rgba) return pack::rgba32;
  if (f == pixel_format_32bpp_prgba) return pack::prgba32;
  if (f == pixel_format_8bpp_gray) return pack::gray8;
  if (f == pixel_format_32bpp_cmyk) return pack::cmyk32;
  return pack::none;
}

// Tells pack_row whether the four intermediate bytes mean C, M, Y, K or B, G, R, A; the bytes
// themselves carry no mark.
bool is_cmyk(unpack k) { return k == unpack::cmyk32 || k == unpack::cmyk64; }
bool is_premultiplied(unpack k) { return k == unpack::pbgra32 || k == unpack::prgba32 || k == unpack::prgba64; }

// Rounds v / 257 to the nearest integer without a division. 128 gives (256 - 1) >> 8 = 0, 129
// gives (257 - 1) >> 8 = 1, and 65535 gives 255. The sum needs 32 bits, since v + 128 can pass
// 65535.
std::uint8_t to8(std::uint32_t v) { return static_cast<std::uint8_t>(((v + 128) - ((v + 128) >> 8)) >> 8); }
// Assembles a little-endian sample byte by byte, so p needs no alignment.
std::uint16_t word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Copies the top bits into the empty low ones so that the full range is reached: 31 becomes 248 |
// 7 = 255 and 16 becomes 128 | 4 = 132. A plain shift would stop at 248.
std::uint8_t widen5(std::uint32_t v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
// The six-bit counterpart: 63 becomes 252 | 3 = 255 and 32 becomes 128 | 2 = 130.
std::uint8_t widen6(std::uint32_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// One row into B, G, R, A bytes (or C, M, Y, K for CMYK sources).
void unpack_row(unpack kind, std::uint32_t bpp, const std::vector<color>& palette, const std::uint8_t* in,
                std::uint32_t width, std::uint8_t* out) {
  // Fixes the intermediate byte order in one place; callers pass blue first whatever order the
  // source uses.
  auto put = [&](std::uint32_t x, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
    out[4 * x] = b;
    out[4 * x + 1] = g;
    out[4 * x + 2] = r;
    out[4 * x + 3] = a;
  };
  for (std::uint32_t x = 0; x < width; ++x) {
    switch (kind) {
      case unpack::indexed: {
        // Pixels are packed from the high bits down. With 4 bits per pixel, x = 1 starts at bit 4,
        // so the shift is 8 - 4 - 4 = 0 and the low half of the byte is taken.
        const std::uint32_t bit = x * bpp;
        const std::uint32_t index = (in[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // A picture may use indices beyond its palette; those pixels become opaque black instead
        // of reading past the vector.
        const color c = index < palette.size() ? palette[index] : 0xFF000000u;
        put(x, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16),
            static_cast<std::uint8_t>(c >> 24));
        break;
      }
      case unpack::black_white: {
        // The leftmost pixel is the top bit of the byte, and a set bit means white.
        const std::uint8_t v = (in[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
        put(x, v, v, v, 255);
        break;
      }
      case unpack::gray2: {
        // Multiplying by 85 spreads the values 0 to 3 evenly over 0 to 255, so 2 becomes 170.
        const std::uint8_t v = static_cast<std::uint8_t>(((in[x / 4] >> (6 - 2 * (x % 4))) & 3) * 85);
        put(x, v, v, v, 255);
        break;
      }
      case unpack::gray4: {
        // An even x takes the high half of the byte. The factor 17 maps 15 to 255, the same as
        // repeating the four bits.
        const std::uint8_t v = static_cast<std::uint8_t>(((in[x / 2] >> (4 - 4 * (x % 2))) & 15) * 17);
        put(x, v, v, v, 255);
        break;
      }
      case unpack::gray8: put(x, in[x], in[x], in[x], 255); break;
      case unpack::gray16: {
        const std::uint8_t v = to8(word(in + 2 * x));
        put(x, v, v, v, 255);
        break;
      }
      case unpack::bgr555: {
        // Blue sits in the lowest five bits, then green, then red; the top bit is ignored and the
        // pixel comes out opaque.
        const std::uint32_t p = word(in + 2 * x);
        put(x, widen5(p & 31), widen5((p >> 5) & 31), widen5((p >> 10) & 31), 255);
        break;
      }
      case unpack::bgr565: {
        const std::uint32_t p = word(in + 2 * x);
        // Green has six bits here, so red starts at bit 11 rather than 10 and green needs widen6.
        put(x, widen5(p & 31), widen6((p >> 5) & 63), widen5((p >> 11) & 31), 255);
        break;
      }
      case unpack::bgr24: put(x, in[3 * x], in[3 * x + 1], in[3 * x + 2], 255); break;
      case unpack::rgb24: put(x, in[3 * x + 2], in[3 * x + 1], in[3 * x], 255); break;
      // The fourth source byte is padding and may hold anything, so alpha is set to 255 instead of
      // being copied.
      case unpack::bgr32: put(x, in[4 * x], in[4 * x + 1], in[4 * x + 2], 255); break;
      case unpack::rgb32: put(x, in[4 * x + 2], in[4 * x + 1], in[4 * x], 255); break;
      case unpack::bgra32:
      case unpack::pbgra32:
      // These formats already have the intermediate order. Whether the colour is premultiplied or
      // is CMYK at all is passed to pack_row as flags.
      case unpack::cmyk32: std::memcpy(out + 4 * x, in + 4 * x, 4); break;
      case unpack::rgba32:
      case unpack::prgba32: put(x, in[4 * x + 2], in[4 * x + 1], in[4 * x], in[4 * x + 3]); break;
      case unpack::rgb48:
        // Samples are stored red first, two bytes each, so blue is found at byte 4 of the six.
        put(x, to8(word(in + 6 * x + 4)), to8(word(in + 6 * x + 2)), to8(word(in + 6 * x)), 255);
        break;
      case unpack::rgba64:
      case unpack::prgba64:
        put(x, to8(word(in + 8 * x + 4)), to8(word(in + 8 * x + 2)), to8(word(in + 8 * x)), to8(word(in + 8 * x + 6)));
        break;
      case unpack::cmyk64:
        for (int c = 0; c < 4; ++c) out[4 * x + c] = to8(word(in + 8 * x + 2 * c));
        break;
      // Not reached through the converter: a pair without a known source kind is accepted only
      // when both formats are equal, and copy_pixels forwards that case before unpacking.
      case unpack::none: break;
    }
  }
}

// Product of two 0 to 255 fractions, rounded to nearest. A factor of 255 leaves the other value
// unchanged, so opaque pixels pass through exactly.
std::uint8_t mul(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }
// Undoes the premultiplication with rounding: c = 64 at a = 128 gives (16320 + 64) / 128 = 128.
// Zero alpha has no colour to recover and gives 0. A colour larger than its alpha would exceed
// 255, so the result is capped before the cast could wrap it.
std::uint8_t div(std::uint32_t c, std::uint32_t a) {
  return a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
}

// Writes one row from the four-byte layout. The two flags must describe the source that unpack_row
// read, because in cannot tell them.
void pack_row(pack kind, bool from_cmyk, bool premultiplied, const std::uint8_t* in, std::uint32_t width,
              std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t* p = in + 4 * x;
    // CMYK output is finished here and skips the alpha steps below, so the alpha of an RGB source
    // has no effect on the inks.
    if (kind == pack::cmyk32) {
      if (from_cmyk) {
        std::memcpy(out + 4 * x, p, 4);
      } else {
        const std::uint8_t b = p[0], g = p[1], r = p[2];
        const std::uint8_t k = static_cast<std::uint8_t>(255 - std::max({r, g, b}));
        std::uint8_t* o = out + 4 * x;
        // Pure black leaves no room for colour; without this branch the divisions below would
        // divide by zero.
        if (k == 255) {
          o[0] = o[1] = o[2] = 0;
        } else {
          // The colour inks are scaled to what black leaves over. R, G, B = 200, 100, 50 gives K =
          // 55 and room = 200, hence C = 0, M = (25500 + 100) / 200 = 128 and Y = 191.
          const std::uint32_t room = 255u - k;
          o[0] = static_cast<std::uint8_t>(((room - r) * 255 + room / 2) / room);
          o[1] = static_cast<std::uint8_t>(((room - g) * 255 + room / 2) / room);
          o[2] = static_cast<std::uint8_t>(((room - b) * 255 + room / 2) / room);
        }
        o[3] = k;
      }
      continue;
    }
    std::uint8_t b, g, r, a;
    if (from_cmyk) {
      // The light that black lets through scales each channel. C, M, Y, K = 0, 128, 191, 55 gives
      // white = 200 and R, G, B = 200, 100, 50.
      const std::uint32_t white = 255u - p[3];
      r = mul(255u - p[0], white);
      g = mul(255u - p[1], white);
      b = mul(255u - p[2], white);
      a = 255;
    } else {
      b = p[0], g = p[1], r = p[2], a = p[3];
    }
    // Alpha is converted only when the destination stores it; for the other kinds neither flag is
    // set and the colour bytes are used as they stand.
    const bool wants_alpha = kind == pack::bgra32 || kind == pack::rgba32;
    const bool wants_premultiplied = kind == pack::pbgra32 || kind == pack::prgba32;
    if (wants_alpha && premultiplied) {
      // Alpha itself must stay unchanged, as each of the three divisions uses it.
      b = div(b, a), g = div(g, a), r = div(r, a);
    } else if (wants_premultiplied && !premultiplied) {
      b = mul(b, a), g = mul(g, a), r = mul(r, a);
    }
    switch (kind) {
      case pack::bgr24: out[3 * x] = b, out[3 * x + 1] = g, out[3 * x + 2] = r; break;
      case pack::rgb24: out[3 * x] = r, out[3 * x + 1] = g, out[3 * x + 2] = b; break;
      case pack::bgr32: out[4 * x] = b, out[4 * x + 1] = g, out[4 * x + 2] = r, out[4 * x + 3] = 255; break;
      case pack::bgra32:
      case pack::pbgra32: out[4 * x] = b, out[4 * x + 1] = g, out[4 * x + 2] = r, out[4 * x + 3] = a; break;
      case pack::rgba32:
      case pack::prgba32: out[4 * x] = r, out[4 * x + 1] = g, out[4 * x + 2] = b, out[4 * x + 3] = a; break;
      // The weights add up to 256, so white gives (65280 + 128) >> 8 = 255 and the sum can't
      // overflow a byte after the shift.
      case pack::gray8: out[x] = static_cast<std::uint8_t>((77u * r + 150u * g + 29u * b + 128u) >> 8); break;
      default: break;
    }
  }
}

class converter final : public format_converter {
 public:
  // Works once per object. The dither, palette and threshold arguments are ignored, since no
  // indexed destination is ever quantised to.
  HRESULT initialize(std::shared_ptr<bitmap_source> source, const guid& destination, dither_type,
                     std::shared_ptr<palette>, double, palette_type) override {
    if (!source) return E_INVALIDARG;
    if (source_) return WINCODEC_ERR_WRONGSTATE;
    guid from;
    if (HRESULT hr = source->get_pixel_format(from); failed(hr)) return hr;
    bool ok = false;
    // The return value is always S_OK, so the answer is read from ok.
    can_convert(from, destination, ok);
    if (!ok) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    from_ = from;
    to_ = destination;
    // The palette is taken once here; later changes to the source's palette don't reach this
    // converter.
    if (source_kind(from) == unpack::indexed) {
      palette colors;
      if (HRESULT hr = source->copy_palette(colors); failed(hr)) return hr;
      palette_ = colors.colors();
    }
    // Set last because a non-null source_ marks the converter as initialized. After any earlier
    // failure the other methods still report that it isn't, and initialize may be called again.
    source_ = std::move(source);
    return S_OK;
  }

  // Needs no source, so it can be asked before initialize. Equal formats are accepted even when
  // neither kind is known, as their pixels are only passed on.
  HRESULT can_convert(const guid& source, const guid& destination, bool& result) override {
    result =
        source == destination || (source_kind(source) != unpack::none && destination_kind(destination) != pack::none);
    return S_OK;
  }

  HRESULT get_size(std::uint32_t& width, std::uint32_t& height) override {
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    return source_->get_size(width, height);
  }

  HRESULT get_pixel_format(guid& format) override {
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    format = to_;
    return S_OK;
  }

  HRESULT get_resolution(double& dpi_x, double& dpi_y) override {
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    return source_->get_resolution(dpi_x, dpi_y);
  }

  HRESULT copy_palette(palette&) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }

  // Delivers the rectangle in bands to bound the memory used. If the source fails midway, its
  // error is returned and the rows already converted stay in buffer.
  HRESULT copy_pixels(const rect* area, std::uint32_t stride, std::uint32_t buffer_size,
                      std::uint8_t* buffer) override {
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    if (from_ == to_) return source_->copy_pixels(area, stride, buffer_size, buffer);
    std::uint32_t width = 0, height = 0;
    source_->get_size(width, height);
    rect r;
    if (HRESULT hr = check_copy(area, width, height, bits_per_pixel(to_), stride, buffer_size, buffer, r); failed(hr))
      return hr;
    if (r.width == 0 || r.height == 0) return S_OK;
    const std::uint32_t bpp = bits_per_pixel(from_);
    // Rows are rounded up to a multiple of four bytes: 15 bytes of pixels give a line of 16.
    const std::uint32_t line = (row_bytes(static_cast<std::uint32_t>(r.width), bpp) + 3) & ~3u;
    // A band holds about 1 MiB of source rows, but at least one row and at most the area's height.
    // A line of 16000 bytes gives 65 rows.
    const std::uint32_t band =
        std::max<std::uint32_t>(1, std::min<std::uint32_t>(static_cast<std::uint32_t>(r.height), (1u << 20) / line));
    rows_.resize(std::size_t{line} * band);
    wide_.resize(static_cast<std::size_t>(r.width) * 4);
    const unpack from = source_kind(from_);
    const pack to = destination_kind(to_);
    // Bands run from the top down, which suits frames that decode forwards: asking a row_frame for
    // an earlier row makes it rewind.
    for (std::int32_t y = 0; y < r.height;) {
      const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(band, r.height - y));
      // The source applies the x offset, so unpack_row can count pixels from 0 even when r.x falls
      // inside a byte.
      rect piece{r.x, r.y + y, r.width, count};
      if (HRESULT hr = source_->copy_pixels(&piece, line, static_cast<std::uint32_t>(rows_.size()), rows_.data());
          failed(hr))
        return hr;
      for (std::int32_t i = 0; i < count; ++i) {
        unpack_row(from, bpp, palette_, rows_.data() + std::size_t{line} * i, static_cast<std::uint32_t>(r.width),
                   wide_.data());
        pack_row(to, is_cmyk(from), is_premultiplied(from), wide_.data(), static_cast<std::uint32_t>(r.width),
                 buffer + std::size_t{stride} * static_cast<std::size_t>(y + i));
      }
      y += count;
    }
    return S_OK;
  }

  // Wraps the source's own smaller version in a new converter with the same destination, leaving
  // this one untouched. Null means that no such version is to be had.
  std::shared_ptr<bitmap_source> reduced(std::uint32_t min_width, std::uint32_t min_height) override {
    if (!source_) return nullptr;
    auto smaller = source_->reduced(min_width, min_height);
    if (!smaller) return nullptr;
    auto result = std::make_shared<converter>();
    if (failed(result->initialize(smaller, to_, dither_type_none, nullptr, 0, palette_type_custom))) return nullptr;
    return result;
  }

 private:
  std::shared_ptr<bitmap_source> source_;
  guid from_;
  guid to_;
  std::vector<color> palette_;
  // Scratch space kept between calls to save allocations. Both buffers are overwritten by each
  // converting copy_pixels, so such calls on one converter must not overlap.
  std::vector<std::uint8_t> rows_;
  std::vector<std::uint8_t> wide_;
};

// Median cut over a colour histogram.
struct box {
  std::vector<std::pair<color, std::uint64_t>> colors;
  // Returns the byte position of the channel with the largest spread (0 blue, 1 green, 2 red, 3
  // alpha) and puts the spread in range. Ties go to the lower position. One colour gives a range
  // of 0, an empty box -1.
  int widest_channel(int& range) const {
    int best = 0;
    range = -1;
    for (int c = 0; c < 4; ++c) {
      int lo = 255, hi = 0;
      for (const auto& [value, n] : colors) {
        const int v = static_cast<int>((value >> (8 * c)) & 0xFF);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (hi - lo > range) range = hi - lo, best = c;
    }
    return best;
  }
};

}  // namespace

std::shared_ptr<format_converter> make_format_converter() { return std::make_shared<converter>(); }

}  // namespace platform::wic::detail

namespace platform::wic {

// Errors return before colors_ is touched, so a failed call keeps the old palette. The result may
// have fewer than count entries when the picture has few colours.
HRESULT palette::initialize_from_bitmap(bitmap_source* source, std::uint32_t count, bool add_transparent) {
  using namespace detail;
  if (source == nullptr || count < 2 || count > 256) return E_INVALIDARG;
  std::uint32_t width = 0, height = 0;
  if (HRESULT hr = source->get_size(width, height); failed(hr)) return hr;
  std::map<color, std::uint64_t> histogram;
  guid format;
  palette own;
  const auto* info = succeeded(source->get_pixel_format(format)) ? find_pixel_format(format) : nullptr;
  if (info && info->numeric == numeric_representation::indexed && succeeded(source->copy_palette(own))) {
    // An indexed picture: its used palette entries, counted by index.
    const std::uint32_t bpp = info->bits_per_pixel;
    // One counter per possible index, so no index read from a row can fall outside the vector,
    // even when the palette is shorter.
    std::vector<std::uint64_t> uses(std::size_t{1} << bpp, 0);
    std::vector<std::uint8_t> row(row_bytes(width, bpp) + 4);
    for (std::uint32_t y = 0; y < height; ++y) {
      rect r{0, static_cast<std::int32_t>(y), static_cast<std::int32_t>(width), 1};
      if (HRESULT hr = source->copy_pixels(&r, static_cast<std::uint32_t>(row.size()),
                                           static_cast<std::uint32_t>(row.size()), row.data());
          failed(hr))
        return hr;
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t bit = x * bpp;
        ++uses[(row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1)];
      }
    }
    for (std::size_t i = 0; i < uses.size() && i < own.colors().size(); ++i) {
      // Adding rather than assigning matters when the palette repeats a colour: both indices then
      // count towards one histogram key.
      if (uses[i]) histogram[own.colors()[i]] += uses[i];
    }
  } else {
    // Shares no ownership: the pointer is built on an empty shared_ptr, so releasing it won't
    // delete the caller's source. The converter holding it ends with this block.
    std::shared_ptr<bitmap_source> borrowed(std::shared_ptr<bitmap_source>{}, source);
    auto bgra = make_format_converter();
    if (HRESULT hr =
            bgra->initialize(borrowed, pixel_format_32bpp_bgra, dither_type_none, nullptr, 0, palette_type_custom);
        failed(hr))
      return hr;
    std::vector<std::uint8_t> row(std::size_t{width} * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
      rect r{0, static_cast<std::int32_t>(y), static_cast<std::int32_t>(width), 1};
      if (HRESULT hr = bgra->copy_pixels(&r, width * 4, static_cast<std::uint32_t>(row.size()), row.data()); failed(hr))
        return hr;
      for (std::uint32_t x = 0; x < width; ++x) {
        color c;
        std::memcpy(&c, row.data() + 4 * x, 4);  // B, G, R, A bytes: 0xAARRGGBB
        ++histogram[c];
        if (histogram.size() > (1u << 18)) {
          // Too many colours: keep the five high bits of each channel.
          std::map<color, std::uint64_t> coarse;
          // Counts of colours that meet on one key are summed, so no pixel loses its weight:
          // 0xFF102030 and 0xFF172737 both end up under 0xFF102030.
          for (const auto& [k, n] : histogram) coarse[k & 0xF8F8F8F8u] += n;
          histogram.swap(coarse);
        }
      }
    }
  }
  // Keeps one place free for the transparent entry appended at the end, so the total never exceeds
  // count.
  const std::uint32_t room = add_transparent ? count - 1 : count;
  std::vector<box> boxes(1);
  boxes[0].colors.assign(histogram.begin(), histogram.end());
  while (boxes.size() < room) {
    // An index past the end stands for no choice. It survives the search when each box is down to
    // a single colour, and the splitting stops early.
    std::size_t pick = boxes.size();
    int best = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      int range = 0;
      boxes[i].widest_channel(range);
      if (boxes[i].colors.size() > 1 && range > best) best = range, pick = i;
    }
    if (pick == boxes.size()) break;
    int range = 0;
    const int channel = boxes[pick].widest_channel(range);
    // This reference points into boxes and must not be used after the push_back below, which may
    // move the elements.
    auto& cs = boxes[pick].colors;
    std::sort(cs.begin(), cs.end(), [channel](const auto& a, const auto& b) {
      return ((a.first >> (8 * channel)) & 0xFF) < ((b.first >> (8 * channel)) & 0xFF);
    });
    std::uint64_t total = 0, half = 0;
    for (const auto& [c, n] : cs) total += n;
    // Advances while the lower part holds at most half of the pixels, not half of the colours, and
    // leaves at least one colour for the upper part. Counts 2, 3, 5 give a cut of 2.
    std::size_t cut = 0;
    while (cut + 1 < cs.size() && half + cs[cut].second <= total / 2) half += cs[cut++].second;
    // When the first colour alone outweighs half, as with counts 6, 2, 2, the loop doesn't move.
    // Without this the lower box would be empty and the split would achieve nothing.
    if (cut == 0) cut = 1;
    box upper;
    upper.colors.assign(cs.begin() + static_cast<std::ptrdiff_t>(cut), cs.end());
    cs.resize(cut);
    boxes.push_back(std::move(upper));
  }
  colors_.clear();
  for (const auto& b : boxes) {
    // Only a picture without pixels leaves an empty box; skipping it avoids a division by a count
    // of zero.
    if (b.colors.empty()) continue;
    std::array<std::uint64_t, 4> sum{};
    std::uint64_t n = 0;
    for (const auto& [c, k] : b.colors) {
      for (int i = 0; i < 4; ++i) sum[i] += ((c >> (8 * i)) & 0xFF) * k;
      n += k;
    }
    color c = 0;
    // Average weighted by pixel count and rounded to nearest: three pixels of 10 and one of 13
    // give (43 + 2) / 4 = 11.
    for (int i = 0; i < 4; ++i) c |= static_cast<color>((sum[i] + n / 2) / n) << (8 * i);
    colors_.push_back(c);
  }
  if (add_transparent) colors_.push_back(0);
  return S_OK;
}

}  // namespace platform::wic
