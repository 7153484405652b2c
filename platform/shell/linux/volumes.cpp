// The machine's volumes from the mount table, sysfs and /dev/disk.

#include "platform/shell/volumes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/shell/linux/mount_table.h"
#include "platform/shell/portable.h"

namespace platform::shell {
namespace detail {
namespace {

namespace fs = std::filesystem;

// Reads up to limit bytes, 4 MiB by default, without asking for the file's size, since files of
// proc and sysfs do not report a useful one. A file that cannot be opened gives an empty text, the
// same as an empty file.
std::string read_text(const std::string& path, std::size_t limit = 1 << 22) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The link names of a /dev/disk folder by the kernel name of the device they point to.
std::map<std::string, std::string> links_by_device(const fs::path& folder) {
  std::map<std::string, std::string> names;
  std::error_code ec;
  // Both the constructor and increment report through ec, so a missing folder gives an empty map
  // and an error midway keeps the names collected so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_error;
    const fs::path target = fs::read_symlink(it->path(), link_error);
    if (link_error) continue;
    // A link to ../../sda1 is filed under sda1. emplace keeps the first name when several links
    // lead to one device.
    names.emplace(target.filename().string(), decode_udev_name(it->path().filename().string()));
  }
  return names;
}

// What sysfs says of a block device: its kernel name and the kind of disk it is on.
struct block_device {
  // The key into the maps of links_by_device, so it has to be the kernel's name, such as dm-0, and
  // not the one under /dev/mapper.
  std::string name;
  bool removable = false;
  bool optical = false;
};

// Starts with the last part of the source as the name and improves on it from sysfs. If the device
// has no node there, that name is returned with both flags false.
block_device describe_block_device(const std::string& sysfs, std::uint32_t major, std::uint32_t minor,
                                   const std::string& source) {
  block_device device;
  device.name = fs::path(source).filename().string();
  std::error_code ec;
  // Resolves the link dev/block/8:1 to the real device folder, whose path runs through the buses
  // and the disk the device hangs on; the steps below read that path.
  const fs::path node =
      fs::canonical(fs::path(sysfs) / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
  if (ec) return device;
  const std::string uevent = read_text((node / "uevent").string(), 4096);
  if (const auto at = uevent.find("DEVNAME="); at != std::string::npos) {
    const auto end = uevent.find('\n', at);
    // The 8 is the length of "DEVNAME=": the value runs from behind it to the end of the line, or
    // to the end of the text if no newline follows.
    device.name = uevent.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
  }
  // A partition's folder lies inside its disk's, and the removable file belongs to the disk: for
  // sda1 the parent sda is used, for a whole disk the node itself.
  const fs::path disk = fs::exists(node / "partition", ec) ? node.parent_path() : node;
  const std::string disk_name = disk.filename().string();
  const std::string removable = read_text((disk / "removable").string(), 16);
  bool on_usb = false, on_mmc = disk_name.rfind("mmcblk", 0) == 0;
  // A bus shows as a part of the path, such as usb1 or mmc0. This catches USB hard disks, whose
  // removable file commonly says 0.
  for (const auto& part : disk) {
    const std::string text = part.string();
    if (text.rfind("usb", 0) == 0) on_usb = true;
    if (text.rfind("mmc", 0) == 0) on_mmc = true;
  }
  device.optical = disk_name.rfind("sr", 0) == 0;
  device.removable = (!removable.empty() && removable[0] == '1') || on_usb || on_mmc;
  return device;
}

}  // namespace

// Builds one volume for each device number in the mount table, in the order of first appearance.
// The table and links are read anew on each call, so the answer follows mounts and unmounts.
std::vector<volume> read_volumes(const system_roots& roots) {
  std::vector<volume> volumes;
  const auto by_uuid = links_by_device(fs::path(roots.dev_disk) / "by-uuid");
  const auto by_label = links_by_device(fs::path(roots.dev_disk) / "by-label");
  for (const auto& entry : parse_mountinfo(read_text(roots.mountinfo))) {
    if (entry.root != "/") continue;  // a bind mount of a sub-folder is not a volume
    // The same device mounted in several places is one volume: later entries add their mount
    // point, while source and file system type stay those of the first.
    auto same = std::find_if(volumes.begin(), volumes.end(),
                             [&](const volume& v) { return v.major == entry.major && v.minor == entry.minor; });
    if (same != volumes.end()) {
      if (std::find(same->mount_points.begin(), same->mount_points.end(), entry.mount_point) ==
          same->mount_points.end())
        same->mount_points.push_back(entry.mount_point);
      continue;
    }
    volume v;
    v.source = entry.source;
    v.major = entry.major;
    v.minor = entry.minor;
    v.fs_type = entry.fs_type;
    v.mount_points.push_back(entry.mount_point);
    // Major number 0 is used for file systems without a block device behind them, so both the
    // number and a source below /dev/ are asked for.
    const bool block = entry.major != 0 && entry.source.rfind("/dev/", 0) == 0;
    // The file system type is tested before the device, so a network or memory file system is
    // classed by its type whatever its source looks like. An entry that fits no branch keeps the
    // defaults of volume.
    if (is_one_of(entry.fs_type,
                  {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "afs", "ceph", "glusterfs"})) {
      v.drive_type = DRIVE_REMOTE;
      v.listed = true;
    } else if (is_one_of(entry.fs_type, {"tmpfs", "ramfs"})) {
      v.drive_type = DRIVE_RAMDISK;
    } else if (block) {
      const block_device device = describe_block_device(roots.sysfs, entry.major, entry.minor, entry.source);
      // A disc image mounted from a file has no optical drive behind it, so the disc file systems
      // count as CD-ROM as well.
      if (device.optical || is_one_of(entry.fs_type, {"iso9660", "udf"}))
        v.drive_type = DRIVE_CDROM;
      else
        v.drive_type = device.removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
      // Mounted squashfs images get a drive type but are not listed.
      v.listed = entry.fs_type != "squashfs";
      if (auto it = by_uuid.find(device.name); it != by_uuid.end()) v.uuid = clean_device_name(it->second);
      if (auto it = by_label.find(device.name); it != by_label.end()) v.label = clean_device_name(it->second);
    }
    // Without a UUID the device number stands in: 8:1 gives "Volume{dev-8-1}", and the name made
    // from it below is "\\?\Volume{dev-8-1}\". That form holds only as long as the device keeps
    // its number.
    v.id =
        "Volume{" + (v.uuid.empty() ? "dev-" + std::to_string(v.major) + "-" + std::to_string(v.minor) : v.uuid) + "}";
    v.name = "\\\\?\\" + v.id + "\\";
    volumes.push_back(std::move(v));
  }
  return volumes;
}

// The path must be a mount point itself; a folder somewhere below one finds nothing.
std::optional<volume> find_volume_at(const system_roots& roots, std::string_view path) {
  const std::string wanted = trim_separator(path);
  for (auto& v : read_volumes(roots))
    if (std::find(v.mount_points.begin(), v.mount_points.end(), wanted) != v.mount_points.end()) return v;
  return std::nullopt;
}

namespace {

// The volume of a volume name ("\\?\Volume{...}\", the trailing '\' optional) or
// of a mount point.
std::optional<volume> find_volume(const system_roots& roots, const std::string& root) {
  if (root.rfind("\\\\?\\Volume{", 0) == 0) {
    // Stored names end in a backslash, so one is added where the caller left it out. The prefix
    // test above has already shown that root is not empty, as back() requires.
    const std::string name = root.back() == '\\' ? root : root + "\\";
    for (auto& v : read_volumes(roots))
      if (v.name == name) return v;
    return std::nullopt;
  }
  return find_volume_at(roots, root);
}

}  // namespace
}  // namespace detail

bool get_volume_name_for_volume_mount_point(const std::string& mount_point, std::string& volume_name) {
  volume_name.clear();
  const system_roots roots = current_system_roots();
  if (auto v = detail::find_volume_at(roots, mount_point)) {
    volume_name = v->name;
    return true;
  }
  std::error_code ec;
  const bool exists = !mount_point.empty() && std::filesystem::exists(detail::trim_separator(mount_point), ec);
  // Tells a path that exists but is not a mount point from one that does not exist.
  set_last_error(exists ? ERROR_NOT_A_REPARSE_POINT : ERROR_FILE_NOT_FOUND);
  return false;
}

std::uint32_t get_drive_type(const std::string& root) {
  if (auto v = detail::find_volume(current_system_roots(), root)) return v->drive_type;
  return DRIVE_NO_ROOT_DIR;
}

bool get_volume_path_names_for_volume_name(const std::string& volume_name, std::vector<std::string>& paths) {
  paths.clear();
  // Here the trailing backslash is required, unlike in find_volume, and the slice taken further
  // down relies on it.
  if (volume_name.rfind("\\\\?\\Volume{", 0) != 0 || volume_name.back() != '\\') {
    set_last_error(ERROR_INVALID_NAME);
    return false;
  }
  const system_roots roots = current_system_roots();
  if (auto v = detail::find_volume(roots, volume_name)) {
    // Paths are handed out with a trailing slash, "/media/disk" as "/media/disk/"; the root is one
    // already and stays as it is.
    for (const auto& point : v->mount_points) paths.push_back(point == "/" ? point : point + "/");
    return true;
  }
  // A volume that is known by its UUID but no longer mounted answers no path.
  const std::string id = volume_name.substr(4, volume_name.size() - 5);
  // The slice above dropped the leading "\\?\" and the last backslash. "Volume{" takes 7
  // characters and the brace 1, so a length above 8 means that something stands between the
  // braces: "Volume{AB}" has 10 and gives the 2 characters from position 7.
  if (id.size() > 8 && id.rfind("Volume{", 0) == 0) {
    std::error_code ec;
    const std::string uuid = id.substr(7, id.size() - 8);
    if (std::filesystem::is_symlink(std::filesystem::path(roots.dev_disk) / "by-uuid" / uuid, ec)) return true;
  }
  set_last_error(ERROR_FILE_NOT_FOUND);
  return false;
}

// Expects the bare id, such as "Volume{dev-8-1}", without the "\\?\" in front and the backslash
// behind, and gives the mount source as the one target.
bool query_dos_device(const std::string& device_name, std::vector<std::string>& targets) {
  targets.clear();
  for (const auto& v : detail::read_volumes(current_system_roots()))
    if (v.id == device_name) {
      targets.push_back(v.source);
      return true;
    }
  set_last_error(ERROR_FILE_NOT_FOUND);
  return false;
}

bool get_volume_information(const std::string& root, std::string& label, DWORD& serial, std::string& file_system) {
  label.clear();
  file_system.clear();
  serial = 0;
  auto v = detail::find_volume(current_system_roots(), root);
  std::error_code ec;
  // front() is valid because read_volumes stores each volume with its first mount point. A volume
  // whose mount point is not an accessible folder is reported as not ready, the same as an unknown
  // one.
  if (!v || !std::filesystem::is_directory(v->mount_points.front(), ec)) {
    set_last_error(ERROR_NOT_READY);
    return false;
  }
  label = v->label;
  serial = detail::serial_from_uuid(v->uuid);
  file_system = v->fs_type;
  return true;
}

}  // namespace platform::shell
