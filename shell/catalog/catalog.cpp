// The device search of This PC and the printer search of the Printers folder.

#include "shell/catalog/catalog.h"

#include <unicode/dtfmtsym.h>

#include <stdexcept>

#include "printing/model/printer_info.h"
#include "shell/model/volume.h"

namespace ozn::shell::catalog {

using platform::HRESULT;
using namespace ozn::shell::model;
namespace ps = platform::shell;

namespace {

// Holds when all the bits are set, so REMOVABLE | FILESYSTEM asks for both, not either.
bool hasAttributes(const Item& item, std::uint32_t bits) { return (item.attributes & bits) == bits; }

// The fallback mark: "K:" anywhere in the path.
bool hasFallbackMark(const std::u16string& path) { return path.find(u"K:") != std::u16string::npos; }

bool isPortableDeviceItem(const Item& item) { return item.category == ps::category_device; }

// The formatter adopts the symbols and deletes them, hence the bare new without a matching delete.
std::unique_ptr<icu::SimpleDateFormat> makeFormat(const char16_t* pattern, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  auto* symbols = new icu::DateFormatSymbols(locale, status);
  return std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), symbols, status);
}

// Drops what a run appended to a list when the run ends without a source.
class Appended {
 public:
  // Remembers the list's length at the start: with 2 entries before and 3 added, drop() erases
  // from index 2 and the caller's own entries stay.
  explicit Appended(Items& out) : out_(out), before_(out.size()) {}
  bool any() const { return out_.size() > before_; }
  void drop() { out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(before_), out_.end()); }

 private:
  Items& out_;
  std::size_t before_;
};

}  // namespace

bool isRemovableItem(const std::shared_ptr<Item>& item) {
  return item && item->available && hasAttributes(*item, ps::SFGAO_REMOVABLE);
}

Catalog::Catalog(std::shared_ptr<i18n::Localization> l10n) : localization(std::move(l10n)) {
  if (!localization) throw std::invalid_argument("l10n");
  const icu::Locale locale = localization->locale ? *localization->locale : icu::Locale::getUS();
  monthFormat = makeFormat(u"MMM yyyy", locale);
  dayFormat = makeFormat(u"d MMM yyyy", locale);
}

Catalog::~Catalog() = default;

void Catalog::notify(const std::shared_ptr<Context>& context) { progress(context); }

HRESULT Catalog::search(Items& out, bool secondPass) {
  const Filter all = [](const std::shared_ptr<Item>&) { return true; };
  return searchComputer(out, secondPass, isRemovableItem, all);
}

// Enumerates This PC, picks one kind of source and lets the scan methods append to the list. Their
// results are not read: success is judged by whether the list grew, so a failed scan that added
// nothing ends as E_ABORT.
HRESULT Catalog::searchComputer(Items& out, bool secondPass, const Filter& removable, const Filter& all) {
  if (!removable || !all) return platform::E_POINTER;
  // The scan methods reach the run's record through context_; Finish clears it on each way out,
  // exceptions included.
  const auto context = context_ = std::make_shared<Context>();
  struct Finish {
    std::shared_ptr<Context>& current;
    ~Finish() { current.reset(); }
  } finish{context_};

  notify(context);
  if (context->cancelled) return platform::E_ABORT;
  Items children;
  const HRESULT enumerated = enumerateKnownFolder(ps::FOLDERID_ComputerFolder, children);
  if (platform::failed(enumerated)) {
    context->error = true;
    notify(context);
    return enumerated;
  }
  out.reserve(out.size() + children.size());
  notify(context);

  // One source: a portable device, else one removable drive, else the fallback drives.
  Appended found(out);
  HRESULT result = enumerated;
  if (!context->cancelled) {
    std::shared_ptr<ShellItem> portable;
    for (const auto& child : children) {
      auto item = std::dynamic_pointer_cast<ShellItem>(child);
      // Removable without a file system tells a device from a drive; the first match wins and
      // drives are then not looked at.
      if (item && hasAttributes(*item, ps::SFGAO_REMOVABLE) && !hasAttributes(*item, ps::SFGAO_FILESYSTEM) &&
          isPortableDeviceItem(*item)) {
        portable = item;
        break;
      }
    }
    if (portable) {
      scanPortableDevice(*portable, secondPass, removable, all, out);
    } else if (auto disk = findRemovableDisk(children)) {
      scanDiskDevice(*disk, removable, out);
    } else {
      const auto drives = findFallbackDrives(children);
      if (drives.empty()) result = platform::E_ABORT;
      // Unlike the other two sources, these drives are all scanned, until a slot cancels.
      for (const auto& drive : drives) {
        scanDiskDevice(*drive, removable, out);
        if (context->cancelled) break;
      }
    }
  }
  // A cancelled search, or one whose scans kept nothing, offers no source.
  if (context->cancelled || !found.any()) {
    // Covers a cancel after the first of several drives was appended: that drive goes too.
    found.drop();
    result = platform::E_ABORT;
  }
  context->state = kFinished;
  notify(context);
  return result;
}

