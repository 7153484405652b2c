#include "shell/util/file_cache.h"

#include <filesystem>
#include <stdexcept>

#include "cutl/encoding.h"

namespace ozn::shell::util {
namespace {
std::mutex g_mutex;
std::shared_ptr<FileCache> g_cache;
}  // namespace

std::shared_ptr<FileCache> FileCache::instance() {
  std::lock_guard lock(g_mutex);
  if (!g_cache) g_cache = std::make_shared<FileCache>();
  return g_cache;
}

void FileCache::release() noexcept {
  std::lock_guard lock(g_mutex);
  g_cache.reset();
}

void FileCache::open(const std::u16string& basePath) {
  if (basePath.empty()) throw std::invalid_argument("basePath");
  std::filesystem::path folder(cutl::encoding::to_utf8(basePath));
  std::filesystem::create_directories(folder);  // throws filesystem_error
  std::lock_guard lock(mutex_);
  basePath_ = basePath;
}

std::u16string FileCache::basePath() const {
  std::lock_guard lock(mutex_);
  return basePath_;
}

}  // namespace ozn::shell::util
