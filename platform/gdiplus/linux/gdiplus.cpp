// The GDI+ layer's Linux backing: bitmaps in GDI+ pixel formats, their cairo
// canvas, drawing, and decoding and saving through the imaging layer.

#include "platform/gdiplus/gdiplus.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/gdiplus/linux/internal.h"
#include "platform/wic/imaging.h"

namespace platform::gdiplus {

namespace wic = platform::wic;

namespace detail {

// The imaging layer's format for rows of a GDI+ format (GDI+ names its formats
// by what a little-endian word holds: 24bppRGB is B, G, R in memory).
bool wic_format(pixel_format format, wic::guid& out) {
  // A format missing here, such as the 48 and 64 bit ones, returns false and leaves `out`
  // untouched; as_source then gives null, and the callers report that as a failure.
  switch (format) {
    case PixelFormat1bppIndexed: out = wic::pixel_format_1bpp_indexed; return true;
    case PixelFormat4bppIndexed: out = wic::pixel_format_4bpp_indexed; return true;
    case PixelFormat8bppIndexed: out = wic::pixel_format_8bpp_indexed; return true;
    case PixelFormat16bppGrayScale: out = wic::pixel_format_16bpp_gray; return true;
    case PixelFormat16bppRGB555: out = wic::pixel_format_16bpp_bgr555; return true;
    case PixelFormat16bppRGB565: out = wic::pixel_format_16bpp_bgr565; return true;
    case PixelFormat24bppRGB: out = wic::pixel_format_24bpp_bgr; return true;
    case PixelFormat32bppRGB: out = wic::pixel_format_32bpp_bgr; return true;
    case PixelFormat32bppARGB: out = wic::pixel_format_32bpp_bgra; return true;
    case PixelFormat32bppPARGB: out = wic::pixel_format_32bpp_pbgra; return true;
    case PixelFormat32bppCMYK: out = wic::pixel_format_32bpp_cmyk; return true;
    default: return false;
  }
}

std::shared_ptr<wic::imaging_factory> factory() {
  std::shared_ptr<wic::imaging_factory> f;
  wic::create_imaging_factory(f);
  return f;
}

// The rows of a bitmap as a source of the imaging layer.
std::shared_ptr<wic::bitmap> as_source(const detail::pixels& p) {
  wic::guid format;
  // Null is the one failure answer: for a format the imaging layer has no match for, an empty
  // bitmap, rows too large, or a refused create call. Callers test for it before converting.
  if (!wic_format(p.storage, format) || p.width <= 0 || p.height <= 0) return nullptr;
  std::shared_ptr<wic::bitmap> source;
  // The product is taken in 64 bits because the create call accepts a 32-bit size. A stride of
  // 80000 with 60000 rows is 4.8 billion bytes, which would wrap to a small number if it were cast
  // unchecked.
  const auto size = static_cast<std::uint64_t>(p.stride) * static_cast<std::uint64_t>(p.height);
  if (size > 0xFFFFFFFFu) return nullptr;
  if (platform::failed(factory()->create_bitmap_from_memory(
          static_cast<std::uint32_t>(p.width), static_cast<std::uint32_t>(p.height), format,
          static_cast<std::uint32_t>(p.stride), static_cast<std::uint32_t>(size), p.scan0, source)))
    return nullptr;
  source->set_resolution(p.dpi_x, p.dpi_y);
  // Indexed rows hold only palette positions, so the colours have to travel with the source for a
  // conversion to mean anything.
  if (!p.palette.empty()) {
    wic::palette colors;
    colors.initialize_custom(p.palette);
    source->set_palette(colors);
  }
  return source;
}

// Rows of `source` in a 32-bit format, written at `out` with `stride`.
bool convert_rows(const std::shared_ptr<wic::bitmap_source>& source, const wic::guid& to, std::int32_t y,
                  std::int32_t rows, std::int32_t width, std::uint8_t* out, std::int32_t stride) {
  // The rectangle picks rows `y` to `y + rows - 1` of the source, but the first of them lands at
  // the start of `out`, not at row `y` of it. `out` must therefore hold `stride * rows` bytes,
  // which is what lets draw() reuse one small buffer for each band.
  std::shared_ptr<wic::format_converter> converter;
  factory()->create_format_converter(converter);
  if (platform::failed(converter->initialize(source, to, wic::dither_type_none, nullptr, 0, wic::palette_type_custom)))
    return false;
  wic::rect r{0, y, width, rows};
  return platform::succeeded(
      converter->copy_pixels(&r, static_cast<std::uint32_t>(stride),
                             static_cast<std::uint32_t>(stride) * static_cast<std::uint32_t>(rows), out));
}

}  // namespace detail

namespace {

using detail::as_source;
using detail::convert_rows;
using detail::factory;
using detail::wic_format;

// Counts startups not yet shut down, so nested users can each start and stop the layer and it
// stays usable until the last one leaves.
std::atomic<int> running{0};
// Starts at 1 because 0 is what startup() hands back on failure and what shutdown() ignores.
std::atomic<std::uintptr_t> next_token{1};

bool started() { return running.load() > 0; }

}  // namespace

bool detail::started() { return running.load() > 0; }

namespace {

// The GDI+ format that GDI+ reports for a decoded file's native format.
pixel_format reported_format(const wic::guid& f) {
  // The answer can differ from how the rows are kept: from_stream stores pixels in 32 bits and
  // puts this value in `reported`, so an 8-bit palette file still says PixelFormat8bppIndexed.
  // Code that touches rows must look at `storage` instead.
  if (f == wic::pixel_format_black_white || f == wic::pixel_format_1bpp_indexed) return PixelFormat1bppIndexed;
  // GDI+ has no 2-bit format, so those files are reported as the next larger indexed one; small
  // grey formats count as indexed too.
  if (f == wic::pixel_format_2bpp_indexed || f == wic::pixel_format_4bpp_indexed || f == wic::pixel_format_2bpp_gray ||
      f == wic::pixel_format_4bpp_gray)
    return PixelFormat4bppIndexed;
  if (f == wic::pixel_format_8bpp_indexed || f == wic::pixel_format_8bpp_gray) return PixelFormat8bppIndexed;
  if (f == wic::pixel_format_16bpp_gray) return PixelFormat16bppGrayScale;
  if (f == wic::pixel_format_16bpp_bgr555) return PixelFormat16bppRGB555;
  if (f == wic::pixel_format_16bpp_bgr565) return PixelFormat16bppRGB565;
  if (f == wic::pixel_format_32bpp_bgra || f == wic::pixel_format_32bpp_rgba) return PixelFormat32bppARGB;
  if (f == wic::pixel_format_32bpp_pbgra || f == wic::pixel_format_32bpp_prgba) return PixelFormat32bppPARGB;
  if (f == wic::pixel_format_48bpp_rgb) return PixelFormat48bppRGB;
  if (f == wic::pixel_format_64bpp_rgba) return PixelFormat64bppARGB;
  if (f == wic::pixel_format_64bpp_prgba) return PixelFormat64bppPARGB;
  if (f == wic::pixel_format_32bpp_cmyk || f == wic::pixel_format_64bpp_cmyk) return PixelFormat32bppCMYK;
  // Anything not matched above, plain 24-bit colour included, is reported as 24 bits.
  return PixelFormat24bppRGB;
}

// Cairo works on 32-bit words with premultiplied alpha or an ignored top byte.
// PixelFormat32bppARGB is left out because its alpha is straight, and PixelFormat24bppRGB because
// cairo's RGB24 takes four bytes a pixel, not three.
bool cairo_native(pixel_format format) { return format == PixelFormat32bppPARGB || format == PixelFormat32bppRGB; }

// Drops one reference only; a cairo pattern or recording that still refers to the surface keeps it
// alive.
struct surface_closer {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using surface_ptr = std::unique_ptr<cairo_surface_t, surface_closer>;

// The image as a cairo source: over its own rows when they are cairo's, else a
// premultiplied copy.
surface_ptr source_surface(const detail::pixels& p, std::vector<std::uint8_t>& keep) {
  // Cairo refuses a stride that is not a multiple of 4. Rows from allocate() meet this, but a
  // bitmap laid over a caller's rows may not, and then takes the copying path below.
  if (cairo_native(p.storage) && p.stride % 4 == 0) {
    return surface_ptr(cairo_image_surface_create_for_data(
        p.scan0, p.storage == PixelFormat32bppPARGB ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, p.width, p.height,
        p.stride));
  }
  auto source = as_source(p);
  if (!source) return nullptr;
  const std::int32_t stride = p.width * 4;
  // `keep` is the memory behind the returned surface, so the caller must declare it before the
  // surface and leave it unchanged until the surface is finished or destroyed.
  keep.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(p.height), 0);
  if (!convert_rows(source, wic::pixel_format_32bpp_pbgra, 0, p.height, p.width, keep.data(), stride)) return nullptr;
  return surface_ptr(cairo_image_surface_create_for_data(keep.data(), CAIRO_FORMAT_ARGB32, p.width, p.height, stride));
}

// Rounds to nearest instead of cutting off: c = 200 with a = 128 gives (25600 + 127) / 255 = 100.
// With a = 255 the colour comes back unchanged.
std::uint8_t premultiply(std::uint32_t c, std::uint32_t a) { return static_cast<std::uint8_t>((c * a + 127) / 255); }

// A bitmap's canvas: its rows directly when they are cairo's, else bands of
// premultiplied copies that are written back.
class bitmap_canvas final : public canvas {
 public:
  // Only a reference is held, so the pixels must outlive the canvas. Since image::data() is what
  // from_image passes, the image has to outlive the graphics drawn on it.
  explicit bitmap_canvas(detail::pixels& p) : p_(p) {}

