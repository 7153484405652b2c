/*
 * Keeps a picture as rows of bytes in one vector, each row padded to a multiple of four bytes.
 * create checks the size and format and works out the stride; fromSource builds on it and fills
 * the pixels from another source. Callers either copy a rectangle out with copy_pixels or reach
 * the bytes in place through lock. The reader count and writer flag, guarded by the mutex, are set
 * by lock and undone by unlock when the WicBitmapLock is destroyed.
 */
#include "shell/util/wic_bitmap.h"

#include <cstring>
#include <limits>
#include <new>

namespace ozn::shell::util {

using platform::HRESULT;

// The stride is read from owner_, not from the parameter, which is already moved from; this relies
// on owner_ being declared before stride_.
WicBitmapLock::WicBitmapLock(std::shared_ptr<WicBitmap> owner, std::uint8_t* data, std::uint32_t width,
                             std::uint32_t height, bool write)
    : owner_(std::move(owner)), data_(data), stride_(owner_->stride()), width_(width), height_(height), write_(write) {}

WicBitmapLock::~WicBitmapLock() { owner_->unlock(write_); }

WicBitmap::WicBitmap(std::uint32_t width, std::uint32_t height, const platform::wic::guid& format, std::uint32_t stride)
    : width_(width), height_(height), format_(format), bytesPerPixel_(0), stride_(stride) {
  if (const auto* info = platform::wic::find_pixel_format(format)) bytesPerPixel_ = info->bits_per_pixel / 8;
  pixels_.resize(static_cast<std::size_t>(stride) * height);
}

HRESULT WicBitmap::create(std::uint32_t width, std::uint32_t height, const platform::wic::guid& format,
                          std::shared_ptr<WicBitmap>& result) {
  result.reset();
  const auto* info = platform::wic::find_pixel_format(format);
  if (width == 0 || height == 0 || !info || info->bits_per_pixel == 0 || info->bits_per_pixel % 8 != 0)
    return platform::E_INVALIDARG;
  // A row of 5 pixels at 3 bytes is 15 bytes and is padded to 16. The sum is done in 64 bits so
  // that a large width is caught by the next test instead of wrapping.
  const std::uint64_t row = (std::uint64_t{width} * (info->bits_per_pixel / 8) + 3) / 4 * 4;
  if (row > std::numeric_limits<std::uint32_t>::max() || row * height > (std::uint64_t{1} << 32))
    return platform::E_OUTOFMEMORY;
  try {
    result = std::make_shared<WicBitmap>(width, height, format, static_cast<std::uint32_t>(row));
  } catch (const std::bad_alloc&) {
    return platform::E_OUTOFMEMORY;
  }
  return platform::S_OK;
}

HRESULT WicBitmap::fromSource(platform::wic::bitmap_source& source, std::shared_ptr<WicBitmap>& result) {
  result.reset();
  std::uint32_t width = 0, height = 0;
  platform::wic::guid format;
  HRESULT hr = source.get_size(width, height);
  if (platform::succeeded(hr)) hr = source.get_pixel_format(format);
  // The pixels go into a local bitmap, so that result stays empty when copying them fails.
  std::shared_ptr<WicBitmap> copy;
  if (platform::succeeded(hr)) hr = create(width, height, format, copy);
  if (platform::failed(hr)) return hr;
  hr = source.copy_pixels(nullptr, copy->stride_, static_cast<std::uint32_t>(copy->pixels_.size()),
                          copy->pixels_.data());
  if (platform::failed(hr)) return hr;
  // A missing or non-positive resolution is no failure: the copy keeps its 96 dpi.
  double dx = 0, dy = 0;
  if (platform::succeeded(source.get_resolution(dx, dy)) && dx > 0 && dy > 0) copy->set_resolution(dx, dy);
  result = std::move(copy);
  return platform::S_OK;
}

HRESULT WicBitmap::get_size(std::uint32_t& width, std::uint32_t& height) {
  width = width_;
  height = height_;
  return platform::S_OK;
}

HRESULT WicBitmap::get_pixel_format(platform::wic::guid& format) {
  format = format_;
  return platform::S_OK;
}

HRESULT WicBitmap::get_resolution(double& dpi_x, double& dpi_y) {
  dpi_x = dpiX_;
  dpi_y = dpiY_;
  return platform::S_OK;
}

HRESULT WicBitmap::copy_palette(platform::wic::palette&) { return platform::wic::WINCODEC_ERR_PALETTEUNAVAILABLE; }

HRESULT WicBitmap::copy_pixels(const platform::wic::rect* area, std::uint32_t stride, std::uint32_t buffer_size,
                               std::uint8_t* buffer) {
  platform::wic::rect whole{0, 0, static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_)};
  const platform::wic::rect r = area ? *area : whole;
  if (!buffer || r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 || std::uint64_t(r.x) + r.width > width_ ||
      std::uint64_t(r.y) + r.height > height_)
    return platform::E_INVALIDARG;
  if (r.width == 0 || r.height == 0) return platform::S_OK;
  const std::uint64_t row = std::uint64_t(r.width) * bytesPerPixel_;
  // The last row needs no padding: 3 rows of 15 bytes at a stride of 16 need 16 * 2 + 15 = 47
  // bytes, not 48.
  if (stride < row || buffer_size < std::uint64_t(stride) * (r.height - 1) + row)
    return platform::wic::WINCODEC_ERR_INSUFFICIENTBUFFER;
  std::lock_guard lock(mutex_);
  for (std::int32_t y = 0; y < r.height; ++y)
    std::memcpy(buffer + std::size_t(stride) * y,
                pixels_.data() + std::size_t(stride_) * (r.y + y) + std::size_t(r.x) * bytesPerPixel_, row);
  return platform::S_OK;
}

