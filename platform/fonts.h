#pragma once
// Fonts that the process adds for itself alone, from bytes in memory: the
// drawing layer (fontconfig) finds them by family name like installed fonts, and
// no other process sees them. They stay until the process ends.

#include <cstddef>

namespace platform::fonts {

// The number of faces added; 0 with the last error set when the bytes hold no font
// or the font configuration cannot take it.
int add_private_font(const void* data, std::size_t size) noexcept;

}  // namespace platform::fonts
