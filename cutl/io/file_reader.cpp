/*
 * Reads a file through a platform handle, whose file pointer is the only position kept: tell,
 * seek, read and the begin and end tests all work on it. Each open path ends in the overload for a
 * C string, which closes the reader before storing a new handle. Loading the contents goes through
 * stream_size and read_all, which call back into this reader's own tell, seek and read and so move
 * that same position. An invalid handle marks the closed state.
 */
#include "cutl/io/file_reader.h"

#include <new>

#include "cutl/encoding.h"
#include "cutl/io/functions.h"
#include "platform/error.h"
#include "platform/file.h"

namespace cutl::io::windows::unbuffered {

namespace {

// Gives tell, read, data and seek the same last error on a closed reader.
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
    // std::exception takes in std::bad_alloc too, so neither bad UTF-16 nor a failed allocation
    // leaves this call as an exception.
    platform::set_last_error(platform::ERROR_INVALID_NAME);
    return failure;
  }
  return open(narrow.c_str());
}

status file_reader::open(const std::string& utf8_path) { return open(utf8_path.c_str()); }

status file_reader::open(const char* utf8_path) {
  close();
  const platform::file::Handle handle = platform::file::open_for_reading(utf8_path);
  if (handle == platform::file::INVALID_HANDLE_VALUE) return failure;
  handle_ = handle;
  return success;
}

void file_reader::close() {
  // Resetting the handle lets close run again, as it does from open and the destructor. Releasing
  // the buffer ends the use of pointers that data() gave out.
  if (handle_ != platform::file::INVALID_HANDLE_VALUE) {
    platform::file::close(handle_);
    handle_ = platform::file::INVALID_HANDLE_VALUE;
  }
  buffer_.release();
}

status file_reader::is_open(bool& open) {
  open = handle_ != platform::file::INVALID_HANDLE_VALUE;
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
  std::uint64_t size = 0;
  if (!platform::file::get_size(handle_, &size)) return failure;
  // Not ==, since seek passes offsets on without clamping them to the file size.
  result = position >= size;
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
  if (handle_ == platform::file::INVALID_HANDLE_VALUE) return fail_closed();
  return platform::file::set_pointer(handle_, 0, platform::file::FILE_CURRENT, &position) ? success : failure;
}

status file_reader::read(void* destination, std::uint64_t n, std::uint64_t& count) {
  count = 0;
  if (handle_ == platform::file::INVALID_HANDLE_VALUE) return fail_closed();
  if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;  // one read takes a 32-bit count
  // Tested before the null check, so a zero-byte read may come with a null destination.
  if (n == 0) return success;
  if (destination == nullptr) {
    platform::set_last_error(platform::ERROR_NOACCESS);
    return failure;
  }
  if (platform::file::read(handle_, destination, n, &count)) return success;
  count = 0;
  return failure;
}

status file_reader::write(const void*, std::uint64_t, std::uint64_t& count) {
  count = 0;
  return failure;
}

status file_reader::flush() { return handle_ != platform::file::INVALID_HANDLE_VALUE ? success : failure; }

status file_reader::reserve(std::uint64_t) { return success; }

// The file size is only the upper limit for read_all, which starts at the current position: at 100
// in a 1,000-byte file it yields 900 bytes. A successful load leaves the position at the end, so
// another call needs a seek back first or finds nothing and fails. An empty file fails as well.
status file_reader::data(const void** pointer, std::uint64_t& size) {
  if (pointer != nullptr) *pointer = nullptr;
  size = 0;
  if (handle_ == platform::file::INVALID_HANDLE_VALUE) return fail_closed();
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

// A negative offset keeps its sign when widened: -16 from the end of a 1,000-byte file gives
// position 984.
status file_reader::seek(std::int32_t offset, std::int32_t origin, std::uint64_t& position) {
  position = 0;
  if (handle_ == platform::file::INVALID_HANDLE_VALUE) return fail_closed();
  platform::DWORD method;
  switch (origin) {
    case seek_begin: method = platform::file::FILE_BEGIN; break;
    case seek_current: method = platform::file::FILE_CURRENT; break;
    case seek_end: method = platform::file::FILE_END; break;
    default: platform::set_last_error(platform::ERROR_INVALID_PARAMETER); return failure;
  }
  // The offset is sign-extended.
  return platform::file::set_pointer(handle_, offset, method, &position) ? success : failure;
}

status file_reader::resize(std::uint64_t) { return failure; }

status file_reader::clear() { return failure; }

}  // namespace cutl::io::windows::unbuffered
