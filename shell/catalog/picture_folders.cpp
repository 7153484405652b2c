// A portable device's pictures: the folders to search, the search for JPEG and PNG
// files, and their arrangement into the device, by date clusters in media folders
// when there are more than 100, with titles and captions.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <regex>

#include "shell/catalog/catalog.h"
#include "shell/catalog/clustering.h"

namespace ozn::shell::catalog {

using platform::HRESULT;
using namespace ozn::shell::model;
namespace ps = platform::shell;

namespace {

// A device with exactly 100 pictures still gets them directly; the 101st switches buildFolders to
// media folders.
constexpr std::size_t kMaxLoosePictures = 100;
// Counted in UTF-16 units, not characters, so a character outside the basic plane uses two of
// them.
constexpr std::size_t kCaptionUnits = 14;

// The filter is a function-local static, so the returned reference stays valid after the call.
const Filter& acceptAll() {
  static const Filter all = [](const std::shared_ptr<Item>&) { return true; };
  return all;
}

std::u16string decimal(std::size_t n) {
  const std::string text = std::to_string(n);
  return std::u16string(text.begin(), text.end());
}

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

// The whole path must match, so one of the listed names has to be the complete last component with
// a separator before it, in any letter case. "Phone\DCIM" matches; "Phone\DCIM2" and a bare "DCIM"
// do not. A null item is refused.
bool isCameraFolder(const std::shared_ptr<Item>& item) {
  static const std::wregex pattern(
      L"^.*[\\\\/](01|100apple|100cloud|blackberry|bluetooth|camera|card|dcim|documents|download|downloads|edited|"
      L"image|images|instagram|pictures|photos|phone|storage|whatsapp)$",
      std::regex_constants::ECMAScript | std::regex_constants::icase);
  if (!item) return false;
  const std::wstring path(item->editingPath.begin(), item->editingPath.end());
  return std::regex_match(path, pattern);
}

// Builds one equality leaf per extension and joins them with OR, so a file needs to match just
// one. The first failure ends the work with a null condition, which the caller must not use.
std::pair<HRESULT, ps::condition_ptr> createImageCondition() {
  std::vector<ps::condition_ptr> leaves;
  for (const char* extension : {".jpg", ".jpeg", ".png"}) {
    ps::condition_ptr leaf;
    const HRESULT hr = ps::create_string_leaf(ps::PKEY_FileExtension, ps::condition_operation::equal, extension, leaf);
    if (platform::failed(hr)) return {hr, nullptr};
    leaves.push_back(std::move(leaf));
  }
  ps::condition_ptr any;
  const HRESULT hr = ps::create_compound(ps::condition_type::or_condition, std::move(leaves), any);
  return {hr, platform::succeeded(hr) ? any : nullptr};
}

// Takes the text between the last two separators, or from the start of the path if there is just
// one: "Phone\DCIM\IMG_1.JPG" gives "DCIM", and "DCIM\IMG_1.JPG" does too. A path without a
// separator gives an empty name.
std::u16string holdingFolderName(const std::u16string& editingPath) {
  const auto last = std::find_if(editingPath.rbegin(), editingPath.rend(), isSeparator);
  if (last == editingPath.rend()) return {};
  // The base of a reverse iterator points one past the element found, hence the step back; the
  // second search then starts just before this separator.
  const auto end = last.base() - 1;  // the last separator
  const auto start = std::find_if(std::make_reverse_iterator(end), editingPath.rend(), isSeparator).base();
  return std::u16string(start, end);
}

// Compares exactly, letter case included, unlike isCameraFolder.
bool isCameraRoll(const Item& picture) {
  const std::u16string folder = holdingFolderName(picture.editingPath);
  return folder == u"100APPLE" || folder == u"100CLOUD";
}

// Looks one level below the item: each child is asked for its subfolders, all of them when deep,
// otherwise those isCameraFolder accepts. The returned code is that of the last child asked, or of
// the listing if there were no children, so it does not tell whether folders were found;
// scanContent goes by the list alone.
std::pair<HRESULT, Items> Catalog::collectFolders(const std::shared_ptr<Item>& item, bool deep) {
  if (!item) return {platform::E_POINTER, {}};
  auto shell = item->shellItem();
  if (platform::failed(shell.hr)) return {shell.hr, {}};
  Items children;
  HRESULT current = enumerateChildren(shell.value, {Folder, Picture}, acceptAll(), children);
  Items result;
  for (const auto& child : children) {
    auto found =
        deep ? child->findChildren({Folder}, acceptAll()) : child->findChildren({Folder, Picture}, isCameraFolder);
    current = found.hr;
    if (platform::succeeded(found.hr)) result.insert(result.end(), found.value.begin(), found.value.end());
  }
  // With nothing found below them, the children themselves become the search scope, so a device
  // with an unfamiliar layout is still searched.
  if (result.empty()) result = std::move(children);
  return {current, std::move(result)};
}

// The library here serves to turn the folders into the scope list the factory takes. A folder
// whose shell item cannot be had is left out without failing the search; any later failing step
// returns its code and a null item.
std::pair<HRESULT, ShellItemPtr> Catalog::createSearchFolder(const Items& folders) {
  ps::library library;
  for (const auto& folder : folders) {
    auto shell = folder->shellItem();
    if (platform::succeeded(shell.hr) && shell.value) library.add_folder(shell.value);
  }
  std::vector<ShellItemPtr> scope;
  HRESULT hr = library.get_folders(scope);
  if (platform::failed(hr)) return {hr, nullptr};
  ps::search_folder_factory factory;
  hr = factory.set_scope(std::move(scope));
  if (platform::failed(hr)) return {hr, nullptr};
  auto [made, condition] = createImageCondition();
  if (platform::failed(made)) return {made, nullptr};
  hr = factory.set_condition(std::move(condition));
  if (platform::failed(hr)) return {hr, nullptr};
  ShellItemPtr search;
  hr = factory.get_shell_item(search);
  if (platform::failed(hr)) return {hr, nullptr};
  return {hr, search};
}

// Runs the search, keeps the pictures the filter accepts and hands them to buildFolders once the
// walk is over. S_FALSE means nothing was kept, E_ABORT that a progress slot cancelled; in both
// cases the device has received no pictures and keeps its title.
HRESULT Catalog::scanContent(const std::shared_ptr<PortableDevice>& device, const Filter& filter, bool deep) {
  if (!filter || !device) return platform::E_POINTER;
  const auto context = context_ ? context_ : std::make_shared<Context>();
  const auto folders = collectFolders(device, deep).second;
  auto [hr, search] = createSearchFolder(folders);
  if (platform::failed(hr)) return hr;
  std::shared_ptr<ps::item_enumerator> hits;
  hr = search->bind_to_enum_items(hits);
  if (platform::failed(hr)) return hr;
  if (!hits) return platform::E_FAIL;

  Items kept;
  // Hits are fetched one at a time so that a report, and with it a chance to cancel, follows each
  // of them.
  for (;;) {
    std::vector<ShellItemPtr> batch;
    // A failing fetch ends the walk just as an exhausted list does, and the pictures kept so far
    // are still arranged.
    if (platform::failed(hits->next(1, batch)) || batch.empty() || !batch.front()) break;
    ShellItemPtr behind;
    // A hit without an identity item, or whose picture does not load, is not counted but is still
    // reported.
    if (platform::succeeded(ps::get_identity_item(*batch.front(), behind)) && behind) {
      auto picture = std::make_shared<PortableItem>(behind);
      if (picture->load()) {
        // Counted before the filter runs, so this can exceed the number in the device's title.
        ++context->count;
        if (filter(picture)) kept.push_back(std::move(picture));
      }
    }
    notify(context);
    if (context->cancelled) return platform::E_ABORT;
  }
  if (kept.empty()) return platform::S_FALSE;

  buildFolders(*device, kept);
  // Parentheses are taken out of the name so that the count is the one part in them: "Phone (2)"
  // with 120 kept pictures becomes "Phone 2 (120)".
  std::u16string name;
  for (char16_t c : device->title)
    if (c != u'(' && c != u')') name += c;
  device->title = name + u" (" + decimal(kept.size()) + u")";
  return platform::S_OK;
}

// The first picture alone decides between the two arrangements: if it lies in a camera roll
// folder, all pictures are clustered together by date; otherwise they are split by folder name
// first.
HRESULT Catalog::buildFolders(PortableDevice& device, const Items& pictures) {
  if (pictures.empty()) return platform::S_FALSE;
  if (pictures.size() <= kMaxLoosePictures) {
    for (const auto& picture : pictures) device.add(picture);
    return platform::S_OK;
  }
  return isCameraRoll(*pictures.front()) ? clusterRoll(device, pictures) : clusterByFolder(device, pictures);
}

// The indexes point into pictures, which must not change during the call. With the default limits
// clusterByDate returns at most 8 clusters, and undated pictures join one of them, so a call makes
// at most 8 folders.
std::vector<std::shared_ptr<MediaFolder>> Catalog::clusterFolders(const Items& pictures,
                                                                  const std::vector<std::size_t>& indexes) {
  // Pictures without a date have no place in time: they go to the start of the
  // oldest cluster, as "no date" comes before every date in a folder.
  std::vector<ClusterPoint> points;
  std::vector<std::size_t> undated;
  for (const std::size_t index : indexes) {
    const DateTime& date = pictures[index]->date;
    // Special dates must be kept from clusterTime, which needs a real distance from 1970.
    if (date.is_special())
      undated.push_back(index);
    else
      points.push_back({index, 1, clusterTime(date)});
  }
  std::vector<std::vector<std::size_t>> groups;
  for (const auto& cluster : clusterByDate(std::move(points))) {
    auto& group = groups.emplace_back();
    for (const auto& point : cluster.points) group.push_back(point.index);
  }
  if (!undated.empty()) {
    // When no picture has a date there is no cluster to join, so the undated ones form a group of
    // their own.
    if (groups.empty()) groups.emplace_back();
    groups.front().insert(groups.front().begin(), undated.begin(), undated.end());
  }

  std::vector<std::shared_ptr<MediaFolder>> folders;
  for (const auto& group : groups) {
    auto folder = std::make_shared<MediaFolder>();
    // The pictures must be added before the title and captions are made, since both are worked out
    // from the folder's items.
    for (const std::size_t index : group) folder->add(pictures[index]);
    titleFolder(*folder, {});
    captionPictures(*folder);
    folders.push_back(std::move(folder));
  }
  return folders;
}

// Passes every index as a single run, so the date folders hang directly under the device, without
// the folder-name level that clusterByFolder adds.
HRESULT Catalog::clusterRoll(PortableDevice& device, const Items& pictures) {
  std::vector<std::size_t> all(pictures.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  for (const auto& folder : clusterFolders(pictures, all)) device.add(folder);
  return platform::S_OK;
}

HRESULT Catalog::clusterByFolder(PortableDevice& device, const Items& pictures) {
  // Runs of consecutive pictures in folders of one name; a name may start a second
  // run later.
  std::size_t start = 0;
  // The picture at start always matches its own name, so each run holds at least one picture and
  // the loop advances.
  while (start < pictures.size()) {
    const std::u16string name = holdingFolderName(pictures[start]->editingPath);
    std::vector<std::size_t> run;
    std::size_t next = start;
    while (next < pictures.size() && holdingFolderName(pictures[next]->editingPath) == name) run.push_back(next++);
    auto group = std::make_shared<MediaFolder>();
    titleFolder(*group, name);
    for (const auto& folder : clusterFolders(pictures, run)) group->add(folder);
    device.add(group);
    start = next;
  }
  return platform::S_OK;
}

// Text, when given, becomes all three names. Without it just the title is built, from the month
// span and the item count, and an empty folder gives S_FALSE. A folder of 42 undated pictures is
// titled "(42) - IMAGES"; dated ones put the month, or "first - last", in front.
HRESULT Catalog::titleFolder(MediaFolder& folder, const std::u16string& text) {
  // Loading comes first so that it cannot overwrite the names set below.
  folder.load();
  if (!text.empty()) {
    folder.displayName = folder.fileName = folder.title = text;
    return platform::S_OK;
  }
  if (folder.items.empty()) return platform::S_FALSE;
  // The month span of the pictures that have a date.
  std::u16string span;
  // The items are ordered by date with undated ones in front, so the first real date is the oldest
  // and the last entry the newest.
  const auto oldest = std::find_if(folder.items.begin(), folder.items.end(),
                                   [](const auto& entry) { return !entry.first.is_special(); });
  if (oldest != folder.items.end()) {
    const DateTime& first = oldest->first;
    const DateTime& last = folder.items.rbegin()->first;
    span = format(*monthFormat, first);
    // The same month is that of the calendar the names come from (local time).
    if (!sameMonth(*monthFormat, first, last)) span += u" - " + format(*monthFormat, last);
    span += u" ";
  }
  folder.title = span + u"(" + decimal(folder.items.size()) + u") - IMAGES";
  return platform::S_OK;
}

namespace {

// The day, in the formatter's time zone, on which an instant falls; instants of one
// day read the same in a pattern of date fields alone.
double localDay(const icu::DateFormat& pattern, UDate when) {
  // The offsets are in milliseconds, and false says that the instant is given in UTC. At 23:00 UTC
  // with an offset of two hours, 82,800,000 + 7,200,000 = 90,000,000, which falls on day 1 rather
  // than day 0.
  std::int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  pattern.getTimeZone().getOffset(when, false, raw, dst, status);
  if (U_FAILURE(status)) return std::numeric_limits<double>::quiet_NaN();
  // Rounding down, not toward zero, keeps the last moments of 1969 on day -1 instead of sharing
  // day 0.
  return std::floor((when + raw + dst) / 86400000.0);
}

// The date must not be special, as its distance from 1970 would have no meaningful number of
// milliseconds.
UDate toUDate(const DateTime& date) {
  static const DateTime epoch(boost::gregorian::date(1970, 1, 1));
  return static_cast<UDate>((date - epoch).total_milliseconds());
}

}  // namespace

// Sets each item's title to its shortened file name, followed by the day on a second line if it
// has a date; fileName itself stays whole.
HRESULT Catalog::captionPictures(MediaFolder& folder) {
  if (folder.items.empty()) return platform::S_FALSE;
  // The items come by date, so pictures of one day follow each other: their day is
  // formatted once.
  double shownDay = std::numeric_limits<double>::quiet_NaN();
  std::u16string shownText;
  for (const auto& [date, item] : folder.items) {
    std::u16string caption = item->fileName;
    if (caption.size() > kCaptionUnits) {
      // A name of 14 units is left alone. A longer one keeps its first 14 plus the ellipsis, or 13
      // if the 14th would be the first half of a surrogate pair.
      std::size_t cut = kCaptionUnits;
      if (caption[cut - 1] >= 0xD800 && caption[cut - 1] <= 0xDBFF) --cut;  // a surrogate pair stays whole
      caption = caption.substr(0, cut) + u"\u2026";
    }
    if (!date.is_special()) {
      const double day = localDay(*dayFormat, toUDate(date));
      // NaN equals nothing, itself included, so the first dated picture is formatted, and so is
      // any whose time zone offset could not be read.
      if (!(day == shownDay)) {
        shownText = format(*dayFormat, date);
        shownDay = day;
      }
      caption += u"\r\n" + shownText;
    }
    item->title = caption;
  }
  return platform::S_OK;
}

bool Catalog::sameMonth(const icu::SimpleDateFormat& pattern, const DateTime& a, const DateTime& b) {
  // The formatter's own calendar, in its time zone.
  std::unique_ptr<icu::Calendar> calendar(pattern.getCalendar()->clone());
  // ICU calls do nothing once the status holds a failure, so the single check at the end covers
  // them all. On failure the months are compared as the dates themselves state them, without the
  // formatter's time zone.
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(toUDate(a), status);
  const int32_t year = calendar->get(UCAL_YEAR, status), month = calendar->get(UCAL_MONTH, status);
  calendar->setTime(toUDate(b), status);
  const bool same = calendar->get(UCAL_YEAR, status) == year && calendar->get(UCAL_MONTH, status) == month;
  return U_SUCCESS(status) ? same : a.date().year() == b.date().year() && a.date().month() == b.date().month();
}

// Full stops are dropped from the result, so a month abbreviated as "Sep." reads "Sep".
std::u16string Catalog::format(icu::SimpleDateFormat& pattern, const DateTime& date) const {
  const UDate milliseconds = toUDate(date);
  icu::UnicodeString text;
  // The cast selects the DateFormat overload that takes a UDate and appends to the string.
  static_cast<icu::DateFormat&>(pattern).format(milliseconds, text);
  std::u16string result;
  for (int32_t i = 0; i < text.length(); ++i)
    if (text[i] != u'.') result += text[i];
  return result;
}

}  // namespace ozn::shell::catalog
