// Portable devices over libmtp: the MTP devices on the USB buses.
//
// Opening an MTP device takes seconds, so each device found is opened once and its
// session kept, by key, until a call on it fails (the device was unplugged); the
// next listing finds it again if it is back. libmtp is not safe for concurrent use
// of one device, so each session serialises its calls, and listing devices takes
// the backend's own lock.

#include <libmtp.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/shell/portable.h"

namespace platform::shell {
namespace {

// Takes ownership of a string allocated by libmtp: it is copied, then freed. Null gives an empty
// string.
std::string take_text(char* text) {
  std::string value = text ? text : "";
  std::free(text);
  return value;
}

// Copies what the shell needs and leaves file to the caller, who still has to destroy it. A parent
// of 0 is turned into portable_root, so top-level objects have the same parent that children() is
// asked for.
portable_object to_object(const LIBMTP_file_t& file) {
  portable_object object;
  object.id = file.item_id;
  object.storage = file.storage_id;
  object.parent = file.parent_id == 0 ? portable_root : file.parent_id;
  object.name = file.filename ? file.filename : "";
  object.folder = file.filetype == LIBMTP_FILETYPE_FOLDER;
  object.size = file.filesize;
  object.modified = static_cast<std::int64_t>(file.modificationdate);
  return object;
}

// One open device. Calls that reach libmtp hold mutex_ for their whole length and first test
// dead_, which fail() sets and nothing clears; after that they answer ERROR_DEVICE_NOT_CONNECTED,
// and the backend opens a new session at its next listing. The session owns the device handle and
// releases it when the last shared_ptr to it goes.
class mtp_session final : public portable_device {
 public:
  mtp_session(LIBMTP_mtpdevice_t* device, portable_device_info info) : device_(device), info_(std::move(info)) {}
  ~mtp_session() override {
    if (device_) LIBMTP_Release_Device(device_);
  }

  // Waits for a call that is running on the device. The backend calls this with its own lock held,
  // so the lock order is backend first, then session; a session must not call back into the
  // backend under mutex_.
  bool alive() {
    std::lock_guard lock(mutex_);
    return !dead_;
  }

  // Needs no lock, since info_ does not change after construction, and it also answers for a dead
  // session.
  HRESULT describe(portable_device_info& result) override {
    result = info_;
    return S_OK;
  }

