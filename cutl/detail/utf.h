#pragma once
// The conversion loops behind cutl/encoding.h and the UTF-8 text encoder. Internal to
// cutl: the public interface is cutl/encoding.h.

#include <cstddef>

namespace cutl::encoding::detail {

inline constexpr char16_t replacement_character = 0xFFFD;

// Converts `count` UTF-8 bytes into `out`, which has room for at least `count` units
// (the UTF-16 form never has more units than the UTF-8 form has bytes). Ill-formed
// sequences become one U+FFFD per maximal subpart. Returns the number of units written.
std::size_t utf8_to_utf16(const unsigned char* in, std::size_t count, char16_t* out) noexcept;

// Converts `count` UTF-16 units into `out`, which has room for at least 3 x `count`
// bytes. Lone surrogates become U+FFFD (EF BF BD). Returns the number of bytes written.
std::size_t utf16_to_utf8(const char16_t* in, std::size_t count, unsigned char* out) noexcept;

// Bytes that utf16_to_utf8 needs at most for `count` units.
constexpr std::size_t utf8_room(std::size_t count) noexcept { return 3 * count; }

}  // namespace cutl::encoding::detail
