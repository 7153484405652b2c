/*
 * Wraps POSIX descriptors in calls that return a handle or a bool and leave the reason for a
 * failed system call in the thread's last error. Both open functions go through open_path, check
 * what was opened with fstat on the descriptor itself, and close it again if it does not fit, so
 * the caller owns only a handle that passed. Reading, seeking, sizing and locking then work on
 * that handle until close gives it back. Position and lock are kept by the kernel, not here.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform::file {

namespace {

// Largest count of one read(2) call on Linux.
constexpr std::uint64_t max_read_call = 0x7FFFF000;

bool fail_errno() noexcept {
  set_last_error_from_errno(errno);
  return false;
}

// open(2) across interruptions; -1 with the last error set for an empty path or a
// failed open. With O_NOFOLLOW, ELOOP (a link refused) and ENXIO (a FIFO without a
// reader) are ERROR_ACCESS_DENIED.
int open_path(const char* path, int flags, mode_t mode = 0) noexcept {
  if (path == nullptr || *path == '\0') {
    set_last_error(ERROR_PATH_NOT_FOUND);
    return -1;
  }
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const bool refused = (flags & O_NOFOLLOW) != 0 && (errno == ELOOP || errno == ENXIO);
    set_last_error(refused ? ERROR_ACCESS_DENIED : error_from_errno(errno));
  }
  return fd;
}

}  // namespace

Handle open_for_reading(const char* path) noexcept {
  // Without waiting at the open: a pipe's open waits for a writer, some devices' for
  // the device. Reads wait again as usual.
  const int fd = open_path(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may change errno.
    const int err = errno;
    ::close(fd);
    set_last_error_from_errno(err);
    return INVALID_HANDLE_VALUE;
  }
  // A directory opens for reading without error and only its reads would fail, so it is turned
  // away here.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    set_last_error(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // O_NONBLOCK served the open alone; left set, a read from an empty pipe with a writer would fail
  // with EAGAIN instead of waiting.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    set_last_error_from_errno(err);
    return INVALID_HANDLE_VALUE;
  }
  return fd;
}

bool is_regular_file(Handle handle) noexcept {
  struct stat st;
  if (::fstat(handle, &st) != 0) return fail_errno();
  return S_ISREG(st.st_mode);
}

Handle open_private_for_append(const char* path) noexcept {
  // O_NONBLOCK: a FIFO planted at the path does not block the open.
  const int fd = open_path(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat st;
  // Checked on the descriptor, so what is tested is the very file that will be written, even if
  // the path is changed meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    set_last_error(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Compares device and inode number, which together identify a file. A different file gives false
// without touching the last error or size. lstat does not follow links, so a symbolic link at path
// does not match the file it points to.
bool is_at_path(Handle handle, const char* path, std::uint64_t* size) noexcept {
  if (path == nullptr) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  struct stat held {
  }, there{};
  if (::fstat(handle, &held) != 0 || ::lstat(path, &there) != 0) return fail_errno();
  if (held.st_dev != there.st_dev || held.st_ino != there.st_ino) return false;
  if (size) *size = static_cast<std::uint64_t>(held.st_size);
  return true;
}

// flock ties the lock to the open file, not to the process, so a second open of the same file
// within this process is refused as well.
bool try_lock(Handle handle) noexcept {
  while (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      set_last_error(ERROR_LOCK_VIOLATION);
      return false;
    }
    if (errno != EINTR) return fail_errno();
  }
  return true;
}

void unlock(Handle handle) noexcept { ::flock(handle, LOCK_UN); }

bool move_replacing(const char* from, const char* to) noexcept {
  if (from == nullptr || to == nullptr) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  return ::rename(from, to) == 0 || fail_errno();
}

bool set_size(Handle handle, std::uint64_t size) noexcept {
  int rc;
  do {
    rc = ::ftruncate(handle, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 || fail_errno();
}

void close(Handle handle) noexcept {
  if (handle >= 0) ::close(handle);
}

// Repeats until count bytes are in or the file ends, so true with a smaller *read means end of
// file: asking 100 bytes of a 60-byte file reads 60, then 0, and reports 60. After a failed read
// call *read still tells how much arrived before it.
bool read(Handle handle, void* buffer, std::uint64_t count, std::uint64_t* read) noexcept {
  if (read != nullptr) *read = 0;
  if (handle < 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  std::uint64_t done = 0;
  while (done < count) {
    // With full reads, a count of 5,000,000,000 goes out as two pieces of 2,147,479,552 and one of
    // 705,040,896.
    const std::uint64_t piece = count - done < max_read_call ? count - done : max_read_call;
    const ssize_t n = ::read(handle, out + done, static_cast<std::size_t>(piece));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read != nullptr) *read = done;
      return fail_errno();
    }
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  if (read != nullptr) *read = done;
  return true;
}

bool set_pointer(Handle handle, std::int64_t distance, DWORD method, std::uint64_t* position) noexcept {
  if (position != nullptr) *position = 0;
  int whence;
  switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: set_last_error(ERROR_INVALID_PARAMETER); return false;
  }
  const off_t at = ::lseek(handle, static_cast<off_t>(distance), whence);
  if (at < 0) return fail_errno();
  if (position != nullptr) *position = static_cast<std::uint64_t>(at);
  return true;
}

bool get_size(Handle handle, std::uint64_t* size) noexcept {
  if (size != nullptr) *size = 0;
  struct stat st;
  if (::fstat(handle, &st) != 0) return fail_errno();
  if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool get_last_write_time(const char* path, write_time* time) noexcept {
  if (time != nullptr) *time = {};
  if (path == nullptr) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  struct stat st;
  // stat follows links, so for a symbolic link this is the time of its target.
  if (::stat(path, &st) != 0) return fail_errno();
  if (time != nullptr) {
    time->seconds = st.st_mtim.tv_sec;
    time->nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  }
  return true;
}

}  // namespace platform::file
