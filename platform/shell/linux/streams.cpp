// File streams: reading regular files, creating files exclusively, temporary files.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/process.h"
#include "platform/shell/linux/fd_stream.h"

namespace platform::shell {

// Copies up to n bytes in pieces of at most 65536: for n = 100000 the reads ask for 65536 and then
// 34464. A source that ends early is no error; the caller sees it from read_total being below n.
// Both totals are kept up to date so that they hold after a failure too.
HRESULT stream::copy_to(stream& target, std::uint64_t n, std::uint64_t& read_total, std::uint64_t& written_total) {
  read_total = written_total = 0;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(n, 65536)));
  while (read_total < n) {
    std::uint32_t got = 0;
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - read_total, buffer.size()));
    HRESULT hr = read(buffer.data(), want, got);
    if (failed(hr)) return hr;
    // The end is told by the count and not by S_FALSE, since a read can answer S_FALSE and still
    // deliver a last, partial piece that has to be written.
    if (got == 0) break;
    read_total += got;
    std::uint32_t put = 0;
    hr = target.write(buffer.data(), got, put);
    // Added before the result is checked, because a failed write may have put part of the piece.
    written_total += put;
    if (failed(hr)) return hr;
    if (put < got) return STG_E_WRITEFAULT;
  }
  return S_OK;
}

namespace detail {

HRESULT hresult_from_errno(int err) noexcept { return hresult_from_win32(error_from_errno(err)); }

// The stream owns its descriptor, so whoever passes one to the constructor must not close it.
fd_stream::~fd_stream() {
  if (fd_ >= 0) ::close(fd_);
}

// Repeats the system call until n bytes are there or the file ends, as one call may give fewer.
// S_FALSE marks a short read, with count telling how much is valid. A null buffer is accepted only
// with n = 0.
HRESULT fd_stream::read(void* buffer, std::uint32_t n, std::uint32_t& count) {
  count = 0;
  if (!buffer && n) return STG_E_INVALIDPOINTER;
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (count < n) {
    const ssize_t got = ::read(fd_, out + count, n - count);
    if (got < 0) {
      // A signal interrupted the call before it moved any data, so the same request is made again.
      if (errno == EINTR) continue;
      return hresult_from_errno(errno);
    }
    if (got == 0) break;
    count += static_cast<std::uint32_t>(got);
  }
  return count == n ? S_OK : S_FALSE;
}

// Either writes all n bytes or fails, with count holding what got through before the failure. A
// stream made as not writable is refused before the descriptor is touched.
HRESULT fd_stream::write(const void* buffer, std::uint32_t n, std::uint32_t& count) {
  count = 0;
  if (!writable_) return E_ACCESSDENIED;
  if (!buffer && n) return STG_E_INVALIDPOINTER;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  while (count < n) {
    const ssize_t put = ::write(fd_, in + count, n - count);
    if (put < 0) {
      if (errno == EINTR) continue;
      // A full disk keeps an error of its own so that callers can tell it from other write
      // failures.
      return errno == ENOSPC ? hresult_from_win32(ERROR_DISK_FULL) : STG_E_WRITEFAULT;
    }
    count += static_cast<std::uint32_t>(put);
  }
  return S_OK;
}

HRESULT fd_stream::seek(std::int64_t offset, std::uint32_t origin, std::uint64_t& position) {
  position = 0;
  const int whence = origin == STREAM_SEEK_SET   ? SEEK_SET
                     : origin == STREAM_SEEK_CUR ? SEEK_CUR
                     : origin == STREAM_SEEK_END ? SEEK_END
                                                 : -1;
  // An unknown origin is refused before lseek, so the file position does not move.
  if (whence < 0) return STG_E_INVALIDPOINTER;
  const off_t at = ::lseek(fd_, offset, whence);
  if (at < 0) return STG_E_SEEKERROR;
  position = static_cast<std::uint64_t>(at);
  return S_OK;
}

HRESULT fd_stream::stat(std::uint64_t& size) {
  size = 0;
  // Written with struct and :: because inside this method the plain name stat means the method
  // itself.
  struct ::stat st {};
  if (::fstat(fd_, &st) != 0) return hresult_from_errno(errno);
  size = static_cast<std::uint64_t>(st.st_size);
  return S_OK;
}

HRESULT open_regular_file(const std::string& path, std::shared_ptr<stream>& result) {
  result.reset();
  // Non-blocking, so that a pipe put in the file's place cannot hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // With O_NOFOLLOW a link as the last part of the path fails with ELOOP, which is reported as
  // access denied.
  if (fd < 0) return errno == ELOOP ? hresult_from_win32(ERROR_ACCESS_DENIED) : hresult_from_errno(errno);
  struct ::stat st {};
  // Checks the open descriptor and not the path, so the file examined is the one that will be read
  // even if the path is changed meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return hresult_from_win32(ERROR_ACCESS_DENIED);
  }
  // Of the flags F_SETFL changes, the open set O_NONBLOCK alone: clearing them all
  // clears it.
  ::fcntl(fd, F_SETFL, 0);
  result = std::make_shared<fd_stream>(fd, false);
  return S_OK;
}

