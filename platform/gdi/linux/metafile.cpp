// Enhanced metafiles as cairo recording surfaces, recorded through a device context
// over a recording backing and played by painting the recording at a scale.

#include "platform/gdi/metafile.h"

#include <cairo.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/error.h"
#include "platform/gdi/device_context.h"
#include "platform/spooler/linux/page.h"
#include "platform/spooler/spooler.h"

// Records drawing into a cairo recording surface and paints that recording, scaled, onto other
// contexts. Both creation overloads read resolution and size from their reference and pass them to
// record, which builds a device context over a RecordingBacking and enters it in the registry.
// Closing removes that entry, takes a reference on the surface, frees the context and registers
// the finished metafile as live. Playing, querying and deleting first check the handle against the
// live set. One mutex guards both registry tables.
struct platform::gdi::EnhMetafile {
  cairo_surface_t* recording = nullptr;
  ENHMETAHEADER header;
  std::u16string description;

  ~EnhMetafile() {
    if (recording) cairo_surface_destroy(recording);
  }
};

namespace platform::gdi {
namespace {

// Wider or taller recordings would leave cairo's fixed-point coordinates.
constexpr long long kMaxPixels = 1 << 20;

// What a recording takes from its reference device context.
struct Reference {
  int dpiX = 0, dpiY = 0, width = 0, height = 0;
};

class RecordingBacking final : public Backing {
 public:
  RecordingBacking(const Reference& reference, const RECT& bounds) : reference_(reference), bounds_(bounds) {
    // The extents keep the frame's own offset: a frame whose left edge falls at pixel 100 is drawn
    // at x = 100, not 0, and play shifts it back. With an alpha channel, places never drawn on
    // stay transparent and let the destination show through.
    cairo_rectangle_t extents{double(bounds.left), double(bounds.top), double(bounds.right - bounds.left),
                              double(bounds.bottom - bounds.top)};
    surface_ = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    cr_ = cairo_create(surface_);
  }
  // Drops only this object's references, so a surface that close_enh_metafile has also referenced
  // survives.
  ~RecordingBacking() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  cairo_t* context() override { return cairo_status(cr_) == CAIRO_STATUS_SUCCESS ? cr_ : nullptr; }
  int dpi_x() const override { return reference_.dpiX; }
  int dpi_y() const override { return reference_.dpiY; }
  // The size is the frame's in pixels, while the resolution is the reference's.
  int width() const override { return bounds_.right - bounds_.left; }
  int height() const override { return bounds_.bottom - bounds_.top; }

  cairo_surface_t* surface() const { return surface_; }
  cairo_status_t status() const { return cairo_status(cr_); }
  bool failed() const { return status() != CAIRO_STATUS_SUCCESS; }
  const Reference& reference() const { return reference_; }
  const RECT& bounds() const { return bounds_; }