  std::int32_t width() const override { return p_.width; }
  std::int32_t height() const override { return p_.height; }
  float dpi_x() const override { return p_.dpi_x; }
  float dpi_y() const override { return p_.dpi_y; }

  // `operation` draws in whole-picture coordinates and may be called several times, once for each
  // band, so it must give the same drawing on each call and leave no state behind. Errors after
  // the first band leave the earlier bands already written.
  bool draw(const std::function<void(_cairo*)>& operation) override {
    if (cairo_native(p_.storage) && p_.stride % 4 == 0) {
      surface_ptr surface(cairo_image_surface_create_for_data(
          p_.scan0, p_.storage == PixelFormat32bppPARGB ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, p_.width, p_.height,
          p_.stride));
      return run(surface.get(), 0, operation);
    }
    const std::int32_t stride = p_.width * 4;
    // A band is about 4 MB of rows and at least one row. At width 1000 the stride is 4000 and
    // 4194304 / 4000 gives 1048 rows; at a width where one row exceeds 4 MB the division gives 0,
    // and the max keeps the loop moving.
    const std::int32_t band = std::max<std::int32_t>(1, std::min<std::int32_t>(p_.height, (4 << 20) / stride));
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride) * static_cast<std::size_t>(band));
    std::vector<std::uint8_t> before;
    auto source = as_source(p_);
    if (!source) return false;
    for (std::int32_t y = 0; y < p_.height; y += band) {
      const std::int32_t count = std::min(band, p_.height - y);
      // Each band is converted before it is written back and bands do not overlap, so no converted
      // row has already been changed by this drawing.
      if (!convert_rows(source, wic::pixel_format_32bpp_pbgra, y, count, p_.width, rows.data(), stride)) return false;
      // The copy from before drawing is what store() compares with to tell touched pixels from
      // untouched ones.
      before.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(stride) * count);
      surface_ptr surface(
          cairo_image_surface_create_for_data(rows.data(), CAIRO_FORMAT_ARGB32, p_.width, count, stride));
      if (!run(surface.get(), y, operation)) return false;
      store(rows.data(), before.data(), y, count, stride);
    }
    return true;
  }

  // Writes the rows directly, replacing colour and alpha where a cairo paint would blend a
  // translucent colour with what is there. An unsupported format is refused at the first pixel,
  // before anything is changed.
  bool clear(color value) override {
    for (std::int32_t y = 0; y < p_.height; ++y) {
      std::uint8_t* row = p_.row(y);
      for (std::int32_t x = 0; x < p_.width; ++x) {
        switch (p_.storage) {
          case PixelFormat24bppRGB:
            row[3 * x] = value.blue(), row[3 * x + 1] = value.green(), row[3 * x + 2] = value.red();
            break;
          case PixelFormat32bppARGB:
          case PixelFormat32bppRGB:
            row[4 * x] = value.blue(), row[4 * x + 1] = value.green(), row[4 * x + 2] = value.red();
            // PixelFormat32bppRGB has no alpha, so its fourth byte is filled with 255 whatever
            // alpha `value` carries.
            row[4 * x + 3] = p_.storage == PixelFormat32bppRGB ? 255 : value.alpha();
            break;
          case PixelFormat32bppPARGB:
            // This format keeps colours already multiplied by alpha, so half-transparent white
            // (255, alpha 128) is stored as 128 in all four bytes.
            row[4 * x] = premultiply(value.blue(), value.alpha());
            row[4 * x + 1] = premultiply(value.green(), value.alpha());
            row[4 * x + 2] = premultiply(value.red(), value.alpha());
            row[4 * x + 3] = value.alpha();
            break;
          default: return false;
        }
      }
    }
    return true;
  }

 private:
  bool run(cairo_surface_t* surface, std::int32_t top, const std::function<void(_cairo*)>& operation) {
    // Cairo reports a failed surface through its status, not through a null pointer, so this test
    // has to come before a context is made.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
    cairo_t* cr = cairo_create(surface);
    // Shifts the picture up so that row `top` falls on the band's first row; what lies above or
    // below the band is cut off by the surface's edges.
    cairo_translate(cr, 0, -top);
    operation(cr);
    // A cairo context remembers its first error and ignores later calls, so one look after the
    // operation covers them all. It must be read before the context is destroyed.
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    // Makes cairo finish pending drawing into the memory, which store() reads next.
    cairo_surface_flush(surface);
    return ok;
  }

  // Writes a drawn band back; pixels the drawing left alone keep their exact value.
  void store(const std::uint8_t* drawn, const std::uint8_t* before, std::int32_t top, std::int32_t count,
             std::int32_t stride) {
    for (std::int32_t y = 0; y < count; ++y) {
      std::uint8_t* row = p_.row(top + y);
      const std::uint8_t* in = drawn + static_cast<std::ptrdiff_t>(stride) * y;
      const std::uint8_t* old = before + static_cast<std::ptrdiff_t>(stride) * y;
      for (std::int32_t x = 0; x < p_.width; ++x) {
        const std::uint8_t* q = in + 4 * x;
        // Skipping equal pixels avoids the loss of a round trip through premultiplied form. With
        // alpha 1, a straight colour of 100 premultiplies to 0 and would come back as 0.
        if (std::memcmp(q, old + 4 * x, 4) == 0) continue;
        if (p_.storage == PixelFormat24bppRGB) {
          // Rows converted from 24 bits are opaque, and with alpha 255 a premultiplied colour
          // equals the plain one, so the three colour bytes can be copied as they are.
          std::memcpy(row + 3 * x, q, 3);
        } else {  // straight alpha
          // Undoes the premultiplication with rounding: a byte of 64 at alpha 128 becomes (16320 +
          // 64) / 128 = 128. Alpha 0 has no colour to recover and would divide by zero, so it
          // stores 0; the min stops a colour above its alpha from wrapping past 255.
          const std::uint32_t a = q[3];
          for (int c = 0; c < 3; ++c)
            row[4 * x + c] =
                a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (q[c] * 255u + a / 2) / a));
          row[4 * x + 3] = static_cast<std::uint8_t>(a);
        }
      }
    }
  }

  detail::pixels& p_;
};

