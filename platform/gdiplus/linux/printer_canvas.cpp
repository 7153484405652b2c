// The canvas of a printer device context: the context's current page.
//
// Drawing runs on the page's cairo context (device pixels, origin at the printable
// area). Images are resampled straight to the page's pixels, the source pulled a
// few rows at a time, and placed as one opaque picture of the visible part of the
// destination (or, with alpha, painted as a picture over the page).

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gdiplus/linux/internal.h"
#include "platform/gdiplus/linux/resample.h"
#include "platform/spooler/linux/page.h"

namespace platform::gdiplus::detail {

namespace spooler = platform::spooler;
namespace wic = platform::wic;

namespace {

// Rows straight from the image's memory.
class stored_rows final : public row_source {
 public:
  // Keeps a reference to the pixels and copies nothing, so they must outlive this object. With 4
  // bytes and no alpha, resample ignores the fourth byte.
  stored_rows(const pixels& p, std::int32_t bytes, bool premultiplied) : p_(p) {
    width = p.width;
    height = p.height;
    bytes_per_pixel = bytes;
    alpha = premultiplied;
  }
  // No range check here: resample clamps the row numbers it asks for to the picture.
  const std::uint8_t* row(std::int32_t y) override { return p_.row(y); }

 private:
  const pixels& p_;
};

// Rows converted to premultiplied 32-bit BGRA a few at a time, kept in a ring.
class converted_rows final : public row_source {
 public:
  // Rows converted by one call of convert_rows.
  static constexpr std::int32_t kChunk = 16;

  converted_rows(const pixels& p, std::int32_t window, bool hasAlpha) {
    width = p.width;
    height = p.height;
    bytes_per_pixel = 4;
    alpha = hasAlpha;
    // Null when the format has no counterpart in the imaging layer; callers must ask ready()
    // before they read rows.
    source_ = as_source(p);
    stride_ = width * 4;
    // The extra chunk keeps a refill from overwriting rows still in use. With a window of 10 there
    // are 26 slots: loading rows 40 to 55 replaces rows 14 to 29, and 30 to 39 stay readable.
    slots_ = std::max(window, 1) + kChunk;
    ring_.resize(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(slots_));
    // No row has the number -1, so each slot counts as empty at first.
    held_.assign(static_cast<std::size_t>(slots_), -1);
    chunk_.resize(static_cast<std::size_t>(stride_) * kChunk);
  }

  bool ready() const { return source_ != nullptr; }

  // Returns a pointer into the ring, valid until a later refill reuses the slot. A miss converts
  // the chunk that starts at y, which suits readers that move down the picture. Null, for a row
  // outside the picture or a failed conversion, makes resample give up.
  const std::uint8_t* row(std::int32_t y) override {
    if (y < 0 || y >= height) return nullptr;
    const auto slot = static_cast<std::size_t>(y % slots_);
    if (held_[slot] != y) {
      // The last chunk is cut at the bottom: with 100 rows, a miss at row 96 converts 4.
      const std::int32_t count = std::min(kChunk, height - y);
      if (!convert_rows(source_, wic::pixel_format_32bpp_pbgra, y, count, width, chunk_.data(), stride_))
        return nullptr;
      for (std::int32_t i = 0; i < count; ++i) {
        // Copied row by row because a chunk may wrap round the ring's end: with 26 slots, rows 40
        // to 55 go to slots 14 to 25 and then 0 to 3.
        const auto s = static_cast<std::size_t>((y + i) % slots_);
        std::memcpy(&ring_[s * static_cast<std::size_t>(stride_)], &chunk_[static_cast<std::size_t>(i) * stride_],
                    static_cast<std::size_t>(stride_));
        held_[s] = y + i;
      }
    }
    return &ring_[slot * static_cast<std::size_t>(stride_)];
  }

 private:
  std::shared_ptr<wic::bitmap> source_;
  std::int32_t stride_ = 0;
  std::int32_t slots_ = 0;
  std::vector<std::uint8_t> ring_, chunk_;
  // The number of the source row that each slot holds.
  std::vector<std::int32_t> held_;
};

// Sets the kernel's shape and whether it widens when reducing. Without the widening a strong
// reduction skips source pixels, which is faster but coarser. Modes not listed get the plain
// triangle.
void filterFor(interpolation_mode mode, resample_request& request) {
  switch (mode) {
    case InterpolationModeNearestNeighbor:
      request.filter = kernel::box;
      request.prefilter = false;
      break;
    case InterpolationModeHighQualityBilinear:
      request.filter = kernel::triangle;
      request.prefilter = true;
      break;
    case InterpolationModeBicubic:
      request.filter = kernel::cubic;
      request.prefilter = false;
      break;
    case InterpolationModeHighQuality:
    case InterpolationModeHighQualityBicubic:
      request.filter = kernel::cubic;
      request.prefilter = true;
      break;
    default:
      request.filter = kernel::triangle;
      request.prefilter = false;
      break;
  }
}

class printer_canvas final : public context_canvas {
 public:
  explicit printer_canvas(spooler::HPRINTERDC dc) : dc_(dc) {}