 private:
  Reference reference_;
  RECT bounds_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

struct Recording {
  // Not owned: the device context holds the backing, so this pointer is good only until delete_dc.
  RecordingBacking* backing;
  RECT frame;
  std::u16string description;
};

struct Registry {
  std::mutex mutex;
  std::unordered_set<const EnhMetafile*> live;
  std::unordered_map<HDC, Recording> recordings;
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: handles may outlive main
  return *instance;
}

// Looks the handle up by its pointer value without dereferencing it, so a deleted or foreign
// pointer is refused with ERROR_INVALID_HANDLE. The lock ends with the lookup, so the metafile
// must not be deleted elsewhere while the result is in use.
EnhMetafile* live_metafile(HENHMETAFILE metafile) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (metafile != nullptr && r.live.count(metafile) != 0) return metafile;
  set_last_error(ERROR_INVALID_HANDLE);
  return nullptr;
}

HDC record(const Reference& reference, const RECT* frame, const char16_t* description) {
  // Both resolutions are divisors for the default frame below and for the millimetre size at
  // closing.
  if (reference.dpiX <= 0 || reference.dpiY <= 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  RECT f = frame ? *frame
                 : RECT{0, 0, static_cast<LONG>(std::lround(reference.width * 2540.0 / reference.dpiX)),
                        static_cast<LONG>(std::lround(reference.height * 2540.0 / reference.dpiY))};
  // Edges are converted one by one, not as a size. At 600 dpi a right edge of 21000 gives 21000 *
  // 600 / 2540 = 4960.6, hence pixel 4961. The result stays long long until the limit check has
  // passed, so narrowing to LONG cannot overflow.
  auto pixels = [](LONG hundredths, int dpi) { return std::llround(hundredths * static_cast<double>(dpi) / 2540.0); };
  const long long left = pixels(f.left, reference.dpiX), top = pixels(f.top, reference.dpiY);
  const long long right = pixels(f.right, reference.dpiX), bottom = pixels(f.bottom, reference.dpiY);
  // Emptiness is judged after rounding: a frame from 0 to 10 at 96 dpi ends at 0.38, rounds to 0
  // and is refused. This keeps the divisors in play above zero.
  if (right <= left || bottom <= top || std::llabs(left) > kMaxPixels || std::llabs(top) > kMaxPixels ||
      std::llabs(right) > kMaxPixels || std::llabs(bottom) > kMaxPixels) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const RECT bounds{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                    static_cast<LONG>(bottom)};
  auto backing = std::make_unique<RecordingBacking>(reference, bounds);
  if (backing->failed()) {
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Ownership moves into create_dc, so the plain pointer has to be taken first.
  RecordingBacking* kept = backing.get();
  HDC dc = create_dc(std::move(backing));
  if (dc == nullptr) return nullptr;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.recordings[dc] = Recording{kept, f, description ? std::u16string(description) : std::u16string()};
  return dc;
}

DWORD cairo_failure(cairo_status_t status) {
  return status == CAIRO_STATUS_NO_MEMORY ? ERROR_NOT_ENOUGH_MEMORY : ERROR_GEN_FAILURE;
}

bool play(cairo_t* cr, HENHMETAFILE handle, const RECT& rect) {
  EnhMetafile* metafile = live_metafile(handle);
  if (metafile == nullptr) return false;
  if (rect.right == rect.left || rect.bottom == rect.top) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  // A cairo context in an error state ignores drawing, so an earlier failure is reported here.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    set_last_error(cairo_failure(cairo_status(cr)));
    return false;
  }
  const RECT& b = metafile->header.rclBounds;
  cairo_save(cr);
  // Cairo applies the last transform first: the bounds move to the origin, are scaled, then move
  // to the rectangle. With bounds 100 to 300 and a rectangle 50 to 450 the scale is 2, so x = 100
  // lands on 50 and x = 300 on 450. A rectangle with swapped edges gives a negative scale and a
  // mirrored picture.
  cairo_translate(cr, rect.left, rect.top);
  cairo_scale(cr, double(rect.right - rect.left) / (b.right - b.left),
              double(rect.bottom - rect.top) / (b.bottom - b.top));
  cairo_translate(cr, -b.left, -b.top);
  cairo_set_source_surface(cr, metafile->recording, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    set_last_error(cairo_failure(cairo_status(cr)));
    return false;
  }
  return true;
}

}  // namespace

HDC create_enh_metafile(HDC reference, const RECT* frame, const char16_t* description) {
  HDC screen = reference == nullptr ? get_dc(nullptr) : nullptr;
  HDC from = reference ? reference : screen;
  const Reference r{get_device_caps(from, LOGPIXELSX), get_device_caps(from, LOGPIXELSY),
                    get_device_caps(from, HORZRES), get_device_caps(from, VERTRES)};
  // The capabilities are already copied into r, so the borrowed screen context can go before
  // recording starts.
  if (screen) release_dc(nullptr, screen);
  return record(r, frame, description);
}

HDC create_enh_metafile(spooler::PrinterContext* reference, const RECT* frame, const char16_t* description) {
  namespace sp = platform::spooler;
  const Reference r{sp::get_device_caps(reference, sp::LOGPIXELSX), sp::get_device_caps(reference, sp::LOGPIXELSY),
                    sp::get_device_caps(reference, sp::HORZRES), sp::get_device_caps(reference, sp::VERTRES)};
  return record(r, frame, description);
}

HENHMETAFILE close_enh_metafile(HDC recording) {
  Recording taken{};
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.recordings.find(recording);
    if (it == r.recordings.end()) {
      set_last_error(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // Taking the entry out under the lock lets one call only close a recording; a second finds
    // nothing and fails.
    taken = std::move(it->second);
    r.recordings.erase(it);
  }
  // Cairo errors stick to the context, so one check here catches a failure in any earlier drawing.
  const bool failed = taken.backing->failed();
  const DWORD failure = failed ? cairo_failure(taken.backing->status()) : 0;
  auto metafile = std::make_unique<EnhMetafile>();
  // This extra reference keeps the surface alive through delete_dc. The header fields are likewise
  // copied before it, because reference points into the backing.
  metafile->recording = cairo_surface_reference(taken.backing->surface());
  const Reference& reference = taken.backing->reference();
  metafile->header.rclBounds = taken.backing->bounds();
  metafile->header.rclFrame = taken.frame;
  metafile->header.szlDevice = SIZE{reference.width, reference.height};
  metafile->header.szlMillimeters = SIZE{static_cast<LONG>(std::lround(reference.width * 25.4 / reference.dpiX)),
                                         static_cast<LONG>(std::lround(reference.height * 25.4 / reference.dpiY))};
  metafile->header.dpiX = reference.dpiX;
  metafile->header.dpiY = reference.dpiY;
  metafile->description = std::move(taken.description);
  delete_dc(recording);
  // The error is set after delete_dc so that it is the last one recorded; the unregistered
  // metafile is freed on return.
  if (failed) {
    set_last_error(failure);
    return nullptr;
  }
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.live.insert(metafile.get());
  return metafile.release();
}

bool delete_enh_metafile(HENHMETAFILE metafile) noexcept {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Erasing decides who deletes: a repeated call erases nothing and never reaches the delete.
    if (metafile == nullptr || r.live.erase(metafile) == 0) {
      set_last_error(ERROR_INVALID_HANDLE);
      return false;
    }
  }
  delete metafile;
  return true;
}

bool get_enh_metafile_header(HENHMETAFILE handle, ENHMETAHEADER& header) noexcept {
  EnhMetafile* metafile = live_metafile(handle);
  if (metafile == nullptr) return false;
  // On a bad handle the caller's header is left untouched.
  header = metafile->header;
  return true;
}

std::u16string get_enh_metafile_description(HENHMETAFILE handle) {
  EnhMetafile* metafile = live_metafile(handle);
  return metafile ? metafile->description : std::u16string();
}

bool play_enh_metafile(HDC dc, HENHMETAFILE metafile, const RECT& rect) {
  cairo_t* cr = context_of(dc);
  if (cr == nullptr) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  return play(cr, metafile, rect);
}

bool play_enh_metafile(spooler::PrinterContext* dc, HENHMETAFILE metafile, const RECT& rect) {
  // Cleared first so that an error left from an earlier call is not taken for one set by
  // page_context.
  set_last_error(ERROR_SUCCESS);
  cairo_t* cr = platform::spooler::page_context(dc);
  if (cr == nullptr) {
    if (last_error() == ERROR_SUCCESS) set_last_error(ERROR_INVALID_PARAMETER);  // no page in progress
    return false;
  }
  return play(cr, metafile, rect);
}

}  // namespace platform::gdi