// Several GDI+ modes share one cairo filter, as cairo has fewer to offer. InterpolationModeDefault
// and plain bicubic are among those that fall to CAIRO_FILTER_GOOD.
cairo_filter_t filter_of(interpolation_mode mode) {
  switch (mode) {
    case InterpolationModeNearestNeighbor: return CAIRO_FILTER_NEAREST;
    case InterpolationModeBilinear:
    case InterpolationModeLowQuality: return CAIRO_FILTER_BILINEAR;
    case InterpolationModeHighQuality:
    case InterpolationModeHighQualityBilinear:
    case InterpolationModeHighQualityBicubic: return CAIRO_FILTER_BEST;
    default: return CAIRO_FILTER_GOOD;
  }
}

// Gives `p` zeroed rows of its own. The size and row fields are set only once the memory is there,
// so a failure leaves them as they were.
bool allocate(detail::pixels& p, std::int32_t width, std::int32_t height, pixel_format format) {
  const std::uint32_t bpp = bits_per_pixel(format);
  if (width <= 0 || height <= 0 || bpp == 0 || width > (1 << 20) || height > (1 << 20)) return false;
  // Rows are padded to whole 32-bit words as GDI+ does: 5 pixels of 24 bits are 120 bits, (120 +
  // 31) / 32 = 4 words, so 16 bytes. This also keeps the stride acceptable to cairo.
  const std::uint64_t stride = ((std::uint64_t(width) * bpp + 31) / 32) * 4;
  const std::uint64_t size = stride * std::uint64_t(height);
  // The stride is kept in a signed 32-bit field, and the 64-bit sums let both limits be tested
  // before anything is narrowed.
  if (stride > 0x7FFFFFFF || size > (std::uint64_t{1} << 32)) return false;
  try {
    p.own.assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  p.width = width;
  p.height = height;
  p.storage = p.reported = format;
  p.stride = static_cast<std::int32_t>(stride);
  p.scan0 = p.own.data();
  return true;
}

// The rows of `from` as they are read turned, in fresh storage of `to`; false for
// formats under 8 bits a pixel that are turned, or when memory is short.
bool turned_copy(const detail::pixels& from, detail::pixels& to) {
  const std::uint32_t bpp = bits_per_pixel(from.storage);
  // Turning moves whole bytes, and packed pixels share a byte; unturned they can still be copied
  // row by row.
  if (from.turns != 0 && bpp % 8 != 0) return false;
  if (!allocate(to, from.turned_width(), from.turned_height(), from.storage)) return false;
  if (from.turns == 0) {
    // Only the bytes that hold pixels are copied, since the source may use a caller's stride that
    // differs from the padded one here. Nine 1-bit pixels round up to 2 bytes.
    const auto line = static_cast<std::size_t>((std::uint64_t(from.width) * bpp + 7) / 8);
    for (std::int32_t y = 0; y < from.height; ++y) std::memcpy(to.row(y), from.row(y), line);
  } else {
    const std::size_t size = bpp / 8;
    for (std::int32_t y = 0; y < to.height; ++y) {
      std::uint8_t* out = to.row(y);
      for (std::int32_t x = 0; x < to.width; ++x) {
        std::int32_t sx, sy;  // the stored pixel under turned (x, y)
        // `turns` counts quarter turns clockwise. In a picture 3 wide and 2 high turned once, the
        // new (0, 0) reads stored (0, 1): the bottom left corner moves to the top left.
        switch (from.turns) {
          case 1:
            sx = y;
            sy = from.height - 1 - x;
            break;
          case 2:
            sx = from.width - 1 - x;
            sy = from.height - 1 - y;
            break;
          default:
            sx = from.width - 1 - y;
            sy = x;
            break;
        }
        std::memcpy(out + size * static_cast<std::size_t>(x), from.row(sy) + size * static_cast<std::size_t>(sx), size);
      }
    }
  }
  // allocate() set this to the storage format, so the format the file was reported with has to be
  // put back.
  to.reported = from.reported;
  // An odd number of quarter turns swaps the axes, and the two resolutions go with them.
  to.dpi_x = from.turns % 2 ? from.dpi_y : from.dpi_x;
  to.dpi_y = from.turns % 2 ? from.dpi_x : from.dpi_y;
  to.palette = from.palette;
  return true;
}

// Makes the turned rows themselves, for what cannot read them turned.
bool settle(detail::pixels& p) {
  if (p.turns == 0) return true;
  detail::pixels turned;
  if (!turned_copy(p, turned)) return false;
  // Moving the vector hands over its buffer, so `scan0` still points at the right rows. `turns` is
  // 0 afterwards, so the turn is not applied twice, and a bitmap that borrowed a caller's rows now
  // works on its own. The object stays in place, so references to it remain valid.
  p = std::move(turned);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

status startup(std::uintptr_t& token, const startup_input& input) {
  // The token is cleared first, so a refused version leaves the caller with one that shutdown()
  // ignores.
  token = 0;
  if (input.gdiplus_version != 1) return UnsupportedGdiplusVersion;
  ++running;
  token = next_token++;
  return Ok;
}

void shutdown(std::uintptr_t token) {
  if (token != 0 && running.load() > 0) --running;
}

namespace {

// The order here is the order callers receive, and both the count and the byte size are computed
// from this table, so a new entry needs no change elsewhere in the two query functions. Saving in
// a new format also needs a branch in image::save.
const image_codec_info encoders[] = {
    {clsid_bmp_encoder,
     {0xb96b3cab, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}},
     L"Built-in BMP Codec",
     L"BMP",
     L"*.BMP;*.DIB;*.RLE",
     L"image/bmp",
     0x10007,
     1},
    {clsid_jpeg_encoder,
     {0xb96b3cae, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}},
     L"Built-in JPEG Codec",
     L"JPEG",
     L"*.JPG;*.JPEG;*.JPE;*.JFIF",
     L"image/jpeg",
     0x10007,
     1},
    {clsid_tiff_encoder,
     {0xb96b3cb1, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}},
     L"Built-in TIFF Codec",
     L"TIFF",
     L"*.TIF;*.TIFF",
     L"image/tiff",
     0x10007,
     1},
    {clsid_png_encoder,
     {0xb96b3caf, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}},
     L"Built-in PNG Codec",
     L"PNG",
     L"*.PNG",
     L"image/png",
     0x10007,
     1},
};

}  // namespace

