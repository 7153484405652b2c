#pragma once
// The process-wide file cache: the folder that receives local copies of pictures
// that have no file-system path of their own (pictures on a phone).

#include <memory>
#include <mutex>
#include <string>

namespace ozn::shell::util {

class FileCache {
 public:
  // The process-wide cache, made with an empty base folder on first use.
  static std::shared_ptr<FileCache> instance();
  // Empties the process-wide pointer.
  static void release() noexcept;

  // Creates the folder and its missing parents and makes it the base folder.
  // std::invalid_argument "basePath" for an empty path; the file system's error
  // when the folder cannot be made.
  void open(const std::u16string& basePath);
  std::u16string basePath() const;

 private:
  mutable std::mutex mutex_;
  std::u16string basePath_;
};

}  // namespace ozn::shell::util
