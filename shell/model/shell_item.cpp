/*
 * Turns Shell items into loaded nodes and answers their requests for children, content and
 * pictures. A ShellItem keeps its id_list and the fields it read; later requests make a fresh
 * Shell item from that list, so they need an identity. Media folders and portable devices list
 * children from their own dated maps instead of the Shell. Thumbnails try the Shell or a shared
 * Assets picture, in an order each type chooses, and folders can fall back on a composed mosaic.
 * Pictures on portable devices do this under the environment's device lock.
 */
#include "shell/model/shell_item.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <stdexcept>

#include "cutl/encoding.h"
#include "platform/unicode.h"
#include "shell/assets.h"
#include "shell/environment.h"
#include "shell/model/volume.h"
#include "shell/util/folder_thumbnail.h"
#include "shell/util/image_loaders.h"
#include "shell/util/wic_bitmap.h"

namespace ozn::shell::model {

using platform::HRESULT;
namespace ps = platform::shell;

namespace {

const std::map<std::u16string, std::u16string>& extensionMap() {
  static const std::map<std::u16string, std::u16string> map = {
      {u"jpg", u"picture"}, {u"jpeg", u"picture"}, {u"png", u"picture"}, {u"pdf", u"document"}};
  return map;
}

// Names and kinds compare by the Unicode rules of one fixed locale.
constexpr char kCaseLocale[] = "en_US";
// The test sees one code unit at a time, so surrogate halves are ruled out first and act as word
// separators.
bool alphanumeric(char16_t c) { return !(c >= 0xD800 && c <= 0xDFFF) && std::iswalnum(c); }

bool equalIgnoringCase(const std::u16string& a, const std::u16string& b) {
  // Differing lengths settle the answer before any case mapping, so texts that would match only
  // because mapping changes their length count as different.
  return a.size() == b.size() &&
         platform::unicode::to_upper(a, kCaseLocale) == platform::unicode::to_upper(b, kCaseLocale);
}

bool endsWithPdf(const std::u16string& name) {
  // The length check keeps size() - 4 from wrapping around; a name that is just ".pdf" passes.
  return name.size() >= 4 && equalIgnoringCase(name.substr(name.size() - 4), u".pdf");
}

std::u16string afterLastSeparator(const std::u16string& text) {
  // The colon counts as a separator too. "D:\trip\a.jpg" gives "a.jpg", "D:\" gives an empty text,
  // and a text without separators comes back whole.
  const auto at = text.find_last_of(u"/\\:");
  return at == std::u16string::npos ? text : text.substr(at + 1);
}

bool readName(const ShellItemPtr& item, ps::sigdn kind, std::u16string& field) {
  std::string name;
  if (platform::failed(item->get_display_name(kind, name))) return false;
  field = cutl::encoding::to_utf16(name);
  return true;
}

// The name test of an enumeration: one word of the kind text is a wanted name.
bool passesNameTest(const std::u16string& kind, const std::vector<std::u16string>& wanted) {
  // No wanted names means no test, so even an empty kind passes; enumerateChildren gets here that
  // way with an empty KindSet.
  if (wanted.empty()) return true;
  if (kind.empty()) return false;
  std::size_t i = 0;
  while (i < kind.size()) {
    while (i < kind.size() && !alphanumeric(kind[i])) ++i;
    const std::size_t start = i;
    while (i < kind.size() && alphanumeric(kind[i])) ++i;
    if (i > start) {
      // Whole words are compared: "link;picture" is tried as "link", then as "picture", which
      // matches, while "pictures" would not match "picture".
      const std::u16string word = kind.substr(start, i - start);
      for (const auto& name : wanted)
        if (equalIgnoringCase(word, name)) return true;
    }
  }
  return false;
}

// Null `kinds` or `filter` switches that test off. Walking the map backwards gives the latest date
// first, the last added first among equal dates, and undated children at the end.
Result<ItemRange> datedChildren(const DatedItems& items, const KindSet* kinds, const Filter* filter) {
  auto list = std::make_shared<ItemRange::Items>();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const auto& child = it->second;
    // Unknown in `kinds` selects children whose kind text maps to 0 here, whereas
    // enumerateChildren takes it to mean the five named kinds.
    if (kinds && kinds->count(kindFromName(child->kind)) == 0) continue;
    if (filter && !(*filter)(child)) continue;
    list->push_back(child);
  }
  return {platform::S_OK, ItemRange(std::move(list))};
}

// Special values have no year to compare, so they are ruled out first. The year 1999 itself fails;
// 2000 is the first to pass.
bool realDateAfter1999(const DateTime& value) { return !value.is_special() && value.date().year() > 1999; }

}  // namespace

