#pragma once
// Window icons: pictures loaded from the executable's resources at the size a
// caller asks for, and the sizes the desktop gives big and small icons.
//
// An icon resource has the type "ICON" and holds a PNG picture; loading scales it
// to the size asked for. An icon is owned by whoever loaded it and lives until
// destroy_icon: a window given one (WM_SETICON) keeps a copy of its pixels, so
// the icon may go while the window still shows it. Nothing here needs a display.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ui/window.h"

namespace platform::ui {

// What stands behind an HICON: width x height pixels, row by row, each
// 0xAARRGGBB with straight (not premultiplied) alpha.
struct HICON__ {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// load_icon flags.
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;

// The icon resource `id` of the module (the executable's module_handle) at
// width x height pixels; 0 for either takes the picture's own. Null with the last
// error set: ERROR_INVALID_HANDLE for another module, ERROR_RESOURCE_NAME_NOT_FOUND
// when there is no such resource, ERROR_INVALID_DATA when it is not a PNG picture,
// ERROR_INVALID_PARAMETER for a negative size or a flag other than LR_DEFAULTCOLOR.
HICON load_icon(HINSTANCE instance, std::uint32_t id, int width, int height, UINT flags);

// Frees an icon of load_icon; false (ERROR_INVALID_CURSOR_HANDLE) for anything
// else, an icon destroyed before included.
bool destroy_icon(HICON icon) noexcept;

// A copy of the icon's picture; nothing unless load_icon made it and destroy_icon
// has not freed it yet.
std::optional<HICON__> icon_image(HICON icon);

// get_system_metrics indices.
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;

// The big icon is 32 x 32 pixels and the small one 16 x 16; 0 for other indices.
int get_system_metrics(int index) noexcept;

}  // namespace platform::ui
