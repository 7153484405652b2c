#pragma once
// A printer's driver settings and their JSON.
//
// `DevMode` owns one DEVMODE block (platform/spooler/devmode.h): the public record
// and the driver's private tail. It is valid from 220 bytes on; a smaller block
// counts as empty everywhere. Copying a holder copies its block.
//
// The JSON shows the public fields with readable names and carries the whole block
// as Base64 in "devmode": {"data": "device:" + device name + CR LF + "base64:" +
// Base64 of the block, "sha256": Base64 of the SHA-256 of "data"}. The digest only
// detects damage and edits. A block read back from JSON is used only when it is
// intact, is a block of ours and belongs to the named device.

#include <rapidjson/document.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/spooler/devmode.h"

namespace ozn::printing::model {

class DevMode {
 public:
  DevMode() = default;
  DevMode(const DevMode& other);
  DevMode& operator=(const DevMode& other);
  ~DevMode();

  // Frees the block; the holder is empty afterwards.
  void release();
  // The block, or null when the holder is not valid.
  platform::spooler::DEVMODE* lock() const;
  // Takes ownership of a block of `size` bytes.
  void attach(std::unique_ptr<unsigned char[]> block, std::size_t size);
  // A zero-filled copy of `size` bytes; with fewer than 220 bytes (or none) the
  // holder is only emptied.
  void assign(const void* bytes, std::size_t size);

  bool valid() const noexcept { return handle_ != nullptr && size_ >= platform::spooler::kDevModeSize; }
  std::size_t size() const noexcept { return valid() ? size_ : 0; }
  // dmDeviceName up to its first null; empty when not valid.
  std::u16string deviceName() const;
  // Throws std::invalid_argument "count" outside 1 to 32767 and std::logic_error
  // "The device data has not been loaded." for a holder that is not valid.
  void setCopies(int count);

 private:
  std::unique_ptr<unsigned char[]> handle_;
  std::size_t size_ = 0;
};

// The printer's default settings; false (and an empty holder) when there are none.
// An empty name sets the last error to ERROR_BAD_ARGUMENTS.
bool loadDefaultDevMode(const std::u16string& printerName, DevMode& devMode);

std::string encodeBase64(const void* bytes, std::size_t length);
std::string digestBase64(const std::string& text);

// The settings JSON of a valid holder (an empty object otherwise).
void writeDevMode(const DevMode& devMode, rapidjson::Value& target, rapidjson::Document::AllocatorType& allocator);
// Fills the holder from a "devmode" object or throws std::invalid_argument; the
// holder is emptied first.
void readDevMode(const rapidjson::Value& value, DevMode& devMode);

}  // namespace ozn::printing::model
