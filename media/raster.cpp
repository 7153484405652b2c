// Pixel formats, strides and the plain cursors.

#include "media/raster.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace media {

// Computes row strides, resolutions and GDI+ format values, and implements the cursors that hand
// out rows from memory, from a stream or gathered from another cursor. Callers loop on next() and
// read band() after each true result. whole_bitmap takes the bitmap a cursor has at hand or
// attaches a raster_buffer, whose next() pulls the source's remaining bands through gather_rows
// into one block. A failed read or allocation shows up as missing rows, so raster_buffer and
// whole_bitmap check row counts against the description.
bool resolution_in_dpi(const bitmap_info& info, double& x, double& y) {
  x = 0;
  y = 0;
  switch (info.resolution_unit) {
    case unit_none: return false;
    case unit_per_inch:
      x = info.resolution_x;
      y = info.resolution_y;
      return true;
    case unit_per_centimetre:
      // 118 pixels per centimetre give 299.72, which rounds to 300; per-inch values pass through
      // unrounded.
      x = std::round(static_cast<double>(info.resolution_x) * 2.54);
      y = std::round(static_cast<double>(info.resolution_y) * 2.54);
      return true;
    default: throw std::logic_error("Unknown resolution unit");
  }
}

std::uint32_t compute_stride(std::uint32_t width, std::uint32_t bits_per_pixel, std::uint32_t alignment) {
  if (width == 0) throw std::out_of_range("width must be greater than zero");
  if (alignment == 0) throw std::out_of_range("alignment must be greater than zero");
  if (bits_per_pixel == 0) throw std::out_of_range("bpp must be greater than zero");
  // Done in 64 bits so that neither the product nor the rounding can wrap. Five pixels of 24 bits
  // are 120 bits or 15 bytes, which alignment 4 raises to 16.
  const std::uint64_t bytes = (static_cast<std::uint64_t>(width) * bits_per_pixel + 7) / 8;
  const std::uint64_t aligned = (bytes + alignment - 1) / alignment * alignment;
  if (aligned > 0xFFFFFFFFull) throw boost::numeric::positive_overflow();
  return static_cast<std::uint32_t>(aligned);
}

bool to_gdiplus_pixel_format(const pixel_format& f, platform::gdiplus::pixel_format& out) {
  using namespace platform::gdiplus;
  out = 0;
  if (f.kind == kind_cmyk) {
    out = PixelFormat32bppCMYK;
  } else if (f.kind == kind_gray && f.bits_per_pixel == 16) {
    out = PixelFormat16bppGrayScale;
  } else if (f.kind == kind_color && (f.code == 8 || f.code == 23) && f.bits_per_pixel == 16) {
    // Has to be tested before the general code 8 case, whose switch has no 16-bit entry and would
    // leave out at 0.
    out = PixelFormat16bppRGB555;
  } else if (f.kind == kind_color && f.code == 8) {
    switch (f.bits_per_pixel) {
      case 24: out = PixelFormat24bppRGB; break;
      case 32: out = PixelFormat32bppRGB; break;
      case 48: out = PixelFormat48bppRGB; break;
      default: break;
    }
  } else if (f.kind == kind_color_alpha && f.code == 9) {
    if (f.bits_per_pixel == 32) out = PixelFormat32bppARGB;
    if (f.bits_per_pixel == 64) out = PixelFormat64bppARGB;
  } else if (f.kind == kind_color_premultiplied && f.code == 9) {
    if (f.bits_per_pixel == 32) out = PixelFormat32bppPARGB;
    if (f.bits_per_pixel == 64) out = PixelFormat64bppPARGB;
  }
  return out != 0;
}

// ---- raster_data_cursor ----

raster_data_cursor::raster_data_cursor(const bitmap_data& data, std::uint32_t band_height)
    : data_(data), band_height_(band_height == 0 ? 1 : band_height) {
  // With zero rows next() returns false before it computes any pointer from the pixels.
  rows_ = data_.info.valid() && data_.pixels != nullptr ? data_.info.height : 0;
}

