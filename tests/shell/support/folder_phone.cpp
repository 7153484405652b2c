/*
 * Plays portable devices from a directory tree: each visible directory under the root is a device,
 * the directories inside it are its storages, and everything below them is an object. Nothing is
 * cached except the numeric ids, so a change on disk shows at once and removing a device's
 * directory unplugs it. An id is given out when a path is first listed and can be resolved only
 * after that, so callers have to list before they read. Opening a device again returns the same
 * session, which keeps its ids valid. Data and thumbnail reads are counted across all devices.
 */
#include "tests/shell/support/folder_phone.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace quillet::testing {

namespace fs = std::filesystem;
namespace ps = platform::shell;
using platform::HRESULT;

namespace {

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, so a
// device without a .name file has an empty friendly name.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Dotted names carry the fixture's own data, such as .name and .thumbs, and stay out of all
// listings. The path must have a file name, since front() on an empty string is undefined.
bool visible(const fs::path& path) { return path.filename().string().front() != '.'; }

}  // namespace

class FolderPhone final : public ps::portable_device {
 public:
  FolderPhone(FolderPhones& owner, std::string key) : owner_(owner), key_(std::move(key)) {}

  HRESULT describe(ps::portable_device_info& result) override {
    if (!present()) return gone();
    result = {};
    result.key = key_;
    result.friendly_name = readAll(folder() / ".name");
    while (!result.friendly_name.empty() && result.friendly_name.back() == '\n') result.friendly_name.pop_back();
    result.manufacturer = "Fixture";
    result.model = "Phone";
    return platform::S_OK;
  }

  HRESULT storages(std::vector<ps::portable_storage>& result) override {
    result.clear();
    if (!present()) return gone();
    // Storages take their ids from the same table as objects, which lets children() resolve either
    // kind in one way.
    for (const auto& path : sorted(folder())) {
      if (!fs::is_directory(path)) continue;
      result.push_back({idOf(path), path.filename().string()});
    }
    return platform::S_OK;
  }

  HRESULT children(std::uint32_t storage, std::uint32_t parent, std::vector<ps::portable_object>& result) override {
    result.clear();
    if (!present()) return gone();
    fs::path where;
    // The root marker stands for the storage itself, so its id is looked up in place of the
    // parent's.
    if (!pathOf(parent == ps::portable_root ? storage : parent, where))
      return platform::hresult_from_win32(platform::ERROR_FILE_NOT_FOUND);
    for (const auto& path : sorted(where)) {
      ps::portable_object object;
      describeObject(path, object);
      // describeObject() leaves these two fields unset. The parent is stored as it was passed, so
      // top-level objects carry the root marker, as object() reports them too.
      object.storage = storage;
      object.parent = parent;
      result.push_back(object);
    }
    return platform::S_OK;
  }

  HRESULT object(std::uint32_t id, ps::portable_object& result) override {
    result = {};
    if (!present()) return gone();
    fs::path path;
    // A name ending in .broken is still listed but can be neither queried nor read, which imitates
    // a damaged object. The existence check is needed because ids outlive deleted files.
    if (!pathOf(id, path) || path.string().ends_with(".broken") || !fs::exists(path))
      return platform::hresult_from_win32(platform::ERROR_FILE_NOT_FOUND);
    describeObject(path, result);
    // The storage is the device folder's child on the path; the parent the folder above.
    fs::path storage = path;
    while (storage.parent_path() != folder()) storage = storage.parent_path();
    // For Internal/DCIM/1.jpg below the device, the loop climbs to Internal, and the parent is the
    // id of DCIM. For DCIM itself the parent is the storage, so the root marker is used.
    result.storage = idOf(storage);
    result.parent = path.parent_path() == storage ? ps::portable_root : idOf(path.parent_path());
    return platform::S_OK;
  }

  HRESULT read(std::uint32_t id, sink& target) override {
    if (!present()) return gone();
    fs::path path;
    if (!pathOf(id, path) || path.string().ends_with(".broken")) return platform::E_FAIL;
    count();
    const std::string bytes = readAll(path);
    // In two pieces, as a device delivers its data in packets.
    const std::size_t half = bytes.size() / 2;
    // Five bytes go out as two and three. When the target refuses the first piece, the second is
    // not sent and the read ends as aborted.
    if (!target.put(reinterpret_cast<const std::uint8_t*>(bytes.data()), half) ||
        !target.put(reinterpret_cast<const std::uint8_t*>(bytes.data()) + half, bytes.size() - half))
      return platform::E_ABORT;
    return platform::S_OK;
  }