status get_image_encoders_size(std::uint32_t& count, std::uint32_t& size) {
  count = size = 0;
  if (!started()) return GdiplusNotInitialized;
  count = static_cast<std::uint32_t>(std::size(encoders));
  // Callers allocate this many bytes and pass both numbers back to get_image_encoders.
  size = static_cast<std::uint32_t>(sizeof encoders);
  return Ok;
}

status get_image_encoders(std::uint32_t count, std::uint32_t size, image_codec_info* out) {
  if (!started()) return GdiplusNotInitialized;
  // The count must match the table exactly, while the size may be larger than needed. Both are
  // checked before the copy, so `out` is untouched on an error.
  if (out == nullptr || count != std::size(encoders)) return InvalidParameter;
  if (size < sizeof encoders) return InsufficientBuffer;
  std::copy(std::begin(encoders), std::end(encoders), out);
  return Ok;
}

// ---------------------------------------------------------------------------

image::image() : pixels_(std::make_unique<detail::pixels>()) {}
image::~image() = default;

// Size is given as the picture is seen, so after one quarter turn width and height trade places
// though the stored rows have not moved.
std::uint32_t image::get_width() const { return static_cast<std::uint32_t>(pixels_->turned_width()); }
std::uint32_t image::get_height() const { return static_cast<std::uint32_t>(pixels_->turned_height()); }
pixel_format image::get_pixel_format() const { return pixels_->reported; }

