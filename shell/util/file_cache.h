#pragma once
// The process-wide file cache: the folder that receives local copies of pictures
// that have no file-system path of their own (pictures on a phone), and the place
// that names each copy. A name depends only on the item's key and file name, so the
// same picture copied again gets the same file.
//
// The folder belongs to the user alone: it is made with mode 0700, and a folder
// that is a link, belongs to someone else or is open to others is refused. Below it,
// one sub-folder per letter (the first letter of the key's name hash, lower-cased;
// "x" when the hash has none) holds files named by the file's stem (at most 80
// UTF-16 units), "_", the hash and the file's extension, cut further where the
// file system's 255-byte name limit needs it, never inside a character. Copies stay
// after the service ends (the host may print them later, after a restart); the
// cache is bounded by age instead: when it is opened, the copies last written a day
// ago or earlier are removed. Only names of that form are touched.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace ozn::shell::util {

// Where one item is stored: its key (the item's path), its file name, and the full
// local path of its file.
struct FileCacheEntry {
  std::u16string key;
  std::u16string fileName;
  std::u16string path;
};

class FileCache {
 public:
  // The process-wide cache, made with an empty base folder on first use.
  static std::shared_ptr<FileCache> instance();
  // Empties the process-wide pointer.
  static void release() noexcept;

  // How old a copy is when the cache's opening removes it.
  static constexpr std::int64_t kMaxAgeSeconds = 24 * 60 * 60;

  FileCache() = default;
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // Makes (or checks) the private folder, removes the copies older than
  // kMaxAgeSeconds, and makes it the base folder. std::invalid_argument "basePath" for an empty
  // path; std::filesystem::filesystem_error when the folder cannot be made or is
  // not private (the base folder is then unchanged).
  void open(const std::u16string& basePath);
  std::u16string basePath() const;

  // The entry under which an item is stored; its letter folder is made (private).
  // std::invalid_argument "key" or "fileName" for an empty one, std::logic_error
  // "Please call open first." before open, std::filesystem::filesystem_error when
  // the letter folder cannot be made. Does not look at the file itself.
  std::shared_ptr<FileCacheEntry> entry(const std::u16string& key, const std::u16string& fileName) const;

 private:
  mutable std::mutex mutex_;
  std::u16string basePath_;
};

}  // namespace ozn::shell::util