DateTime fromFileTime(ps::file_time value) {
  try {
    static const DateTime epoch(boost::gregorian::date(1601, 1, 1));
    // Bounds the day count, so that the addition below cannot go past the end of the year 9999.
    static const long lastDay = (boost::gregorian::date(9999, 12, 31) - epoch.date()).days();
    // Whole days first: the microseconds of a late FILETIME overflow the duration.
    const std::uint64_t micros = value / 10;
    if (micros / 86400000000ull > static_cast<std::uint64_t>(lastDay)) return DateTime();
    // After the check above the count fits a long. For 864000000000 ticks, micros is 86400000000,
    // so days is 1 and rest is 0: midnight of 1601-01-02. A value of 0 gives the epoch itself, a
    // real date and not a missing one.
    const auto days = static_cast<long>(micros / 86400000000ull);
    const auto rest = static_cast<std::int64_t>(micros % 86400000000ull);
    const DateTime result = epoch + boost::gregorian::days(days) + boost::posix_time::microseconds(rest);
    return result.is_special() ? DateTime() : result;
  } catch (const std::exception&) {
    return DateTime();
  }
}

DateTime readDateProperty(const ShellItemPtr& item, const ps::property_key& key) {
  if (!item) return DateTime();
  ps::file_time value = 0;
  if (platform::failed(item->get_file_time(key, value))) return DateTime();
  return fromFileTime(value);
}

std::u16string readKind(const ShellItemPtr& item, const std::u16string& fileName) {
  if (item) {
    std::string kind;
    // A non-empty text from the Shell wins over the extension and is passed on unchanged, with all
    // its words.
    if (platform::succeeded(item->get_string(ps::PKEY_Kind, kind)) && !kind.empty())
      return cutl::encoding::to_utf16(kind);
  }
  std::u16string extension;
  bool found = false;
  // Searches backwards for the last dot and stops at a separator, so a dot in a parent folder's
  // name is no extension: "a.b/readme" has none. The test i-- > 0 ends the loop without wrapping
  // and skips an empty name.
  for (std::size_t i = fileName.size(); i-- > 0;) {
    const char16_t c = fileName[i];
    if (c == u'/' || c == u'\\' || c == u':') break;
    if (c == u'.') {
      extension = fileName.substr(i + 1);
      found = true;
      break;
    }
  }
  extension = platform::unicode::to_lower(extension, kCaseLocale);
  // An unknown extension ends the search with an empty text, even for a folder: "trip.2019" does
  // not reach the attribute test below. A name ending in a dot has an empty extension and does
  // reach it.
  if (found && !extension.empty()) {
    const auto it = extensionMap().find(extension);
    return it == extensionMap().end() ? std::u16string() : it->second;
  }
  std::uint32_t attributes = 0;
  if (item && platform::succeeded(item->get_attributes(kAttributeMask, attributes)) && (attributes & ps::SFGAO_FOLDER))
    return u"folder";
  return {};
}

int kindFromName(const std::u16string& text) {
  static const std::pair<const char16_t*, int> names[] = {
      {u"picture", Picture}, {u"document", Document}, {u"folder", Folder}, {u"music", Music}, {u"video", Video}};
  // The whole text must match, unlike in the word test of an enumeration: "link;picture" gives
  // Unknown.
  for (const auto& [name, number] : names)
    if (equalIgnoringCase(text, name)) return number;
  return Unknown;
}