void raster_data_cursor::rewind() {
  next_row_ = 0;
  band_ = {};
}

bool raster_data_cursor::next() {
  if (next_row_ >= rows_) {
    band_ = {};
    return false;
  }
  // Ten rows in bands of four come out as 4, 4 and 2.
  const std::uint32_t rows = std::min(band_height_, rows_ - next_row_);
  band_.data = data_.pixels + static_cast<std::size_t>(next_row_) * data_.info.stride;
  band_.width = data_.info.width;
  band_.rows = rows;
  band_.stride = data_.info.stride;
  next_row_ += rows;
  return true;
}

bool raster_data_cursor::has_bitmap() const { return data_.info.valid() && data_.pixels != nullptr; }

// Does not touch next_row_ or band_, so it can be called in the middle of a band loop.
bitmap_band raster_data_cursor::bitmap() {
  if (!has_bitmap()) return {};
  return {data_.pixels, data_.info.width, data_.info.height, data_.info.stride};
}

// ---- raster_stream_cursor ----

raster_stream_cursor::raster_stream_cursor(cutl::io::sequential_stream* stream, const bitmap_info& info)
    : stream_(stream), info_(info) {
  rows_ = stream_ != nullptr && info_.valid() ? info_.height : 0;
}

void raster_stream_cursor::rewind() {
  band_ = {};
  // next_row_ stays where it is; zero rows alone make each later next() return false without
  // touching the stream.
  rows_ = 0;
}

bool raster_stream_cursor::next() {
  if (next_row_ >= rows_) {
    band_ = {};
    return false;
  }
  fetch();
  // Must follow fetch(), which sizes its chunk from the old next_row_. A failed fetch leaves an
  // empty band and adds 0.
  next_row_ += band_.rows;
  if (band_.empty()) {
    rows_ = 0;  // nothing more can come
    band_ = {};
    return false;
  }
  return true;
}

void raster_stream_cursor::fetch() {
  band_ = {};
  // The stream is asked once, on the first fetch. Direct data is preferred to reading because it
  // needs no copy into buffer_.
  if (mode_ == mode::undecided) {
    cutl::io::stream_capabilities caps;
    if (stream_->capabilities(caps).failed()) {
      mode_ = mode::failed;
    } else if (caps.direct_data) {
      mode_ = mode::whole;
    } else if (caps.readable) {
      mode_ = mode::chunked;
      // A stride of 300 gives 218 rows, or 65400 bytes. A stride at or above the limit still gets
      // one row, so such a chunk may exceed the limit.
      chunk_rows_ = info_.stride < chunk_limit ? chunk_limit / info_.stride : 1;
    } else {
      mode_ = mode::failed;
    }
  }
  const std::uint64_t stride = info_.stride;
  switch (mode_) {
    case mode::whole: {
      const void* pointer = nullptr;
      std::uint64_t size = 0;
      if (stream_->data(&pointer, size).ok() && pointer != nullptr && size >= stride * info_.height) {
        band_ = {static_cast<unsigned char*>(const_cast<void*>(pointer)), info_.width, info_.height, info_.stride};
      } else {
        mode_ = mode::failed;
      }
      // The whole content is one band: nothing is left to hand out after it.
      break;
    }
    case mode::chunked: {
      const std::uint32_t rows = std::min(chunk_rows_, info_.height - next_row_);
      const std::uint64_t bytes = stride * rows;
      std::uint64_t count = 0;
      void* target = nullptr;
      try {
        target = buffer_.allocate(bytes);
      } catch (const std::bad_alloc&) {
        mode_ = mode::failed;
        break;
      }
      // A short read drops the whole chunk, including any complete rows in it, and ends the
      // cursor.
      if (stream_->read(target, bytes, count).ok() && count == bytes) {
        buffer_.set_size(bytes);
        band_ = {buffer_.bytes(), info_.width, rows, info_.stride};
      } else {
        mode_ = mode::failed;
      }
      break;
    }
    case mode::undecided:
    case mode::failed: break;
  }
}

