// Icons from the executable's "ICON" resources: the PNG is decoded and scaled with
// cairo, and the result is kept as straight-alpha ARGB pixels. The icons alive are
// kept in a set, so that a stale or foreign handle is refused instead of freed.

#include "platform/ui/icon.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <unordered_set>

#include "platform/process.h"
#include "platform/resources.h"

namespace platform::ui {
namespace {

// The mutex guards the set, and through it the life of each icon: a handle may be read only while
// it is found here under the lock.
struct LiveIcons {
  std::mutex mutex;
  std::unordered_set<HICON> icons;
};

LiveIcons& live() {
  static LiveIcons* instance = new LiveIcons;  // never destroyed: icons may be freed after main
  return *instance;
}

struct PngReader {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

cairo_status_t read_png(void* closure, unsigned char* data, unsigned int length) {
  auto& reader = *static_cast<PngReader*>(closure);
  // offset never passes the size, so the subtraction cannot wrap; a truncated PNG ends in a read
  // error instead of a copy past the end.
  if (reader.bytes.size() - reader.offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader.bytes.data() + reader.offset, length);
  reader.offset += length;
  return CAIRO_STATUS_SUCCESS;
}

bool is_png(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() > sizeof kSignature && std::equal(kSignature, kSignature + 8, bytes.begin());
}

// The picture drawn at width x height (premultiplied ARGB32); null when cairo fails.
cairo_surface_t* scaled(cairo_surface_t* picture, int width, int height) {
  const int own_width = cairo_image_surface_get_width(picture), own_height = cairo_image_surface_get_height(picture);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(target);
  // Set before the source, because cairo fixes a pattern to the coordinates in force when it
  // becomes the source; a 64-pixel picture at width 16 is drawn at 0.25.
  cairo_scale(cr, static_cast<double>(width) / own_width, static_cast<double>(height) / own_height);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_pattern_t* source = cairo_get_source(cr);
  cairo_pattern_set_filter(source, CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(source, CAIRO_EXTEND_PAD);  // the edges keep their colour instead of fading out
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  // cairo keeps the first error in the context, so one check covers the drawing calls; it must
  // come before cairo_destroy.
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(target);
  if (!ok || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(target);
    return nullptr;
  }
  return target;
}

// Divides each channel by alpha with rounding: alpha 128 and a stored 64 give (64 * 255 + 64) /
// 128 = 128. The cap at 255 keeps a channel larger than its alpha from spilling into the
// neighbouring bits, and alpha 0 has no colour to recover.
std::uint32_t unpremultiplied(std::uint32_t pixel) {
  const std::uint32_t alpha = pixel >> 24;
  if (alpha == 0) return 0;
  if (alpha == 255) return pixel;
  auto channel = [&](int shift) {
    const std::uint32_t value = (pixel >> shift) & 0xFF;
    return std::min<std::uint32_t>(255, (value * 255 + alpha / 2) / alpha) << shift;
  };
  return (alpha << 24) | channel(16) | channel(8) | channel(0);
}

}  // namespace

// The caller owns the returned handle until destroy_icon; a failure handled here returns null with
// the last error set, after giving back whatever was made up to then.
HICON load_icon(HINSTANCE instance, std::uint32_t id, int width, int height, UINT flags) {
  if (width < 0 || height < 0 || flags != LR_DEFAULTCOLOR) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (instance == nullptr || instance != process::module_handle()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const auto bytes = resources::find("ICON", id);
  if (!bytes) {
    set_last_error(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (!is_png(*bytes)) {
    set_last_error(ERROR_INVALID_DATA);
    return nullptr;
  }
  PngReader reader{*bytes};
  cairo_surface_t* picture = cairo_image_surface_create_from_png_stream(read_png, &reader);
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
    const bool memory = cairo_surface_status(picture) == CAIRO_STATUS_NO_MEMORY;
    cairo_surface_destroy(picture);
    set_last_error(memory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_DATA);
    return nullptr;
  }
  // Zero means the picture's own size, separately for each side: a 48 x 48 picture with width 0
  // and height 16 becomes 48 x 16.
  if (width == 0) width = cairo_image_surface_get_width(picture);
  if (height == 0) height = cairo_image_surface_get_height(picture);
  cairo_surface_t* image = scaled(picture, width, height);
  cairo_surface_destroy(picture);
  if (image == nullptr) {
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }

  auto* icon = new (std::nothrow) HICON__;
  if (icon == nullptr) {
    cairo_surface_destroy(image);
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Both the pixel storage and the set insertion can run out of memory; until the insertion
  // succeeds nobody else knows the icon, so it can be deleted here.
  try {
    icon->width = width;
    icon->height = height;
    icon->pixels.reserve(static_cast<std::size_t>(width) * height);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      for (int x = 0; x < width; ++x) icon->pixels.push_back(unpremultiplied(row[x]));
    }
    std::lock_guard lock(live().mutex);
    live().icons.insert(icon);
  } catch (const std::bad_alloc&) {
    delete icon;
    cairo_surface_destroy(image);
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  cairo_surface_destroy(image);
  return icon;
}

bool destroy_icon(HICON icon) noexcept {
  {
    std::lock_guard lock(live().mutex);
    // Erasing under the lock decides who frees: of two calls with the same handle, the second
    // finds nothing and fails.
    if (icon == nullptr || live().icons.erase(icon) == 0) {
      set_last_error(ERROR_INVALID_CURSOR_HANDLE);
      return false;
    }
  }
  delete icon;
  return true;
}

std::optional<HICON__> icon_image(HICON icon) {
  std::lock_guard lock(live().mutex);
  if (icon == nullptr || live().icons.count(icon) == 0) return std::nullopt;
  // The copy is finished before the lock is let go, so destroy_icon cannot free the icon halfway
  // through.
  return *icon;
}

int get_system_metrics(int index) noexcept {
  // Fixed sizes, not asked of the desktop; an index without a case gives 0 and leaves the last
  // error alone.
  switch (index) {
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
  }
}

}  // namespace platform::ui
