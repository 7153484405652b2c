// The common answers of the shell layer's items, and the choice of item by root.

#include "platform/shell/linux/items.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace platform::shell {
namespace detail {

// Answers the questions put to an item from the facts it was made with, and turns to the item's
// content just for a kind, a date taken or a picture. The kinds of item differ through the virtual
// bind_to_folder, open_content and reads_content_properties, on which the shared enumeration,
// stream and property code rests. Content properties are read lazily, once, and then shared
// between threads. Small enumerators, a stream over memory and the extension table serve the same
// items, and create_item_from_id_list picks the maker of an item by the first segment of its
// identity.
HRESULT basic_item::get_attributes(std::uint32_t mask, std::uint32_t& attributes) {
  attributes = facts_.attributes & mask;
  return S_OK;
}

HRESULT basic_item::get_display_name(sigdn kind, std::string& name) {
  name.clear();
  switch (kind) {
    case sigdn::normal_display:
    case sigdn::parent_relative_editing:
    case sigdn::parent_relative: name = facts_.display_name; return S_OK;
    case sigdn::parent_relative_parsing: name = facts_.relative_parsing; return S_OK;
    case sigdn::desktop_absolute_parsing: name = facts_.parsing_name; return S_OK;
    case sigdn::desktop_absolute_editing: name = facts_.editing_name; return S_OK;
    case sigdn::filesys_path:
      // Other items have a parsing name too, but it is no path that a caller could open.
      if (!facts_.file_system) return E_INVALIDARG;
      name = facts_.parsing_name;
      return S_OK;
  }
  return E_INVALIDARG;
}

// The value is zeroed before the test, so a failure never leaves the caller's old guid in place.
HRESULT basic_item::get_clsid(const property_key& key, guid& value) {
  value = {};
  if (key == PKEY_FunctionalCategory && facts_.category) {
    value = *facts_.category;
    return S_OK;
  }
  return E_INVALIDARG;
}

// Fills content_ at most once and returns a reference to it. After the flag is set content_ no
// longer changes, which is why callers may read it without the lock.
const content_properties& basic_item::content() {
  // Pairs with the release store below: a thread that sees true also sees the filled content_.
  if (content_read_.load(std::memory_order_acquire)) return content_;
  const std::lock_guard lock(content_lock_);
  // Another thread may have done the reading while this one waited for the lock.
  if (content_read_.load(std::memory_order_relaxed)) return content_;
  // Only a picture's content has a date to tell, and only an unknown type a kind.
  if (reads_content_properties() && (facts_.attributes & SFGAO_STREAM) &&
      (facts_.kind.empty() || facts_.kind == "picture")) {
    auto handler = registered_content_handler();
    std::shared_ptr<stream> data;
    if (handler && succeeded(open_content(data)) && data) handler->read_properties(*data, content_);
  }
  // Set even when there was no handler or the content didn't open, so a failure is remembered and
  // not tried again at each question.
  content_read_.store(true, std::memory_order_release);
  return content_;
}

HRESULT basic_item::get_string(const property_key& key, std::string& value) {
  value.clear();
  if (key == PKEY_Kind) {
    // A kind known from the type wins, and the content isn't opened for it.
    value = facts_.kind.empty() ? content().kind : facts_.kind;
    return value.empty() ? E_INVALIDARG : S_OK;
  }
  if (key == PKEY_FileExtension && !(facts_.attributes & SFGAO_FOLDER)) {
    value = extension_of(facts_.display_name);
    return value.empty() ? E_INVALIDARG : S_OK;
  }
  return E_INVALIDARG;
}

HRESULT basic_item::get_file_time(const property_key& key, file_time& value) {
  value = 0;
  std::optional<file_time> found;
  if (key == PKEY_DateCreated) {
    found = facts_.created;
  } else if (key == PKEY_DateModified) {
    found = facts_.modified;
  } else if (key == PKEY_Photo_DateTaken) {
    found = content().date_taken;
  } else if (key == PKEY_ItemDate) {
    // A picture goes by the date it was taken, and anything without one by its modification time.
    // For a kind such as "document" content() returns empty properties without opening the file.
    found = content().date_taken ? content().date_taken : facts_.modified;
  }
  if (!found) return E_INVALIDARG;
  value = *found;
  return S_OK;
}

HRESULT basic_item::get_id_list(id_list& identity) {
  identity = facts_.identity;
  return S_OK;
}

HRESULT basic_item::bind_to_folder(std::shared_ptr<folder>& result) {
  result.reset();
  return E_NOINTERFACE;
}

namespace {

class vector_enumerator final : public item_enumerator {
 public:
  explicit vector_enumerator(std::vector<std::shared_ptr<item>> items) : items_(std::move(items)) {}
  // Appends to the caller's list without clearing it. S_OK means that the full count was given:
  // with five items, asking for three twice gives three with S_OK, then two with S_FALSE.
  HRESULT next(std::uint32_t count, std::vector<std::shared_ptr<item>>& items) override {
    std::uint32_t given = 0;
    while (given < count && next_ < items_.size()) {
      items.push_back(items_[next_++]);
      ++given;
    }
    return given == count ? S_OK : S_FALSE;
  }

