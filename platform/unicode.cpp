#include "platform/unicode.h"

namespace platform::unicode {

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
      if (j >= count || in[j] < lo || in[j] > hi) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (in[j] & 0x3F);
      ++j;
      lo = 0x80;
      hi = 0xBF;
    }
    i = j;  // a broken sequence is replaced as a whole (its maximal subpart)
    if (!complete) {
      *o++ = replacement_character;
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t utf16_to_utf8(const char16_t* in, std::size_t count, unsigned char* out) noexcept {
  unsigned char* o = out;
  for (std::size_t i = 0; i < count; ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp <= 0xDBFF && i + 1 < count && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
        ++i;
      } else {
        cp = replacement_character;  // lone surrogate
      }
    }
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
  }
  return static_cast<std::size_t>(o - out);
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  out.resize(utf8_to_utf16(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data()));
  return out;
}

std::string to_utf8(std::u16string_view text) {
  std::string out(utf8_room(text.size()), '\0');
  out.resize(utf16_to_utf8(text.data(), text.size(), reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

}  // namespace platform::unicode
