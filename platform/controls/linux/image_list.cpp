// Image lists as cairo images of the list's size.

#include "platform/controls/image_list.h"

#include <cairo.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/controls/linux/control_support.h"

namespace platform::controls {

// Holds one cairo reference for each surface, and every surface is cx by cy. The vector stores
// bare pointers, so code that drops an entry must destroy its surface itself.
struct IMAGELIST {
  int cx = 0, cy = 0;
  std::vector<cairo_surface_t*> images;
  ~IMAGELIST() {
    for (cairo_surface_t* image : images) cairo_surface_destroy(image);
  }
};

namespace {

constexpr int kLargestSide = 4096;

// The limit of 65536 on each side is checked before the stride, so width * 4 is at most 262144 and
// can't overflow. The stride check also turns away negative strides.
bool valid(const IMAGE_BITS& image) {
  return image.bits != nullptr && image.width > 0 && image.height > 0 && image.width <= kLargestSide * 16 &&
         image.height <= kLargestSide * 16 && image.stride >= image.width * 4;
}

}  // namespace

HIMAGELIST image_list_create(int cx, int cy, ui::UINT flags, int initial, int grow) {
  if (cx < 1 || cy < 1 || cx > kLargestSide || cy > kLargestSide || flags != ILC_COLOR32 || initial < 0 || grow < 0) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto list = std::make_unique<IMAGELIST>();
  list->cx = cx;
  list->cy = cy;
  // The initial count is only a hint for the allocation: 5000 reserves room for 1024, and the
  // vector grows past that by itself.
  list->images.reserve(static_cast<std::size_t>(std::min(initial, 1024)));
  return list.release();
}

bool image_list_destroy(HIMAGELIST list) {
  if (list == nullptr) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  delete list;
  return true;
}

int image_list_add(HIMAGELIST list, const IMAGE_BITS& image) {
  if (list == nullptr || !valid(image)) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // The caller's rows seen as a cairo image (not copied), drawn scaled into the list's size.
  cairo_surface_t* source = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(image.bits), CAIRO_FORMAT_ARGB32, image.width, image.height, image.stride);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, list->cx, list->cy);
  // Cairo reports failure through a surface's status and not with a null pointer, so both surfaces
  // are destroyed here whichever of them failed.
  if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(source);
    cairo_surface_destroy(target);
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  cairo_t* cr = cairo_create(target);
  // The smaller ratio makes the whole picture fit. A 64 x 32 picture in a 32 x 32 list gets
  // min(0.5, 1) = 0.5, becomes 32 x 16 and is moved down by 8. A 16 x 16 one is enlarged by 2.
  const double scale = std::min({1.0 * list->cx / image.width, 1.0 * list->cy / image.height});
  // Translating before scaling keeps the offsets in pixels of the target.
  cairo_translate(cr, (list->cx - image.width * scale) / 2, (list->cy - image.height * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), scale == 1.0 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  // The source points into the caller's rows, so it must be gone before this returns. The flush
  // then completes the drawing before image_list_get_image hands out the target's pixels.
  cairo_surface_destroy(source);
  cairo_surface_flush(target);
  list->images.push_back(target);
  return static_cast<int>(list->images.size() - 1);
}

bool image_list_remove(HIMAGELIST list, int index) {
  // An index of -1 is accepted even when the list is empty, and succeeds.
  if (list == nullptr || index < -1 || index >= static_cast<int>(list->images.size())) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (index == -1) {
    for (cairo_surface_t* image : list->images) cairo_surface_destroy(image);
    list->images.clear();
  } else {
    // Destroyed before the erase, which would lose the pointer. Items of a list view keep their
    // stored image numbers, so those past this index then show a different picture.
    cairo_surface_destroy(list->images[static_cast<std::size_t>(index)]);
    list->images.erase(list->images.begin() + index);
  }
  return true;
}

int image_list_get_image_count(HIMAGELIST list) { return list ? static_cast<int>(list->images.size()) : 0; }

bool image_list_get_image(HIMAGELIST list, int index, IMAGE_BITS& image) {
  if (list == nullptr || index < 0 || index >= static_cast<int>(list->images.size())) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  cairo_surface_t* surface = list->images[static_cast<std::size_t>(index)];
  image = {cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface),
           cairo_image_surface_get_stride(surface), cairo_image_surface_get_data(surface)};
  return true;
}

// For a null list cx and cy keep their values and no last error is set.
bool image_list_get_icon_size(HIMAGELIST list, int& cx, int& cy) {
  if (list == nullptr) return false;
  cx = list->cx;
  cy = list->cy;
  return true;
}

namespace detail {

// The picture is blended over what is already drawn. Items without a picture pass -1 and draw
// nothing, and the save and restore give the caller its own source back.
void draw_image(cairo_t* cr, HIMAGELIST list, int index, int x, int y) {
  if (list == nullptr || index < 0 || index >= static_cast<int>(list->images.size())) return;
  cairo_save(cr);
  cairo_set_source_surface(cr, list->images[static_cast<std::size_t>(index)], x, y);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace detail
}  // namespace platform::controls