 private:
  std::vector<std::shared_ptr<item>> items_;
  std::size_t next_ = 0;
};

}  // namespace

// Makes all the children up front, so a large folder costs its whole listing here and next()
// merely hands them out.
HRESULT basic_item::bind_to_enum_items(std::shared_ptr<item_enumerator>& result) {
  result.reset();
  std::shared_ptr<folder> bound;
  HRESULT hr = bind_to_folder(bound);
  if (failed(hr)) return hr;
  std::shared_ptr<id_enumerator> children;
  hr = bound->enum_objects(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, children);
  if (failed(hr)) return hr;
  std::vector<std::shared_ptr<item>> items;
  id_list child;
  while (children && children->next(child) == S_OK) {
    std::shared_ptr<item> made;
    // A child that can't be made, perhaps deleted since the listing, is left out and doesn't fail
    // the rest.
    if (succeeded(bound->create_child(child, made)) && made) items.push_back(std::move(made));
  }
  result = std::make_shared<vector_enumerator>(std::move(items));
  return S_OK;
}

HRESULT basic_item::bind_to_stream(const bind_options& options, std::shared_ptr<stream>& result) {
  result.reset();
  if (!(facts_.attributes & SFGAO_STREAM)) return E_NOINTERFACE;
  // The low two bits of the mode hold the access asked for; anything but reading is refused before
  // the content is opened.
  if ((options.mode & 3) != STGM_READ) return E_ACCESSDENIED;
  return open_content(result);
}

HRESULT basic_item::get_image(std::uint32_t width, std::uint32_t height, std::uint32_t flags, image& result) {
  result = {};
  // Without a stream, the icon names are the one source of a picture.
  if (!(facts_.attributes & SFGAO_STREAM))
    return facts_.icons.empty() ? E_FAIL : icon_image(facts_.icons, width, height, result);
  std::shared_ptr<stream> data;
  const HRESULT hr = open_content(data);
  if (failed(hr)) return hr;
  return content_image(*data, width, height, result);
}

HRESULT content_image(stream& content, std::uint32_t width, std::uint32_t height, image& result) {
  result = {};
  auto handler = registered_content_handler();
  if (!handler) return E_FAIL;
  // The handler takes a single edge length: a request for 256 by 128 passes 256.
  return handler->thumbnail(content, std::max(width, height), result);
}

// S_FALSE with an empty child marks the end, and the loop in bind_to_enum_items stops on it.
HRESULT list_enumerator::next(id_list& child) {
  child.segments.clear();
  if (next_ >= segments_.size()) return S_FALSE;
  child.segments.push_back(segments_[next_++]);
  return S_OK;
}

// A short read is no error: with 4 bytes left and 10 asked, count is 4 and the result S_FALSE. A
// null buffer is accepted when n is 0.
HRESULT memory_stream::read(void* buffer, std::uint32_t n, std::uint32_t& count) {
  count = 0;
  if (!buffer && n) return STG_E_INVALIDPOINTER;
  // seek may leave the position beyond the end, where the plain unsigned subtraction would wrap to
  // a huge number.
  const std::uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  count = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, left));
  if (count) std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
  return count == n ? S_OK : S_FALSE;
}