  HRESULT thumbnail(std::uint32_t id, std::vector<std::uint8_t>& jpeg) override {
    jpeg.clear();
    if (!present()) return gone();
    fs::path path;
    if (!pathOf(id, path)) return platform::E_FAIL;
    // The thumbnail is a file of the same name in a .thumbs directory beside the picture. If there
    // is none, the call fails without being counted.
    const fs::path thumb = path.parent_path() / ".thumbs" / path.filename();
    if (!fs::exists(thumb)) return platform::E_FAIL;
    count();
    const std::string bytes = readAll(thumb);
    jpeg.assign(bytes.begin(), bytes.end());
    return platform::S_OK;
  }

 private:
  fs::path folder() const { return fs::path(owner_.root_) / key_; }
  // Checked at the start of each request, so a device can disappear in the middle of a session.
  bool present() const { return fs::is_directory(folder()); }
  static HRESULT gone() { return platform::hresult_from_win32(ps::ERROR_DEVICE_NOT_CONNECTED); }
  void count() {
    // The counter belongs to the owner and is shared by all its devices, so the owner's mutex
    // guards it, not this session's.
    std::lock_guard lock(owner_.mutex_);
    ++owner_.reads_;
  }

  std::vector<fs::path> sorted(const fs::path& where) const {
    std::vector<fs::path> paths;
    std::error_code ec;
    // The error code overloads end the loop instead of throwing when a directory cannot be read.
    // Sorting afterwards gives a fixed order, which directory iteration does not promise.
    for (fs::directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec))
      if (visible(it->path())) paths.push_back(it->path());
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  std::uint32_t idOf(const fs::path& path) {
    std::lock_guard lock(mutex_);
    const auto it = ids_.find(path.string());
    if (it != ids_.end()) return it->second;
    // The first path gets 0x10001, the next 0x10002. Entries are never removed, so the table's
    // size always yields an unused id.
    const std::uint32_t id = 0x10001 + static_cast<std::uint32_t>(ids_.size());
    ids_[path.string()] = id;
    paths_[id] = path.string();
    return id;
  }

  bool pathOf(std::uint32_t id, fs::path& path) {
    std::lock_guard lock(mutex_);
    const auto it = paths_.find(id);
    if (it == paths_.end()) return false;
    path = it->second;
    return true;
  }

  void describeObject(const fs::path& path, ps::portable_object& object) {
    std::error_code ec;
    object.id = idOf(path);
    object.name = path.filename().string();
    object.folder = fs::is_directory(path, ec);
    object.size = object.folder ? 0 : fs::file_size(path, ec);
    const auto written = fs::last_write_time(path, ec);
    // The epoch of the file clock depends on the platform, so the time is converted to the system
    // clock before it is cut to whole seconds since 1970.
    object.modified =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch())
            .count();
  }

  // A reference, so the owner must outlive every session it hands out.
  FolderPhones& owner_;
  std::string key_;
  std::mutex mutex_;
  // This map and the next mirror each other. They are filled together in idOf() and guarded by
  // mutex_.
  std::map<std::string, std::uint32_t> ids_;
  std::map<std::uint32_t, std::string> paths_;
};

HRESULT FolderPhones::devices(std::vector<ps::portable_device_info>& result) {
  result.clear();
  std::error_code ec;
  std::vector<std::string> keys;
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory() && visible(it->path())) keys.push_back(it->path().filename().string());
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys) {
    std::shared_ptr<ps::portable_device> device;
    ps::portable_device_info info;
    // A device that vanishes between the listing and this call is left out, and the others are
    // still reported.
    if (platform::succeeded(open(key, device)) && platform::succeeded(device->describe(info))) result.push_back(info);
  }
  return platform::S_OK;
}

HRESULT FolderPhones::open(const std::string& key, std::shared_ptr<ps::portable_device>& result) {
  result.reset();
  if (!fs::is_directory(fs::path(root_) / key)) return platform::hresult_from_win32(ps::ERROR_DEVICE_NOT_CONNECTED);
  std::lock_guard lock(sessionsMutex_);
  auto& session = sessions_[key];
  // The session is made once per key and then reused, even after its directory was removed and put
  // back, so ids given out earlier still resolve.
  if (!session) session = std::make_shared<FolderPhone>(*this, key);
  result = session;
  return platform::S_OK;
}

int FolderPhones::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace quillet::testing
