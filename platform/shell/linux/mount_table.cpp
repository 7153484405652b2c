// Lines of the mount table, udev link names and UUIDs.

#include "platform/shell/linux/mount_table.h"

#include <charconv>

namespace platform::shell::detail {
namespace {

// The next blank-separated field, or nothing at the end of the line.
std::optional<std::string_view> next_field(std::string_view& rest) {
  // When nothing but blanks is left, rest is not consumed, so each later call on it also returns
  // nothing; parse_mountinfo_line relies on this.
  const auto start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(start);
  const auto end = rest.find(' ');
  std::string_view field = rest.substr(0, end);
  // The blank that ends the field stays in rest and is skipped by the next call.
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

// True when the whole text is a decimal number that fits 32 bits. value can be written even on
// failure: "12x" stores 12 and returns false.
bool parse_number(std::string_view text, std::uint32_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The first digit may be at most 3 so that the result fits one byte: \377 is 3*64 + 7*8 + 7 = 255.
// A backslash without three such digits after it is copied unchanged.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        // \040 gives 0*64 + 4*8 + 0 = 32, a space.
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Both hex digits must be present and valid, otherwise the backslash is kept as an ordinary
// character. \x2f gives 2*16 + 15 = 47, a slash, so the result may hold characters that a link
// name can't.
std::string decode_udev_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      const int high = hex_value(name[i + 2]), low = hex_value(name[i + 3]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 3;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

// On false, entry may already be partly filled, so callers must not use it then.
bool parse_mountinfo_line(std::string_view line, mount_entry& entry) {
  entry = {};
  std::string_view rest = line;
  // The declarators are evaluated left to right, so the fields are taken in the order they stand
  // in the line.
  const auto id = next_field(rest), parent = next_field(rest), device = next_field(rest);
  const auto root = next_field(rest), mount_point = next_field(rest), options = next_field(rest);
  // A missing field makes all later ones missing too, so testing the last one covers the six that
  // are dereferenced below.
  if (!options) return false;
  std::uint32_t number = 0;
  if (!parse_number(*id, number) || !parse_number(*parent, number)) return false;
  const auto colon = device->find(':');
  if (colon == std::string_view::npos || !parse_number(device->substr(0, colon), entry.major) ||
      !parse_number(device->substr(colon + 1), entry.minor))
    return false;
  // Optional fields up to the lone "-".
  for (;;) {
    const auto field = next_field(rest);
    if (!field) return false;
    if (*field == "-") break;
  }
  const auto fs_type = next_field(rest), source = next_field(rest);
  if (!source) return false;
  // Unescaping comes after the split, because a decoded \040 would otherwise be taken for a field
  // separator.
  entry.root = unescape_mount_field(*root);
  entry.mount_point = unescape_mount_field(*mount_point);
  entry.fs_type = unescape_mount_field(*fs_type);
  entry.source = unescape_mount_field(*source);
  return !entry.mount_point.empty() && entry.mount_point.front() == '/';
}

std::vector<mount_entry> parse_mountinfo(std::string_view text) {
  std::vector<mount_entry> entries;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack a newline; then the whole remainder is dropped, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    mount_entry entry;
    if (parse_mountinfo_line(line, entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

// Dashes are ignored, and an empty text or one with another non-hex character gives 0. "1234-ABCD"
// becomes 0x1234ABCD, and the 16 digits 0123456789ABCDEF give 0x89ABCDEF.
std::uint32_t serial_from_uuid(std::string_view uuid) {
  std::string digits;
  for (char c : uuid) {
    if (c == '-') continue;
    if (hex_value(c) < 0) return 0;
    digits += c;
  }
  if (digits.empty()) return 0;
  // FAT and exFAT (8 digits) and NTFS (16) keep their low 32 bits; longer UUIDs
  // give their first 32 bits.
  const std::string_view part = digits.size() <= 16
                                    ? std::string_view(digits).substr(digits.size() > 8 ? digits.size() - 8 : 0)
                                    : std::string_view(digits).substr(0, 8);
  std::uint32_t value = 0;
  for (char c : part) value = value * 16 + static_cast<std::uint32_t>(hex_value(c));
  return value;
}

std::string trim_separator(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  return std::string(path);
}

}  // namespace platform::shell::detail
