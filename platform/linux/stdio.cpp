// Standard handles on POSIX descriptors.

#include "platform/stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace platform::stdio {
namespace {
// Gives -1 for a value that names no standard handle, which get_std_handle and set_std_handle turn
// into an error.
int std_descriptor(DWORD which) {
  switch (which) {
    case STD_INPUT_HANDLE: return STDIN_FILENO;
    case STD_OUTPUT_HANDLE: return STDOUT_FILENO;
    case STD_ERROR_HANDLE: return STDERR_FILENO;
    default: return -1;
  }
}
}  // namespace

// Has to run before the program opens other files: open() hands out the lowest free number, so
// with descriptor 1 closed the next file opened would receive whatever is written to standard
// output. The result says whether standard input was closed, which can't be told afterwards.
bool open_closed_std_handles() noexcept {
  bool inputClosed = false;
  // Ascending order matters: with 0 and 1 both closed, the first open() returns 0 and the second
  // returns 1.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const int fd = std_descriptor(which);
    // F_GETFD changes nothing, and EBADF is the one failure that means the descriptor is closed.
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) inputClosed = true;
    // The lowest free number: this one, as those below it are open by now. Started
    // programs inherit it, as they would the standard descriptor.
    int null;
    do {
      null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    } while (null < 0 && errno == EINTR);
    // The device landed on another number, so it is copied into place and the extra descriptor
    // closed.
    if (null >= 0 && null != fd) {
      set_std_handle(which, null);
      ::close(null);
    }
  }
  return inputClosed;
}

// The result is the standard descriptor itself, not a duplicate, so closing it closes the
// process's own stream. The two errors separate an unknown name from a known one whose descriptor
// is closed.
Handle get_std_handle(DWORD which) noexcept {
  int fd = std_descriptor(which);
  if (fd < 0) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (::fcntl(fd, F_GETFD) < 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  return fd;
}

// dup2() closes what the standard descriptor held and puts a copy of the handle there in one step.
// The caller still owns `handle`, and the copy carries no close-on-exec flag, so started programs
// inherit it.
bool set_std_handle(DWORD which, Handle handle) noexcept {
  int fd = std_descriptor(which);
  if (fd < 0 || handle < 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  if (handle == fd) return true;
  while (::dup2(handle, fd) < 0) {
    if (errno != EINTR) {
      set_last_error_from_errno(errno);
      return false;
    }
  }
  return true;
}

DWORD get_file_type(Handle handle) noexcept {
  struct stat st;
  if (handle < 0 || ::fstat(handle, &st) != 0) {
    set_last_error(handle < 0 ? ERROR_INVALID_HANDLE : error_from_errno(errno));
    return FILE_TYPE_UNKNOWN;
  }
  // FILE_TYPE_UNKNOWN is also a valid answer, so the cleared error lets a caller tell it from a
  // failed fstat().
  set_last_error(ERROR_SUCCESS);
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode)) return FILE_TYPE_DISK;
  return FILE_TYPE_UNKNOWN;
}

bool is_console(Handle handle) noexcept { return handle >= 0 && ::isatty(handle) == 1; }

Handle duplicate_handle(Handle handle) noexcept {
  // The minimum of 3 keeps the duplicate off the standard numbers even while one of them is
  // closed.
  int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) set_last_error_from_errno(errno);
  return fd;
}

Handle open_null_device() noexcept {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) set_last_error_from_errno(errno);
  return fd;
}

void close_handle(Handle handle) noexcept {
  if (handle >= 0) ::close(handle);
}

// Returns after the first read that succeeds, so fewer than `count` bytes may arrive. True with 0
// bytes for a nonzero `count` means end of file.
bool read_file(Handle handle, void* buffer, std::size_t count, std::size_t* read) noexcept {
  if (read) *read = 0;
  for (;;) {
    ssize_t n = ::read(handle, buffer, count);
    if (n >= 0) {
      if (read) *read = static_cast<std::size_t>(n);
      return true;
    }
    if (errno != EINTR) {
      set_last_error_from_errno(errno);
      return false;
    }
  }
}