std::unique_ptr<image> image::clone() const {
  if (!started()) {
    last_ = GdiplusNotInitialized;
    return nullptr;
  }
  if (pixels_->scan0 == nullptr) {
    last_ = InvalidParameter;
    return nullptr;
  }
  std::unique_ptr<bitmap> copy(new bitmap());
  detail::pixels& p = *copy->pixels_;
  // The copy gets rows of its own with the turn already applied, so it does not depend on the
  // original or on memory the original borrowed. Turned formats under 8 bits a pixel fail here as
  // well and share the OutOfMemory answer.
  if (!turned_copy(*pixels_, p)) {
    last_ = OutOfMemory;
    return nullptr;
  }
  p.reported = pixels_->reported;
  p.dpi_x = pixels_->dpi_x;
  p.dpi_y = pixels_->dpi_y;
  p.palette = pixels_->palette;
  last_ = Ok;
  return copy;
}

status image::rotate_flip(rotate_flip_type type) {
  if (!started()) return last_ = GdiplusNotInitialized;
  // Only the four plain rotations are accepted; the values with a flip lie outside this range.
  if (type < RotateNoneFlipNone || type > Rotate270FlipNone) return last_ = NotImplemented;
  if (pixels_->scan0 == nullptr) return last_ = InvalidParameter;
  // No pixels move: the turn is remembered and applied when drawing, cloning or saving. Turns add
  // up modulo 4, so 270 degrees followed by 180 is (3 + 2) % 4 = 1, a single quarter turn.
  pixels_->turns = (pixels_->turns + static_cast<int>(type)) % 4;
  return last_ = Ok;
}

