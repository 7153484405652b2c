// Target surfaces: the off-screen memory surface, and the window layer's opener
// behind the factory's window render targets.

#include "platform/d2d/surface.h"

#include <cairo.h>

#include <mutex>

namespace platform::d2d {

// Renders frames into a byte vector that cairo writes to directly, so finished pixels can be read
// back without a window. Construction and resize both go through make_surface, which ties a new
// cairo surface to the vector; begin_frame hands that surface out and end_frame flushes it before
// the bytes are read. Separately, one mutex-guarded opener is stored for the process, and
// open_window_surface forwards each window request to it.
memory_surface::memory_surface(size_u pixel_size) : size_(pixel_size) { make_surface(); }

memory_surface::~memory_surface() {
  if (surface_) cairo_surface_destroy(surface_);
}

void memory_surface::make_surface() {
  // The old surface points into pixels_, so it goes before assign can move or rewrite that memory.
  if (surface_) cairo_surface_destroy(surface_);
  pixels_.assign(static_cast<std::size_t>(size_.width) * size_.height * 4, 0);
  surface_ = cairo_image_surface_create_for_data(pixels_.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(size_.width),
                                                 static_cast<int>(size_.height), static_cast<int>(stride()));
}

_cairo_surface* memory_surface::begin_frame() {
  // Cairo reports a failed creation through the surface's status, not a null pointer.
  return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS ? surface_ : nullptr;
}

HRESULT memory_surface::end_frame() {
  cairo_surface_flush(surface_);
  return S_OK;
}

HRESULT memory_surface::resize(size_u pixel_size) {
  if (pixel_size.width > 32767 || pixel_size.height > 32767) return E_INVALIDARG;
  size_ = pixel_size;
  make_surface();
  return S_OK;
}

std::uint32_t memory_surface::pixel(std::uint32_t x, std::uint32_t y) const noexcept {
  if (x >= size_.width || y >= size_.height) return 0;
  const std::uint8_t* p = pixels_.data() + static_cast<std::size_t>(y) * stride() + x * 4;
  // Built byte by byte: B=0x10, G=0x20, R=0x30, A=0xFF gives 0xFF302010.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

namespace {

std::mutex opener_lock;
window_surface_opener opener;

}  // namespace

void set_window_surface_opener(window_surface_opener next) {
  std::lock_guard lock(opener_lock);
  opener = std::move(next);
}

namespace detail {

HRESULT open_window_surface(platform::ui::HWND__* window, size_u pixel_size, std::shared_ptr<target_surface>& result) {
  window_surface_opener open;
  {
    std::lock_guard lock(opener_lock);
    // Copied so that the call below runs unlocked; an opener may then install another without
    // deadlocking.
    open = opener;
  }
  if (!open) return E_NOTIMPL;
  return open(window, pixel_size, result);
}

}  // namespace detail

}  // namespace platform::d2d
