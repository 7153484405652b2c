/*
 * Turns a point size and face name into a font handle that the base class then owns and shares
 * among copies.
 */
#include "service/gdi.h"

#include <cstdlib>

namespace ozn::util::gdi {
namespace {

HFONT createFont(int pointSize, const char16_t* faceName, HDC dc) {
  using namespace platform::gdi;
  LOGFONT font{};
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = CLEARTYPE_QUALITY;
  if (faceName != nullptr)
    for (int i = 0; i < 31 && faceName[i] != 0; ++i) font.lfFaceName[i] = faceName[i];
  // Set only when borrowed here, so a caller's context is never released.
  HDC screen = dc == nullptr ? get_dc(nullptr) : nullptr;
  HDC target = dc != nullptr ? dc : screen;
  // At 96 dpi, 12 points give 96 * 12 / 72 = 16 pixels.
  POINT points[2] = {{0, mul_div(get_device_caps(target, LOGPIXELSY), pointSize, 72)}, {0, 0}};
  dp_to_lp(target, points, 2);
  // Subtracting the converted origin cancels any origin offset; the minus sign requests character
  // height, not cell height.
  font.lfHeight = -std::abs(points[0].y - points[1].y);
  if (screen != nullptr) release_dc(nullptr, screen);
  return create_font_indirect(font);
}

}  // namespace

BasicFont::BasicFont(int pointSize, const char16_t* faceName, HDC dc)
    : BasicGdiObject(createFont(pointSize, faceName, dc)) {}

}  // namespace ozn::util::gdi