status image::save(com::stream* stream, const guid& encoder_clsid, const encoder_parameters* parameters) {
  // Records whatever status it is given and returns it, Ok included, which is why the successful
  // end goes through it too.
  auto fail = [this](status s) { return last_ = s; };
  if (!started()) return fail(GdiplusNotInitialized);
  if (stream == nullptr || pixels_->scan0 == nullptr) return fail(InvalidParameter);
  // The encoder takes rows as they are stored, so a pending turn has to become real first. This
  // changes the image itself, and the width and height read further down are those of the turned
  // rows.
  if (!settle(*pixels_)) return fail(OutOfMemory);
  wic::guid container;
  if (encoder_clsid == clsid_jpeg_encoder)
    container = wic::container_format_jpeg;
  else if (encoder_clsid == clsid_png_encoder)
    container = wic::container_format_png;
  else if (encoder_clsid == clsid_tiff_encoder)
    container = wic::container_format_tiff;
  else if (encoder_clsid == clsid_bmp_encoder)
    container = wic::container_format_bmp;
  else
    return fail(FileNotFound);
  auto source = as_source(*pixels_);
  if (!source) return fail(InvalidParameter);

  auto f = factory();
  std::shared_ptr<wic::bitmap_encoder> encoder;
  std::shared_ptr<wic::bitmap_frame_encode> frame;
  std::shared_ptr<wic::property_bag> bag;
  if (platform::failed(f->create_encoder(container, nullptr, encoder)) ||
      platform::failed(encoder->initialize(stream, wic::encoder_no_cache)) ||
      platform::failed(encoder->create_new_frame(frame, &bag)))
    return fail(GenericError);
  if (parameters) {
    for (const auto& p : parameters->parameter) {
      // Each parameter is read as one 32-bit integer, so the type, count and pointer are checked
      // before the cast.
      if (p.number_of_values < 1 || p.value == nullptr || p.type != EncoderParameterValueTypeLong)
        return fail(InvalidParameter);
      const std::int32_t value = *static_cast<const std::int32_t*>(p.value);
      // Quality runs from 0 to 100 in GDI+ and from 0 to 1 in the bag, so 90 is written as 0.9. A
      // parameter that does not belong to the chosen container is an error, not ignored.
      if (p.category == EncoderQuality && container == wic::container_format_jpeg) {
        if (value < 0 || value > 100) return fail(InvalidParameter);
        bag->write("ImageQuality", wic::prop_variant::r4(static_cast<float>(value) / 100.0f));
      } else if (p.category == EncoderCompression && container == wic::container_format_tiff) {
        std::uint8_t method = 0;
        // Translates the GDI+ compression value to the imaging layer's own number; LZW, for
        // instance, is written as 4.
        switch (value) {
          case EncoderValueCompressionLZW: method = 4; break;
          case EncoderValueCompressionNone: method = 1; break;
          case EncoderValueCompressionCCITT3: method = 2; break;
          case EncoderValueCompressionCCITT4: method = 3; break;
          case EncoderValueCompressionRle: method = 5; break;
          default: return fail(InvalidParameter);
        }
        bag->write("TiffCompressionMethod", wic::prop_variant::ui1(method));
      } else {
        return fail(InvalidParameter);
      }
    }
  }
  // Decided by how the rows are stored, not by the reported format. JPEG has no alpha channel, so
  // it gets 24 bits even when the rows have one.
  const bool alpha = pixels_->storage == PixelFormat32bppARGB || pixels_->storage == PixelFormat32bppPARGB;
  wic::guid format =
      container == wic::container_format_jpeg || !alpha ? wic::pixel_format_24bpp_bgr : wic::pixel_format_32bpp_bgra;
  // The order matters: the options in the bag must be written before the frame is initialized with
  // it, size and format come before the rows, and the frame is committed before the encoder. The
  // chain stops at the first step that fails, which may leave part of a file in the stream.
  if (platform::failed(frame->initialize(bag.get())) ||
      platform::failed(
          frame->set_size(static_cast<std::uint32_t>(pixels_->width), static_cast<std::uint32_t>(pixels_->height))) ||
      platform::failed(frame->set_resolution(pixels_->dpi_x, pixels_->dpi_y)) ||
      platform::failed(frame->set_pixel_format(format)) ||
      platform::failed(frame->write_source(source.get(), nullptr)) || platform::failed(frame->commit()) ||
      platform::failed(encoder->commit()))
    return fail(Win32Error);
  return fail(Ok);
}

bitmap::bitmap() = default;

bitmap::bitmap(std::int32_t width, std::int32_t height, pixel_format format) {
  if (!started()) {
    last_ = GdiplusNotInitialized;
    return;
  }
  // A constructor cannot return a status, so the outcome is left in `last_`. A side of zero or
  // less is InvalidParameter; a size over the limits, or a format without a bit count, is
  // OutOfMemory.
  last_ = allocate(*pixels_, width, height, format) ? Ok : (width <= 0 || height <= 0 ? InvalidParameter : OutOfMemory);
}

// Borrows the caller's rows without copying, so they must stay valid while the bitmap uses them,
// and drawing on the bitmap writes into them.
bitmap::bitmap(std::int32_t width, std::int32_t height, std::int32_t stride, pixel_format format, std::uint8_t* scan0) {
  if (!started()) {
    last_ = GdiplusNotInitialized;
    return;
  }
  const std::uint32_t bpp = bits_per_pixel(format);
  if (width <= 0 || height <= 0 || bpp == 0 || scan0 == nullptr ||
      std::int64_t{stride} < static_cast<std::int64_t>((std::uint64_t(width) * bpp + 7) / 8)) {
    last_ = InvalidParameter;
    return;
  }
  detail::pixels& p = *pixels_;
  p.width = width;
  p.height = height;
  p.stride = stride;
  p.storage = p.reported = format;
  p.scan0 = scan0;
}