  HRESULT storages(std::vector<portable_storage>& result) override {
    result.clear();
    std::lock_guard lock(mutex_);
    if (dead_) return gone();
    if (LIBMTP_Get_Storage(device_, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) return fail();
    // The list belongs to device_, so nothing is freed here; the descriptions are copied.
    for (auto* storage = device_->storage; storage; storage = storage->next)
      result.push_back({storage->id, storage->StorageDescription ? storage->StorageDescription : ""});
    return S_OK;
  }

  HRESULT children(std::uint32_t storage, std::uint32_t parent, std::vector<portable_object>& result) override {
    result.clear();
    std::lock_guard lock(mutex_);
    if (dead_) return gone();
    // An empty folder and a failure both come back as a null list. Clearing the error stack first
    // makes sure that an error found afterwards belongs to this call.
    LIBMTP_Clear_Errorstack(device_);
    LIBMTP_file_t* files = LIBMTP_Get_Files_And_Folders(
        device_, storage, parent == portable_root ? LIBMTP_FILES_AND_FOLDERS_ROOT : parent);
    if (!files && LIBMTP_Get_Errorstack(device_)) return fail();
    while (files) {
      // The link has to be read before the node is destroyed.
      LIBMTP_file_t* next = files->next;
      portable_object object = to_object(*files);
      // Remembered so that object() can answer for listed objects without asking the device, as
      // when an identity is resolved segment by segment.
      objects_[object.id] = object;
      result.push_back(std::move(object));
      LIBMTP_destroy_file_t(files);
      files = next;
    }
    return S_OK;
  }

  HRESULT object(std::uint32_t id, portable_object& result) override {
    result = {};
    std::lock_guard lock(mutex_);
    if (dead_) return gone();
    if (auto it = objects_.find(id); it != objects_.end()) {
      result = it->second;
      return S_OK;
    }
    LIBMTP_file_t* file = LIBMTP_Get_Filemetadata(device_, id);
    // An unknown id is an ordinary answer, so the session is not marked dead here.
    if (!file) return hresult_from_win32(ERROR_FILE_NOT_FOUND);
    result = objects_[id] = to_object(*file);
    LIBMTP_destroy_file_t(file);
    return S_OK;
  }

  // Streams the content to target piece by piece. The session's mutex is held throughout and is
  // not recursive, so target must not call this session from put().
  HRESULT read(std::uint32_t id, sink& target) override {
    std::lock_guard lock(mutex_);
    if (dead_) return gone();
    struct context {
      sink* target;
      bool stopped = false;
    } state{&target};
    // libmtp takes a plain function pointer, so the lambda captures nothing and gets its state
    // through priv.
    const MTPDataPutFunc put = [](void*, void* priv, std::uint32_t length, unsigned char* data,
                                  std::uint32_t* taken) -> std::uint16_t {
      auto* s = static_cast<context*>(priv);
      *taken = length;
      if (s->target->put(data, length)) return LIBMTP_HANDLER_RETURN_OK;
      // Records that the sink refused the data. The failed transfer then gives E_ABORT and the
      // session stays usable, while a failure of the device itself goes through fail().
      s->stopped = true;
      return LIBMTP_HANDLER_RETURN_CANCEL;
    };
    if (LIBMTP_Get_File_To_Handler(device_, id, put, &state, nullptr, nullptr) != 0)
      return state.stopped ? E_ABORT : fail();
    return S_OK;
  }

  HRESULT thumbnail(std::uint32_t id, std::vector<std::uint8_t>& jpeg) override {
    jpeg.clear();
    std::lock_guard lock(mutex_);
    if (dead_) return gone();
    unsigned char* data = nullptr;
    unsigned int size = 0;
    // A device without a thumbnail for the object answers an error that does not
    // mean it went away.
    if (LIBMTP_Get_Thumbnail(device_, id, &data, &size) != 0 || !data) {
      std::free(data);
      LIBMTP_Clear_Errorstack(device_);
      return E_FAIL;
    }
    jpeg.assign(data, data + size);
    std::free(data);
    return S_OK;
  }

 private:
  HRESULT gone() const { return hresult_from_win32(ERROR_DEVICE_NOT_CONNECTED); }
  // A failed transfer: the device is taken as gone.
  HRESULT fail() {
    // Callers hold mutex_, which guards dead_. The handle is not released here, because others may
    // still share the session.
    LIBMTP_Clear_Errorstack(device_);
    dead_ = true;
    return gone();
  }

  std::mutex mutex_;
  LIBMTP_mtpdevice_t* device_;
  portable_device_info info_;
  std::map<std::uint32_t, portable_object> objects_;
  bool dead_ = false;
};

// Keeps the sessions found by the last successful listing. mutex_ guards both maps: sessions_ goes
// from device key to session, places_ from device key to the USB position where it was opened.
class mtp_backend final : public portable_backend {
 public:
  HRESULT devices(std::vector<portable_device_info>& result) override {
    result.clear();
    // Static, so libmtp is initialised once per process however many backends are made.
    static std::once_flag once;
    std::call_once(once, [] { LIBMTP_Init(); });
    std::lock_guard lock(mutex_);
    LIBMTP_raw_device_t* raw = nullptr;
    int count = 0;
    const LIBMTP_error_number_t error = LIBMTP_Detect_Raw_Devices(&raw, &count);
    if (error == LIBMTP_ERROR_NO_DEVICE_ATTACHED) {
      // Sessions still held by callers live on until those let go.
      sessions_.clear();
      return S_OK;
    }
    if (error != LIBMTP_ERROR_NONE) return E_FAIL;
    std::map<std::string, std::shared_ptr<mtp_session>> found;
    for (int i = 0; i < count; ++i) {
      // Bus 1 and device number 5 give "usb-1-5". This is known before the device is opened, so it
      // can be matched against the open sessions.
      const std::string place = "usb-" + std::to_string(raw[i].bus_location) + "-" + std::to_string(raw[i].devnum);
      std::shared_ptr<mtp_session> session;
      // A live session at the same position is reused, which avoids the slow opening; a dead one
      // is passed over and the device is opened again.
      for (auto& [key, open] : sessions_)
        if (places_[key] == place && open->alive()) session = open;
      if (!session) {
        LIBMTP_mtpdevice_t* device = LIBMTP_Open_Raw_Device_Uncached(&raw[i]);
        // A device that can't be opened is left out, and the listing goes on with the others.
        if (!device) continue;
        portable_device_info info;
        const std::string serial = take_text(LIBMTP_Get_Serialnumber(device));
        // The serial number keeps the key the same when the device is plugged in elsewhere;
        // without one the position has to serve.
        info.key = clean_device_name(serial.empty() ? place : serial);
        info.friendly_name = take_text(LIBMTP_Get_Friendlyname(device));
        info.manufacturer = take_text(LIBMTP_Get_Manufacturername(device));
        info.model = take_text(LIBMTP_Get_Modelname(device));
        session = std::make_shared<mtp_session>(device, info);
        places_[info.key] = place;
      }
      portable_device_info info;
      session->describe(info);
      found[info.key] = session;
      result.push_back(info);
    }
    std::free(raw);
    // Sessions of devices that were not detected drop out here. Their places_ entries stay, but
    // are looked up only for keys in sessions_.
    sessions_ = std::move(found);
    return S_OK;
  }

  HRESULT open(const std::string& key, std::shared_ptr<portable_device>& result) override {
    result.reset();
    {
      // This scope must end before devices() is called, which locks the same non-recursive mutex.
      std::lock_guard lock(mutex_);
      if (auto it = sessions_.find(key); it != sessions_.end() && it->second->alive()) {
        result = it->second;
        return S_OK;
      }
    }
    std::vector<portable_device_info> listed;
    const HRESULT hr = devices(listed);
    if (failed(hr)) return hr;
    std::lock_guard lock(mutex_);
    // The listing has just replaced sessions_, so a key still absent means the device is not
    // connected.
    if (auto it = sessions_.find(key); it != sessions_.end()) {
      result = it->second;
      return S_OK;
    }
    return hresult_from_win32(ERROR_DEVICE_NOT_CONNECTED);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<mtp_session>> sessions_;
  std::map<std::string, std::string> places_;
};

}  // namespace

std::shared_ptr<portable_backend> make_mtp_backend() { return std::make_shared<mtp_backend>(); }

}  // namespace platform::shell
