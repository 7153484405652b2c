/*
 * Resolves a mount path to its volume name, then fills an item with what the system reports under
 * that name. `fromPath` stores only the name, in both path fields; `load` needs that name and
 * reads the rest from it. The queries in `load` are independent, so one that fails leaves its own
 * fields cleared while the others still run.
 */
#include "shell/model/volume.h"

#include "cutl/encoding.h"
#include "platform/shell/volumes.h"

namespace ozn::shell::model {

namespace ps = platform::shell;
using cutl::encoding::to_utf16;
using cutl::encoding::to_utf8;

std::pair<platform::HRESULT, std::shared_ptr<Volume>> Volume::fromPath(const std::u16string& path) {
  if (path.empty()) return {platform::E_INVALIDARG, nullptr};
  std::u16string root = path;
  // The system takes a mount point only with a trailing separator, so `C:` is passed on as `C:\`.
  if (root.back() != u'\\' && root.back() != u'/') root += u'\\';
  std::string name;
  if (!ps::get_volume_name_for_volume_mount_point(to_utf8(root), name)) {
    const platform::DWORD error = platform::last_error();
    // An error code of 0 would convert to a success value, so it becomes E_FAIL.
    return {error ? platform::hresult_from_win32(error) : platform::E_FAIL, nullptr};
  }
  auto volume = std::make_shared<Volume>();
  volume->path = volume->editingPath = to_utf16(name);
  return {platform::S_OK, volume};
}

bool Volume::load() {
  driveType = AnyType;
  available = false;
  mountPaths.clear();
  deviceName.clear();
  displayName.clear();
  fileName.clear();
  relativeName.clear();
  title.clear();
  fileSystem.clear();
  serialNumber.clear();
  loaded = false;
  if (path.empty()) return false;
  const std::string name = to_utf8(path);

  switch (ps::get_drive_type(name)) {
    case ps::DRIVE_FIXED: driveType = Fixed; break;
    case ps::DRIVE_REMOVABLE: driveType = Removable; break;
    case ps::DRIVE_REMOTE: driveType = Remote; break;
    case ps::DRIVE_CDROM: driveType = CdRom; break;
    case ps::DRIVE_RAMDISK: driveType = RamDisk; break;
    default: driveType = AnyType; break;
  }

  std::vector<std::string> points;
  if (ps::get_volume_path_names_for_volume_name(name, points)) {
    if (points.empty()) mountPaths.emplace_back();  // no mount point: one empty entry
    for (const auto& point : points)
      if (!point.empty()) mountPaths.push_back(to_utf16(point));
  }

  // The device query wants the bare name, without the leading `\\?\` and the final backslash: the
  // 14 characters of `\\?\Volume{x}\` give substr(4, 9), `Volume{x}`. The size test leaves at
  // least one character.
  if (path.size() > 5) {
    std::vector<std::string> targets;
    if (ps::query_dos_device(to_utf8(path.substr(4, path.size() - 5)), targets) && !targets.empty())
      deviceName = relativeName = to_utf16(targets.front());
  }

  std::string label, system;
  platform::DWORD serial = 0;
  if (ps::get_volume_information(name, label, serial, system)) {
    available = true;
    displayName = fileName = title = to_utf16(label);
    fileSystem = to_utf16(system);
    serialNumber = to_utf16(std::to_string(serial));
  }
  loaded = true;
  return true;
}

}  // namespace ozn::shell::model
