/*
 * Moves whole streams or files into memory buffers and from one stream to another, using only the
 * stream interface. Both read_file overloads open a local reader and share one helper, which sizes
 * the buffer with stream_size before a single read. For a length that is only an upper limit,
 * read_all grows the buffer as data arrives, while copy reuses one scratch buffer for every round.
 */
#include "cutl/io/functions.h"

#include "cutl/io/file_reader.h"

namespace cutl::io {

status stream_size(random_stream& stream, std::uint64_t& size) {
  size = 0;
  std::uint64_t saved = 0;
  if (stream.tell(saved).failed()) return failure;
  std::uint64_t end = 0;
  if (stream.seek(0, seek_end, end).failed()) return failure;
  // The seek takes a signed 32-bit offset, so a larger saved position can't be expressed and the
  // stream stays at its end. The result of seeking back is ignored because the size is already
  // known.
  if (saved <= 2147483647u) {
    std::uint64_t ignored;
    stream.seek(static_cast<std::int32_t>(saved), seek_begin, ignored);
  }
  size = end;
  return success;
}

namespace {

status read_opened_file(windows::unbuffered::file_reader& reader, memory_buffer& buffer, std::uint64_t maximum) {
  std::uint64_t size = 0;
  if (stream_size(reader, size).failed()) return failure;
  if (size == 0) return success;
  // With a maximum of 0, k is 0 and the read succeeds at once, leaving the buffer empty.
  const std::uint64_t k = size < maximum ? size : maximum;
  buffer.allocate(k, false, 32);
  std::uint64_t position = 0;
  if (reader.seek(0, seek_begin, position).failed()) return failure;
  std::uint64_t count = 0;
  if (reader.read(buffer.data(), k, count).failed()) return failure;
  buffer.set_size(count);
  return success;
}

}  // namespace

status read_file(memory_buffer& buffer, const std::string& path, std::uint64_t maximum) {
  buffer.set_size(0);
  windows::unbuffered::file_reader reader;
  if (path.empty() || reader.open(path).failed()) return failure;
  return read_opened_file(reader, buffer, maximum);  // the reader closes the file
}

status read_file(memory_buffer& buffer, const std::u16string& path, std::uint64_t maximum) {
  buffer.set_size(0);
  windows::unbuffered::file_reader reader;
  if (path.empty() || reader.open(path).failed()) return failure;
  return read_opened_file(reader, buffer, maximum);
}

status read_into(sequential_stream& stream, memory_buffer& buffer, std::uint64_t n) {
  buffer.set_size(0);
  if (n == 0) return success;
  buffer.allocate(n, false, 32);
  std::uint64_t count = 0;
  const status result = stream.read(buffer.data(), n, count);
  buffer.set_size(count);
  return result;
}

// For n = 200,000 and full reads, the chunks are 49,152, 49,152, 98,304 and 3,392 bytes. Bytes
// already read must survive each reallocate, as the size is set only after the loop. After a
// failed read the buffer keeps what earlier reads delivered.
status read_all(sequential_stream& stream, memory_buffer& buffer, std::uint64_t n) {
  buffer.set_size(0);
  if (n == 0) return success;
  std::uint64_t chunk = n < copy_chunk ? n : copy_chunk;
  buffer.reallocate(chunk, 32);
  std::uint64_t total = 0;
  std::uint64_t count = 0;
  status result = stream.read(buffer.data(), chunk, count);
  while (result.ok() && count > 0) {
    total += count;
    if (total >= n) break;
    const std::uint64_t left = n - total;
    if (chunk > left) chunk = left;
    buffer.reallocate(total + chunk, 32);
    result = stream.read(buffer.bytes() + total, chunk, count);
    // Comparing with half of what is left avoids doubling a chunk that could overflow.
    chunk = chunk > left / 2 ? left : 2 * chunk;  // doubles, capped at what is left
  }
  buffer.set_size(total);  // capped at the capacity
  return result;
}

status copy(sequential_stream* source, sequential_stream* destination, memory_buffer& scratch, std::uint64_t& total) {
  total = 0;
  if (destination == nullptr || source == nullptr) return failure;
  if (scratch.capacity() < copy_chunk) scratch.allocate(copy_chunk, false, 32);
  const std::uint64_t chunk = scratch.capacity();
  for (;;) {
    std::uint64_t got = 0;
    const status r = source->read(scratch.data(), chunk, got);
    // On a failure, total still holds the bytes written in earlier rounds.
    if (r.failed()) return r;
    if (got == 0) return success;
    std::uint64_t written = 0;
    const status w = destination->write(scratch.data(), got, written);
    if (w.failed()) return w;
    total += written;
  }
}

}  // namespace cutl::io
