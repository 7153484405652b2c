// Bitmaps of the drawing layer: the pixels of a decoded picture copied into a
// cairo image surface.

#include <cstring>
#include <new>
#include <vector>

#include "platform/d2d/linux/internal.h"
#include "platform/wic/imaging.h"

namespace platform::d2d::detail {

namespace {

// cairo's limit on either side of an image surface.
constexpr std::uint32_t max_side = 32767;

// Lends its rows to a cairo surface that points into rows_ without copying them. The rows must
// therefore outlive the surface: the destructor body destroys the surface before the members go,
// and copying is deleted because two objects would destroy one surface.
class image_bitmap final : public bitmap, public bitmap_pixels {
 public:
  image_bitmap(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rows)
      : width_(width), height_(height), rows_(std::move(rows)) {
    surface_ = cairo_image_surface_create_for_data(rows_.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                   static_cast<int>(height), static_cast<int>(width * 4));
  }
  ~image_bitmap() override { cairo_surface_destroy(surface_); }
  image_bitmap(const image_bitmap&) = delete;
  image_bitmap& operator=(const image_bitmap&) = delete;

  size_u get_pixel_size() const override { return {width_, height_}; }
  size_f get_size() const override { return {static_cast<float>(width_), static_cast<float>(height_)}; }
  cairo_surface_t* surface() const override { return surface_; }
  bool valid() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }

 private:
  std::uint32_t width_, height_;
  std::vector<std::uint8_t> rows_;
  cairo_surface_t* surface_;
};

}  // namespace

HRESULT make_bitmap(platform::wic::bitmap_source* source, std::shared_ptr<bitmap>& result) {
  // Cleared first, so a failed call leaves null rather than the caller's earlier bitmap.
  result.reset();
  if (!source) return E_POINTER;
  platform::wic::guid format;
  std::uint32_t width = 0, height = 0;
  HRESULT hr = source->get_pixel_format(format);
  if (succeeded(hr)) hr = source->get_size(width, height);
  if (failed(hr)) return hr;
  const bool opaque = format == platform::wic::pixel_format_32bpp_bgr;
  if (!opaque && format != platform::wic::pixel_format_32bpp_pbgra) return D2DERR_UNSUPPORTED_PIXEL_FORMAT;
  if (width == 0 || height == 0 || width > max_side || height > max_side) return E_INVALIDARG;

  const std::uint32_t stride = width * 4;
  std::vector<std::uint8_t> rows;
  try {
    rows.resize(static_cast<std::size_t>(stride) * height);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The cast to 32 bits can't overflow: at the largest size, 32767 by 32767, the rows take 131068
  // * 32767 = 4294705156 bytes, just under 2^32.
  hr = source->copy_pixels(nullptr, stride, static_cast<std::uint32_t>(rows.size()), rows.data());
  if (failed(hr)) return hr;
  // The fourth byte of a BGR pixel carries no alpha, but CAIRO_FORMAT_ARGB32 reads it as alpha, so
  // it is set to opaque.
  if (opaque)
    for (std::size_t i = 3; i < rows.size(); i += 4) rows[i] = 0xFF;

  auto made = std::make_shared<image_bitmap>(width, height, std::move(rows));
  // cairo reports a failed creation through the surface's status and not with a null pointer, so
  // the status is what gets tested.
  if (!made->valid()) return E_OUTOFMEMORY;
  result = std::move(made);
  return S_OK;
}

}  // namespace platform::d2d::detail
