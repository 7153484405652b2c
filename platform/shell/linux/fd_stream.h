#pragma once
// A stream over an open file descriptor (which it closes), and the opening of
// regular files without following links.

#include <memory>
#include <string>

#include "platform/shell/stream.h"

namespace platform::shell::detail {

class fd_stream final : public stream {
 public:
  fd_stream(int fd, bool writable) noexcept : fd_(fd), writable_(writable) {}
  ~fd_stream() override;
  fd_stream(const fd_stream&) = delete;
  fd_stream& operator=(const fd_stream&) = delete;

  HRESULT read(void* buffer, std::uint32_t n, std::uint32_t& count) override;
  HRESULT write(const void* buffer, std::uint32_t n, std::uint32_t& count) override;
  HRESULT seek(std::int64_t offset, std::uint32_t origin, std::uint64_t& position) override;
  HRESULT stat(std::uint64_t& size) override;

 private:
  int fd_;
  bool writable_;
};

// The HRESULT of an errno value.
HRESULT hresult_from_errno(int err) noexcept;

// Opens a regular file for reading: a link, a folder, a pipe or a device at the
// path gives a failure at once (never a wait).
HRESULT open_regular_file(const std::string& path, std::shared_ptr<stream>& result);

// A stream over an unnamed temporary file (gone when the stream is), for content
// that arrives as a sequence (a portable device's object).
HRESULT create_temporary_stream(std::shared_ptr<stream>& result);

}  // namespace platform::shell::detail
