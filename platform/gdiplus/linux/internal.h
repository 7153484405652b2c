#pragma once
// What the GDI+ layer's files share: the pixels behind an image and the helpers
// that hand them to the imaging layer.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdiplus/gdiplus.h"
#include "platform/wic/imaging.h"

namespace platform::gdiplus::detail {

struct pixels {
  std::int32_t width = 0;  // of the rows as stored
  std::int32_t height = 0;
  pixel_format storage = PixelFormatUndefined;   // how the rows are laid out
  pixel_format reported = PixelFormatUndefined;  // what get_pixel_format answers
  std::int32_t stride = 0;
  std::uint8_t* scan0 = nullptr;
  std::vector<std::uint8_t> own;
  float dpi_x = 96;
  float dpi_y = 96;
  std::vector<platform::wic::color> palette;
  int turns = 0;  // quarter turns clockwise that the rows are read with

  std::uint8_t* row(std::int32_t y) const { return scan0 + static_cast<std::ptrdiff_t>(stride) * y; }
  // The size as the image reports it (turned).
  std::int32_t turned_width() const { return turns % 2 ? height : width; }
  std::int32_t turned_height() const { return turns % 2 ? width : height; }
};

// Whether startup ran (and shutdown did not end it).
bool started();

// The imaging layer's format for rows of a GDI+ format.
bool wic_format(pixel_format format, platform::wic::guid& out);
std::shared_ptr<platform::wic::imaging_factory> factory();
// The stored rows (unturned) as a source of the imaging layer; null when their
// format has no counterpart.
std::shared_ptr<platform::wic::bitmap> as_source(const pixels& p);
// Rows y .. y + rows of `source` converted to `to`, written at `out` with `stride`.
bool convert_rows(const std::shared_ptr<platform::wic::bitmap_source>& source, const platform::wic::guid& to,
                  std::int32_t y, std::int32_t rows, std::int32_t width, std::uint8_t* out, std::int32_t stride);

// A canvas over a cairo context that is looked up for each drawing (a printer's
// current page, a device context's), and may be gone by then: drawing then fails.
class context_canvas : public canvas {
 public:
  bool draw(const std::function<void(_cairo*)>& operation) override;
  // Fills the canvas's width and height from its origin.
  bool clear(color value) override;

 protected:
  virtual _cairo* current() const = 0;
};

// The printer page canvas (printer_canvas.cpp).
std::unique_ptr<canvas> make_printer_canvas(platform::spooler::HPRINTERDC dc, status& result);
// The canvas of a device context of the GDI layer, a metafile's recording among
// them (metafile.cpp).
std::unique_ptr<canvas> make_dc_canvas(platform::gdi::HDC dc, status& result);

}  // namespace platform::gdiplus::detail
