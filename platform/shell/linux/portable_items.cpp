// Portable devices: the device, its storages and the objects of each storage.

#include <algorithm>
#include <charconv>

#include "platform/shell/linux/fd_stream.h"
#include "platform/shell/linux/items.h"
#include "platform/shell/portable.h"

namespace platform::shell::detail {
namespace {

// Lower case without leading zeros: 65537 gives "10001". A 32-bit value needs at most 8 digits,
// and to_chars writes no terminator, so the string is built from the end pointer.
std::string hex(std::uint32_t value) {
  char text[9];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, 16);
  return std::string(text, end);
}

// The reverse of hex(). The whole text must be digits, so "0x1" is refused because parsing stops
// at the x, and a value above 32 bits is refused too.
bool parse_hex(std::string_view text, std::uint32_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// What an identity names on its device.
struct place {
  // Shared with the backend, so the session outlives a listing that drops it for as long as an
  // item or folder uses it.
  std::shared_ptr<portable_device> device;
  portable_device_info info;
  std::uint32_t storage = 0;           // with a storage segment
  std::vector<portable_object> chain;  // the objects from the storage's top level down
};

// Lists the children of a device, a storage or a folder object. In identity_, segment 1 is the
// device key, segment 2 the storage as "s" and hex digits, and each later one an object as "o" and
// hex digits; create_portable_item reads the same form, so both have to change together.
class portable_folder final : public folder {
 public:
  portable_folder(id_list identity, place where) : identity_(std::move(identity)), place_(std::move(where)) {}

  HRESULT enum_objects(std::uint32_t flags, std::shared_ptr<id_enumerator>& enumerator) override {
    enumerator.reset();
    std::vector<std::string> children;
    // Two segments name the device itself, whose children are its storages.
    if (identity_.segments.size() == 2) {
      std::vector<portable_storage> storages;
      // Asked even when folders are not wanted, so that a lost device is reported as an error and
      // not as an empty list.
      const HRESULT hr = place_.device->storages(storages);
      if (failed(hr)) return hr;
      if (flags & SHCONTF_FOLDERS)
        for (const auto& storage : storages) children.push_back("s" + hex(storage.id));
    } else {
      std::vector<portable_object> objects;
      const std::uint32_t parent = place_.chain.empty() ? portable_root : place_.chain.back().id;
      const HRESULT hr = place_.device->children(place_.storage, parent, objects);
      if (failed(hr)) return hr;
      for (const auto& object : objects)
        if ((object.folder && (flags & SHCONTF_FOLDERS)) || (!object.folder && (flags & SHCONTF_NONFOLDERS)))
          children.push_back("o" + hex(object.id));
    }
    enumerator = std::make_shared<list_enumerator>(std::move(children));
    return S_OK;
  }

  // Appends the first segment of child, which must have one, and resolves the longer identity from
  // the start, so the new item gets all checks of create_portable_item.
  HRESULT create_child(const id_list& child, std::shared_ptr<item>& result) const override {
    id_list identity = identity_;
    identity.segments.push_back(child.segments.front());
    return create_portable_item(identity, result);
  }

 private:
  id_list identity_;
  place place_;
};

// An item for a device, storage or object. Its attributes tell which operations apply:
// SFGAO_FOLDER allows binding to a folder, and SFGAO_STREAM, set only for objects that are not
// folders, allows a picture.
class portable_item final : public basic_item {
 public:
  portable_item(item_facts facts, place where) : basic_item(std::move(facts)), place_(std::move(where)) {}

  HRESULT bind_to_folder(std::shared_ptr<folder>& result) override {
    result.reset();
    if (!(facts_.attributes & SFGAO_FOLDER)) return E_NOINTERFACE;
    result = std::make_shared<portable_folder>(facts_.identity, place_);
    return S_OK;
  }

  HRESULT get_image(std::uint32_t width, std::uint32_t height, std::uint32_t flags, image& result) override {
    result = {};
    // Past this test the item is a file object, so place_.chain has at least one element and
    // back() is valid.
    if (!(facts_.attributes & SFGAO_STREAM)) return E_FAIL;
    // The device's own picture when it is large enough, else one made of the content.
    std::vector<std::uint8_t> jpeg;
    if (succeeded(place_.device->thumbnail(place_.chain.back().id, jpeg)) && !jpeg.empty()) {
      memory_stream small(std::move(jpeg));
      // The longer sides are compared: for a request of 256 by 256, a picture of 160 by 120 is
      // dropped and the content is used.
      if (succeeded(content_image(small, width, height, result)) &&
          std::max(result.width, result.height) >= std::max(width, height))
        return S_OK;
      // Clears what the rejected thumbnail may have left.
      result = {};
    }
    return basic_item::get_image(width, height, flags, result);
  }

 protected:
  // Copies the whole object into a temporary stream, because the device delivers its content in
  // one pass while a stream can seek. result is set only after the copy and the rewind succeed, so
  // a broken transfer never yields a partial file. The item must stand for an object, as the last
  // element of the chain is read.
  HRESULT open_content(std::shared_ptr<stream>& result) override {
    result.reset();
    std::shared_ptr<stream> file;
    HRESULT hr = create_temporary_stream(file);
    if (failed(hr)) return hr;
    struct to_stream final : portable_device::sink {
      explicit to_stream(stream& target) : target(target) {}
      bool put(const std::uint8_t* bytes, std::size_t size) override {
        while (size > 0) {
          // The stream counts in 32 bits, so larger blocks are split into pieces of at most 1 MiB:
          // 2.5 MiB is written as 1, 1 and 0.5.
          const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 20));
          std::uint32_t written = 0;
          // A short write counts as failure. Returning false makes the device's read() stop the
          // transfer and return an error.
          if (failed(target.write(bytes, n, written)) || written != n) return false;
          bytes += n;
          size -= n;
        }
        return true;
      }
      stream& target;
    } sink(*file);
    hr = place_.device->read(place_.chain.back().id, sink);
    if (failed(hr)) return hr;
    std::uint64_t position = 0;
    // Writing left the position at the end; readers expect to begin at the first byte.
    hr = file->seek(0, STREAM_SEEK_SET, position);
    if (failed(hr)) return hr;
    result = std::move(file);
    return S_OK;
  }