// ---- ShellItem ----

ShellItem::ShellItem(const ShellItemPtr& item) {
  ps::id_list identity;
  // Without an identity the object keeps its default fields and stays unloaded, and a later load()
  // answers false.
  if (item && platform::succeeded(item->get_id_list(identity)) && !identity.empty()) {
    idList = std::move(identity);
    readProperties(item);
  }
}

bool ShellItem::readProperties(const ShellItemPtr& item) {
  // Cleared first so that bits from an earlier read do not survive a refused one. Zero bits then
  // send the item down the non-file-system branch, as neither folder nor stream.
  attributes = 0;
  available = false;
  if (!item) return false;
  std::uint32_t bits = 0;
  if (platform::succeeded(item->get_attributes(kAttributeMask, bits))) attributes = bits;
  if (readName(item, ps::sigdn::normal_display, displayName)) title = displayName;
  if (attributes & ps::SFGAO_FILESYSTEM) {
    readName(item, ps::sigdn::parent_relative, relativeName);
    // For a file-system item the editing path is the file path, and it changes only when that name
    // could be read.
    if (readName(item, ps::sigdn::filesys_path, path)) editingPath = path;
  } else {
    readName(item, ps::sigdn::parent_relative_parsing, relativeName);
    readName(item, ps::sigdn::desktop_absolute_parsing, path);
    readName(item, ps::sigdn::desktop_absolute_editing, editingPath);
  }
  // Must follow the reading of the names and come before readKind, which takes the extension from
  // fileName.
  fileName = afterLastSeparator(editingPath);
  if (attributes & ps::SFGAO_REMOVABLE) {
    ps::guid value;
    // A refused property resets the category, so a value from an earlier read does not stay.
    category = platform::succeeded(item->get_clsid(ps::PKEY_FunctionalCategory, value)) ? value : ps::guid{};
  }
  kind = readKind(item, fileName);
  created = readDateProperty(item, ps::PKEY_DateCreated);
  modified = readDateProperty(item, ps::PKEY_DateModified);
  date = DateTime();
  bool dated = false;
  if (kind == u"picture") {
    // The order is the preference, and the first date after 1999 wins: with an acquired date of
    // 1980 and a taken date of 2015, the picture gets 2015.
    for (const auto& key : {ps::PKEY_DateAcquired, ps::PKEY_Photo_DateTaken, ps::PKEY_Media_DateEncoded,
                            ps::PKEY_DateImported, ps::PKEY_DateArchived}) {
      const DateTime value = readDateProperty(item, key);
      if (realDateAfter1999(value)) {
        date = value;
        dated = true;
        break;
      }
    }
  }
  // The item date is taken as it is, without the year test, and may be "not a date-time".
  if (!dated) date = readDateProperty(item, ps::PKEY_ItemDate);
  available = true;
  loaded = true;
  return true;
}

bool ShellItem::load() {
  // A loaded item is not read again, so later changes in the Shell do not show; readProperties is
  // what refreshes the fields.
  if (loaded) return true;
  if (idList.empty()) return false;
  ShellItemPtr item;
  if (platform::failed(ps::create_item_from_id_list(idList, item))) return false;
  return readProperties(item);
}

Result<ShellItemPtr> ShellItem::shellItem() {
  if (idList.empty()) return {platform::E_POINTER, nullptr};
  Result<ShellItemPtr> result;
  result.hr = ps::create_item_from_id_list(idList, result.value);
  return result;
}

Result<ItemRange> ShellItem::children() {
  // Unknown alone asks for folders and for files of the five named kinds; a file of another kind
  // is left out.
  return findChildren({Unknown}, [](const std::shared_ptr<Item>&) { return true; });
}