namespace {

// Writes all `count` bytes through `once` (one write of what is left, as write()
// answers), across partial writes and interruptions.
template <class Once>
bool write_all(const void* buffer, std::size_t count, std::size_t* written, Once&& once) noexcept {
  const char* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = once(p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_last_error_from_errno(errno);
      // The bytes that went out before the failure are reported, so the caller knows where the
      // output stopped.
      if (written) *written = done;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return true;
}

}  // namespace

bool write_file(Handle handle, const void* buffer, std::size_t count, std::size_t* written) noexcept {
  return write_all(buffer, count, written, [&](const char* at, std::size_t left) { return ::write(handle, at, left); });
}

bool write_file_without_waiting(Handle handle, const void* buffer, std::size_t count, std::size_t* written) noexcept {
  struct stat st;
  // Only pipes and sockets get the non-waiting path; everything else, a bad handle included, goes
  // to write_file, which reports the error.
  if (handle < 0 || ::fstat(handle, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
    return write_file(handle, buffer, count, written);
  return write_all(buffer, count, written, [&](const char* at, std::size_t left) -> ssize_t {
    // The flag asks this one write not to wait, where the descriptor's own flags are
    // shared with whoever else holds it (the host, for standard error).
    iovec vector{const_cast<char*>(at), left};
    // The offset -1 means the current position, as a pipe can't be written at an offset.
    const ssize_t n = ::pwritev2(handle, &vector, 1, -1, RWF_NOWAIT);
    // These three errors lead to the poll() fallback; any other, EAGAIN for a full pipe included,
    // ends write_all with the count so far.
    if (n >= 0 || (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS)) return n;
    // A kernel without the flag: a write that the pipe has room for at once.
    pollfd ready{handle, POLLOUT, 0};
    // poll() calls a pipe writable when PIPE_BUF bytes fit, so a write up to that size doesn't
    // block. With 4096, 10000 bytes go out as 4096, 4096 and 1808, with a new poll() before each.
    if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT))
      return ::write(handle, at, std::min<std::size_t>(left, PIPE_BUF));
    errno = EAGAIN;
    return -1;
  });
}

bool write_file_gather(Handle handle, std::span<const std::string_view> pieces, std::size_t* written) noexcept {
  std::vector<iovec> vectors;
  try {
    // Reserving for all pieces up front means that push_back below can't allocate, and so can't
    // throw out of this noexcept function.
    vectors.reserve(pieces.size());
  } catch (...) {
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  for (std::string_view piece : pieces)
    if (!piece.empty()) vectors.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
  std::size_t done = 0, first = 0;
  while (first < vectors.size()) {
    // writev() rejects more than IOV_MAX entries. With a limit of 1024, 2500 pieces take at least
    // three calls.
    const int count = static_cast<int>(std::min<std::size_t>(vectors.size() - first, IOV_MAX));
    ssize_t n = ::writev(handle, vectors.data() + first, count);
    // Empty pieces were left out, so a result of 0 means no progress and is treated as a failure
    // rather than retried forever.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        set_last_error_from_errno(errno);
      else
        set_last_error(ERROR_WRITE_FAULT);
      if (written) *written = done;
      return false;
    }
    done += static_cast<std::size_t>(n);
    // Past the pieces written whole; a piece written in part goes again from where
    // the write stopped.
    for (auto left = static_cast<std::size_t>(n); left > 0 && first < vectors.size();) {
      // With pieces of 5 and 7 bytes and 8 written, the first is passed over and the second
      // resumes 3 bytes in with 4 left.
      iovec& v = vectors[first];
      const std::size_t step = std::min(left, v.iov_len);
      v.iov_base = static_cast<char*>(v.iov_base) + step;
      v.iov_len -= step;
      left -= step;
      if (v.iov_len == 0) ++first;
    }
  }
  if (written) *written = done;
  return true;
}

bool flush_console_input(Handle handle) noexcept {
  if (::tcflush(handle, TCIFLUSH) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  return true;
}

bool console_hung_up(Handle handle) noexcept {
  pollfd p{handle, POLLIN, 0};
  // Input still waiting to be read counts as not hung up yet, so a reader can drain it first. The
  // zero timeout makes this a mere query.
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN);
}

}  // namespace platform::stdio
