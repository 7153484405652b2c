#pragma once
// Items of the Shell namespace (platform/shell/shell.h) and the devices, folders and
// pictures the catalog builds of them.
//
// ShellItem is a node identified by its id_list; it reads its properties from the
// Shell when it is made (or loaded), lists its children through the Shell, opens
// the content of stream items and asks the Shell for its picture. The catalog
// copies a found ShellItem (fields and identity) into a PortableDevice (a phone or
// camera, with the pictures or media folders put into it), a DiskDevice (a drive,
// with its Volume), a PrinterDevice (with its printer information) or a
// PortableItem (a picture on a portable device, read under the device lock), and
// groups pictures into MediaFolders, which own them by date.
//
// Kind texts: the Shell's System.Kind, else by the extension map ("jpg", "jpeg" and
// "png" pictures, "pdf" documents) or "folder" for a folder without extension.

#include <map>
#include <mutex>

#include "printing/model/printer_info.h"
#include "shell/model/item.h"

namespace ozn::shell::model {

class Volume;

// Orders dates ascending, "not a date-time" before every real date.
struct DateOrder {
  bool operator()(const DateTime& a, const DateTime& b) const {
    if (a.is_not_a_date_time()) return !b.is_not_a_date_time();
    if (b.is_not_a_date_time()) return false;
    return a < b;
  }
};
// Items by date, ascending; an item whose date equals others' goes after them.
using DatedItems = std::multimap<DateTime, std::shared_ptr<Item>, DateOrder>;

// The attribute bits an item asks of the Shell.
inline constexpr std::uint32_t kAttributeMask = 0x624C0000;

class ShellItem : public Item {
 public:
  ShellItem() = default;
  // Takes the item's identity and reads its properties: the new object is loaded
  // unless the item has no identity.
  explicit ShellItem(const ShellItemPtr& item);

  // Fills the Item fields from the Shell item; false for no item. A name or
  // property the Shell refuses leaves its field as it was.
  bool readProperties(const ShellItemPtr& item);

  bool load() override;
  Result<ShellItemPtr> shellItem() override;
  Result<ItemRange> children() override;
  Result<ItemRange> findChildren(const KindSet& kinds, const Filter& filter) override;
  Result<StreamPtr> openStream() override;
  // The document picture for a PDF file once the pickers loaded it; else the
  // Shell's picture; for a file-system folder the Shell has no picture of, the
  // mosaic of its first pictures (folderMosaic).
  Result<BitmapPtr> thumbnail(std::uint32_t size) override;
  Result<D2DBitmapPtr> thumbnailBitmap(const RenderTargetPtr& renderTarget, std::uint32_t size) override;
  // A file decoded from its path, a stream item from its stream; E_NOTIMPL for a
  // folder or an item that is neither.
  Result<D2DBitmapPtr> imageBitmap(const RenderTargetPtr& renderTarget) override;

  // The item's absolute identity; empty for objects that were built, not found.
  platform::shell::id_list idList;

 protected:
  // The Shell's picture of the item.
  Result<BitmapPtr> shellThumbnail(std::uint32_t size);
  // The mosaic (shell/util/folder_thumbnail.h) of the folder's first pictures, at
  // most kMosaicPictures in the folder's order, of its first kMosaicLookahead files
  // (so that a folder of many other files answers soon); E_FAIL when none of
  // them is a picture.
  Result<BitmapPtr> folderMosaic(std::uint32_t size);
  static constexpr std::size_t kMosaicPictures = 4;
  static constexpr int kMosaicLookahead = 64;
};

class MediaFolder : public ShellItem {
 public:
  MediaFolder() = default;

  // Files the item under its date; std::invalid_argument "item" for an empty one.
  void add(const std::shared_ptr<Item>& item);

