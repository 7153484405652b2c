#pragma once
// Stream interfaces of the utility library.
//
// Every operation reports success or failure as a cutl::io::status and never throws;
// results travel through out-parameters, which the operation sets to 0 (or null)
// first, so they hold 0 or null after a failure (for read and write, the count 0).
//
// Implementations: cutl::io::memory_reader, cutl::io::memory_writer
// ("cutl/io/memory_stream.h") and cutl::io::windows::unbuffered::file_reader
// ("cutl/io/file_reader.h"); free functions in "cutl/io/functions.h"; the adaptor to the
// platform's byte streams in "cutl/io/com_stream.h".

#include <cstdint>

namespace cutl::io {

// The result of a stream operation: one 32-bit code, 0 success, 1 failure.
class status {
 public:
  static constexpr std::uint32_t success_code = 0;
  static constexpr std::uint32_t failure_code = 1;

  constexpr status() noexcept = default;
  constexpr explicit status(std::uint32_t code) noexcept : code_(code) {}

  constexpr std::uint32_t code() const noexcept { return code_; }
  constexpr bool ok() const noexcept { return code_ == success_code; }
  constexpr bool failed() const noexcept { return code_ != success_code; }

  friend constexpr bool operator==(status a, status b) noexcept { return a.code_ == b.code_; }

 private:
  std::uint32_t code_ = success_code;
};

inline constexpr status success{status::success_code};
inline constexpr status failure{status::failure_code};

struct stream_capabilities {
  bool readable = false;
  bool writable = false;
  bool seekable = false;
  bool resizable = false;
  bool clearable = false;
  bool direct_data = false;  // data() hands out the whole content
};

// Seek origins (any other value fails).
enum seek_origin : std::int32_t {
  seek_begin = 0,    // from the start
  seek_current = 1,  // from the position
  seek_end = 2,      // from the end
};

class sequential_stream {
 public:
  virtual ~sequential_stream() = default;

  virtual void close() = 0;
  virtual status is_open(bool& open) = 0;
  virtual status at_begin(bool& result) = 0;
  virtual status at_end(bool& result) = 0;
  virtual status capabilities(stream_capabilities& caps) = 0;
  virtual status tell(std::uint64_t& position) = 0;
  // Reads up to n bytes into destination; count receives the number read (0 at the end).
  virtual status read(void* destination, std::uint64_t n, std::uint64_t& count) = 0;
  // Writes n bytes from source; count receives the number written.
  virtual status write(const void* source, std::uint64_t n, std::uint64_t& count) = 0;
  virtual status flush() = 0;
  virtual status reserve(std::uint64_t n) = 0;
  // The whole content: *pointer (when pointer is not null) and size.
  virtual status data(const void** pointer, std::uint64_t& size) = 0;

 protected:
  sequential_stream() = default;
  sequential_stream(const sequential_stream&) = default;
  sequential_stream& operator=(const sequential_stream&) = default;
};

class random_stream : public sequential_stream {
 public:
  // offset is signed 32-bit; origin 0, 1 or 2 (seek_origin); position receives the
  // new position.
  virtual status seek(std::int32_t offset, std::int32_t origin, std::uint64_t& position) = 0;
  virtual status resize(std::uint64_t size) = 0;
  virtual status clear() = 0;
};

}  // namespace cutl::io
