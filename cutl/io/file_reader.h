#pragma once
// The unbuffered file reader of the utility library.
//
// cutl::io::windows::unbuffered::file_reader reads a file through the platform's file
// handle (platform/file.h) with plain reads, without a buffer of its own; data()
// loads the whole file once into the reader's own buffer, which it keeps until close
// or destruction. Capabilities: readable, seekable, direct_data.
//
// Paths: wide paths are UTF-16 (std::u16string, converted to UTF-8 for the file
// system); narrow paths are UTF-8. A failed call leaves its reason in the platform's
// last-error value (platform/error.h).
//
// Never throws: data() reports a file that does not fit in memory as a failure.

#include <cstdint>
#include <string>

#include "cutl/io/stream.h"
#include "cutl/memory_buffer.h"
#include "platform/file.h"

namespace cutl::io::windows::unbuffered {

class file_reader final : public random_stream {
 public:
  file_reader() noexcept = default;
  ~file_reader() override;

  file_reader(const file_reader&) = delete;
  file_reader& operator=(const file_reader&) = delete;

  // Closes the reader, then opens an existing file for reading (shared for reading by
  // others). An empty path or a failed open leaves the reader closed and gives
  // failure; so does a folder (last error ERROR_ACCESS_DENIED).
  status open(const std::u16string& path);
  status open(const std::string& utf8_path);
  status open(const char* utf8_path);

  void close() override;
  // The open file's platform handle (platform/file.h); INVALID_HANDLE_VALUE when closed.
  platform::file::Handle handle() const noexcept { return handle_; }
  status is_open(bool& open) override;
  status at_begin(bool& result) override;
  status at_end(bool& result) override;
  status capabilities(stream_capabilities& caps) override;
  status tell(std::uint64_t& position) override;
  // One read of n bytes (a 32-bit count: n above 4,294,967,295 is cut to it); a short
  // count only at the end of the file.
  status read(void* destination, std::uint64_t n, std::uint64_t& count) override;
  status write(const void* source, std::uint64_t n, std::uint64_t& count) override;
  status flush() override;
  status reserve(std::uint64_t n) override;
  // The whole file, loaded from the current position.
  status data(const void** pointer, std::uint64_t& size) override;
  status seek(std::int32_t offset, std::int32_t origin, std::uint64_t& position) override;
  status resize(std::uint64_t size) override;
  status clear() override;

 private:
  platform::file::Handle handle_ = platform::file::INVALID_HANDLE_VALUE;
  memory_buffer buffer_;
};

}  // namespace cutl::io::windows::unbuffered
