// The driver-settings holder, the printer's defaults and the settings JSON.

#include "printing/model/devmode.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/sha.h>

#include <cstring>
#include <stdexcept>

#include "cutl/encoding.h"
#include "platform/error.h"
#include "platform/spooler/spooler.h"
#include "printing/literals.h"

namespace ozn::printing::model {

using platform::spooler::DEVMODE;
using platform::spooler::kDevModeSize;

// A source that is not valid is not copied, even if it holds a small block; the new holder then
// keeps its initial null block and size 0.
DevMode::DevMode(const DevMode& other) {
  if (other.valid()) assign(other.handle_.get(), other.size_);
}

// Assigning from a source that is not valid empties this holder, so its earlier settings do not
// survive.
DevMode& DevMode::operator=(const DevMode& other) {
  if (this != &other) {
    if (other.valid())
      assign(other.handle_.get(), other.size_);
    else
      release();
  }
  return *this;
}

DevMode::~DevMode() { release(); }

void DevMode::release() {
  handle_.reset();
  size_ = 0;
}

// The holder keeps ownership. The pointer is good only until the next release, attach or assign,
// and it allows writes to the block although the method is const.
DEVMODE* DevMode::lock() const { return valid() ? reinterpret_cast<DEVMODE*>(handle_.get()) : nullptr; }

// The size is not checked against the minimum here. A block of 100 bytes is held, but valid() is
// false, so lock() gives null and size() gives 0. A null block always leaves size 0.
void DevMode::attach(std::unique_ptr<unsigned char[]> block, std::size_t size) {
  if (block.get() == handle_.get()) return;
  handle_ = std::move(block);
  size_ = handle_ ? size : 0;
}

void DevMode::assign(const void* bytes, std::size_t size) {
  if (bytes == nullptr || size < kDevModeSize) {
    release();
    return;
  }
  // The copy is finished before attach frees the old block, so `bytes` may point into the block
  // this holder already owns.
  auto block = std::make_unique<unsigned char[]>(size);
  std::memcpy(block.get(), bytes, size);
  attach(std::move(block), size);
}

std::u16string DevMode::deviceName() const {
  const DEVMODE* dm = lock();
  return dm ? platform::spooler::fixed_text(dm->dmDeviceName, platform::spooler::CCHDEVICENAME) : std::u16string();
}

void DevMode::setCopies(int count) {
  // The upper limit is the largest value of the 16-bit dmCopies field; 32768 would turn negative
  // in the cast. The range is checked before the holder, so a bad count on an empty holder is
  // reported as "count".
  if (count < 1 || count > 32767) throw std::invalid_argument("count");
  DEVMODE* dm = lock();
  if (!dm) throw std::logic_error("The device data has not been loaded.");
  dm->dmCopies = static_cast<std::int16_t>(count);
}

bool loadDefaultDevMode(const std::u16string& printerName, DevMode& devMode) {
  namespace spooler = platform::spooler;
  if (printerName.empty()) {
    devMode.release();
    platform::set_last_error(platform::ERROR_BAD_ARGUMENTS);
    return false;
  }
  // Called without a buffer, the spooler answers with the size it needs, driver tail included. A
  // negative answer or one below the public record's size means there are no usable defaults.
  int size = spooler::document_properties(printerName, nullptr, 0, 0);
  if (size >= static_cast<int>(kDevModeSize)) {
    // The block has to be attached before the second call, because lock() supplies the output
    // buffer. Its size was checked above, so lock() cannot return null here.
    devMode.attach(std::make_unique<unsigned char[]>(size), size);
    if (spooler::document_properties(printerName, devMode.lock(), size, spooler::DM_OUT_BUFFER) >= 0) return true;
  }
  // Reached when the size query or the fill failed. Releasing drops a block that may be only
  // partly filled, so callers can rely on valid() alone.
  devMode.release();
  return false;
}

std::string encodeBase64(const void* bytes, std::size_t length) {
  std::string text;
  // The `true` argument pumps all the input inside the constructor, so `text` is complete when the
  // statement ends. Each filter owns the one attached to it, so nothing is deleted by hand. The
  // `false` argument turns line breaks off, which keeps the result on one line.
  CryptoPP::StringSource(static_cast<const CryptoPP::byte*>(bytes), length, true,
                         new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
  return text;
}

std::string digestBase64(const std::string& text) {
  std::string digest;
  CryptoPP::SHA256 hash;
  // HashFilter only refers to `hash`, which therefore has to be declared outside the chain. The
  // digest is 32 raw bytes that may include nulls, so it is passed on with its size; as Base64 it
  // has 44 characters.
  CryptoPP::StringSource(text, true, new CryptoPP::HashFilter(hash, new CryptoPP::StringSink(digest)));
  return encodeBase64(digest.data(), digest.size());
}

namespace {

using Allocator = rapidjson::Document::AllocatorType;

void addText(rapidjson::Value& object, const char* name, const std::string& text, Allocator& allocator) {
  // StringRef does not copy the member name, so `name` must outlive the JSON value; the callers
  // pass literals. The text itself is copied into the allocator.
  object.AddMember(rapidjson::StringRef(name), rapidjson::Value(text, allocator), allocator);
}

void addNumber(rapidjson::Value& object, const char* name, int value, Allocator& allocator) {
  object.AddMember(rapidjson::StringRef(name), rapidjson::Value(value), allocator);
}

// A value by its table of names, "USER" above 255 where the field has driver values.
std::string named(long value, std::initializer_list<std::pair<long, const char*>> names, bool user) {
  // With `user` set, 256 gives "USER", while 255 is still looked up and gives "unknown" if the
  // table lacks it. Without `user`, 256 is looked up as well.
  if (user && value > 255) return "USER";
  for (const auto& [key, name] : names)
    if (key == value) return name;
  return "unknown";
}

std::string fixedUtf8(const char16_t* field, std::size_t units) {
  return cutl::encoding::to_utf8(platform::spooler::fixed_text(field, units));
}

}  // namespace

void writeDevMode(const DevMode& devMode, rapidjson::Value& target, Allocator& allocator) {
  target.SetObject();
  const DEVMODE* dm = devMode.lock();
  // The target is already an object at this point, so a holder that is not valid yields {} instead
  // of null.
  if (!dm) return;
  auto literals = Literals::instance();
  std::string deviceName = fixedUtf8(dm->dmDeviceName, platform::spooler::CCHDEVICENAME);

  addText(target, "device_name", deviceName, allocator);
  target.AddMember("driver_version", rapidjson::Value(static_cast<unsigned>(dm->dmDriverVersion)), allocator);
  addText(target, "orientation", named(dm->dmOrientation, {{1, "PORTRAIT"}, {2, "LANDSCAPE"}}, false), allocator);
  addText(target, "paper_size", literals->paperName(dm->dmPaperSize), allocator);
  addNumber(target, "paper_width", dm->dmPaperWidth, allocator);
  addNumber(target, "paper_length", dm->dmPaperLength, allocator);
  addNumber(target, "scale", dm->dmScale, allocator);
  addNumber(target, "copies", dm->dmCopies, allocator);
  addText(target, "source", literals->binName(dm->dmDefaultSource), allocator);
  // The JSON type of "quality" depends on the value: 600 is written as the number 600, -4 as the
  // text "HIGH", and 0 as "unknown".
  if (dm->dmPrintQuality > 0)
    addNumber(target, "quality", dm->dmPrintQuality, allocator);
  else
    addText(target, "quality",
            named(dm->dmPrintQuality, {{-4, "HIGH"}, {-3, "MEDIUM"}, {-2, "LOW"}, {-1, "DRAFT"}}, false), allocator);
  addText(target, "color", named(dm->dmColor, {{1, "MONOCHROME"}, {2, "COLOR"}}, false), allocator);
  addText(target, "duplex", named(dm->dmDuplex, {{1, "SIMPLEX"}, {2, "VERTICAL"}, {3, "HORIZONTAL"}}, false),
          allocator);
  addNumber(target, "y_resolution", dm->dmYResolution, allocator);
  addText(target, "collate", named(dm->dmCollate, {{0, "FALSE"}, {1, "TRUE"}}, false), allocator);
  addText(target, "form_name", fixedUtf8(dm->dmFormName, platform::spooler::CCHFORMNAME), allocator);
  addText(target, "icm_method",
          named(dm->dmICMMethod, {{1, "NONE"}, {2, "SYSTEM"}, {3, "DRIVER"}, {4, "DEVICE"}}, true), allocator);
  addText(
      target, "icm_intent",
      named(dm->dmICMIntent, {{1, "SATURATE"}, {2, "CONTRAST"}, {3, "COLORIMETRIC"}, {4, "ABS_COLORIMETRIC"}}, true),
      allocator);
  addText(target, "media", named(dm->dmMediaType, {{1, "STANDARD"}, {2, "TRANSPARENCY"}, {3, "GLOSSY"}}, true),
          allocator);

  // readDevMode searches for exactly these two markers, so both places must change together. The
  // whole block is encoded, driver tail included, and the digest is taken over the finished text,
  // so it covers the device name too.
  std::string data = "device:" + deviceName + "\r\nbase64:" + encodeBase64(dm, devMode.size());
  std::string digest = digestBase64(data);
  rapidjson::Value block(rapidjson::kObjectType);
  addText(block, "data", data, allocator);
  addText(block, "sha256", digest, allocator);
  target.AddMember("devmode", block, allocator);
}

void readDevMode(const rapidjson::Value& value, DevMode& devMode) {
  devMode.release();
  if (!value.IsObject()) throw std::invalid_argument("An object is expected.");
  auto data = value.FindMember("data");
  if (data == value.MemberEnd()) throw std::invalid_argument("The 'data' member is missing.");
  if (!data->value.IsString()) throw std::invalid_argument("The 'data' member is not a string.");
  auto sha = value.FindMember("sha256");
  if (sha == value.MemberEnd()) throw std::invalid_argument("The 'sha256' member is missing.");
  if (!sha->value.IsString()) throw std::invalid_argument("The 'sha256' member is not a string.");

  std::string text(data->value.GetString(), data->value.GetStringLength());
  std::string digest(sha->value.GetString(), sha->value.GetStringLength());
  // The digest is compared before the text is taken apart, as Base64 text and character by
  // character, so another spelling of the same bytes does not match.
  if (digestBase64(text) != digest)
    throw std::invalid_argument("The 'sha256' member does not match the computed value.");

  static const std::string device = "device:", separator = "\r\nbase64:";
  auto start = text.find(device);
  // The search for the separator starts behind the "device:" prefix. For
  // "device:Lab\r\nbase64:AAAA", start is 0 and end is 10, so the name is the 3 characters from 7
  // on and the Base64 text begins at 19.
  auto end = start == std::string::npos ? std::string::npos : text.find(separator, start + device.size());
  if (end == std::string::npos) throw std::invalid_argument("The 'data' member is invalid.");
  std::string name = text.substr(start + device.size(), end - start - device.size());

  std::string bytes;
  CryptoPP::StringSource(text.substr(end + separator.size()), true,
                         new CryptoPP::Base64Decoder(new CryptoPP::StringSink(bytes)));
  // Fewer than 220 decoded bytes leave the holder empty, and the block check below is then skipped
  // because there is no block to look at.
  devMode.assign(bytes.data(), bytes.size());
  // Only blocks of ours reach the spooler: sizes, tail and option names must check out.
  if (devMode.valid() && !platform::spooler::is_our_devmode(devMode.lock(), devMode.size())) {
    devMode.release();
    throw std::invalid_argument("The 'data' member is invalid.");
  }
  // The name is converted just as writeDevMode converts it, so a block that was written here
  // compares equal.
  if (cutl::encoding::to_utf8(devMode.deviceName()) != name)
    throw std::invalid_argument("The 'device' name does not match.");
}

}  // namespace ozn::printing::model