HRESULT create_temporary_stream(std::shared_ptr<stream>& result) {
  result.reset();
  std::string folder = platform::process::temp_path();
  // O_TMPFILE makes a file without a name in that folder: no other process can find it by path,
  // and its space is freed when the last descriptor is closed.
  int fd = folder.empty() ? -1 : ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Without a temporary folder, or where its file system does not support O_TMPFILE, the data is
  // held in memory instead.
  if (fd < 0) fd = ::memfd_create("quillet-object", MFD_CLOEXEC);
  if (fd < 0) return hresult_from_errno(errno);
  result = std::make_shared<fd_stream>(fd, true);
  return S_OK;
}

}  // namespace detail

HRESULT create_stream_on_file(const std::string& path, std::uint32_t mode, bool create,
                              std::shared_ptr<stream>& result) {
  result.reset();
  if (path.empty()) return E_INVALIDARG;
  // The low two bits hold the access; the other bits, such as STGM_CREATE, are tested separately.
  const std::uint32_t access = mode & 3;
  if (access == STGM_READ && !(mode & STGM_CREATE) && !create) return detail::open_regular_file(path, result);
  const int flags = (access == STGM_READ    ? O_RDONLY
                     : access == STGM_WRITE ? O_WRONLY
                                            : O_RDWR) |
                    O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  // Opens what is there without truncating it, so writing starts over the old content at offset 0
  // and any bytes beyond the writes remain.
  if (!(mode & STGM_CREATE) && !create) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK);
    if (fd < 0) return detail::hresult_from_errno(errno == ELOOP ? EACCES : errno);
    struct ::stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return hresult_from_win32(ERROR_ACCESS_DENIED);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    result = std::make_shared<detail::fd_stream>(fd, access != STGM_READ);
    return S_OK;
  }
  // A new file, made exclusively; with STGM_CREATE whatever is at the path (a file,
  // or a link planted there) is removed first rather than written through.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_EXCL makes the call fail if anything is at the path, a dangling link included. Mode 0600
    // keeps the new file to its owner.
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      result = std::make_shared<detail::fd_stream>(fd, access != STGM_READ);
      return S_OK;
    }
    if (errno != EEXIST) return detail::hresult_from_errno(errno);
    // With create alone an existing file is left as it is and reported. With STGM_CREATE it is
    // removed once; if something is there again on the second attempt, another process is making
    // it and the call gives up.
    if (!(mode & STGM_CREATE) || attempt > 0) return hresult_from_win32(ERROR_FILE_EXISTS);
    // On Linux, unlink of a folder fails with EISDIR, which is turned into access denied; a folder
    // is thus never replaced.
    if (::unlink(path.c_str()) != 0) return detail::hresult_from_errno(errno == EISDIR ? EACCES : errno);
  }
  return hresult_from_win32(ERROR_FILE_EXISTS);
}

}  // namespace platform::shell
