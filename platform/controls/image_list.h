#pragma once
// Image lists: a row of pictures of one size that list views draw their items'
// icons from, by index.
//
// Every image has the list's size: a picture of another size is scaled to fit it,
// keeping its proportions, and centred on transparent pixels, so that one add is
// always one image at the next index. Images are 32-bit pixels with alpha. A list
// belongs to the thread that uses it; a list view given one (LVM_SETIMAGELIST)
// draws from it until it is replaced, and destroys it with itself unless the view
// has LVS_SHAREIMAGELISTS.

#include <cstdint>

#include "platform/ui/window.h"

namespace platform::controls {

struct IMAGELIST;
using HIMAGELIST = IMAGELIST*;

inline constexpr ui::UINT ILC_COLOR32 = 0x0020;

// 32-bit pixel rows, each pixel blue, green, red and alpha bytes with the colours
// premultiplied by the alpha (the layout of a 32bppPARGB bitmap and of cairo's
// ARGB32 images); `stride` bytes from one row to the next.
struct IMAGE_BITS {
  int width = 0;
  int height = 0;
  int stride = 0;
  const std::uint8_t* bits = nullptr;
};

// ImageList_Create: a list of cx x cy images (ILC_COLOR32 only), with room for
// `initial` and growing by `grow`; null with ERROR_INVALID_PARAMETER for sizes
// below 1 or above 4096 or other flags.
HIMAGELIST image_list_create(int cx, int cy, ui::UINT flags, int initial, int grow);
// ImageList_Destroy.
bool image_list_destroy(HIMAGELIST list);
// ImageList_Add: the index of the new image, or -1 (ERROR_INVALID_PARAMETER for a
// missing list or empty or inconsistent pixels).
int image_list_add(HIMAGELIST list, const IMAGE_BITS& image);
// ImageList_Remove: the image at `index` (the later ones move up by one), or every
// image for -1.
bool image_list_remove(HIMAGELIST list, int index);
int image_list_get_image_count(HIMAGELIST list);
// The pixels of the image at `index` as the list keeps them (the list's size, the
// layout of IMAGE_BITS), valid until that image is removed or the list destroyed.
bool image_list_get_image(HIMAGELIST list, int index, IMAGE_BITS& image);
// ImageList_GetIconSize.
bool image_list_get_icon_size(HIMAGELIST list, int& cx, int& cy);

}  // namespace platform::controls
