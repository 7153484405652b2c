/*
 * Draws several pictures into one square bitmap through GDI+ views that work directly on the
 * locked pixels. `composeFolderThumbnail` opens the views and the target, and `composeMosaic`
 * paints in a fixed order: pictures, white separators and border, grey outline. Each step covers
 * the edges of the one before, so the order matters.
 */
#include "shell/util/folder_thumbnail.h"

#include <algorithm>
#include <stdexcept>

#include "shell/util/image_loaders.h"
#include "shell/util/wic_factory.h"

namespace ozn::shell::util {

namespace gdi = platform::gdiplus;

std::pair<platform::HRESULT, std::shared_ptr<WicBitmap>> composeFolderThumbnail(
    const std::vector<std::shared_ptr<WicBitmap>>& bitmaps, int size) {
  // `pictures` holds plain pointers into these views, so the views must live until the mosaic is
  // drawn.
  std::vector<std::unique_ptr<WicBitmapView>> views;
  std::vector<gdi::bitmap*> pictures;
  for (const auto& bitmap : bitmaps) {
    if (!bitmap) continue;
    views.push_back(std::make_unique<WicBitmapView>(bitmap));
    // A view has no bitmap when its source could not be locked or has an unsupported pixel format;
    // that picture is left out and the next one takes its cell.
    if (views.back()->bitmap) pictures.push_back(views.back()->bitmap.get());
  }

  std::shared_ptr<platform::wic::imaging_factory> factory;
  std::shared_ptr<WicBitmap> square;
  if (size <= 0 || platform::failed(WicFactory::acquire(factory)) ||
      platform::failed(WicBitmap::create(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size),
                                         platform::wic::pixel_format_32bpp_pbgra, square)))
    return {platform::E_FAIL, nullptr};
  // Set before the view is made, because the view copies the resolution once, in its constructor.
  square->set_resolution(96.0, 96.0);
  auto surface = std::make_unique<WicBitmapView>(square, true);
  if (!surface->bitmap) return {platform::E_FAIL, nullptr};
  composeMosaic(pictures, surface->bitmap.get());
  surface.reset();  // unlocks the pixels before the bitmap is handed out
  return {platform::S_OK, square};
}

void composeMosaic(const std::vector<gdi::bitmap*>& bitmaps, gdi::bitmap* surface) {
  if (!surface) throw std::invalid_argument("surface");
  // The whole list is checked, including entries past the four that are drawn.
  if (std::find(bitmaps.begin(), bitmaps.end(), nullptr) != bitmaps.end()) throw std::invalid_argument("bitmaps");
  const std::size_t n = std::min<std::size_t>(bitmaps.size(), 4);
  const float w = static_cast<float>(surface->get_width());
  const float h = w * 0.5f;

  auto graphics = gdi::graphics::from_image(surface);
  if (!graphics) return;
  graphics->set_page_unit(gdi::UnitPixel);
  graphics->set_interpolation_mode(gdi::InterpolationModeHighQualityBicubic);
  graphics->set_compositing_quality(gdi::CompositingQualityHighQuality);
  graphics->set_pixel_offset_mode(gdi::PixelOffsetModeHighQuality);
  graphics->clear(gdi::color(0xFFFFFFFFu));

  // The row is the number of pictures, and each entry is x, y, width, height in units of half the
  // side. On a side of 256, {0, 1, 2, 1} is the rectangle at (0, 128), 256 wide and 128 high.
  static constexpr float kCells[5][4][4] = {
      {},
      {{0, 0, 2, 2}},
      {{0, 0, 2, 1}, {0, 1, 2, 1}},
      {{0, 0, 2, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}},
      {{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}},
  };
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = kCells[n][i];
    drawImageCropped(*graphics, *bitmaps[i], gdi::rect_f{c[0] * h, c[1] * h, c[2] * h, c[3] * h});
  }
  drawMosaicFrame(*graphics, w, h, n, gdi::color(0xFFFFFFFFu));

  gdi::pen frame(gdi::color(0xFFE0E0E0u), 1.0f);
  frame.set_alignment(gdi::PenAlignmentCenter);
  const gdi::point_f outline[] = {{0, 1}, {w - 1, 1}, {w - 1, w - 1}, {1, w - 1}, {1, 1}};
  graphics->draw_lines(&frame, outline, 5);
}

void drawMosaicFrame(gdi::graphics& graphics, float width, float half, std::size_t count, gdi::color colour) {
  gdi::pen pen(colour, 3.0f);
  pen.set_alignment(gdi::PenAlignmentCenter);
  if (count >= 4) {
    graphics.draw_line(&pen, half, 0, half, width);
    graphics.draw_line(&pen, 0, half, width, half);
  } else if (count == 3) {
    graphics.draw_line(&pen, 0, half, width, half);
    graphics.draw_line(&pen, half, half, half, width);
  } else if (count == 2) {
    graphics.draw_line(&pen, 0, half, width, half);
  }
  // A centred pen of width 3 reaches 1.5 to each side, so a line at 1.5 covers 0 to 3 and stays on
  // the surface.
  const gdi::point_f border[] = {
      {0, 1.5f}, {width - 1.5f, 1.5f}, {width - 1.5f, width - 1.5f}, {1.5f, width - 1.5f}, {1.5f, 1.5f}};
  graphics.draw_lines(&pen, border, 5);
}

void drawImageCropped(gdi::graphics& graphics, gdi::image& image, const gdi::rect_f& cell) {
  const float iw = static_cast<float>(image.get_width()), ih = static_cast<float>(image.get_height());
  if (!(iw > 0) || !(ih > 0)) return;
  // The larger ratio fills the cell in both directions. A 400 x 200 image in a 100 x 100 cell gets
  // max(0.5, 0.25) = 0.5, is drawn 200 x 100 and starts 50 left of the cell; the clip removes 50
  // on each side.
  const float scale = std::max(cell.height / ih, cell.width / iw);
  const gdi::rect_f drawn{cell.x - (iw * scale - cell.width) * 0.5f, cell.y - (ih * scale - cell.height) * 0.5f,
                          iw * scale, ih * scale};
  graphics.set_clip(cell);
  graphics.draw_image(&image, drawn, 0, 0, iw, ih, gdi::UnitPixel);
  // Without this, the next cell's neighbours and the separators would be subject to a leftover
  // clip.
  graphics.reset_clip();
}

}  // namespace ozn::shell::util
