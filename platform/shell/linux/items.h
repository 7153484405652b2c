#pragma once
// The items of the shell layer: one base that answers names, attributes and
// properties from what it was made with, and the kinds of item of each root
// (computer_items.cpp, file_items.cpp, portable_items.cpp).
//
// Identities: {"computer"} is This PC, {"printers"} the Printers folder and
// {"printers", queue} a printer, {"fs", a, b, ...} the file-system path /a/b/...,
// {"mtp", device, "sHEX", "oHEX", ...} a portable device, a storage of it and the
// chain of objects from the storage's top level down.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/content.h"
#include "platform/shell/shell.h"
#include "platform/shell/stream.h"

namespace platform::shell::detail {

struct item_facts {
  id_list identity;
  std::uint32_t attributes = 0;
  std::string display_name;
  std::string parsing_name;  // desktop-absolute; the path of a file-system item
  std::string relative_parsing;
  std::string editing_name;  // desktop-absolute
  bool file_system = false;
  std::optional<guid> category;
  std::string kind;  // from the type; empty: ask the content
  std::optional<file_time> created;
  std::optional<file_time> modified;
  // The icon names of an item's picture when it has no content (a drive's), the
  // preferred first.
  std::vector<std::string> icons;
};

class basic_item : public item {
 public:
  explicit basic_item(item_facts facts) : facts_(std::move(facts)) {}

  HRESULT get_attributes(std::uint32_t mask, std::uint32_t& attributes) override;
  HRESULT get_display_name(sigdn kind, std::string& name) override;
  HRESULT get_clsid(const property_key& key, guid& value) override;
  HRESULT get_string(const property_key& key, std::string& value) override;
  HRESULT get_file_time(const property_key& key, file_time& value) override;
  HRESULT get_id_list(id_list& identity) override;
  HRESULT bind_to_folder(std::shared_ptr<folder>& result) override;
  HRESULT bind_to_enum_items(std::shared_ptr<item_enumerator>& result) override;
  HRESULT bind_to_stream(const bind_options& options, std::shared_ptr<stream>& result) override;
  HRESULT get_image(std::uint32_t width, std::uint32_t height, std::uint32_t flags, image& result) override;

  const item_facts& facts() const noexcept { return facts_; }

 protected:
  // The content of a stream item for reading (the content handler's input).
  virtual HRESULT open_content(std::shared_ptr<stream>& result) { return E_NOINTERFACE; }
  // Whether the content is worth reading for its kind and date (a file of ours
  // yes, a portable device's object no: it would be a whole transfer).
  virtual bool reads_content_properties() const { return false; }

  item_facts facts_;

 private:
  const content_properties& content();

  // Read once: the flag is set, under the lock, after content_ is filled.
  std::atomic<bool> content_read_{false};
  std::mutex content_lock_;
  content_properties content_;
};

// An id_enumerator over a list.
class list_enumerator final : public id_enumerator {
 public:
  explicit list_enumerator(std::vector<std::string> segments) : segments_(std::move(segments)) {}
  HRESULT next(id_list& child) override;

 private:
  std::vector<std::string> segments_;
  std::size_t next_ = 0;
};

// A read-only stream over bytes it holds.
class memory_stream final : public stream {
 public:
  explicit memory_stream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  HRESULT read(void* buffer, std::uint32_t n, std::uint32_t& count) override;
  HRESULT write(const void* buffer, std::uint32_t n, std::uint32_t& count) override;
  HRESULT seek(std::int64_t offset, std::uint32_t origin, std::uint64_t& position) override;
  HRESULT stat(std::uint64_t& size) override;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// The kind text of a file name's extension (System.Kind), empty when the type is
// not one the Shell knows.
std::string extension_kind(std::string_view name);
// The extension of a name with its dot, empty when it has none.
std::string extension_of(std::string_view name);
// The content handler's picture of a stream, fitted to the larger side asked.
HRESULT content_image(stream& content, std::uint32_t width, std::uint32_t height, image& result);
// The file of the first of the icons that a theme has (icons.cpp): the smallest
// bitmap that covers `size`, else the largest; empty when there is none.
std::string find_icon(const std::vector<std::string>& names, std::uint32_t size);
// That icon's picture, fitted as content_image fits; E_FAIL without one.
HRESULT icon_image(const std::vector<std::string>& names, std::uint32_t width, std::uint32_t height, image& result);

HRESULT create_computer_item(const id_list& identity, std::shared_ptr<item>& result);
HRESULT create_printers_item(const id_list& identity, std::shared_ptr<item>& result);
HRESULT create_file_item(const id_list& identity, std::shared_ptr<item>& result);
HRESULT create_portable_item(const id_list& identity, std::shared_ptr<item>& result);
// The identity of an absolute file-system path.
id_list file_identity(std::string_view path);
// The path of a file-system identity; empty for a malformed one.
std::string file_path(const id_list& identity);

}  // namespace platform::shell::detail
