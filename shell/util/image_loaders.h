#pragma once
// The catalog's picture loaders: a file, a stream, a PNG resource of the program
// and an item's Shell picture, each decoded once into a 32bppPBGRA WicBitmap held
// in memory; the GDI+ pixel format of a WIC one; and WicBitmapView, through which
// GDI+ draws into or reads a WicBitmap's pixels without copying them.
//
// Every loader takes the imaging factory through WicFactory::acquire (E_FAIL
// before WicFactory::initialize) and answers an HRESULT; none throws. `out` is
// emptied first and set on success.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/d2d/d2d.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/shell/shell.h"
#include "platform/shell/stream.h"
#include "platform/ui/window.h"
#include "shell/util/wic_bitmap.h"

namespace ozn::shell::util {

// A missing path gives E_POINTER, an empty one E_INVALIDARG.
platform::HRESULT loadWicBitmapFromFile(const char16_t* path, std::shared_ptr<WicBitmap>& out);
platform::HRESULT loadWicBitmapFromStream(const std::shared_ptr<platform::shell::stream>& stream,
                                          std::shared_ptr<WicBitmap>& out);
// The "PNG" resource `id` of the module (the running program's module handle);
// id 0 stands for a missing name (E_POINTER); E_FAIL when the module has no such
// resource or it is empty.
platform::HRESULT loadWicBitmapFromResource(platform::ui::HINSTANCE module, std::uint32_t id,
                                            std::shared_ptr<WicBitmap>& out);
// The item's picture for `size` x `size` (it may be larger).
platform::HRESULT loadShellItemThumbnail(const std::shared_ptr<platform::shell::item>& item, std::uint32_t size,
                                         std::shared_ptr<WicBitmap>& out);

// A bitmap of the render target with the WIC bitmap's pixels; E_POINTER when either
// is missing.
platform::HRESULT createD2DBitmap(const std::shared_ptr<platform::d2d::render_target>& renderTarget,
                                  const std::shared_ptr<WicBitmap>& wicBitmap,
                                  std::shared_ptr<platform::d2d::bitmap>& out);
// loadWicBitmapFromResource made a bitmap of the render target (E_POINTER without one).
platform::HRESULT loadD2DBitmapFromResource(const std::shared_ptr<platform::d2d::render_target>& renderTarget,
                                            platform::ui::HINSTANCE module, std::uint32_t id,
                                            std::shared_ptr<platform::d2d::bitmap>& out);

// PixelFormatUndefined for a format without a GDI+ counterpart.
platform::gdiplus::pixel_format toGdiplusPixelFormat(const platform::wic::guid& format);

// A GDI+ bitmap over a WicBitmap's locked pixels. Without `bitmap` the view is
// unusable (a pixel format GDI+ lacks, or a failed lock). The pixels stay locked
// for the view's life; `write` asks for a write lock.
class WicBitmapView {
 public:
  explicit WicBitmapView(std::shared_ptr<WicBitmap> source, bool write = false);
  ~WicBitmapView();
  WicBitmapView(const WicBitmapView&) = delete;
  WicBitmapView& operator=(const WicBitmapView&) = delete;

  std::shared_ptr<WicBitmap> source;
  std::unique_ptr<WicBitmapLock> bitmapLock;
  std::unique_ptr<platform::gdiplus::bitmap> bitmap;
};

}  // namespace ozn::shell::util