// Decodes the first frame only, and into 32 bits whatever the file holds, which makes the result
// drawable without another conversion when it becomes a source or a target. Null is the answer to
// every failure.
std::unique_ptr<bitmap> bitmap::from_stream(com::stream* stream) {
  if (!started() || stream == nullptr) return nullptr;
  auto f = factory();
  std::shared_ptr<wic::bitmap_decoder> decoder;
  std::shared_ptr<wic::bitmap_frame_decode> frame;
  if (platform::failed(f->create_decoder_from_stream(stream, nullptr, wic::decode_metadata_cache_on_demand, decoder)) ||
      platform::failed(decoder->get_frame(0, frame)))
    return nullptr;
  std::uint32_t width = 0, height = 0;
  wic::guid native;
  frame->get_size(width, height);
  frame->get_pixel_format(native);
  const auto* info = wic::find_pixel_format(native);
  bool alpha = info && info->alpha != wic::alpha_mode::none;
  // An indexed format does not say by itself whether colours are transparent, so the palette's
  // entries decide. If the palette cannot be read, the format's own answer stands.
  if (info && info->numeric == wic::numeric_representation::indexed) {
    wic::palette colors;
    if (platform::succeeded(frame->copy_palette(colors))) colors.has_alpha(alpha);
  }
  std::unique_ptr<bitmap> result(new bitmap());
  detail::pixels& p = *result->pixels_;
  // The size is compared unsigned first, as a value above INT32_MAX would turn negative in the
  // cast; a size of 0 is refused by allocate().
  if (width > static_cast<std::uint32_t>(INT32_MAX) || height > static_cast<std::uint32_t>(INT32_MAX) ||
      !allocate(p, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                alpha ? PixelFormat32bppPARGB : PixelFormat32bppRGB))
    return nullptr;
  if (!convert_rows(frame, alpha ? wic::pixel_format_32bpp_pbgra : wic::pixel_format_32bpp_bgr, 0, p.height, p.width,
                    p.scan0, p.stride))
    return nullptr;
  // Must follow allocate(), which sets this field to the 32-bit storage format.
  p.reported = reported_format(native);
  double dx = 0, dy = 0;
  frame->get_resolution(dx, dy);
  // Files without a usable resolution keep the default one; both values are needed, so one alone
  // is not taken.
  if (dx > 0 && dy > 0) {
    p.dpi_x = static_cast<float>(dx);
    p.dpi_y = static_cast<float>(dy);
  }
  return result;
}

status bitmap::set_resolution(float dpi_x, float dpi_y) {
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  // Page units other than pixels scale by these numbers.
  if (!(dpi_x > 0) || !(dpi_y > 0)) return last_ = InvalidParameter;
  pixels_->dpi_x = dpi_x;
  pixels_->dpi_y = dpi_y;
  return last_ = Ok;
}

// ---------------------------------------------------------------------------

graphics::graphics(std::unique_ptr<canvas> target) : target_(std::move(target)) {}

std::unique_ptr<graphics> graphics::from_image(image* target, status* result) {
  auto answer = [result](status s) {
    if (result) *result = s;
  };
  if (!started()) {
    answer(GdiplusNotInitialized);
    return nullptr;
  }
  // Tried before the test for rows, because drawing on a metafile goes to its recording. The cast
  // yields null for a null target, which the next test then catches.
  if (auto* recording = dynamic_cast<metafile*>(target)) {
    status s = Ok;
    auto canvas = detail::make_dc_canvas(recording->recording(), s);
    answer(s);
    return canvas ? std::make_unique<graphics>(std::move(canvas)) : nullptr;
  }
  if (target == nullptr || target->data().scan0 == nullptr) {
    answer(InvalidParameter);
    return nullptr;
  }
  const pixel_format f = target->data().storage;
  if (f != PixelFormat24bppRGB && f != PixelFormat32bppRGB && f != PixelFormat32bppARGB && f != PixelFormat32bppPARGB) {
    answer(OutOfMemory);  // GDI+'s answer for indexed and other formats
    return nullptr;
  }
  // The canvas writes rows as they are stored, so a pending turn is made real first; otherwise the
  // drawing would come out turned with the picture.
  if (!settle(target->data())) {
    answer(OutOfMemory);
    return nullptr;
  }
  answer(Ok);
  return std::make_unique<graphics>(std::make_unique<bitmap_canvas>(target->data()));
}

std::unique_ptr<graphics> graphics::from_hdc(platform::spooler::HPRINTERDC dc, platform::spooler::HANDLE,
                                             status* result) {
  status s = Ok;
  std::unique_ptr<canvas> page;
  if (!started())
    s = GdiplusNotInitialized;
  else
    page = detail::make_printer_canvas(dc, s);
  if (result) *result = s;
  // The status has been passed on by now, so a caller that gets null can still learn the reason
  // from `result`.
  if (!page) return nullptr;
  return std::make_unique<graphics>(std::move(page));
}

status graphics::set_interpolation_mode(interpolation_mode mode) {
  if (mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic) return last_ = InvalidParameter;
  interpolation_ = mode;
  return last_ = Ok;
}

status graphics::set_compositing_quality(compositing_quality quality) {
  if (quality < CompositingQualityDefault || quality > CompositingQualityHighQuality) return last_ = InvalidParameter;
  return last_ = Ok;
}

status graphics::set_page_unit(unit page_unit) {
  // UnitWorld is not a unit a page can have, hence a different error from the units that are
  // merely unsupported. A refused call keeps the unit set before.
  if (page_unit == UnitWorld) return last_ = InvalidParameter;
  if (page_unit == UnitDisplay || page_unit > UnitMillimeter) return last_ = NotImplemented;
  page_unit_ = page_unit;
  return last_ = Ok;
}

namespace {
// The 0 returned for pixels is a mark, not a scale: page_scale_x and page_scale_y turn it into 1.
float units_per_inch(unit page_unit) {
  switch (page_unit) {
    case UnitPoint: return 72.0f;
    case UnitInch: return 1.0f;
    case UnitDocument: return 300.0f;
    case UnitMillimeter: return 25.4f;
    default: return 0.0f;  // pixels
  }
}
}  // namespace

float graphics::page_scale_x() const {
  const float per_inch = units_per_inch(page_unit_);
  // Canvas pixels for one page unit: at 300 dpi a millimetre is 300 / 25.4, about 11.8 pixels. The
  // axes are scaled separately because their resolutions may differ.
  return per_inch > 0 ? target_->dpi_x() / per_inch : 1.0f;
}

