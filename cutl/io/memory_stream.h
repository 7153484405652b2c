#pragma once
// The memory streams of the utility library.
//
// memory_reader: a borrowed read-only byte range and a position; it never owns or
// frees the bytes. Capabilities: readable, seekable, direct_data.
//
// memory_writer: a borrowed cutl::memory_buffer and a position. It leaves the
// buffer's content as it finds it (empty the buffer first for a fresh output).
// Writes grow the buffer to 1.5 x the needed size with 4 KiB granularity. All six
// capabilities. Seeking to or past the buffer's size grows it (bytes added by growth
// are not initialised): from the start or the position, a target t at or past the
// size gives position t and a buffer size of t + 1; from the end by o > 0, the buffer
// grows to size + o bytes and the position becomes the new size (the end).
//
// bounded_writer: a sequential memory_writer whose writes and reservations fail when
// they would take the content past a bound, so that an output of untrusted size
// can't grow without end. It reads, tells and hands out data as its writer does.
//
// None throws: a failed growth reports failure (the buffer then has no storage).

#include <cstdint>

#include "cutl/io/stream.h"
#include "cutl/memory_buffer.h"

namespace cutl::io {

class memory_reader final : public random_stream {
 public:
  explicit memory_reader(const void* data = nullptr, std::uint64_t size = 0) noexcept
      : data_(static_cast<const unsigned char*>(data)), size_(data ? size : 0) {}
  explicit memory_reader(const memory_buffer& buffer) noexcept : memory_reader(buffer.data(), buffer.size()) {}

  memory_reader(const memory_reader&) = delete;
  memory_reader& operator=(const memory_reader&) = delete;

  void close() override;
  status is_open(bool& open) override;
  status at_begin(bool& result) override;
  status at_end(bool& result) override;
  status capabilities(stream_capabilities& caps) override;
  status tell(std::uint64_t& position) override;
  status read(void* destination, std::uint64_t n, std::uint64_t& count) override;
  status write(const void* source, std::uint64_t n, std::uint64_t& count) override;
  status flush() override;
  status reserve(std::uint64_t n) override;
  status data(const void** pointer, std::uint64_t& size) override;
  status seek(std::int32_t offset, std::int32_t origin, std::uint64_t& position) override;
  status resize(std::uint64_t size) override;
  status clear() override;

 private:
  const unsigned char* data_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

class memory_writer final : public random_stream {
 public:
  explicit memory_writer(memory_buffer* buffer) noexcept : buffer_(buffer) {}
  explicit memory_writer(memory_buffer& buffer) noexcept : buffer_(&buffer) {}

  memory_writer(const memory_writer&) = delete;
  memory_writer& operator=(const memory_writer&) = delete;

  memory_buffer* buffer() const noexcept { return buffer_; }

  void close() override;
  status is_open(bool& open) override;
  status at_begin(bool& result) override;
  status at_end(bool& result) override;
  status capabilities(stream_capabilities& caps) override;
  status tell(std::uint64_t& position) override;
  status read(void* destination, std::uint64_t n, std::uint64_t& count) override;
  status write(const void* source, std::uint64_t n, std::uint64_t& count) override;
  status flush() override;
  status reserve(std::uint64_t n) override;
  status data(const void** pointer, std::uint64_t& size) override;
  status seek(std::int32_t offset, std::int32_t origin, std::uint64_t& position) override;
  status resize(std::uint64_t size) override;
  status clear() override;

 private:
  bool has_storage() const noexcept { return buffer_ != nullptr && buffer_->has_storage(); }
  // Grows the buffer to `bytes` (granularity 4096) and sets its size to `bytes`.
  bool grow_to(std::uint64_t bytes) noexcept;

  memory_buffer* buffer_;
  std::uint64_t position_ = 0;
};

class bounded_writer final : public sequential_stream {
 public:
  bounded_writer(memory_buffer& buffer, std::uint64_t limit) noexcept : writer_(buffer), limit_(limit) {}

  bounded_writer(const bounded_writer&) = delete;
  bounded_writer& operator=(const bounded_writer&) = delete;

  void close() override { writer_.close(); }
  status is_open(bool& open) override { return writer_.is_open(open); }
  status at_begin(bool& result) override { return writer_.at_begin(result); }
  status at_end(bool& result) override { return writer_.at_end(result); }
  status capabilities(stream_capabilities& caps) override { return writer_.capabilities(caps); }
  status tell(std::uint64_t& position) override { return writer_.tell(position); }
  status read(void* destination, std::uint64_t n, std::uint64_t& count) override {
    return writer_.read(destination, n, count);
  }
  // Fails, with nothing written, when the bytes would end past the limit.
  status write(const void* source, std::uint64_t n, std::uint64_t& count) override;
  status flush() override { return writer_.flush(); }
  // Fails for more than the limit.
  status reserve(std::uint64_t n) override;
  status data(const void** pointer, std::uint64_t& size) override { return writer_.data(pointer, size); }

 private:
  memory_writer writer_;
  std::uint64_t limit_;
};

}  // namespace cutl::io
