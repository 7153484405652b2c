#pragma once
// UTF-8 / UTF-16 converters of the utility library.
//
// std::string holds UTF-8, std::u16string holds UTF-16 (the wide text of the platform
// calls). Lengths are counted in bytes for UTF-8 and in 16-bit code units for UTF-16.
// The conversion loops are the platform's (platform/unicode.h); the checks and the
// texts of the failures are the library's own.
//
// The converters never reject their input: ill-formed UTF-8 and lone surrogates are
// replaced by U+FFFD. An ill-formed UTF-8 sequence is replaced by one U+FFFD per
// maximal subpart (the Unicode Standard's recommended practice, chapter 3.9):
// "\xE2\x82" (a truncated euro sign) gives one U+FFFD, "\xC0\xAF" (an overlong slash)
// gives two, an encoded surrogate "\xED\xA0\x80" gives three.
//
// Failures (they never return partial text):
//   std::out_of_range  "The number of charaters exceeds the allowed size"
//                      (utf8_to_utf16, more than 0x1FFFFFDF bytes; the misspelling is
//                      part of the text)
//   std::out_of_range  "The number of code points exceeds the allowed size"
//                      (utf16_to_utf8, when 4 x count + 32 exceeds 0x1FFFFFDF, that
//                      is for more than 134,217,711 units)
//   std::runtime_error "Encoding failed."
//
// Every function is reentrant and may be called from any thread.

#include <cstddef>
#include <string>

namespace cutl::encoding {

// Largest UTF-8 input of utf8_to_utf16, in bytes (536,870,879).
inline constexpr std::size_t max_utf8_input = 0x1FFFFFDF;
// Largest UTF-16 input of utf16_to_utf8, in units: 4 x count + 32 <= 0x1FFFFFDF.
inline constexpr std::size_t max_utf16_input = (0x1FFFFFDF - 32) / 4;  // 134,217,711

// Replaces `target` with the UTF-16 form of `count` UTF-8 bytes at `text` (no
// terminator needed). A null pointer or a count of 0 gives an empty target.
void utf8_to_utf16(const char* text, std::size_t count, std::u16string& target);

// Replaces `target` with the UTF-8 form of `count` UTF-16 units at `text`. A null
// pointer or a count of 0 gives an empty target.
void utf16_to_utf8(const char16_t* text, std::size_t count, std::string& target);

// utf16_to_utf8 over the whole string.
std::string to_utf8(const std::u16string& text);

// utf8_to_utf16 over the whole string (convenience).
std::u16string to_utf16(const std::string& text);

}  // namespace cutl::encoding