Result<ItemRange> ShellItem::findChildren(const KindSet& kinds, const Filter& filter) {
  if (idList.empty()) return {platform::E_POINTER, {}};
  auto item = shellItem();
  if (platform::failed(item.hr)) return {item.hr, {}};
  auto list = std::make_shared<ItemRange::Items>();
  const HRESULT hr = enumerateChildren(item.value, kinds, filter, *list);
  return {hr, ItemRange(std::move(list))};
}

Result<StreamPtr> ShellItem::openStream() {
  // The folder bit outweighs the stream bit for items that carry both. The bits are those read at
  // load, so an item not yet loaded answers E_NOTIMPL before its identity is looked at.
  if ((attributes & ps::SFGAO_FOLDER) || !(attributes & ps::SFGAO_STREAM)) return {platform::E_NOTIMPL, nullptr};
  if (idList.empty()) return {platform::E_POINTER, nullptr};
  auto item = shellItem();
  if (platform::failed(item.hr)) return {item.hr, nullptr};
  Result<StreamPtr> result;
  result.hr = item.value->bind_to_stream(ps::bind_options{0, ps::STGM_READ}, result.value);
  return result;
}

Result<BitmapPtr> ShellItem::shellThumbnail(std::uint32_t size) {
  if (idList.empty()) return {platform::E_POINTER, nullptr};
  auto item = shellItem();
  if (platform::failed(item.hr)) return {item.hr, nullptr};
  Result<BitmapPtr> result;
  result.hr = util::loadShellItemThumbnail(item.value, size, result.value);
  return result;
}

Result<BitmapPtr> ShellItem::thumbnail(std::uint32_t size) {
  // The name decides, not the content. While the document picture is still null, a PDF goes on to
  // the Shell like other files.
  if (!(attributes & ps::SFGAO_FOLDER) && endsWithPdf(fileName))
    if (auto document = Assets::instance()->document) return {platform::S_OK, document};
  auto picture = shellThumbnail(size);
  if (platform::succeeded(picture.hr) || !(attributes & ps::SFGAO_FOLDER) || !(attributes & ps::SFGAO_FILESYSTEM))
    return picture;
  auto mosaic = folderMosaic(size);
  // When the mosaic fails too, the caller gets the Shell's error and not the mosaic's.
  return mosaic.value ? mosaic : picture;
}

Result<BitmapPtr> ShellItem::folderMosaic(std::uint32_t size) {
  auto item = shellItem();
  if (platform::failed(item.hr)) return {item.hr, nullptr};
  std::shared_ptr<ps::folder> bound;
  HRESULT hr = item.value->bind_to_folder(bound);
  if (platform::failed(hr)) return {hr, nullptr};
  std::shared_ptr<ps::id_enumerator> enumerator;
  hr = bound->enum_objects(ps::SHCONTF_NONFOLDERS, enumerator);
  // S_FALSE, the answer for nothing to list, is a success code; it becomes E_FAIL so that a null
  // picture is not reported as success.
  if (hr != platform::S_OK || !enumerator) return {platform::failed(hr) ? hr : platform::E_FAIL, nullptr};
  static const std::vector<std::u16string> pictures = {u"picture"};
  std::vector<BitmapPtr> bitmaps;
  ps::id_list child;
  // Every fetched child counts as looked at, including those skipped below. The fetch comes last
  // in the condition, so no child is taken once a limit is reached. With three pictures among the
  // first 64 files the mosaic has three, whatever follows.
  for (int looked = 0;
       bitmaps.size() < kMosaicPictures && looked < kMosaicLookahead && enumerator->next(child) == platform::S_OK;
       ++looked) {
    ShellItemPtr file;
    if (platform::failed(ps::create_item_with_parent(*bound, child, file)) || !file) continue;
    std::u16string editing;
    if (!readName(file, ps::sigdn::desktop_absolute_editing, editing)) continue;
    if (!passesNameTest(readKind(file, afterLastSeparator(editing)), pictures)) continue;
    BitmapPtr picture;
    if (platform::succeeded(util::loadShellItemThumbnail(file, size, picture)) && picture) bitmaps.push_back(picture);
  }
  if (bitmaps.empty()) return {platform::E_FAIL, nullptr};
  auto [composed, mosaic] = util::composeFolderThumbnail(bitmaps, static_cast<int>(size));
  return {composed, mosaic};
}

