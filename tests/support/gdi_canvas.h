#pragma once
// A white picture of its own that a device context of the GDI layer draws on, for
// suites that play pages and look at the pixels: its size and resolution are the
// test's, and no display is needed.

#include <cstdint>

#include "platform/gdi/gdi.h"

struct _cairo_surface;

namespace quillet::testing {

class GdiCanvas {
 public:
  GdiCanvas(int width, int height, int dpi);
  ~GdiCanvas();
  GdiCanvas(const GdiCanvas&) = delete;
  GdiCanvas& operator=(const GdiCanvas&) = delete;

  platform::gdi::HDC dc() const { return dc_; }
  int width() const;
  int height() const;
  // The pixel as 0xRRGGBB, and its mean of red, green and blue.
  std::uint32_t pixel(int x, int y) const;
  int gray(int x, int y) const;
  // The smallest rectangle (right and bottom excluded) holding every pixel of the
  // area that is darker than mid grey; left > right when there is none.
  platform::gdi::RECT ink(const platform::gdi::RECT& within) const;

 private:
  _cairo_surface* surface_;
  platform::gdi::HDC dc_ = nullptr;
};

}  // namespace quillet::testing