HRESULT memory_stream::write(const void*, std::uint32_t, std::uint32_t& count) {
  count = 0;
  return E_ACCESSDENIED;
}

// On failure the position stays and is reported as it was. With 10 bytes, -4 from the end gives 6;
// an unknown origin gets the base -1 and so fails.
HRESULT memory_stream::seek(std::int64_t offset, std::uint32_t origin, std::uint64_t& position) {
  position = position_;
  const std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                            : origin == STREAM_SEEK_CUR ? static_cast<std::int64_t>(position_)
                            : origin == STREAM_SEEK_END ? static_cast<std::int64_t>(bytes_.size())
                                                        : -1;
  if (base < 0 || base + offset < 0) return STG_E_SEEKERROR;
  position = position_ = static_cast<std::uint64_t>(base + offset);
  return S_OK;
}

HRESULT memory_stream::stat(std::uint64_t& size) {
  size = bytes_.size();
  return S_OK;
}

// "a.tar.gz" gives ".gz". A name whose sole dot comes first, such as ".profile", has no extension.
std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot));
}

// The table is built at the first call and only read afterwards. Its keys are lower case and
// without the dot, so "IMG.JPG" is looked up as "jpg" and gives "picture".
std::string extension_kind(std::string_view name) {
  // The kinds of the types a photo station meets, as the Shell's kind map has them.
  static const std::unordered_map<std::string, std::string> kinds = [] {
    std::unordered_map<std::string, std::string> map;
    for (const char* e : {"jpg",  "jpeg", "jpe", "jfif", "png", "gif", "bmp", "dib", "tif", "tiff", "heic", "heif",
                          "webp", "ico",  "dng", "cr2",  "cr3", "nef", "arw", "orf", "rw2", "raf",  "psd"})
      map.emplace(e, "picture");
    for (const char* e : {"mp4", "m4v", "mov", "avi", "mkv", "wmv", "3gp", "3g2", "mts", "m2ts", "mpg", "mpeg", "webm"})
      map.emplace(e, "video");
    for (const char* e : {"mp3", "m4a", "aac", "wav", "flac", "ogg", "oga", "opus", "wma", "mid", "midi"})
      map.emplace(e, "music");
    for (const char* e : {"pdf", "txt", "doc", "docx", "odt", "rtf", "xls", "xlsx", "ods", "ppt", "pptx", "odp", "csv"})
      map.emplace(e, "document");
    for (const char* e : {"exe", "msi", "com", "bat", "cmd"}) map.emplace(e, "program");
    for (const char* e : {"lnk", "url", "desktop"}) map.emplace(e, "link");
    return map;
  }();
  std::string extension = extension_of(name);
  if (extension.empty()) return {};
  extension.erase(0, 1);
  // Folds ASCII letters alone, so the result doesn't depend on the locale.
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto it = kinds.find(extension);
  return it == kinds.end() ? std::string() : it->second;
}

}  // namespace detail

HRESULT create_item_from_id_list(const id_list& identity, std::shared_ptr<item>& result) {
  result.reset();
  if (identity.empty()) return E_INVALIDARG;
  const std::string& root = identity.segments.front();
  if (root == "fs") return detail::create_file_item(identity, result);
  if (root == "computer") return detail::create_computer_item(identity, result);
  if (root == "printers") return detail::create_printers_item(identity, result);
  if (root == "mtp") return detail::create_portable_item(identity, result);
  return E_INVALIDARG;
}

HRESULT create_item_with_parent(const folder& parent, const id_list& child, std::shared_ptr<item>& result) {
  result.reset();
  // A folder's create_child may use just the first segment, as file_folder does, so a longer child
  // would silently lose the rest.
  if (child.segments.size() != 1) return E_INVALIDARG;
  return parent.create_child(child, result);
}

}  // namespace platform::shell
