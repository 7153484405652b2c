/*
 * Keeps one shared cache object and turns an item's key and file name into a stable local path.
 * `open` must succeed before `entry`: it prepares the folder, clears out old copies and only then
 * publishes the base path. `entry` hashes the key, picks the letter folder from the hash and fits
 * the file name into the length limit. `isCacheFileName` must accept the names `entry` builds, or
 * old copies would never be removed.
 */
#include "shell/util/file_cache.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "cutl/encoding.h"
#include "platform/shell/private_folder.h"
#include "service/util.h"

namespace ozn::shell::util {
namespace {

std::mutex g_mutex;
std::shared_ptr<FileCache> g_cache;

constexpr std::size_t kStemUnits = 80;
constexpr std::size_t kNameBytes = 255;  // the longest file name of the file systems in use
constexpr std::size_t kHashLength = 27;

bool isHashCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Whether a file name has the form the cache gives: stem, "_", hash, extension.
bool isCacheFileName(const std::string& name) {
  // Tries each '_' in turn, because the stem and the hash may both contain one. In
  // `my_cat_<hash>.jpg` the '_' at 2 fails, as position 30 lies inside the hash; the one at 6 ends
  // at 34, on the '.'.
  for (std::size_t at = name.find('_'); at != std::string::npos; at = name.find('_', at + 1)) {
    const std::size_t end = at + 1 + kHashLength;
    if (end > name.size() || (end < name.size() && name[end] != '.')) continue;
    bool hash = true;
    for (std::size_t i = at + 1; i < end && hash; ++i) hash = isHashCharacter(name[i]);
    if (hash) return true;
  }
  return false;
}

std::vector<std::string> letterFolders() {
  std::vector<std::string> letters;
  for (char c = 'a'; c <= 'z'; ++c) letters.emplace_back(1, c);
  return letters;
}

// Call this directly after the failing platform call, since it reads the thread's last error.
[[noreturn]] void throwFolderError(const std::string& what, const std::string& path) {
  throw std::filesystem::filesystem_error(
      what, std::filesystem::path(path),
      std::error_code(static_cast<int>(platform::last_error()), windowsErrorCategory()));
}

// The longest prefix of UTF-8 text of at most `limit` bytes that ends between
// characters.
std::string utf8Prefix(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // `text[end]` is the first byte left out; while it is a continuation byte, the cut would split a
  // character. For "aé" (3 bytes) and a limit of 2, `end` moves back to 1 and "a" remains.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::shared_ptr<FileCache> FileCache::instance() {
  std::lock_guard lock(g_mutex);
  if (!g_cache) g_cache = std::make_shared<FileCache>();
  return g_cache;
}

void FileCache::release() noexcept {
  // Declared outside the locked block so that a cache whose last owner this is gets destroyed
  // after the mutex is free. Other holders keep their object; the next `instance` makes a new,
  // unopened one.
  std::shared_ptr<FileCache> last;
  {
    std::lock_guard lock(g_mutex);
    last = std::move(g_cache);
  }
}

void FileCache::open(const std::u16string& basePath) {
  if (basePath.empty()) throw std::invalid_argument("basePath");
  const std::string folder = cutl::encoding::to_utf8(basePath);
  // The missing parents with the file system's own errors, then the folder itself.
  const std::filesystem::path parent = std::filesystem::path(folder).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  if (!platform::shell::create_private_folder(folder)) throwFolderError("Cannot create the cache folder", folder);
  platform::shell::remove_private_files(folder, letterFolders(), isCacheFileName, kMaxAgeSeconds);
  // The lock covers only the assignment, so readers of the base path don't wait for the folder
  // work above.
  std::lock_guard lock(mutex_);
  basePath_ = basePath;
}

std::u16string FileCache::basePath() const {
  std::lock_guard lock(mutex_);
  return basePath_;
}

std::shared_ptr<FileCacheEntry> FileCache::entry(const std::u16string& key, const std::u16string& fileName) const {
  if (key.empty()) throw std::invalid_argument("key");
  if (fileName.empty()) throw std::invalid_argument("fileName");
  const std::u16string base = basePath();
  if (base.empty()) throw std::logic_error("Please call open first.");

  const std::string hash = cutl::encoding::to_utf8(ozn::util::nameHash(key));
  // The first letter in the hash decides: a hash starting `7-Qb` gives 'q'.
  char letter = 'x';
  for (char c : hash)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      letter = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      break;
    }
  std::string folder = cutl::encoding::to_utf8(base);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folder += std::string("/") + letter;
  if (!platform::shell::create_private_folder(folder)) throwFolderError("Cannot create the cache folder", folder);

  // The file name's last component, its stem and its extension (from its last '.';
  // "." and ".." have none).
  std::u16string name =
      fileName.substr(fileName.find_last_of(u"/\\") == std::u16string::npos ? 0 : fileName.find_last_of(u"/\\") + 1);
  // A NUL would end the path early in system calls that take C strings.
  for (char16_t& c : name)
    if (c == u'\0') c = u'_';
  std::u16string stem = name, extension;
  if (name != u"." && name != u"..")
    if (const auto dot = name.rfind(u'.'); dot != std::u16string::npos) {
      stem = name.substr(0, dot);
      extension = name.substr(dot);
    }
  if (stem.size() > kStemUnits) {
    std::size_t cut = kStemUnits;
    if (stem[cut - 1] >= 0xD800 && stem[cut - 1] <= 0xDBFF) --cut;  // keep a surrogate pair whole
    stem.resize(cut);
  }
  const std::string tail = "_" + hash;
  // The hash is never cut, and the extension takes its share before the stem. With a 27-character
  // hash and `.jpg`, the stem may have 255 - 28 - 4 = 223 bytes, so 80 characters of 3 bytes each
  // are cut to 74.
  std::string extension8 = utf8Prefix(cutl::encoding::to_utf8(extension), kNameBytes - tail.size());
  std::string stem8 = utf8Prefix(cutl::encoding::to_utf8(stem), kNameBytes - tail.size() - extension8.size());

  auto result = std::make_shared<FileCacheEntry>();
  result->key = key;
  result->fileName = fileName;
  result->path = cutl::encoding::to_utf16(folder + "/" + stem8 + tail + extension8);
  return result;
}

}  // namespace ozn::shell::util
