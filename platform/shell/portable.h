#pragma once
// Portable devices (phones, cameras) as the shell layer reaches them: a backend
// lists the attached devices and opens a session on one, in which its storages, the
// objects (folders and files) of each storage, an object's content and its
// thumbnail can be read. The real backend speaks MTP through libmtp
// (make_mtp_backend); tests give the Shell a backend of their own through
// set_system_roots.
//
// Texts that come from a device (names, descriptions) are untrusted: the Shell
// cleans them (clean_device_name) before it shows them or builds paths of them.
// A device that goes away makes every later call of its session fail; a backend
// must never block for ever on one.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::shell {

struct portable_device_info {
  std::string key;  // stable while the device is attached (its serial number, else its bus place), one clean segment
  std::string friendly_name;
  std::string manufacturer;
  std::string model;
};

struct portable_storage {
  std::uint32_t id = 0;
  std::string description;
};

// The parent of a storage's top-level objects.
inline constexpr std::uint32_t portable_root = 0xFFFFFFFF;

struct portable_object {
  std::uint32_t id = 0;
  std::uint32_t storage = 0;
  std::uint32_t parent = portable_root;
  std::string name;
  bool folder = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970 UTC; 0 when the device gives none
};

// One session on an attached device. Calls of one session are serialised by it.
class portable_device {
 public:
  virtual ~portable_device() = default;
  virtual HRESULT describe(portable_device_info& result) = 0;
  virtual HRESULT storages(std::vector<portable_storage>& result) = 0;
  // The objects directly below `parent` (portable_root: the storage's top level).
  virtual HRESULT children(std::uint32_t storage, std::uint32_t parent, std::vector<portable_object>& result) = 0;
  virtual HRESULT object(std::uint32_t id, portable_object& result) = 0;
  // The whole content of a file object, written to `sink` in order; a sink that
  // answers false stops the transfer with E_ABORT.
  class sink {
   public:
    virtual ~sink() = default;
    virtual bool put(const std::uint8_t* bytes, std::size_t size) = 0;
  };
  virtual HRESULT read(std::uint32_t id, sink& target) = 0;
  // The device's own small picture of an object (JPEG bytes); a failure when it has
  // none.
  virtual HRESULT thumbnail(std::uint32_t id, std::vector<std::uint8_t>& jpeg) = 0;
};

class portable_backend {
 public:
  virtual ~portable_backend() = default;
  virtual HRESULT devices(std::vector<portable_device_info>& result) = 0;
  // A session on the device with that key; HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)
  // when it is not attached.
  virtual HRESULT open(const std::string& key, std::shared_ptr<portable_device>& result) = 0;
};

inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

// The backend over libmtp: devices found on the USB buses; one session per device,
// kept while the device answers.
std::shared_ptr<portable_backend> make_mtp_backend();

// A device's text made fit to show and to be one path segment: invalid UTF-8
// becomes U+FFFD, control characters, '/' and '\' become '_', blanks at both ends
// are dropped, at most 255 bytes are kept (whole characters), and "", "." and ".."
// become "_".
std::string clean_device_name(std::string_view text);

}  // namespace platform::shell