// Judged by the folders found alone; the HRESULT is ignored, so a failed collection with no
// folders counts as no content.
bool Catalog::hasContent(const std::shared_ptr<Item>& item) { return !collectFolders(item, true).second.empty(); }

std::shared_ptr<ShellItem> Catalog::findRemovableDisk(const Items& children) {
  for (const auto& child : children) {
    auto item = std::dynamic_pointer_cast<ShellItem>(child);
    // hasContent stands last, so folders are collected just for children that pass the cheaper
    // tests.
    if (item && hasAttributes(*item, ps::SFGAO_REMOVABLE | ps::SFGAO_FILESYSTEM) && !isPortableDeviceItem(*item) &&
        hasContent(item))
      return item;
  }
  return nullptr;
}

std::vector<std::shared_ptr<ShellItem>> Catalog::findFallbackDrives(const Items& children) {
  std::vector<std::shared_ptr<ShellItem>> drives;
  for (const auto& child : children) {
    auto item = std::dynamic_pointer_cast<ShellItem>(child);
    if (item && !hasAttributes(*item, ps::SFGAO_REMOVABLE) && hasAttributes(*item, ps::SFGAO_FILESYSTEM) &&
        !isPortableDeviceItem(*item) && hasFallbackMark(item->path) && hasContent(item))
      drives.push_back(item);
  }
  return drives;
}

HRESULT Catalog::scanDiskDevice(const ShellItem& item, const Filter& removable, Items& out) {
  // A "K:" path goes on even if the volume lookup fails or the filter refuses the drive; others
  // stop, returning the lookup's result.
  const auto [looked, volume] = Volume::fromPath(item.path);
  const bool marked = hasFallbackMark(item.path);
  if (platform::failed(looked) && !marked) return looked;
  auto device = std::make_shared<DiskDevice>(item, volume);
  if (!removable(device) && !marked) return looked;
  device->load();
  const auto [collected, folders] = collectFolders(device, true);
  // The drive is appended before the slots run, so a cancel raised in notify leaves it in the list
  // for searchComputer to drop. The count rises even for a drive without folders.
  if (!folders.empty()) out.push_back(device);
  ++context_->count;
  notify(context_);
  return context_->cancelled ? platform::E_ABORT : collected;
}

HRESULT Catalog::scanPortableDevice(const ShellItem& item, bool secondPass, const Filter& removable, const Filter& all,
                                    Items& out) {
  auto device = std::make_shared<PortableDevice>(item);
  if (!secondPass) {
    if (!device->load()) return platform::S_OK;
    if (!removable(device)) return platform::S_OK;
  } else {
    // The second pass goes only to a device that the first could not have scanned.
    const bool accepted = removable(device);
    const bool marked = hasFallbackMark(item.path);
    if (!accepted && !marked) return platform::S_OK;
    // The later load's result replaces the earlier one. Without the mark, an accepted device goes
    // on when its second load fails and stops when it succeeds; with the mark, neither result
    // matters.
    bool loadedAgain = device->load();
    if (accepted) loadedAgain = device->load();
    if (!marked && !(accepted && !loadedAgain)) return platform::S_OK;
  }
  ++context_->count;
  notify(context_);
  if (context_->cancelled) return platform::E_ABORT;
  const HRESULT scanned = scanContent(device, all, secondPass);
  // S_FALSE, a scan without pictures, is also a success code, so it needs its own test to keep an
  // empty device out.
  if (platform::succeeded(scanned) && scanned != platform::S_FALSE) out.push_back(device);
  return scanned;
}

HRESULT Catalog::searchPrinters(Items& out) {
  // The record is local: context_ belongs to device searches and stays untouched.
  const auto context = std::make_shared<Context>();
  notify(context);
  if (context->cancelled) return platform::E_ABORT;
  Items children;
  HRESULT result = enumerateKnownFolder(ps::FOLDERID_PrintersFolder, children);
  if (platform::failed(result)) {
    context->error = true;
    notify(context);
    return result;
  }
  const std::u16string defaultPrinter = printing::model::getDefaultPrinterName();
  out.reserve(out.size() + children.size());
  for (const auto& child : children) {
    // Reporting before each child lets a slot stop the run between two printers.
    notify(context);
    if (context->cancelled) {
      result = platform::E_ABORT;
      break;
    }
    auto found = std::dynamic_pointer_cast<ShellItem>(child);
    if (!found || !found->load() || hasAttributes(*found, ps::SFGAO_HIDDEN)) continue;
    auto device = std::make_shared<PrinterDevice>(*found);
    device->available = false;
    // The qualified call runs ShellItem's own load, bypassing any override in PrinterDevice; the
    // printer information is then read here, and both flags are set once that succeeds.
    if (!device->ShellItem::load()) continue;
    if (printing::model::loadPrinterInfo(device->displayName.c_str(), defaultPrinter, device->printerInfo)) {
      device->available = device->loaded = true;
      out.push_back(device);
    }
  }
  context->state = kFinished;
  notify(context);
  return result;
}

}  // namespace ozn::shell::catalog
