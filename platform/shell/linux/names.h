#pragma once
// UTF-8 checks of the shell layer (names from devices and file systems).

#include <string>
#include <string_view>

namespace platform::shell::detail {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal
// subpart).
std::string valid_utf8(std::string_view text);
// The longest prefix of at most `limit` bytes that ends on a character boundary of
// valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

}  // namespace platform::shell::detail
