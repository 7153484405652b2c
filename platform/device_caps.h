#pragma once
// The indices of get_device_caps, one set for both kinds of device context: the
// drawing layer's contexts of windows, the screen and recordings
// (platform/gdi/gdi.h, which answers the resolution and the size) and the
// spooler's printer contexts (platform/spooler/spooler.h, which also answers the
// physical page).

namespace platform {

inline constexpr int HORZRES = 8;            // the width in device pixels (the printable width)
inline constexpr int VERTRES = 10;           // the height in device pixels
inline constexpr int LOGPIXELSX = 88;        // pixels an inch across
inline constexpr int LOGPIXELSY = 90;        // pixels an inch down
inline constexpr int PHYSICALWIDTH = 110;    // the sheet's width in device pixels
inline constexpr int PHYSICALHEIGHT = 111;   // the sheet's height
inline constexpr int PHYSICALOFFSETX = 112;  // the printable area's left edge on the sheet
inline constexpr int PHYSICALOFFSETY = 113;  // its top edge

}  // namespace platform
