// This PC (the volumes and portable devices) and the Printers folder (the print
// server's queues).

#include <algorithm>

#include "platform/shell/linux/items.h"
#include "platform/shell/linux/mount_table.h"
#include "platform/shell/portable.h"
#include "platform/spooler/spooler.h"
#include "platform/unicode.h"

namespace platform::shell::detail {
namespace {

// Children of This PC: "fs:" and a mount point, or "mtp:" and a device key.
class computer_folder final : public folder {
 public:
  // Lists the children as plain strings whose prefix tells create_child() which kind of item to
  // build. Both kinds count as folders, so without SHCONTF_FOLDERS the list is empty and the call
  // still succeeds.
  HRESULT enum_objects(std::uint32_t flags, std::shared_ptr<id_enumerator>& enumerator) override {
    enumerator.reset();
    std::vector<std::string> children;
    if (flags & SHCONTF_FOLDERS) {
      const system_roots roots = current_system_roots();
      // A volume mounted in several places appears once, under its first mount point.
      for (const auto& v : read_volumes(roots))
        if (v.listed) children.push_back("fs:" + v.mount_points.front());
      std::vector<portable_device_info> devices;
      // Devices that cannot be listed are left out, and the volumes still appear.
      if (roots.devices && succeeded(roots.devices->devices(devices)))
        for (const auto& device : devices) children.push_back("mtp:" + device.key);
    }
    enumerator = std::make_shared<list_enumerator>(std::move(children));
    return S_OK;
  }

  // Turns a name from the enumeration into an item by cutting off its prefix: "fs:/media/usb"
  // becomes the file item of "/media/usb". Only the first segment is read, so `child` must have
  // one.
  HRESULT create_child(const id_list& child, std::shared_ptr<item>& result) const override {
    result.reset();
    const std::string& name = child.segments.front();
    if (name.rfind("fs:", 0) == 0) return create_file_item(file_identity(name.substr(3)), result);
    if (name.rfind("mtp:", 0) == 0) return create_portable_item({{"mtp", name.substr(4)}}, result);
    return E_INVALIDARG;
  }
};

// Remembers the names it last listed, so that building an item for each of them does not ask the
// print server every time.
class printers_folder final : public folder {
 public:
  HRESULT enum_objects(std::uint32_t flags, std::shared_ptr<id_enumerator>& enumerator) override {
    enumerator.reset();
    std::vector<std::string> names;
    if (flags & SHCONTF_NONFOLDERS) {
      auto printers = platform::spooler::enum_printers();
      // An error code of 0 would read as success, so a failure that set none is reported as an
      // unavailable server.
      if (!printers) return hresult_from_win32(last_error() ? last_error() : RPC_S_SERVER_UNAVAILABLE);
      for (const auto& printer : printers->printers) names.push_back(utf8(printer.pPrinterName));
      // Replaced only after the server has answered; a failed call, or one that asks for folders
      // only, leaves the earlier names in place.
      names_ = names;
    }
    enumerator = std::make_shared<list_enumerator>(std::move(names));
    return S_OK;
  }

  HRESULT create_child(const id_list& child, std::shared_ptr<item>& result) const override;

  // Public because create_printers_item() compares names in this same form.
  static std::string utf8(const std::u16string& text);

 private:
  mutable std::vector<std::string> names_;  // of the last enumeration
};

// An item that opens into a folder made beforehand. Each bind hands out the same folder object, so
// the names a printers folder remembers last from one bind to the next.
class container_item final : public basic_item {
 public:
  container_item(item_facts facts, std::shared_ptr<folder> bound)
      : basic_item(std::move(facts)), folder_(std::move(bound)) {}
  HRESULT bind_to_folder(std::shared_ptr<folder>& result) override {
    result = folder_;
    return S_OK;
  }

 private:
  std::shared_ptr<folder> folder_;
};

// For a printer "Office" the parsing name is "printers:\Office" and the editing name
// "Printers\Office". The identity has the two segments that create_printers_item() expects, so the
// item can be made again from it.
item_facts printer_facts(const std::string& name) {
  item_facts facts;
  facts.identity = {{"printers", name}};
  facts.display_name = facts.relative_parsing = name;
  facts.parsing_name = "printers:\\" + name;
  facts.editing_name = "Printers\\" + name;
  return facts;
}

// Defined down here because it needs printer_facts().
HRESULT printers_folder::create_child(const id_list& child, std::shared_ptr<item>& result) const {
  result.reset();
  const std::string& name = child.segments.front();
  // A name not in the last enumeration, or asked for before any, is looked up at the print server,
  // which may refuse it.
  if (std::find(names_.begin(), names_.end(), name) == names_.end())
    return create_printers_item({{"printers", name}}, result);
  result = std::make_shared<basic_item>(printer_facts(name));
  return S_OK;
}

std::string printers_folder::utf8(const std::u16string& text) { return unicode::to_utf8(text); }

// The display name also serves as the editing name, and the parsing name as the relative one.
item_facts folder_facts(id_list identity, std::string display, std::string parsing) {
  item_facts facts;
  facts.identity = std::move(identity);
  facts.attributes = SFGAO_FOLDER;
  facts.display_name = facts.editing_name = std::move(display);
  facts.parsing_name = facts.relative_parsing = std::move(parsing);
  facts.kind = "folder";
  return facts;
}

}  // namespace

// Checks only that the identity has a single segment; its text is not compared here, so the caller
// must have chosen this function by it.
HRESULT create_computer_item(const id_list& identity, std::shared_ptr<item>& result) {
  result.reset();
  if (identity.segments.size() != 1) return E_INVALIDARG;
  result = std::make_shared<container_item>(folder_facts(identity, "This PC", "computer:"),
                                            std::make_shared<computer_folder>());
  return S_OK;
}

// One segment means the folder itself and is answered without the print server, so the folder
// exists even when the server does not respond. Two segments name a printer, which must be in the
// server's current list. On any failure `result` stays null.
HRESULT create_printers_item(const id_list& identity, std::shared_ptr<item>& result) {
  result.reset();
  if (identity.segments.size() == 1) {
    result = std::make_shared<container_item>(folder_facts(identity, "Printers", "printers:"),
                                              std::make_shared<printers_folder>());
    return S_OK;
  }
  if (identity.segments.size() != 2) return E_INVALIDARG;
  auto printers = platform::spooler::enum_printers();
  if (!printers) return hresult_from_win32(last_error() ? last_error() : RPC_S_SERVER_UNAVAILABLE);
  for (const auto& printer : printers->printers)
    if (printers_folder::utf8(printer.pPrinterName) == identity.segments[1]) {
      result = std::make_shared<basic_item>(printer_facts(identity.segments[1]));
      return S_OK;
    }
  // The server answered but has no queue of exactly this name, which is kept apart from a server
  // that could not be asked.
  return hresult_from_win32(platform::ERROR_INVALID_PRINTER_NAME);
}

}  // namespace platform::shell::detail
