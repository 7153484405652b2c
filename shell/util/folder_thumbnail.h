#pragma once
// The thumbnail of a media folder: a square mosaic of up to four of its pictures
// on white, each filling its cell and cropped about its centre, with white
// separators, a white border and a thin grey frame, drawn with GDI+ on a new
// 32bppPBGRA WicBitmap.
//
// Cells for n pictures on a side W (h = W / 2): 1 the whole square; 2 the top and
// bottom halves; 3 the top half, then the two lower quarters; 4 the four quarters,
// left to right, top to bottom.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gdiplus/gdiplus.h"
#include "shell/util/wic_bitmap.h"

namespace ozn::shell::util {

// The mosaic of the bitmaps that are present and have a GDI+ pixel format, in
// order, on a square of `size` pixels: {S_OK, bitmap}, or {E_FAIL, empty} when the
// square cannot be made (a size of 0 or less, no imaging factory).
std::pair<platform::HRESULT, std::shared_ptr<WicBitmap>> composeFolderThumbnail(
    const std::vector<std::shared_ptr<WicBitmap>>& bitmaps, int size);

// Draws the mosaic of the first four bitmaps on the surface. std::invalid_argument
// "surface" for a missing surface, "bitmaps" for a missing bitmap in the list.
void composeMosaic(const std::vector<platform::gdiplus::bitmap*>& bitmaps, platform::gdiplus::bitmap* surface);
// The separators of `count` cells and the border, with a pen of width 3.
void drawMosaicFrame(platform::gdiplus::graphics& graphics, float width, float half, std::size_t count,
                     platform::gdiplus::color colour);
// The image scaled to fill the cell and cropped equally on both sides.
void drawImageCropped(platform::gdiplus::graphics& graphics, platform::gdiplus::image& image,
                      const platform::gdiplus::rect_f& cell);

}  // namespace ozn::shell::util