Result<D2DBitmapPtr> ShellItem::thumbnailBitmap(const RenderTargetPtr& renderTarget, std::uint32_t size) {
  // The call is virtual, so each type's own fallback applies. For a PortableItem the device lock
  // covers just this step and is free again before the bitmap is made.
  auto picture = thumbnail(size);
  if (platform::failed(picture.hr)) return {picture.hr, nullptr};
  Result<D2DBitmapPtr> result;
  result.hr = util::createD2DBitmap(renderTarget, picture.value, result.value);
  return result;
}

Result<D2DBitmapPtr> ShellItem::imageBitmap(const RenderTargetPtr& renderTarget) {
  if (attributes & ps::SFGAO_FOLDER) return {platform::E_NOTIMPL, nullptr};
  BitmapPtr picture;
  // The file-system test comes first, so a file that also has the stream bit is decoded from its
  // path.
  if (attributes & ps::SFGAO_FILESYSTEM) {
    if (!renderTarget) return {platform::E_POINTER, nullptr};
    const HRESULT hr = util::loadWicBitmapFromFile(path.c_str(), picture);
    if (platform::failed(hr)) return {hr, nullptr};
  } else if (attributes & ps::SFGAO_STREAM) {
    auto stream = openStream();
    if (platform::failed(stream.hr)) return {stream.hr, nullptr};
    // Checked after opening but before decoding: a stream that fails to open reports its own error
    // even when the target is null.
    if (!renderTarget) return {platform::E_POINTER, nullptr};
    const HRESULT hr = util::loadWicBitmapFromStream(stream.value, picture);
    if (platform::failed(hr)) return {hr, nullptr};
  } else {
    return {platform::E_NOTIMPL, nullptr};
  }
  Result<D2DBitmapPtr> result;
  result.hr = util::createD2DBitmap(renderTarget, picture, result.value);
  return result;
}

