#pragma once
// The parts of volume management that read outside text: lines of the mount table,
// udev's escaped link names and file-system UUIDs, and the table of the machine's
// volumes built from them (volumes.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"

namespace platform::shell::detail {

// One line of /proc/self/mountinfo.
struct mount_entry {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::string root;         // the folder of the file system that is mounted
  std::string mount_point;  // where
  std::string fs_type;
  std::string source;  // the device or share
};

// False for a line that is not a mountinfo line. Fields are unescaped (\040 ...).
bool parse_mountinfo_line(std::string_view line, mount_entry& entry);
// Every mount of a mount table's text, in order; malformed lines are skipped.
std::vector<mount_entry> parse_mountinfo(std::string_view text);
// A mount field with its octal escapes (\ooo) turned back into bytes.
std::string unescape_mount_field(std::string_view field);
// A /dev/disk link name with udev's \xHH escapes turned back into bytes.
std::string decode_udev_name(std::string_view name);
// The 32-bit serial number of a file-system UUID (see volumes.h).
std::uint32_t serial_from_uuid(std::string_view uuid);

struct volume {
  std::string id;      // "Volume{...}"
  std::string name;    // "\\?\Volume{...}\"
  std::string source;  // the mount source
  std::uint32_t major = 0, minor = 0;
  std::string fs_type;
  std::vector<std::string> mount_points;  // in table order, without a trailing '/'
  std::uint32_t drive_type = 0;           // DRIVE_ values
  std::string label;                      // cleaned
  std::string uuid;
  bool listed = false;  // shown in This PC (block devices and network shares)
};

// The volumes of the mount table of `roots`, in the order of their first mount.
std::vector<volume> read_volumes(const system_roots& roots);
// The volume whose mount point is `path` (trailing separators ignored), or nothing.
std::optional<volume> find_volume_at(const system_roots& roots, std::string_view path);
// `path` without trailing '/' or '\' (but "/" stays).
std::string trim_separator(std::string_view path);

}  // namespace platform::shell::detail
