#pragma once
// A portable-device backend over fixture folders, for the catalog's suites: each
// sub-folder of the root is an attached device (its name the key, the text of its
// ".name" file the friendly name), each sub-folder of a device a storage, and below
// them folders and files are the device's objects. A file ".thumbs/NAME" beside a
// file is the device's thumbnail of it; an object whose name ends in ".broken" is
// listed but cannot be read. Removing a device's folder unplugs it.

#include <map>
#include <mutex>
#include <string>

#include "platform/shell/portable.h"

namespace quillet::testing {

class FolderPhones final : public platform::shell::portable_backend {
 public:
  explicit FolderPhones(std::string root) : root_(std::move(root)) {}

  platform::HRESULT devices(std::vector<platform::shell::portable_device_info>& result) override;
  platform::HRESULT open(const std::string& key, std::shared_ptr<platform::shell::portable_device>& result) override;

  // How many times a device's content or thumbnail was read.
  int reads() const;

 private:
  friend class FolderPhone;
  std::string root_;
  mutable std::mutex mutex_;
  int reads_ = 0;
  std::mutex sessionsMutex_;
  std::map<std::string, std::shared_ptr<platform::shell::portable_device>> sessions_;
};

}  // namespace quillet::testing
