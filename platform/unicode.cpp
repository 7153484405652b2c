/*
 * Converts text between UTF-8, UTF-16 and UTF-32, and changes case through ICU. Malformed input to
 * the hand-written conversions becomes the replacement character instead of an error. UTF-16 input
 * is decoded by next_code_point, and output in UTF-8 or UTF-16 is encoded by put_utf8 and
 * put_utf16, which expect a valid scalar value. The pointer-based converters do not check the room
 * in the output, so the string functions size their buffer for the worst case first and then
 * shrink it to the returned length.
 */
#include "platform/unicode.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace platform::unicode {

namespace {

// The code point at in[i] (a pair of surrogates read as one, a lone surrogate as
// U+FFFD); moves i past it.
char32_t next_code_point(const char16_t* in, std::size_t count, std::size_t& i) noexcept {
  char32_t cp = in[i++];
  if (cp < 0xD800 || cp > 0xDFFF) return cp;
  // The second unit is consumed only if it completes the pair; otherwise it stays for the next
  // call. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
  if (cp <= 0xDBFF && i < count && in[i] >= 0xDC00 && in[i] <= 0xDFFF)
    return 0x10000 + ((cp - 0xD800) << 10) + (in[i++] - 0xDC00);
  return replacement_character;  // lone surrogate
}

bool valid_scalar(char32_t cp) noexcept { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Writes a Unicode scalar value; returns the position after it.
char16_t* put_utf16(char32_t cp, char16_t* o) noexcept {
  if (cp >= 0x10000) {
    // Leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, written as D83D DE00.
    cp -= 0x10000;
    *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
    *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    *o++ = static_cast<char16_t>(cp);
  }
  return o;
}

// Writes one to four bytes and returns the position after them. A surrogate would be encoded as
// three bytes, so callers must replace it beforehand.
unsigned char* put_utf8(char32_t cp, unsigned char* o) noexcept {
  if (cp < 0x80) {
    *o++ = static_cast<unsigned char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
    *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
    *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
    *o++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  }
  return o;
}

icu::Locale locale_named(const char* name) { return name ? icu::Locale(name) : icu::Locale::getDefault(); }

// ICU counts in 32-bit signed lengths, so the text must not exceed 2^31 - 1 units.
icu::UnicodeString icu_text(std::u16string_view text) {
  return icu::UnicodeString(text.data(), static_cast<std::int32_t>(text.size()));
}

std::u16string from_icu(const icu::UnicodeString& text) {
  return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

}  // namespace

// Needs room for count units in out: no sequence yields more units than it has bytes. Writes no
// terminator.
std::size_t utf8_to_utf16(const unsigned char* in, std::size_t count, char16_t* out) noexcept {
  std::size_t i = 0;
  char16_t* o = out;
  while (i < count) {
    const unsigned char lead = in[i];
    if (lead < 0x80) {
      *o++ = lead;
      ++i;
      continue;
    }
    std::size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) lo = 0xA0;  // no overlong forms
      if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) lo = 0x90;  // no overlong forms
      if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      // A continuation byte without a lead, C0, C1 or F5..FF.
      *o++ = replacement_character;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (std::size_t k = 0; k < need; ++k) {
      // The offending byte is not consumed, so decoding resumes at it: E2 82 41 gives one
      // replacement character, then 'A'.
      if (j >= count || in[j] < lo || in[j] > hi) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (in[j] & 0x3F);
      ++j;
      // Only the first continuation byte has a narrowed range; later ones may be anything from 80
      // to BF.
      lo = 0x80;
      hi = 0xBF;
    }
    i = j;  // a broken sequence is replaced as a whole (its maximal subpart)
    o = put_utf16(complete ? cp : replacement_character, o);
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t utf16_to_utf8(const char16_t* in, std::size_t count, unsigned char* out) noexcept {
  unsigned char* o = out;
  for (std::size_t i = 0; i < count;) o = put_utf8(next_code_point(in, count, i), o);
  return static_cast<std::size_t>(o - out);
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  out.resize(utf8_to_utf16(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data()));
  return out;
}

std::string to_utf8(std::u16string_view text) {
  // The room must allow three bytes per unit, as U+20AC takes one unit but three bytes; a
  // surrogate pair needs only four for its two.
  std::string out(utf8_room(text.size()), '\0');
  out.resize(utf16_to_utf8(text.data(), text.size(), reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

utf8_with_offsets to_utf8_with_offsets(std::u16string_view text) {
  utf8_with_offsets result;
  result.bytes.resize(utf8_room(text.size()));
  result.offsets.reserve(text.size() + 1);
  auto* const begin = reinterpret_cast<unsigned char*>(result.bytes.data());
  unsigned char* o = begin;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(text.data(), text.size(), i);
    // One entry per UTF-16 unit, so both halves of a pair map to the start of the same byte
    // sequence. For 'a', U+1F600, 'b' the offsets are 0, 1, 1, 5, and the closing entry below is
    // 6.
    result.offsets.insert(result.offsets.end(), i - start, static_cast<std::size_t>(o - begin));
    o = put_utf8(cp, o);
  }
  result.offsets.push_back(static_cast<std::size_t>(o - begin));
  result.bytes.resize(static_cast<std::size_t>(o - begin));
  return result;
}

std::u32string to_utf32(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point(text.data(), text.size(), i));
  return out;
}

std::u16string code_point_to_utf16(char32_t code) {
  char16_t units[2];
  return {units, put_utf16(valid_scalar(code) ? code : replacement_character, units)};
}

std::string code_point_to_utf8(char32_t code) {
  unsigned char bytes[4];
  const unsigned char* end = put_utf8(valid_scalar(code) ? code : replacement_character, bytes);
  return {reinterpret_cast<const char*>(bytes), reinterpret_cast<const char*>(end)};
}

// The result can differ in length from the input, since a sharp s becomes "SS". A null locale
// means ICU's default one.
std::string to_upper(std::string_view text, const char* locale) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toUpper(locale_named(locale))
      .toUTF8String(out);
  return out;
}

std::u16string to_upper(std::u16string_view text, const char* locale) {
  // toUpper changes the temporary in place and returns a reference to it; from_icu copies the text
  // out before the temporary is destroyed.
  return from_icu(icu_text(text).toUpper(locale_named(locale)));
}

// The locale matters here too: Turkish lowers 'I' to a dotless i.
std::u16string to_lower(std::u16string_view text, const char* locale) {
  return from_icu(icu_text(text).toLower(locale_named(locale)));
}

}  // namespace platform::unicode
