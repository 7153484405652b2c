#pragma once
// The catalog's pictures in memory (IWICBitmap as CreateBitmap and
// CreateBitmapFromSource with WICBitmapCacheOnLoad make it): a bitmap that owns its
// pixels, made empty or by copying a whole source once, so that later draws never
// go back to the file, stream or device it came from. Its pixels are reached through
// locks (IWICBitmapLock): any number of read locks at a time, or one write lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/wic/imaging.h"

namespace ozn::shell::util {

inline constexpr platform::HRESULT WINCODEC_ERR_ALREADYLOCKED = static_cast<platform::HRESULT>(0x88982F0Du);

// WICBitmapLockFlags.
inline constexpr std::uint32_t WICBitmapLockRead = 1;
inline constexpr std::uint32_t WICBitmapLockWrite = 2;

class WicBitmap;

// A lock on a rectangle of a bitmap's pixels, held until it is destroyed.
class WicBitmapLock {
 public:
  ~WicBitmapLock();
  WicBitmapLock(const WicBitmapLock&) = delete;
  WicBitmapLock& operator=(const WicBitmapLock&) = delete;

  std::uint8_t* data() const noexcept { return data_; }
  std::uint32_t stride() const noexcept { return stride_; }
  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }

 private:
  friend class WicBitmap;
  WicBitmapLock(std::shared_ptr<WicBitmap> owner, std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                bool write);

  std::shared_ptr<WicBitmap> owner_;
  std::uint8_t* data_;
  std::uint32_t stride_;
  std::uint32_t width_;
  std::uint32_t height_;
  bool write_;
};

class WicBitmap final : public platform::wic::bitmap, public std::enable_shared_from_this<WicBitmap> {
 public:
  // A bitmap of the format cleared to 0 (E_INVALIDARG for an empty size or a format
  // without a whole number of bytes per row, E_OUTOFMEMORY when it does not fit).
  static platform::HRESULT create(std::uint32_t width, std::uint32_t height, const platform::wic::guid& format,
                                  std::shared_ptr<WicBitmap>& result);
  // A copy of every pixel of the source, in its format, with its resolution.
  static platform::HRESULT fromSource(platform::wic::bitmap_source& source, std::shared_ptr<WicBitmap>& result);

  platform::HRESULT get_size(std::uint32_t& width, std::uint32_t& height) override;
  platform::HRESULT get_pixel_format(platform::wic::guid& format) override;
  platform::HRESULT get_resolution(double& dpi_x, double& dpi_y) override;
  platform::HRESULT copy_palette(platform::wic::palette& target) override;
  platform::HRESULT copy_pixels(const platform::wic::rect* area, std::uint32_t stride, std::uint32_t buffer_size,
                                std::uint8_t* buffer) override;
  platform::HRESULT set_resolution(double dpi_x, double dpi_y) override;
  platform::HRESULT set_palette(const platform::wic::palette& colors) override;

  // IWICBitmap::Lock over `area` (null: the whole bitmap) with WICBitmapLock flags;
  // WINCODEC_ERR_ALREADYLOCKED when a write lock meets another lock.
  platform::HRESULT lock(const platform::wic::rect* area, std::uint32_t flags, std::unique_ptr<WicBitmapLock>& result);

  std::uint32_t stride() const noexcept { return stride_; }

  WicBitmap(std::uint32_t width, std::uint32_t height, const platform::wic::guid& format, std::uint32_t stride);

 private:
  friend class WicBitmapLock;
  void unlock(bool write);

  std::uint32_t width_;
  std::uint32_t height_;
  platform::wic::guid format_;
  std::uint32_t bytesPerPixel_;
  std::uint32_t stride_;
  std::vector<std::uint8_t> pixels_;
  double dpiX_ = 96.0;
  double dpiY_ = 96.0;
  std::mutex mutex_;
  int readers_ = 0;
  bool writer_ = false;
};

}  // namespace ozn::shell::util