HRESULT WicBitmap::set_resolution(double dpi_x, double dpi_y) {
  // Written as !(x > 0) so that NaN is refused as well.
  if (!(dpi_x > 0) || !(dpi_y > 0)) return platform::E_INVALIDARG;
  dpiX_ = dpi_x;
  dpiY_ = dpi_y;
  return platform::S_OK;
}

HRESULT WicBitmap::set_palette(const platform::wic::palette&) {
  return platform::wic::WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT WicBitmap::lock(const platform::wic::rect* area, std::uint32_t flags, std::unique_ptr<WicBitmapLock>& result) {
  result.reset();
  platform::wic::rect whole{0, 0, static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_)};
  const platform::wic::rect r = area ? *area : whole;
  if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || std::uint64_t(r.x) + r.width > width_ ||
      std::uint64_t(r.y) + r.height > height_ || !(flags & (WICBitmapLockRead | WICBitmapLockWrite)))
    return platform::E_INVALIDARG;
  const bool write = flags & WICBitmapLockWrite;
  {
    std::lock_guard guard(mutex_);
    // A conflict is answered at once, without waiting. Asking for read and write together counts
    // as a write, so it needs the bitmap to itself.
    if (writer_ || (write && readers_ > 0)) return WINCODEC_ERR_ALREADYLOCKED;
    if (write)
      writer_ = true;
    else
      ++readers_;
  }
  // With stride 16 and 3 bytes per pixel, an area at x 2, y 3 starts at byte 16 * 3 + 2 * 3 = 54.
  // Its rows are still a whole bitmap stride apart.
  std::uint8_t* data = pixels_.data() + std::size_t(stride_) * r.y + std::size_t(r.x) * bytesPerPixel_;
  result.reset(new WicBitmapLock(shared_from_this(), data, static_cast<std::uint32_t>(r.width),
                                 static_cast<std::uint32_t>(r.height), write));
  return platform::S_OK;
}

// Must run once for each granted lock, with the same write value, or readers_ and writer_ no
// longer match the locks that exist.
void WicBitmap::unlock(bool write) {
  std::lock_guard guard(mutex_);
  if (write)
    writer_ = false;
  else
    --readers_;
}

}  // namespace ozn::shell::util