  std::int32_t width() const override { return spooler::get_device_caps(dc_, spooler::HORZRES); }
  std::int32_t height() const override { return spooler::get_device_caps(dc_, spooler::VERTRES); }
  float dpi_x() const override { return static_cast<float>(spooler::get_device_caps(dc_, spooler::LOGPIXELSX)); }
  float dpi_y() const override { return static_cast<float>(spooler::get_device_caps(dc_, spooler::LOGPIXELSY)); }

  status paint_image(const image& source, const rect_f& d, const rect_f& src, interpolation_mode mode) override {
    const pixels& p = source.data();
    // Checked first so that a missing page is told apart from a failed drawing.
    if (spooler::page_context(dc_) == nullptr) return WrongState;
    // The destination in whole device pixels, and the part of it on the page.
    const auto x0 = static_cast<std::int32_t>(std::lround(d.x)), y0 = static_cast<std::int32_t>(std::lround(d.y));
    // The size is the difference of the rounded edges, not the rounded width, so that neighbouring
    // images meet without gap or overlap. With x = 10.4 and width 5.3 the edges are 10 and 16, so
    // dw is 6, and an image starting at 15.7 begins at 16.
    const std::int32_t dw = static_cast<std::int32_t>(std::lround(d.x + d.width)) - x0;
    const std::int32_t dh = static_cast<std::int32_t>(std::lround(d.y + d.height)) - y0;
    const std::int32_t vx0 = std::max(x0, 0), vy0 = std::max(y0, 0);
    const std::int32_t vx1 = std::min(x0 + dw, width()), vy1 = std::min(y0 + dh, height());
    // An empty destination, or one wholly off the page, is nothing to draw and no error.
    if (dw <= 0 || dh <= 0 || vx1 <= vx0 || vy1 <= vy0) return Ok;

    // The source rectangle in the stored rows, and the output in their orientation.
    const double W = p.width, H = p.height;
    resample_request request;
    // Turns the source rectangle back into stored coordinates. For one turn with 200 by 100
    // stored, the turned image is 100 by 200; its area x = 0, y = 0, 30 wide and 50 high is the
    // stored area x = 0, y = 70, 50 wide and 30 high.
    switch (p.turns) {
      case 1:
        request.x = src.y;
        request.y = H - src.x - src.width;
        request.width = src.height;
        request.height = src.width;
        break;
      case 2:
        request.x = W - src.x - src.width;
        request.y = H - src.y - src.height;
        request.width = src.width;
        request.height = src.height;
        break;
      case 3:
        request.x = W - src.y - src.height;
        request.y = src.x;
        request.width = src.height;
        request.height = src.width;
        break;
      default:
        request.x = src.x;
        request.y = src.y;
        request.width = src.width;
        request.height = src.height;
        break;
    }
    // Odd turns swap the sides, because resample works in the stored orientation and put turns its
    // pixels afterwards.
    request.out_width = p.turns % 2 ? dh : dw;
    request.out_height = p.turns % 2 ? dw : dh;
    filterFor(mode, request);

    std::unique_ptr<row_source> rows;
    switch (p.storage) {
      case PixelFormat24bppRGB: rows = std::make_unique<stored_rows>(p, 3, false); break;
      case PixelFormat32bppRGB: rows = std::make_unique<stored_rows>(p, 4, false); break;
      case PixelFormat32bppPARGB: rows = std::make_unique<stored_rows>(p, 4, true); break;
      default: {
        // Decides between the opaque path and the painted one. A single palette entry whose top
        // byte is not 0xFF sends the whole picture down the alpha path.
        const bool alpha = p.storage == PixelFormat32bppARGB || p.storage == PixelFormat64bppARGB ||
                           p.storage == PixelFormat64bppPARGB || p.storage == PixelFormat16bppARGB1555 ||
                           (!p.palette.empty() && std::any_of(p.palette.begin(), p.palette.end(),
                                                              [](wic::color c) { return (c >> 24) != 0xFF; }));
        // This first object only shows whether the format can be converted and serves as the
        // argument of resample_window. The second one is built with the window that gives.
        auto converted = std::make_unique<converted_rows>(p, 0, alpha);
        if (!converted->ready()) return InvalidParameter;
        converted = std::make_unique<converted_rows>(p, resample_window(*converted, request), alpha);
        rows = std::move(converted);
        break;
      }
    }

    const std::int32_t vw = vx1 - vx0, vh = vy1 - vy0;
    std::uint8_t* out = nullptr;
    int stride = 0;
    cairo_surface_t* layer = nullptr;
    if (!rows->alpha) {
      // Opaque pixels are written straight into the picture's memory, which covers just the
      // visible part; end_picture below must follow.
      out = spooler::begin_picture(dc_, vx0, vy0, vw, vh, stride);
      if (out == nullptr) return OutOfMemory;
    } else {
      // With alpha, the pixels are gathered in a layer of the visible size and blended over the
      // page at the end. ARGB32 is premultiplied, as are the colours from resample.
      layer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, vw, vh);
      if (cairo_surface_status(layer) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(layer);
        return OutOfMemory;
      }
      // Cairo asks for a flush before its pixels are written directly and for mark_dirty
      // afterwards.
      cairo_surface_flush(layer);
      out = cairo_image_surface_get_data(layer);
      stride = cairo_image_surface_get_stride(layer);
    }

