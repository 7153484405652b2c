// Metafiles of the GDI+ layer, and the canvas of a GDI device context that their
// graphics (and Graphics(HDC)) draw on.

#include <cairo.h>

#include <cmath>

#include "platform/error.h"
#include "platform/gdi/device_context.h"
#include "platform/gdiplus/linux/internal.h"

namespace platform::gdiplus {

namespace gdi = platform::gdi;

namespace detail {

// Looks the context up anew for each call, so a page or recording that has ended since the last
// drawing gives false and not a stale pointer. A cairo context keeps its first error, so false can
// also come from a drawing before this one.
bool context_canvas::draw(const std::function<void(_cairo*)>& operation) {
  cairo_t* cr = current();
  if (cr == nullptr) return false;
  // Whatever the operation sets (source, operator, clip, transform) is undone afterwards, as the
  // context is shared with later drawings.
  cairo_save(cr);
  operation(cr);
  cairo_restore(cr);
  return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

bool context_canvas::clear(color value) {
  return draw([&](_cairo* cr) {
    cairo_set_source_rgba(cr, value.red() / 255.0, value.green() / 255.0, value.blue() / 255.0, value.alpha() / 255.0);
    // SOURCE replaces what is there, alpha included; with the default operator a transparent
    // colour would change nothing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, 0, 0, width(), height());
    cairo_fill(cr);
  });
}

namespace {

// A device context's canvas; a metafile's recording context is gone once the
// metafile was handed over.
class dc_canvas final : public context_canvas {
 public:
  explicit dc_canvas(gdi::HDC dc) : dc_(dc) {}

  // The size and resolution are asked of the device context on each call and not stored.
  std::int32_t width() const override { return gdi::get_device_caps(dc_, gdi::HORZRES); }
  std::int32_t height() const override { return gdi::get_device_caps(dc_, gdi::VERTRES); }
  float dpi_x() const override { return static_cast<float>(gdi::get_device_caps(dc_, gdi::LOGPIXELSX)); }
  float dpi_y() const override { return static_cast<float>(gdi::get_device_caps(dc_, gdi::LOGPIXELSY)); }

 private:
  _cairo* current() const override { return gdi::context_of(dc_); }

  // Borrowed: the canvas does not release it when destroyed.
  gdi::HDC dc_;
};

}  // namespace

std::unique_ptr<canvas> make_dc_canvas(gdi::HDC dc, status& result) {
  if (!started()) {
    result = GdiplusNotInitialized;
    return nullptr;
  }
  // Besides a context to draw on, a positive resolution is required, which also filters out
  // handles that report none.
  if (gdi::context_of(dc) == nullptr || gdi::get_device_caps(dc, gdi::LOGPIXELSX) <= 0) {
    result = InvalidParameter;
    return nullptr;
  }
  result = Ok;
  return std::make_unique<dc_canvas>(dc);
}

}  // namespace detail

// The constructor cannot return a status, so begin leaves the outcome in last_. Creation is passed
// as a callback because the frame in hundredths of a millimetre is known only after begin has
// checked and converted it.
metafile::metafile(platform::spooler::HPRINTERDC reference, const rect_f& frame, metafile_frame_unit frame_unit,
                   emf_type, const char16_t* description) {
  namespace sp = platform::spooler;
  begin(sp::get_device_caps(reference, sp::LOGPIXELSX), sp::get_device_caps(reference, sp::LOGPIXELSY), frame,
        frame_unit, [&](const gdi::RECT* f) { return gdi::create_enh_metafile(reference, f, description); });
}

metafile::metafile(gdi::HDC reference, const rect_f& frame, metafile_frame_unit frame_unit, emf_type,
                   const char16_t* description) {
  // Without a reference the screen's context is borrowed, just to read its resolution, and given
  // back at once. The recording itself is still created with the null reference.
  gdi::HDC screen = reference == nullptr ? gdi::get_dc(nullptr) : nullptr;
  gdi::HDC from = reference ? reference : screen;
  const int dpi_x = gdi::get_device_caps(from, gdi::LOGPIXELSX), dpi_y = gdi::get_device_caps(from, gdi::LOGPIXELSY);
  if (screen) gdi::release_dc(nullptr, screen);
  begin(dpi_x, dpi_y, frame, frame_unit,
        [&](const gdi::RECT* f) { return gdi::create_enh_metafile(reference, f, description); });
}

// The common part of both constructors. Each check returns before create is called, so a rejected
// frame leaves no recording to close.
void metafile::begin(int dpi_x, int dpi_y, const rect_f& frame, metafile_frame_unit frame_unit,
                     const std::function<gdi::HDC(const gdi::RECT*)>& create) {
  if (!detail::started()) {
    last_ = GdiplusNotInitialized;
    return;
  }
  if (dpi_x <= 0 || dpi_y <= 0) {
    last_ = InvalidParameter;
    return;
  }
  // Hundredths of a millimetre per frame unit, across and down.
  double hx = 1, hy = 1;
  switch (frame_unit) {
    // A pixel's size depends on the reference device: at 600 dpi it is 2540 / 600, about 4.23
    // hundredths of a millimetre.
    case MetafileFrameUnitPixel: hx = 2540.0 / dpi_x, hy = 2540.0 / dpi_y; break;
    case MetafileFrameUnitPoint: hx = hy = 2540.0 / 72; break;
    case MetafileFrameUnitInch: hx = hy = 2540.0; break;
    case MetafileFrameUnitDocument: hx = hy = 2540.0 / 300; break;
    case MetafileFrameUnitMillimeter: hx = hy = 100.0; break;
    // The frame is in hundredths of a millimetre already, so the factors stay 1.
    case MetafileFrameUnitGdi: break;
    default: last_ = InvalidParameter; return;
  }
  // A frame of 8.5 by 11 inches at the origin gives right = 21590 and bottom = 27940.
  const double left = frame.x * hx, top = frame.y * hy, right = (frame.x + frame.width) * hx,
               bottom = (frame.y + frame.height) * hy;
  // Written so that NaN edges fail as well as empty or reversed frames. The bound of 2e9 keeps the
  // rounded edges within a 32-bit LONG, whose largest value is 2147483647.
  if (!(right > left) || !(bottom > top) || std::fabs(left) > 2e9 || std::fabs(top) > 2e9 || std::fabs(right) > 2e9 ||
      std::fabs(bottom) > 2e9) {
    last_ = InvalidParameter;
    return;
  }
  const gdi::RECT hundredths{static_cast<gdi::LONG>(std::lround(left)), static_cast<gdi::LONG>(std::lround(top)),
                             static_cast<gdi::LONG>(std::lround(right)), static_cast<gdi::LONG>(std::lround(bottom))};
  recording_ = create(&hundredths);
  if (recording_ == nullptr) {
    // The error code is read straight after the failed call, before another call can replace it.
    last_ = platform::last_error() == platform::ERROR_NOT_ENOUGH_MEMORY ? OutOfMemory : InvalidParameter;
    return;
  }
  pixels_->width = gdi::get_device_caps(recording_, gdi::HORZRES);
  pixels_->height = gdi::get_device_caps(recording_, gdi::VERTRES);
  // The size comes from the recording, but the resolution is the reference device's, the one the
  // frame was converted with.
  pixels_->dpi_x = static_cast<float>(dpi_x);
  pixels_->dpi_y = static_cast<float>(dpi_y);
  last_ = Ok;
}

// A recording that get_hemf did not hand over is closed here, and the metafile this yields is
// deleted, since nobody else holds its handle.
metafile::~metafile() {
  if (recording_ == nullptr) return;
  if (gdi::HENHMETAFILE unclaimed = gdi::close_enh_metafile(recording_)) gdi::delete_enh_metafile(unclaimed);
}

status metafile::get_hemf(gdi::HENHMETAFILE& handle) {
  // Cleared first, so the caller sees null on every failure.
  handle = nullptr;
  if (recording_ == nullptr) return last_ = WrongState;
  handle = gdi::close_enh_metafile(recording_);
  // Dropped even when closing failed: the destructor then does not close it a second time, and
  // another call answers WrongState. On success the handle is the caller's to delete.
  recording_ = nullptr;
  if (handle == nullptr)
    return last_ = platform::last_error() == platform::ERROR_NOT_ENOUGH_MEMORY ? OutOfMemory : GenericError;
  return last_ = Ok;
}

}  // namespace platform::gdiplus