HRESULT enumerateChildren(const ShellItemPtr& item, const KindSet& kinds, const Filter& filter,
                          std::vector<std::shared_ptr<Item>>& out) {
  // Emptied before the argument checks, so a failed call leaves no old children behind.
  out.clear();
  if (!item || !filter) return platform::E_POINTER;
  std::vector<std::u16string> wanted;
  if (kinds.count(Unknown)) {
    wanted = {u"folder", u"picture", u"video", u"music", u"document"};
  } else {
    if (kinds.count(Folder)) wanted.push_back(u"folder");
    if (kinds.count(Picture)) wanted.push_back(u"picture");
    if (kinds.count(Video)) wanted.push_back(u"video");
    if (kinds.count(Music)) wanted.push_back(u"music");
    if (kinds.count(Document)) wanted.push_back(u"document");
  }
  bool folders = false;
  std::uint32_t flags = 0;
  // Unknown brings folders when it stands alone. {Unknown, Picture} wants all five names but falls
  // to the last branch and lists files only, while {Folder, Picture} lists both.
  if (kinds == KindSet{Unknown}) {
    flags = ps::SHCONTF_FOLDERS | ps::SHCONTF_NONFOLDERS;
    folders = true;
  } else if (kinds == KindSet{Folder}) {
    flags = ps::SHCONTF_FOLDERS;
    folders = true;
  } else if (kinds.count(Folder)) {
    flags = ps::SHCONTF_FOLDERS | ps::SHCONTF_NONFOLDERS;
    folders = true;
  } else {
    flags = ps::SHCONTF_NONFOLDERS;
  }

  std::shared_ptr<ps::folder> bound;
  HRESULT hr = item->bind_to_folder(bound);
  if (platform::failed(hr)) return hr;
  std::shared_ptr<ps::id_enumerator> enumerator;
  hr = bound->enum_objects(flags, enumerator);
  // A success code other than S_OK goes back as it came, with `out` empty.
  if (hr != platform::S_OK || !enumerator) return hr;

  // A child that cannot be made is skipped: the answer is that of the last child
  // made, so one missing child does not make its siblings look failed.
  HRESULT made = hr, missing = platform::S_OK;
  bool anyMade = false;
  ps::id_list child;
  while (enumerator->next(child) == platform::S_OK) {
    ShellItemPtr childItem;
    const HRESULT created = ps::create_item_with_parent(*bound, child, childItem);
    if (platform::failed(created) || !childItem) {
      missing = platform::failed(created) ? created : platform::E_FAIL;
      continue;
    }
    made = created;
    anyMade = true;
    auto node = std::make_shared<ShellItem>(childItem);
    // The constructor has already read the child, so load() fails here just for one without an
    // identity.
    if (!node->load()) continue;
    const bool isFolder = node->attributes & ps::SFGAO_FOLDER;
    const std::shared_ptr<Item> asItem = node;
    // Files must pass the name test before the filter is asked. Folders below are judged by their
    // attribute and not by their kind text, so the filter runs at most once for a child.
    if (!isFolder && passesNameTest(node->kind, wanted) && filter(asItem)) out.push_back(asItem);
    if (isFolder && folders && filter(asItem)) out.push_back(asItem);
  }
  // One child failing and another made gives the made child's code; all failing gives the last
  // failure; no children at all gives the S_OK of enum_objects.
  return anyMade || platform::succeeded(missing) ? made : missing;
}

HRESULT enumerateKnownFolder(const ps::guid& folderId, std::vector<std::shared_ptr<Item>>& out) {
  ShellItemPtr folder;
  HRESULT hr = ps::get_known_folder_item(folderId, folder);
  if (platform::failed(hr)) return hr;
  if (!folder) return platform::E_FAIL;
  std::shared_ptr<ps::item_enumerator> enumerator;
  hr = folder->bind_to_enum_items(enumerator);
  if (platform::failed(hr)) return hr;
  if (!enumerator) return platform::E_FAIL;
  for (;;) {
    std::vector<ShellItemPtr> batch;
    const HRESULT fetched = enumerator->next(24, batch);
    // The batch is used before its status is looked at, because the last one can hold items along
    // with S_FALSE: 30 children can come as 24 and then 6.
    for (const auto& child : batch)
      if (child) out.push_back(std::make_shared<ShellItem>(child));
    if (platform::failed(fetched) || fetched == platform::S_FALSE) break;
  }
  return hr;
}

// ---- MediaFolder ----

void MediaFolder::add(const std::shared_ptr<Item>& item) {
  if (!item) throw std::invalid_argument("item");
  // The date is copied as the key at this moment. Load the item first: a date changed afterwards
  // does not move it in the map.
  items.emplace(item->date, item);
}

bool MediaFolder::load() {
  attributes = ps::SFGAO_FOLDER;
  kind = u"folder";
  available = loaded = true;
  // The keys are sorted, so the ends give earliest and latest. Undated children sort first: with
  // none, 2015 and 2020, `created` is "not a date-time" and `modified` is 2020. Nothing here
  // checks `loaded`, so call load() again after adding items.
  if (!items.empty()) {
    created = items.begin()->first;
    modified = date = items.rbegin()->first;
  }
  return true;
}

Result<ItemRange> MediaFolder::children() { return datedChildren(items, nullptr, nullptr); }

Result<ItemRange> MediaFolder::findChildren(const KindSet& kinds, const Filter& filter) {
  return datedChildren(items, &kinds, &filter);
}

