#pragma once
// UTF-8, UTF-16 and code point conversion: the one text converter of the project
// (the platform's own texts, the loops behind the utility library's converters,
// the text layout's byte offsets, typed keys and glyph code points).
//
// The conversion never rejects its input: ill-formed UTF-8 becomes one U+FFFD per
// maximal subpart (the Unicode Standard's recommended practice, chapter 3.9), a lone
// surrogate becomes U+FFFD. Lengths count bytes for UTF-8 and 16-bit units for
// UTF-16.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::unicode {

inline constexpr char16_t replacement_character = 0xFFFD;

// Converts `count` UTF-8 bytes into `out`, which has room for at least `count` units
// (the UTF-16 form never has more units than the UTF-8 form has bytes). Returns the
// number of units written.
std::size_t utf8_to_utf16(const unsigned char* in, std::size_t count, char16_t* out) noexcept;

// Converts `count` UTF-16 units into `out`, which has room for at least
// utf8_room(count) bytes. Returns the number of bytes written.
std::size_t utf16_to_utf8(const char16_t* in, std::size_t count, unsigned char* out) noexcept;

// Bytes that utf16_to_utf8 needs at most for `count` units.
constexpr std::size_t utf8_room(std::size_t count) noexcept { return 3 * count; }

// The whole text converted; throws only std::bad_alloc.
std::u16string to_utf16(std::string_view text);
std::string to_utf8(std::u16string_view text);

// A UTF-16 text in UTF-8 with the byte offset of every UTF-16 unit and of the end
// (text.size() + 1 offsets); the second unit of a surrogate pair maps to its
// character's start.
struct utf8_with_offsets {
  std::string bytes;
  std::vector<std::size_t> offsets;
};
utf8_with_offsets to_utf8_with_offsets(std::u16string_view text);

// A UTF-16 text as code points.
std::u32string to_utf32(std::u16string_view text);

// One code point in UTF-16 or UTF-8; a surrogate or a value above U+10FFFF becomes
// U+FFFD.
std::u16string code_point_to_utf16(char32_t code);
std::string code_point_to_utf8(char32_t code);

// Upper and lower case by ICU's full Unicode rules (a result may be longer than its
// text: "ß" becomes "SS") in `locale`, ICU's default locale when null. Texts
// compared or stored name a fixed locale, so that the result does not vary with the
// user's language.
std::string to_upper(std::string_view text, const char* locale = nullptr);
std::u16string to_upper(std::u16string_view text, const char* locale = nullptr);
std::u16string to_lower(std::u16string_view text, const char* locale = nullptr);

}  // namespace platform::unicode