  bool load() override;
  // Latest date first.
  Result<ItemRange> children() override;
  // Latest first, the children whose kind number is in `kinds` and that the filter
  // accepts.
  Result<ItemRange> findChildren(const KindSet& kinds, const Filter& filter) override;
  // The mosaic of the four latest children, made once and kept; the photo-stack
  // picture for a folder without items.
  Result<BitmapPtr> thumbnail(std::uint32_t size) override;
  Result<D2DBitmapPtr> imageBitmap(const RenderTargetPtr&) override { return {}; }

  DatedItems items;
  BitmapPtr thumbnailCache;

 private:
  std::mutex thumbnailMutex_;
};

class PortableDevice : public ShellItem {
 public:
  PortableDevice() = default;
  explicit PortableDevice(const ShellItem& found) : ShellItem(found) {}

  void add(const std::shared_ptr<Item>& item);
  bool load() override;
  Result<ItemRange> children() override;
  Result<ItemRange> findChildren(const KindSet& kinds, const Filter& filter) override;
  // The phone picture once the pickers loaded it, else the Shell's picture.
  Result<BitmapPtr> thumbnail(std::uint32_t size) override;
  Result<D2DBitmapPtr> imageBitmap(const RenderTargetPtr&) override { return {}; }

  DatedItems items;
};

class DiskDevice : public ShellItem {
 public:
  DiskDevice() = default;
  DiskDevice(const ShellItem& found, std::shared_ptr<Volume> driveVolume)
      : ShellItem(found), volume(std::move(driveVolume)) {}

  // The Shell item, then the volume, whose availability the device takes.
  bool load() override;

  std::shared_ptr<Volume> volume;
};

class PrinterDevice : public ShellItem {
 public:
  PrinterDevice() = default;
  explicit PrinterDevice(const ShellItem& found) : ShellItem(found) {}

  // The Shell's picture, else the printer picture once the pickers loaded it.
  Result<BitmapPtr> thumbnail(std::uint32_t size) override;
  Result<D2DBitmapPtr> imageBitmap(const RenderTargetPtr&) override { return {}; }

  std::shared_ptr<printing::model::PrinterInfo> printerInfo;
};

// A picture on a portable device: one read from a device at a time.
class PortableItem : public ShellItem {
 public:
  PortableItem() = default;
  explicit PortableItem(const ShellItemPtr& item) : ShellItem(item) {}
  explicit PortableItem(const ShellItem& found) : ShellItem(found) {}

  Result<ItemRange> children() override;
  Result<ItemRange> findChildren(const KindSet& kinds, const Filter& filter) override;
  // As ShellItem's, under Environment's device lock (std::system_error when the
  // lock fails).
  Result<BitmapPtr> thumbnail(std::uint32_t size) override;
  Result<D2DBitmapPtr> imageBitmap(const RenderTargetPtr& renderTarget) override;
};

// The kind text of an item (see above).
std::u16string readKind(const ShellItemPtr& item, const std::u16string& fileName);
// A FILETIME property as a date-time; "not a date-time" when the item, the
// property or the conversion fails.
DateTime readDateProperty(const ShellItemPtr& item, const platform::shell::property_key& key);
// The kind number of a kind text ("picture" 2, "document" 5, "folder" 1, "music" 3,
// "video" 4, ignoring case); 0 for any other text.
int kindFromName(const std::u16string& text);
// The date-time of a FILETIME (microseconds); "not a date-time" when it has none.
DateTime fromFileTime(platform::shell::file_time value);

// The children of a Shell item that have the kinds and pass the filter, as new
// loaded ShellItems. E_POINTER for no item or no filter. A child that cannot be
// made or read is left out without dropping its siblings.
platform::HRESULT enumerateChildren(const ShellItemPtr& item, const KindSet& kinds, const Filter& filter,
                                    std::vector<std::shared_ptr<Item>>& out);
// The items of a known folder appended to `out` as new ShellItems.
platform::HRESULT enumerateKnownFolder(const platform::shell::guid& folderId, std::vector<std::shared_ptr<Item>>& out);

}  // namespace ozn::shell::model
