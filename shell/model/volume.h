#pragma once
// A volume of the machine (the medium of a drive): its drive type, device and
// mount paths, label, file system and serial number, read through the volume
// management of platform/shell/volumes.h. `path` and `editingPath` hold the volume
// name ("\\?\Volume{...}\").

#include <string>
#include <utility>
#include <vector>

#include "shell/model/item.h"

namespace ozn::shell::model {

class Volume : public Item {
 public:
  // The system's own drive types.
  enum DriveType : std::int32_t { AnyType = 0, Fixed = 1, Removable = 2, Remote = 3, CdRom = 4, RamDisk = 5 };

  // The volume mounted at a path (not yet loaded): {S_OK, volume}; E_INVALIDARG for
  // an empty path; the system's error as an HRESULT (E_FAIL for none) otherwise.
  static std::pair<platform::HRESULT, std::shared_ptr<Volume>> fromPath(const std::u16string& path);

  // Reads the volume; false only without a name. A volume whose information cannot
  // be read (no medium) still loads, with `available` false.
  bool load() override;
  Result<ShellItemPtr> shellItem() override { return {}; }
  Result<ItemRange> children() override { return {platform::S_OK, {}}; }
  Result<ItemRange> findChildren(const KindSet&, const Filter&) override { return {platform::S_OK, {}}; }
  Result<StreamPtr> openStream() override { return {}; }
  Result<BitmapPtr> thumbnail(std::uint32_t) override { return {}; }
  Result<D2DBitmapPtr> thumbnailBitmap(const RenderTargetPtr&, std::uint32_t) override { return {}; }
  Result<D2DBitmapPtr> imageBitmap(const RenderTargetPtr&) override { return {}; }

  std::int32_t driveType = AnyType;
  std::u16string deviceName;
  std::u16string fileSystem;
  std::u16string serialNumber;
  std::vector<std::u16string> mountPaths;
};

}  // namespace ozn::shell::model