// ---- raster_buffer ----

std::uint64_t gather_rows(raster_cursor& source, const bitmap_band* first, unsigned char* buffer, std::uint32_t width,
                          std::uint32_t height, std::uint32_t stride) {
  std::uint64_t taken = 0;
  auto take = [&](const bitmap_band& b) {
    // A 12-byte source row going into a 16-byte stride is copied whole and followed by 4 zero
    // bytes; a longer one is cut.
    const std::uint32_t copy = std::min(b.stride, stride);
    for (std::uint32_t r = 0; r < b.rows; ++r, ++taken) {
      if (taken >= height) {
        taken = static_cast<std::uint64_t>(height) + 1;  // more rows than the description holds
        return false;
      }
      unsigned char* row = buffer + taken * stride;
      std::memcpy(row, b.data + static_cast<std::size_t>(r) * b.stride, copy);
      if (copy < stride) std::memset(row + copy, 0, stride - copy);
    }
    return true;
  };
  // first must be copied before source.next(), because moving the cursor may invalidate the memory
  // it points to.
  if (first != nullptr && !first->empty() && !take(*first)) return taken;
  while (source.next()) {
    const bitmap_band b = source.band();
    if (b.empty()) break;
    if (!take(b)) return taken;
  }
  (void)width;
  return taken;
}

void raster_buffer::attach(raster_cursor* source) {
  source_ = source;
  // The description is read once here and the source is not rewound, so gathering starts at the
  // source's current position.
  info_ = source_ != nullptr ? source_->info() : bitmap_info{};
  state_ = not_gathered;
  band_ = {};
  gathered_ = {};
  buffer_.set_size(0);
}

void raster_buffer::rewind() {
  state_ = not_gathered;
  band_ = {};
  gathered_ = {};
  // The gathered rows are forgotten, so the next call pulls them again; a source that cannot go
  // back then yields too few and the state becomes failed.
  if (source_ != nullptr) source_->rewind();
}

bool raster_buffer::next() {
  band_ = {};
  // There is one band to give: after a success or a failure, next() stays false until rewind() or
  // attach().
  if (state_ != not_gathered) return false;
  if (source_ == nullptr || !info_.valid()) return false;
  const std::uint64_t bytes = static_cast<std::uint64_t>(info_.height) * info_.stride;
  unsigned char* data = nullptr;
  try {
    data = static_cast<unsigned char*>(buffer_.allocate(bytes));
  } catch (const std::bad_alloc&) {
    state_ = failed;
    return false;
  }
  const std::uint64_t rows = gather_rows(*source_, nullptr, data, info_.width, info_.height, info_.stride);
  // Catches both too few rows and the height + 1 that gather_rows returns for too many.
  if (rows != info_.height) {
    state_ = failed;
    return false;
  }
  buffer_.set_size(bytes);
  band_ = {data, info_.width, info_.height, info_.stride};
  gathered_ = band_;
  state_ = gathered;
  return !band_.empty();
}

bitmap_band raster_buffer::bitmap() {
  if (state_ == gathered) return gathered_;
  // Gathering here uses up the single band, so a later next() returns false while bitmap() keeps
  // returning gathered_.
  if (state_ == not_gathered && next()) return gathered_;
  return {};
}

bitmap_band whole_bitmap(raster_cursor* pixels, raster_buffer& buffer) {
  bitmap_band whole;
  if (pixels->has_bitmap()) {
    whole = pixels->bitmap();
  } else {
    buffer.attach(pixels);
    whole = buffer.bitmap();
  }
  // has_bitmap() can be true for a raster_buffer whose gathering then fails, so the result is
  // checked on both paths.
  if (whole.empty() || whole.rows < pixels->info().height) throw std::runtime_error("cannot fetch bitmap");
  return whole;
}

}  // namespace media
