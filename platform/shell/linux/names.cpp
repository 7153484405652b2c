// Names from devices and file systems made safe to show and to use as one segment.

#include "platform/shell/linux/names.h"

#include <cstdint>

#include "platform/shell/portable.h"
#include "platform/unicode.h"

namespace platform::shell {
namespace detail {

std::string valid_utf8(std::string_view text) { return unicode::to_utf8(unicode::to_utf16(text)); }

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back off continuation bytes so that the cut falls before a lead byte.
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace detail

std::string clean_device_name(std::string_view text) {
  std::string name = detail::valid_utf8(text);
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') c = '_';
  }
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "_";
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  name = std::string(detail::utf8_prefix(name, 255));
  if (name.empty() || name == "." || name == "..") return "_";
  return name;
}

}  // namespace platform::shell
