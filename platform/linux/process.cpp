// The running process on /proc and the C library's environment.

#include "platform/process.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform::process {
namespace {
// The address of this byte is the handle that module_handle returns; its value of 0 is not read
// here.
const char g_module_token = 0;
std::mutex g_environment_mutex;  // setenv and getenv are not safe against each other
}  // namespace

ui::HINSTANCE module_handle() noexcept { return &g_module_token; }

// readlink neither ends the text with a NUL nor reports a cut, so a result that fills the buffer
// counts as cut: 4096 bytes read into 4096 lead to another try with 8192. Empty on failure, with
// the last error set.
std::string module_file_name() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      set_last_error_from_errno(errno);
      return {};
    }
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

DWORD current_process_id() noexcept { return static_cast<DWORD>(::getpid()); }

// The value is copied while the lock is held, because a later setenv or unsetenv may invalidate
// the pointer that getenv returned.
std::optional<std::string> get_environment_variable(std::string_view name) {
  std::lock_guard lock(g_environment_mutex);
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) {
    set_last_error(ERROR_NOT_FOUND);
    return std::nullopt;
  }
  return std::string(value);
}

// nullopt removes the variable, while an empty value keeps it set to an empty text. An existing
// value is overwritten.
bool set_environment_variable(std::string_view name, std::optional<std::string_view> value) {
  std::lock_guard lock(g_environment_mutex);
  int rc = value ? ::setenv(std::string(name).c_str(), std::string(*value).c_str(), 1)
                 : ::unsetenv(std::string(name).c_str());
  if (rc != 0) set_last_error_from_errno(errno);
  return rc == 0;
}

// The result ends in exactly one added slash when it lacks one, so "/var/tmp" becomes "/var/tmp/".
// An unset TMPDIR leaves a last error behind even when /tmp is then used, so that error counts
// only with an empty result.
std::string temp_path() {
  auto is_folder = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  std::string path;
  if (auto tmpdir = get_environment_variable("TMPDIR"); tmpdir && !tmpdir->empty() && is_folder(*tmpdir))
    path = *tmpdir;
  else if (is_folder("/tmp"))
    path = "/tmp";
  else {
    set_last_error(ERROR_PATH_NOT_FOUND);
    return {};
  }
  if (path.back() != '/') path += '/';
  return path;
}

void release_free_memory() noexcept { ::malloc_trim(0); }

void give_back_large_blocks() noexcept {
  // A threshold that is set stays where it is (the allocator raises one it chose
  // itself after each large block freed), and so does the trim threshold with it.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

void* allocate_pages(std::size_t bytes) noexcept {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

// On success the old address must no longer be used, since the mapping may have moved; on failure
// the old block stays mapped at its old size.
void* resize_pages(void* block, std::size_t bytes, std::size_t new_bytes) noexcept {
  void* moved = ::mremap(block, bytes, new_bytes, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : moved;
}

void free_pages(void* block, std::size_t bytes) noexcept {
  if (block) ::munmap(block, bytes);
}

}  // namespace platform::process