    const std::int32_t ow = request.out_width, oh = request.out_height;
    const int turns = p.turns;
    // Places one pixel of the stored orientation. The switch undoes the mapping of the source
    // rectangle above: for one turn the first output row (v = 0) becomes the rightmost column.
    auto put = [&](std::int32_t u, std::int32_t v, const std::uint8_t* pixel) {
      std::int32_t x, y;
      switch (turns) {
        case 1:
          x = oh - 1 - v;
          y = u;
          break;
        case 2:
          x = ow - 1 - u;
          y = oh - 1 - v;
          break;
        case 3:
          x = v;
          y = ow - 1 - u;
          break;
        default:
          x = u;
          y = v;
          break;
      }
      // From the destination's corner to that of the visible part. With x0 = -20 and vx0 = 0,
      // column 19 becomes -1 and is dropped, and column 20 becomes 0.
      x += x0 - vx0;
      y += y0 - vy0;
      if (x < 0 || y < 0 || x >= vw || y >= vh) return;
      std::memcpy(out + static_cast<std::ptrdiff_t>(stride) * y + 4 * x, pixel, 4);
    };
    const bool ok = resample(*rows, request, [&](std::int32_t v, const std::uint8_t* line) {
      // Unturned rows are copied whole, starting at the first visible pixel; rows above or below
      // the visible part are skipped.
      if (turns == 0) {
        const std::int32_t y = v + y0 - vy0;
        if (y < 0 || y >= vh) return;
        std::memcpy(out + static_cast<std::ptrdiff_t>(stride) * y, line + 4 * static_cast<std::ptrdiff_t>(vx0 - x0),
                    4 * static_cast<std::size_t>(vw));
        return;
      }
      for (std::int32_t u = 0; u < ow; ++u) put(u, v, line + 4 * static_cast<std::ptrdiff_t>(u));
    });

    // end_picture stands before ok so that the picture is closed even when resampling failed.
    if (layer == nullptr) return spooler::end_picture(dc_) && ok ? Ok : GenericError;
    cairo_surface_mark_dirty(layer);
    // The page's context is looked up again by draw, and a half-filled layer is not painted.
    const bool drawn = ok && draw([&](_cairo* cr) {
                         // The layer's first pixel lands on the corner of the visible part.
                         cairo_set_source_surface(cr, layer, vx0, vy0);
                         cairo_paint(cr);
                       });
    cairo_surface_destroy(layer);
    return drawn ? Ok : GenericError;
  }

 private:
  _cairo* current() const override { return spooler::page_context(dc_); }

  spooler::HPRINTERDC dc_;
};

}  // namespace

// A page need not be open yet: just the resolution is tested here, and each drawing looks for the
// current page itself.
std::unique_ptr<canvas> make_printer_canvas(spooler::HPRINTERDC dc, status& result) {
  if (dc == nullptr || spooler::get_device_caps(dc, spooler::LOGPIXELSX) <= 0) {
    result = InvalidParameter;
    return nullptr;
  }
  result = Ok;
  return std::make_unique<printer_canvas>(dc);
}

}  // namespace platform::gdiplus::detail