Result<BitmapPtr> MediaFolder::thumbnail(std::uint32_t size) {
  // Held while the mosaic is made, so a second caller waits and then gets the kept picture.
  // PortableItem children take the device lock inside this one; keep that order elsewhere to avoid
  // a deadlock.
  std::lock_guard lock(thumbnailMutex_);
  // The first caller's size decides the kept picture; later calls get it whatever size they ask
  // for.
  if (thumbnailCache) return {platform::S_OK, thumbnailCache};
  if (items.empty()) {
    thumbnailCache = Assets::instance()->photoStack;
    return {platform::S_OK, thumbnailCache};
  }
  std::vector<BitmapPtr> bitmaps;
  std::size_t asked = 0;
  // Children whose thumbnail fails count towards the four as well, so the mosaic may have fewer
  // pictures but a call never asks a fifth child.
  for (auto it = items.rbegin(); it != items.rend() && asked < 4; ++it, ++asked) {
    auto picture = it->second->thumbnail(size);
    if (platform::succeeded(picture.hr)) bitmaps.push_back(picture.value);
  }
  auto [hr, mosaic] = util::composeFolderThumbnail(bitmaps, static_cast<int>(size));
  // A failed mosaic is not kept, so the next call tries again.
  if (mosaic) thumbnailCache = mosaic;
  return {hr, thumbnailCache};
}

// ---- PortableDevice ----

void PortableDevice::add(const std::shared_ptr<Item>& item) {
  if (!item) throw std::invalid_argument("item");
  items.emplace(item->date, item);
}

bool PortableDevice::load() {
  available = false;
  if (!ShellItem::load()) return false;
  // ShellItem::load() returns at once for a loaded item without touching `available`, which was
  // cleared above, so it has to be set again here.
  available = loaded = true;
  return true;
}

Result<ItemRange> PortableDevice::children() { return datedChildren(items, nullptr, nullptr); }

Result<ItemRange> PortableDevice::findChildren(const KindSet& kinds, const Filter& filter) {
  return datedChildren(items, &kinds, &filter);
}

Result<BitmapPtr> PortableDevice::thumbnail(std::uint32_t size) {
  if (auto phone = Assets::instance()->portableDevice) return {platform::S_OK, phone};
  return shellThumbnail(size);
}

// ---- DiskDevice, PrinterDevice, PortableItem ----

bool DiskDevice::load() {
  available = false;
  if (!ShellItem::load()) return false;
  if (!volume || !volume->load()) return false;
  // A drive can load and still be unavailable, when its volume loads but reports so.
  available = volume->available;
  loaded = true;
  return true;
}

Result<BitmapPtr> PrinterDevice::thumbnail(std::uint32_t size) {
  auto result = shellThumbnail(size);
  // Tests the picture and not the HRESULT, so a success without a picture also gets the printer
  // picture.
  if (!result.value)
    if (auto printer = Assets::instance()->printer) return {platform::S_OK, printer};
  return result;
}

// A picture is a leaf: it answers success with an empty range and touches neither the device nor
// its lock.
Result<ItemRange> PortableItem::children() { return {platform::S_OK, {}}; }

Result<ItemRange> PortableItem::findChildren(const KindSet&, const Filter&) { return {platform::S_OK, {}}; }

Result<BitmapPtr> PortableItem::thumbnail(std::uint32_t size) {
  // Declared before the guard, so it is destroyed after it: the mutex outlives its unlocking even
  // if release() runs meanwhile.
  auto environment = Environment::instance();
  std::lock_guard lock(environment->deviceLock);
  return ShellItem::thumbnail(size);
}

Result<D2DBitmapPtr> PortableItem::imageBitmap(const RenderTargetPtr& renderTarget) {
  auto environment = Environment::instance();
  // Covers opening, decoding and making the bitmap. The mutex is recursive, so a thread that
  // already holds the lock can call this without blocking itself.
  std::lock_guard lock(environment->deviceLock);
  return ShellItem::imageBitmap(renderTarget);
}

}  // namespace ozn::shell::model
