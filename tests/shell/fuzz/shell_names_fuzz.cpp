// Feeds outside bytes to what the shell layer parses: the mount table (whole and
// line by line), udev's escaped names, UUIDs and device names. Names made of them
// must be valid UTF-8, one path segment, and no longer than 255 bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/shell/linux/mount_table.h"
#include "platform/shell/linux/names.h"
#include "platform/shell/portable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace d = platform::shell::detail;
  for (const auto& entry : d::parse_mountinfo(text)) {
    if (entry.mount_point.empty() || entry.mount_point.front() != '/') std::abort();
    d::trim_separator(entry.mount_point);
  }
  d::serial_from_uuid(text);
  const std::string decoded = d::decode_udev_name(text);
  if (decoded.size() > size) std::abort();
  const std::string name = platform::shell::clean_device_name(decoded);
  if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || d::valid_utf8(name) != name)
    std::abort();
  d::utf8_prefix(text, size / 2);
  return 0;
}
