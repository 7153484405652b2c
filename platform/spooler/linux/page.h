#pragma once
// What a printer device context's current page offers the Linux drawing layers
// (platform/gdi/linux, platform/gdiplus/linux): its cairo context and opaque
// pictures. The page's cairo context is in device pixels with the printable
// area's top left corner as the origin; pictures travel as JPEG.

#include <cstdint>

#include "platform/spooler/spooler.h"

struct _cairo;

namespace platform::spooler {

// The current page's cairo context in device pixels (origin at the printable area's
// top left corner); null outside a page. It stays valid until end_page.
_cairo* page_context(HPRINTERDC dc);
// Rows for an opaque picture of width x height device pixels at (x, y) of the
// current page, 4 bytes a pixel (blue, green, red, unused), `stride` bytes apart;
// null outside a page or for an empty size. end_picture places them on the page.
std::uint8_t* begin_picture(HPRINTERDC dc, int x, int y, int width, int height, int& stride);
bool end_picture(HPRINTERDC dc);

}  // namespace platform::spooler
