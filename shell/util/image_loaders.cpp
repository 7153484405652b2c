/*
 * Brings pictures from files, streams, resources and shell items into one in-memory pixel format,
 * and hands them on to Direct2D or GDI+. The encoded sources all go through `decodeStream`, while
 * a shell thumbnail is already raw pixels and joins at `toMemoryBitmap`. The loaders empty their
 * output before anything else, so a failed call leaves no earlier picture in it. `WicBitmapView`
 * lends a bitmap's own pixels to GDI+ for as long as the view exists.
 */
#include "shell/util/image_loaders.h"

#include <string>

#include "cutl/encoding.h"
#include "cutl/io/com_stream.h"
#include "cutl/io/memory_stream.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "shell/util/stream_reader.h"
#include "shell/util/wic_factory.h"

namespace ozn::shell::util {

using platform::HRESULT;
namespace wic = platform::wic;

namespace {

constexpr auto kPaletteMedianCut = static_cast<wic::palette_type>(1);

// The common tail: 32bppPBGRA through a format converter, copied into memory.
HRESULT toMemoryBitmap(wic::imaging_factory& factory, std::shared_ptr<wic::bitmap_source> source,
                       std::shared_ptr<WicBitmap>& out) {
  // A WIC converter produces pixels on demand, so nothing is converted until `fromSource` reads
  // from it. The source and whatever it reads from must stay alive until then.
  std::shared_ptr<wic::format_converter> converter;
  HRESULT hr = factory.create_format_converter(converter);
  if (platform::failed(hr)) return hr;
  hr = converter->initialize(std::move(source), wic::pixel_format_32bpp_pbgra, wic::dither_type_none, nullptr, 0.0,
                             kPaletteMedianCut);
  if (platform::failed(hr)) return hr;
  return WicBitmap::fromSource(*converter, out);
}

// Decodes the first frame only; further pages or animation frames are ignored. The caller's
// `input` has to outlive the call, as the decoder reads through it up to the final copy.
HRESULT decodeStream(cutl::io::random_stream& input, std::shared_ptr<WicBitmap>& out) {
  std::shared_ptr<wic::imaging_factory> factory;
  HRESULT hr = WicFactory::acquire(factory);
  if (platform::failed(hr)) return hr;
  std::shared_ptr<wic::bitmap_decoder> decoder;
  cutl::io::windows::com_stream bytes(&input);
  hr = factory->create_decoder_from_stream(&bytes, nullptr, wic::decode_metadata_cache_on_load, decoder);
  if (platform::failed(hr)) return hr;
  std::shared_ptr<wic::bitmap_frame_decode> frame;
  hr = decoder->get_frame(0, frame);
  if (platform::failed(hr)) return hr;
  return toMemoryBitmap(*factory, std::move(frame), out);
}

}  // namespace

HRESULT loadWicBitmapFromFile(const char16_t* path, std::shared_ptr<WicBitmap>& out) {
  out.reset();
  // A null path and an empty one give different errors, and the null test must come first because
  // the next line dereferences the pointer.
  if (!path) return platform::E_POINTER;
  if (*path == u'\0') return platform::E_INVALIDARG;
  std::shared_ptr<platform::shell::stream> file;
  HRESULT hr =
      platform::shell::create_stream_on_file(cutl::encoding::to_utf8(path), platform::shell::STGM_READ, false, file);
  if (platform::failed(hr)) return hr;
  // The reader takes over the only local reference to the file and holds it while the picture is
  // decoded.
  StreamReader input(std::move(file));
  return decodeStream(input, out);
}

HRESULT loadWicBitmapFromStream(const std::shared_ptr<platform::shell::stream>& stream,
                                std::shared_ptr<WicBitmap>& out) {
  out.reset();
  if (!stream) return platform::E_POINTER;
  StreamReader input(stream);
  return decodeStream(input, out);
}

HRESULT loadWicBitmapFromResource(platform::ui::HINSTANCE module, std::uint32_t id, std::shared_ptr<WicBitmap>& out) {
  out.reset();
  if (id == 0) return platform::E_POINTER;
  // The lookup below takes no module, so a handle other than the running module's is refused
  // instead of being answered from the wrong resources.
  if (module != platform::process::module_handle()) return platform::E_FAIL;
  const auto bytes = platform::resources::find("PNG", id);
  if (!bytes || bytes->empty()) return platform::E_FAIL;
  cutl::io::memory_reader input(bytes->data(), bytes->size());
  return decodeStream(input, out);
}

HRESULT loadShellItemThumbnail(const std::shared_ptr<platform::shell::item>& item, std::uint32_t size,
                               std::shared_ptr<WicBitmap>& out) {
  out.reset();
  if (!item) return platform::E_POINTER;
  std::shared_ptr<wic::imaging_factory> factory;
  HRESULT hr = WicFactory::acquire(factory);
  if (platform::failed(hr)) return hr;
  platform::shell::image picture;
  // The flag lets the shell return an image larger than asked, so the code below uses the
  // picture's own width and height, not `size`.
  hr = item->get_image(size, size, platform::shell::SIIGBF_BIGGERSIZEOK, picture);
  if (platform::failed(hr)) return hr;
  std::shared_ptr<wic::bitmap> shared;
  // Rows are taken as tightly packed, 4 bytes a pixel: a picture 100 wide has a stride of 400.
  hr = factory->create_bitmap_from_memory(picture.width, picture.height, wic::pixel_format_32bpp_pbgra,
                                          picture.width * 4, static_cast<std::uint32_t>(picture.pixels.size()),
                                          picture.pixels.data(), shared);
  if (platform::failed(hr)) return hr;
  // The picture's pixels are copied before `picture` goes.
  return toMemoryBitmap(*factory, std::move(shared), out);
}

HRESULT createD2DBitmap(const std::shared_ptr<platform::d2d::render_target>& renderTarget,
                        const std::shared_ptr<WicBitmap>& wicBitmap, std::shared_ptr<platform::d2d::bitmap>& out) {
  out.reset();
  if (!renderTarget || !wicBitmap) return platform::E_POINTER;
  return renderTarget->create_bitmap_from_wic_bitmap(wicBitmap.get(), out);
}

HRESULT loadD2DBitmapFromResource(const std::shared_ptr<platform::d2d::render_target>& renderTarget,
                                  platform::ui::HINSTANCE module, std::uint32_t id,
                                  std::shared_ptr<platform::d2d::bitmap>& out) {
  out.reset();
  if (!renderTarget) return platform::E_POINTER;
  std::shared_ptr<WicBitmap> picture;
  // A failed load is returned here, before `picture`, which would then be empty, is passed to the
  // render target.
  const HRESULT hr = loadWicBitmapFromResource(module, id, picture);
  if (platform::failed(hr)) return hr;
  return renderTarget->create_bitmap_from_wic_bitmap(picture.get(), out);
}

// WIC names channels in byte order and GDI+ from the highest byte down, so PBGRA and PARGB are the
// same layout and pixels can be shared without conversion. `WicBitmapView` treats the undefined
// result as a format it can't show.
platform::gdiplus::pixel_format toGdiplusPixelFormat(const wic::guid& format) {
  if (format == wic::pixel_format_32bpp_pbgra) return platform::gdiplus::PixelFormat32bppPARGB;
  if (format == wic::pixel_format_32bpp_bgra) return platform::gdiplus::PixelFormat32bppARGB;
  if (format == wic::pixel_format_32bpp_bgr) return platform::gdiplus::PixelFormat32bppRGB;
  if (format == wic::pixel_format_24bpp_bgr) return platform::gdiplus::PixelFormat24bppRGB;
  return platform::gdiplus::PixelFormatUndefined;
}

// Each failure returns early with `bitmap` empty instead of throwing, so callers must test
// `bitmap` before using the view.
WicBitmapView::WicBitmapView(std::shared_ptr<WicBitmap> bitmapSource, bool write) : source(std::move(bitmapSource)) {
  if (!source) return;
  std::uint32_t width = 0, height = 0;
  wic::guid format;
  // GDI+ takes signed 32-bit sizes, so a side of 2^31 or more would turn negative in the casts
  // below.
  if (platform::failed(source->get_size(width, height)) || width >= (1u << 31) || height >= (1u << 31) ||
      platform::failed(source->get_pixel_format(format)))
    return;
  const auto mapped = toGdiplusPixelFormat(format);
  if (mapped == platform::gdiplus::PixelFormatUndefined) return;
  double dpiX = 0, dpiY = 0;
  if (platform::failed(source->get_resolution(dpiX, dpiY))) return;
  if (platform::failed(
          source->lock(nullptr, write ? WICBitmapLockRead | WICBitmapLockWrite : WICBitmapLockRead, bitmapLock)))
    return;
  // The GDI+ bitmap is laid over the locked memory without a copy: drawing on it changes the
  // source, and it is valid only while the lock is held.
  auto view = std::make_unique<platform::gdiplus::bitmap>(
      static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
      static_cast<std::int32_t>(bitmapLock->stride()), mapped, bitmapLock->data());
  if (view->get_last_status() != platform::gdiplus::Ok) return;
  view->set_resolution(static_cast<float>(dpiX), static_cast<float>(dpiY));
  // Published only once the status is Ok. If that test fails, the lock already taken stays until
  // the view is destroyed.
  bitmap = std::move(view);
}

WicBitmapView::~WicBitmapView() {
  // The order matters: the GDI+ bitmap points into the locked pixels, so it goes before the lock,
  // and the lock goes before the bitmap it belongs to.
  bitmap.reset();
  bitmapLock.reset();
  source.reset();
}

}  // namespace ozn::shell::util
