#pragma once
// The node of the picture-source tree: every source, folder, picture and printer
// the pickers show is an Item, held by std::shared_ptr. An item reads its names,
// attributes, kind and dates once (load), lists its children of chosen kinds, opens
// its content as a stream and makes thumbnails. Operations answer a Result, the
// HRESULT and the value, and never throw (but for the few named below).
//
// Collection is a plain list that the pickers fill themselves; the Shell's own
// items and the devices, folders and pictures the catalog builds of them are in
// "shell/model/shell_item.h", volumes in "shell/model/volume.h".
//
// Dates are UTC, of microsecond resolution; "not a date-time" stands for a missing
// date. Items are read by a search or copy task and by the pickers' loader threads;
// nothing changes a loaded item but the first thumbnail of a media folder.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/shell/shell.h"
#include "platform/shell/stream.h"

namespace platform::d2d {
class bitmap;
class render_target;
}  // namespace platform::d2d

namespace ozn::shell::util {
class WicBitmap;
}

namespace ozn::shell::model {

class Item;

// {HRESULT, value}; "not implemented" is {E_NOTIMPL, empty}.
template <class Value>
struct Result {
  platform::HRESULT hr = platform::E_NOTIMPL;
  Value value{};
};

enum ItemKind : int { Unknown = 0, Folder = 1, Picture = 2, Music = 3, Video = 4, Document = 5 };
using KindSet = std::set<int>;
using Filter = std::function<bool(const std::shared_ptr<Item>&)>;
using DateTime = boost::posix_time::ptime;

// A single-pass range of items. One made by an enumeration or a media folder owns
// its vector and stays valid after the item that made it is gone; the range of a
// Collection walks the collection's own vector and is valid only while the
// collection lives unchanged.
class ItemRange {
 public:
  using Items = std::vector<std::shared_ptr<Item>>;

  ItemRange() = default;
  explicit ItemRange(std::shared_ptr<const Items> owned) : owned_(std::move(owned)), items_(owned_.get()) {}
  static ItemRange borrowed(const Items& items) {
    ItemRange range;
    range.items_ = &items;
    return range;
  }

  Items::const_iterator begin() const { return items_ ? items_->begin() : Items::const_iterator(); }
  Items::const_iterator end() const { return items_ ? items_->end() : Items::const_iterator(); }
  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }

 private:
  std::shared_ptr<const Items> owned_;
  const Items* items_ = nullptr;
};

using ShellItemPtr = std::shared_ptr<platform::shell::item>;
using StreamPtr = std::shared_ptr<platform::shell::stream>;
using BitmapPtr = std::shared_ptr<util::WicBitmap>;
using RenderTargetPtr = std::shared_ptr<platform::d2d::render_target>;
using D2DBitmapPtr = std::shared_ptr<platform::d2d::bitmap>;

class Item {
 public:
  Item() = default;
  Item(const Item&) = default;
  Item& operator=(const Item&) = default;
  virtual ~Item() = default;

  // Reads the item; true when it is ready to use.
  virtual bool load() = 0;
  virtual Result<ShellItemPtr> shellItem() = 0;
  virtual Result<ItemRange> children() = 0;
  // The children of the chosen kinds that the filter accepts.
  virtual Result<ItemRange> findChildren(const KindSet& kinds, const Filter& filter) = 0;
  // The item's content, for reading.
  virtual Result<StreamPtr> openStream() = 0;
  // A 32bppPBGRA picture for `size` pixels (it may be larger).
  virtual Result<BitmapPtr> thumbnail(std::uint32_t size) = 0;
  // thumbnail(size) made a bitmap of the render target.
  virtual Result<D2DBitmapPtr> thumbnailBitmap(const RenderTargetPtr& renderTarget, std::uint32_t size) = 0;
  // The whole picture, decoded, as a bitmap of the render target.
  virtual Result<D2DBitmapPtr> imageBitmap(const RenderTargetPtr& renderTarget) = 0;

  std::u16string kind;
  bool loaded = false;
  std::uint32_t attributes = 0;
  bool available = false;
  DateTime created;
  DateTime modified;
  DateTime date;
  platform::shell::guid category;
  std::u16string path;
  std::u16string relativeName;
  std::u16string editingPath;
  std::u16string displayName;
  std::u16string fileName;
  std::u16string title;
};

// A plain list of items (`items`, the children) in the order its owner appended
// them.
class Collection : public Item {
 public:
  bool load() override { return true; }
  Result<ShellItemPtr> shellItem() override { return {}; }
  Result<ItemRange> children() override { return {platform::S_OK, ItemRange::borrowed(items)}; }
  // Kinds and filter are not applied: the whole list.
  Result<ItemRange> findChildren(const KindSet&, const Filter&) override { return children(); }
  Result<StreamPtr> openStream() override { return {}; }
  Result<BitmapPtr> thumbnail(std::uint32_t) override { return {}; }
  Result<D2DBitmapPtr> thumbnailBitmap(const RenderTargetPtr&, std::uint32_t) override { return {}; }
  Result<D2DBitmapPtr> imageBitmap(const RenderTargetPtr&) override { return {}; }

  ItemRange::Items items;
};

}  // namespace ozn::shell::model
