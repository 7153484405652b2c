#include "cutl/io/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "cutl/encoding.h"
#include "cutl/io/functions.h"
#include "platform/error.h"

namespace cutl::io::windows::unbuffered {

namespace {

// Largest count of one read(2) call on Linux.
constexpr std::uint64_t max_read_call = 0x7FFFF000;

status fail_errno() {
  platform::set_last_error_from_errno(errno);
  return failure;
}

status fail_closed() {
  platform::set_last_error(platform::ERROR_INVALID_HANDLE);
  return failure;
}

}  // namespace

file_reader::~file_reader() { close(); }

status file_reader::open(const std::u16string& path) {
  close();
  if (path.empty()) {
    platform::set_last_error(platform::ERROR_PATH_NOT_FOUND);
    return failure;
  }
  std::string narrow;
  try {
    cutl::encoding::utf16_to_utf8(path.data(), path.size(), narrow);
  } catch (const std::exception&) {
    platform::set_last_error(platform::ERROR_INVALID_NAME);
    return failure;
  }
  return open(narrow.c_str());
}

status file_reader::open(const std::string& utf8_path) { return open(utf8_path.c_str()); }

status file_reader::open(const char* utf8_path) {
  close();
  if (utf8_path == nullptr || *utf8_path == '\0') {
    platform::set_last_error(platform::ERROR_PATH_NOT_FOUND);
    return failure;
  }
  int fd;
  do {
    fd = ::open(utf8_path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_errno();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    platform::set_last_error_from_errno(err);
    return failure;
  }
  if (S_ISDIR(st.st_mode)) {  // CreateFile refuses a folder without backup semantics
    ::close(fd);
    platform::set_last_error(platform::ERROR_ACCESS_DENIED);
    return failure;
  }
  fd_ = fd;
  return success;
}

void file_reader::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  buffer_.release();
}

status file_reader::is_open(bool& open) {
  open = fd_ >= 0;
  return success;
}

status file_reader::at_begin(bool& result) {
  result = false;
  std::uint64_t position;
  if (tell(position).failed()) return failure;
  result = position == 0;
  return success;
}

status file_reader::at_end(bool& result) {
  result = false;
  std::uint64_t position;
  if (tell(position).failed()) return failure;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail_errno();
  result = position >= static_cast<std::uint64_t>(st.st_size);
  return success;
}

status file_reader::capabilities(stream_capabilities& caps) {
  caps = stream_capabilities{};
  caps.readable = true;
  caps.seekable = true;
  caps.direct_data = true;
  return success;
}

status file_reader::tell(std::uint64_t& position) {
  position = 0;
  if (fd_ < 0) return fail_closed();
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return fail_errno();
  position = static_cast<std::uint64_t>(at);
  return success;
}

status file_reader::read(void* destination, std::uint64_t n, std::uint64_t& count) {
  count = 0;
  if (fd_ < 0) return fail_closed();
  if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;  // ReadFile takes a 32-bit count
  if (n == 0) return success;
  if (destination == nullptr) {
    platform::set_last_error(platform::ERROR_NOACCESS);
    return failure;
  }
  // ReadFile on a file reads the whole count unless the file ends first.
  auto* out = static_cast<unsigned char*>(destination);
  std::uint64_t done = 0;
  while (done < n) {
    const std::uint64_t piece = n - done < max_read_call ? n - done : max_read_call;
    const ssize_t r = ::read(fd_, out + done, static_cast<std::size_t>(piece));
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (r == 0) break;
    done += static_cast<std::uint64_t>(r);
  }
  count = done;
  return success;
}

status file_reader::write(const void*, std::uint64_t, std::uint64_t& count) {
  count = 0;
  return failure;
}

status file_reader::flush() { return fd_ >= 0 ? success : failure; }

status file_reader::reserve(std::uint64_t) { return success; }

status file_reader::data(const void** pointer, std::uint64_t& size) {
  if (pointer != nullptr) *pointer = nullptr;
  size = 0;
  if (fd_ < 0) return fail_closed();
  std::uint64_t file_size = 0;
  if (stream_size(*this, file_size).failed() || file_size == 0) return failure;
  try {
    buffer_.allocate(file_size, false, 32);
    if (read_all(*this, buffer_, file_size).failed()) {
      buffer_.set_size(0);
      return failure;
    }
  } catch (const std::bad_alloc&) {
    platform::set_last_error(platform::ERROR_NOT_ENOUGH_MEMORY);
    return failure;
  }
  if (buffer_.size() == 0) return failure;  // nothing behind the current position
  if (pointer != nullptr) *pointer = buffer_.data();
  size = buffer_.size();
  return success;
}

status file_reader::seek(std::int32_t offset, std::int32_t origin, std::uint64_t& position) {
  position = 0;
  if (fd_ < 0) return fail_closed();
  int whence;
  switch (origin) {
    case seek_begin: whence = SEEK_SET; break;
    case seek_current: whence = SEEK_CUR; break;
    case seek_end: whence = SEEK_END; break;
    default:
      platform::set_last_error(platform::ERROR_INVALID_PARAMETER);
      return failure;
  }
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);  // sign-extended
  if (at < 0) return fail_errno();
  position = static_cast<std::uint64_t>(at);
  return success;
}

status file_reader::resize(std::uint64_t) { return failure; }

status file_reader::clear() { return failure; }

}  // namespace cutl::io::windows::unbuffered