 private:
  place place_;
};

// Prefers the friendly name, then manufacturer and model joined by a blank or whichever of them
// exists, and a fixed text when all three are empty.
std::string device_title(const portable_device_info& info) {
  if (!info.friendly_name.empty()) return clean_device_name(info.friendly_name);
  std::string name = info.manufacturer;
  if (!info.model.empty()) name += (name.empty() ? "" : " ") + info.model;
  return name.empty() ? "Portable device" : clean_device_name(name);
}

}  // namespace

// Resolves an identity level by level: device, storage, then each object. The facts start as those
// of the device, and each deeper level overwrites its own and extends the two path names, so at
// the end they describe the last segment. Nothing in the identity is taken on trust: each segment
// is parsed and looked up on the device.
HRESULT create_portable_item(const id_list& identity, std::shared_ptr<item>& result) {
  result.reset();
  const auto& segments = identity.segments;
  if (segments.size() < 2) return E_INVALIDARG;
  const system_roots roots = current_system_roots();
  if (!roots.devices) return hresult_from_win32(ERROR_DEVICE_NOT_CONNECTED);

  place where;
  // Usually finds a session that is already open; otherwise the backend lists the devices again.
  HRESULT hr = roots.devices->open(segments[1], where.device);
  if (failed(hr)) return hr;
  if (!where.device) return E_FAIL;
  hr = where.device->describe(where.info);
  if (failed(hr)) return hr;

  item_facts facts;
  facts.identity = identity;
  facts.attributes = SFGAO_FOLDER | SFGAO_REMOVABLE;
  facts.kind = "folder";
  facts.display_name = device_title(where.info);
  facts.relative_parsing = "mtp:" + segments[1];
  // The parsing name is made of keys and ids, such as computer:\mtp:KEY\s10001\o2a, so two objects
  // with equal names stay distinct. The editing name uses the display names.
  facts.parsing_name = "computer:\\" + facts.relative_parsing;
  facts.editing_name = "This PC\\" + facts.display_name;
  facts.category = category_device;

  if (segments.size() >= 3) {
    // At least one digit has to follow the letter: "s10001" is storage 0x10001, or 65537.
    if (segments[2].size() < 2 || segments[2][0] != 's' ||
        !parse_hex(std::string_view(segments[2]).substr(1), where.storage))
      return E_INVALIDARG;
    std::vector<portable_storage> storages;
    hr = where.device->storages(storages);
    if (failed(hr)) return hr;
    const auto storage =
        std::find_if(storages.begin(), storages.end(), [&](const auto& s) { return s.id == where.storage; });
    if (storage == storages.end()) return hresult_from_win32(ERROR_FILE_NOT_FOUND);
    facts.display_name = storage->description.empty() ? "Storage" : clean_device_name(storage->description);
    facts.relative_parsing = segments[2];
    facts.parsing_name += "\\" + segments[2];
    facts.editing_name += "\\" + facts.display_name;
    facts.category = category_storage;
  }
  for (std::size_t i = 3; i < segments.size(); ++i) {
    std::uint32_t id = 0;
    if (segments[i].size() < 2 || segments[i][0] != 'o' || !parse_hex(std::string_view(segments[i]).substr(1), id))
      return E_INVALIDARG;
    portable_object object;
    hr = where.device->object(id, object);
    if (failed(hr)) return hr;
    // The parent must be the object of the previous segment, or the root for the first one.
    // Otherwise an identity could join an object to a folder that doesn't contain it.
    const std::uint32_t parent = where.chain.empty() ? portable_root : where.chain.back().id;
    // At the top level a parent of 0 is accepted as well as portable_root.
    if (object.storage != where.storage || (object.parent != parent && !(where.chain.empty() && object.parent == 0)))
      return hresult_from_win32(ERROR_FILE_NOT_FOUND);
    // Only the last segment may name something other than a folder.
    if (i + 1 < segments.size() && !object.folder) return hresult_from_win32(ERROR_PATH_NOT_FOUND);
    facts.display_name = clean_device_name(object.name);
    facts.relative_parsing = segments[i];
    facts.parsing_name += "\\" + segments[i];
    facts.editing_name += "\\" + facts.display_name;
    // Categories belong to devices and storages; without the reset the object would keep that of
    // its storage.
    facts.category.reset();
    // Assigned rather than added, which also drops SFGAO_REMOVABLE.
    facts.attributes = object.folder ? SFGAO_FOLDER : SFGAO_STREAM;
    facts.kind = object.folder ? "folder" : extension_kind(facts.display_name);
    // An object without a date has none, whatever its folder's.
    facts.modified.reset();
    // The device gives seconds and the conversion takes microseconds, hence the factor of 1000000.
    // Zero or less counts as no date.
    if (object.modified > 0) facts.modified = file_time_from_unix_microseconds(object.modified * 1000000LL);
    where.chain.push_back(std::move(object));
  }
  result = std::make_shared<portable_item>(std::move(facts), std::move(where));
  return S_OK;
}

}  // namespace platform::shell::detail
