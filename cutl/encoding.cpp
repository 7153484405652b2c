/*
 * Wraps the platform's conversion loops with size checks and the library's own failures. Both
 * directions convert into a local string sized for the worst case, trim it and move it into the
 * target last, so a failure leaves the target as it was.
 */
#include "cutl/encoding.h"

#include <stdexcept>

#include "platform/unicode.h"

namespace cutl::encoding {

void utf8_to_utf16(const char* text, std::size_t count, std::u16string& target) {
  if (text == nullptr || count == 0) {
    target.clear();
    return;
  }
  if (count > max_utf8_input) {
    throw std::out_of_range("The number of charaters exceeds the allowed size");
  }
  std::u16string out;
  // One unit per byte is the most UTF-16 can need: three ASCII bytes fill three units, while the
  // three bytes of a euro sign fill one and the rest is trimmed.
  out.resize(count);
  const std::size_t n =
      platform::unicode::utf8_to_utf16(reinterpret_cast<const unsigned char*>(text), count, out.data());
  // Input is not empty here, so zero units means failure.
  if (n < 1) throw std::runtime_error("Encoding failed.");
  out.resize(n);
  target = std::move(out);
}

void utf16_to_utf8(const char16_t* text, std::size_t count, std::string& target) {
  if (text == nullptr || count == 0) {
    target.clear();
    return;
  }
  if (count > max_utf16_input) {
    throw std::out_of_range("The number of code points exceeds the allowed size");
  }
  std::string out;
  out.resize(platform::unicode::utf8_room(count));
  const std::size_t n = platform::unicode::utf16_to_utf8(text, count, reinterpret_cast<unsigned char*>(out.data()));
  if (n < 1) throw std::runtime_error("Encoding failed.");
  out.resize(n);
  target = std::move(out);
}

std::string to_utf8(const std::u16string& text) {
  std::string result;
  utf16_to_utf8(text.data(), text.size(), result);
  return result;
}

std::u16string to_utf16(const std::string& text) {
  std::u16string result;
  utf8_to_utf16(text.data(), text.size(), result);
  return result;
}

}  // namespace cutl::encoding