float graphics::page_scale_y() const {
  const float per_inch = units_per_inch(page_unit_);
  return per_inch > 0 ? target_->dpi_y() / per_inch : 1.0f;
}

status graphics::clear(color value) { return last_ = target_->clear(value) ? Ok : GenericError; }

// `d` is in canvas pixels and `src` in pixels of the turned picture. The source's sides must not
// be zero, since the scale divides by them; graphics::draw_image checks that before it calls.
status canvas::paint_image(const image& source, const rect_f& d, const rect_f& src, interpolation_mode mode) {
  const detail::pixels& p = source.data();
  std::vector<std::uint8_t> keep;
  surface_ptr surface = source_surface(p, keep);
  if (!surface || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return OutOfMemory;
  const cairo_filter_t filter = filter_of(mode);
  // From the turned picture's pixels to the stored rows.
  cairo_matrix_t turn;
  // A pattern matrix leads from drawing space back to the surface, so these follow the same
  // mapping as turned_copy. For one turn, (x, y) goes to (y, height - x): the centre of the first
  // pixel, (0.5, 0.5), lands in the middle of the last stored row's first pixel.
  switch (p.turns) {
    case 1: cairo_matrix_init(&turn, 0, -1, 1, 0, 0, p.height); break;
    case 2: cairo_matrix_init(&turn, -1, 0, 0, -1, p.width, p.height); break;
    case 3: cairo_matrix_init(&turn, 0, 1, -1, 0, p.width, 0); break;
    default: cairo_matrix_init_identity(&turn); break;
  }
  const bool ok = draw([&](_cairo* cr) {
    cairo_save(cr);
    // The paint below covers everything the clip allows, and padding gives it colour beyond the
    // picture too, so this rectangle is what confines the drawing to `d`.
    cairo_rectangle(cr, d.x, d.y, d.width, d.height);
    cairo_clip(cr);
    // Cairo applies these in reverse to a point: `src`'s corner moves to the origin, is scaled to
    // the destination's size, and then moves to `d`'s corner.
    cairo_translate(cr, d.x, d.y);
    cairo_scale(cr, d.width / src.width, d.height / src.height);
    cairo_translate(cr, -src.x, -src.y);
    // Comes after the transforms because cairo ties the pattern to the matrix in force when the
    // source is set.
    cairo_set_source_surface(cr, surface.get(), 0, 0);
    cairo_pattern_set_matrix(cairo_get_source(cr), &turn);
    cairo_pattern_set_filter(cairo_get_source(cr), filter);
    // Repeats the edge pixels outward, so a smoothing filter does not mix transparency into the
    // borders of a scaled picture.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
  });
  // A recording keeps the pattern's surface: finishing it makes it copy the rows,
  // which are borrowed or kept here only until this returns.
  cairo_surface_finish(surface.get());
  return ok ? Ok : GenericError;
}

// `world` is in page units and is scaled to canvas pixels here, while the source rectangle stays
// in picture pixels.
status graphics::draw_image(image* source, const rect_f& world, float sx, float sy, float sw, float sh, unit src_unit) {
  if (source == nullptr || source->data().scan0 == nullptr) return last_ = InvalidParameter;
  if (src_unit != UnitPixel) return last_ = NotImplemented;
  const float px = page_scale_x(), py = page_scale_y();
  const rect_f d{world.x * px, world.y * py, world.width * px, world.height * py};
  // Tested in this form so that NaN fails as well. It also protects the divisions below and in
  // canvas::paint_image.
  if (!(sw > 0) || !(sh > 0) || !(d.width > 0) || !(d.height > 0)) return last_ = InvalidParameter;
  if (!clipped_) return last_ = target_->paint_image(*source, d, rect_f{sx, sy, sw, sh}, interpolation_);
  // The clip cuts the destination, and the source by the same scale.
  const float left = std::max(d.x, clip_.x), top = std::max(d.y, clip_.y);
  const float right = std::min(d.x + d.width, clip_.x + clip_.width),
              bottom = std::min(d.y + d.height, clip_.y + clip_.height);
  // A picture wholly outside the clip is a success with nothing to draw.
  if (!(right > left) || !(bottom > top)) return last_ = Ok;
  // Source pixels for one canvas pixel. With a destination of 0 to 100, a source 50 wide and a
  // clip starting at 20, kx is 0.5: the source start moves by 10, and the remaining 80 canvas
  // pixels read 40 source pixels.
  const float kx = sw / d.width, ky = sh / d.height;
  const rect_f cut{left, top, right - left, bottom - top};
  const rect_f from{sx + (left - d.x) * kx, sy + (top - d.y) * ky, cut.width * kx, cut.height * ky};
  return last_ = target_->paint_image(*source, cut, from, interpolation_);
}

status graphics::draw_image(image* source, const rect& d, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                            std::int32_t sh, unit src_unit) {
  return draw_image(source, rect_f{float(d.x), float(d.y), float(d.width), float(d.height)}, float(sx), float(sy),
                    float(sw), float(sh), src_unit);
}

status graphics::draw_image(image* source, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  // Checked here as well because the size is read from the source before the shared overload can
  // test it. That size is the turned one, so a rotated picture is drawn whole.
  if (source == nullptr) return last_ = InvalidParameter;
  return draw_image(source, rect{x, y, width, height}, 0, 0, static_cast<std::int32_t>(source->get_width()),
                    static_cast<std::int32_t>(source->get_height()), UnitPixel);
}

}  // namespace platform::gdiplus
