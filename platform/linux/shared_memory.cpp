// Shared sections and named mutexes on POSIX shared memory and flock(2).

#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/event.h"

namespace platform {
namespace {

int flock_retry(int fd, int operation) {
  int rc;
  while ((rc = ::flock(fd, operation)) != 0 && errno == EINTR) {
  }
  return rc;
}

int open_object(const std::string& name) {
  std::string object = shared_object_name(name);
  if (object.empty()) {
    set_last_error(ERROR_INVALID_NAME);
    return -1;
  }
  int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) set_last_error_from_errno(errno);
  return fd;
}

}  // namespace

std::string shared_object_name(const std::string& name) {
  const std::string prefix = "Local\\";
  if (name.compare(0, prefix.size(), prefix) != 0) return {};
  std::string rest = name.substr(prefix.size());
  if (rest.empty() || rest.size() > 250 || rest.find_first_of("/\\") != std::string::npos || rest == "." ||
      rest == "..")
    return {};
  return "/" + rest;
}

std::unique_ptr<SharedSection> SharedSection::open(const std::string& name, std::size_t size) {
  int fd = open_object(name);
  if (fd < 0) return nullptr;
  // No other holder: whatever the object holds was left by processes that have
  // ended, and the section starts anew.
  if (flock_retry(fd, LOCK_EX | LOCK_NB) == 0) {
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      set_last_error_from_errno(errno);
      ::close(fd);
      return nullptr;
    }
  } else if (errno != EWOULDBLOCK) {
    set_last_error_from_errno(errno);
    ::close(fd);
    return nullptr;
  }
  if (flock_retry(fd, LOCK_SH) != 0) {
    set_last_error_from_errno(errno);
    ::close(fd);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || (static_cast<std::size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    set_last_error_from_errno(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<SharedSection>(new SharedSection(fd));
}

SharedSection::~SharedSection() {
  unmap();
  ::close(fd_);  // releases this holder's lock
}

void* SharedSection::map(std::size_t size) {
  unmap();
  struct stat st;
  if (::fstat(fd_, &st) != 0 || static_cast<std::size_t>(st.st_size) < size) {
    set_last_error(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) {
    set_last_error_from_errno(errno);
    return nullptr;
  }
  view_ = view;
  viewSize_ = size;
  return view_;
}

void SharedSection::unmap() {
  if (view_) ::munmap(view_, viewSize_);
  view_ = nullptr;
  viewSize_ = 0;
}

std::unique_ptr<NamedMutex> NamedMutex::open(const std::string& name) {
  int fd = open_object(name);
  if (fd < 0) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
}

NamedMutex::~NamedMutex() { ::close(fd_); }

DWORD NamedMutex::lock() noexcept {
  threads_.lock();
  if (flock_retry(fd_, LOCK_EX) != 0) {
    set_last_error_from_errno(errno);
    threads_.unlock();
    return WAIT_FAILED;
  }
  return WAIT_OBJECT_0;
}

bool NamedMutex::unlock() noexcept {
  bool ok = flock_retry(fd_, LOCK_UN) == 0;
  if (!ok) set_last_error_from_errno(errno);
  threads_.unlock();
  return ok;
}

}  // namespace platform
