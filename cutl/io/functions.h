#pragma once
// Free functions over the streams of the utility library. Each returns a
// cutl::io::status; std::bad_alloc from the target buffer passes through.

#include <cstdint>
#include <string>

#include "cutl/io/stream.h"
#include "cutl/memory_buffer.h"

namespace cutl::io {

// Chunk of read_all's first read and of copy's scratch buffer: 48 KiB.
inline constexpr std::uint64_t copy_chunk = 49152;

// The size probe: tell, seek by 0 from the end (the size), then back to the saved
// position from the start when that is at most 2,147,483,647 (a larger position is not
// restored). A failed tell or end seek fails.
status stream_size(random_stream& stream, std::uint64_t& size);

// Fills `buffer` with at most `maximum` bytes from the start of the file at `path`
// (UTF-8, or UTF-16 for the wide overload). Status 1 for an empty path, a failed open
// or a failed read; an empty file gives success with an empty buffer.
status read_file(memory_buffer& buffer, const std::string& path, std::uint64_t maximum);
status read_file(memory_buffer& buffer, const std::u16string& path, std::uint64_t maximum);

// Empties `buffer`, gives it storage for n bytes (granularity 32), issues one read of
// n bytes and sets its size to the count read. n = 0 succeeds with an empty buffer; a
// short read is not an error.
status read_into(sequential_stream& stream, memory_buffer& buffer, std::uint64_t n);

// Reads up to n bytes in several reads: a first chunk of min(n, 48 KiB), then chunks
// that double, each capped so that no more than n bytes are read in all. Stops at n
// bytes, at the end of the stream or at a failed read, whose status it returns. The
// buffer's size is the count read.
status read_all(sequential_stream& stream, memory_buffer& buffer, std::uint64_t n);

// Copies the rest of `source` into `destination` through `scratch` (used whole when
// it has at least 48 KiB of capacity, else given 48 KiB). `total` receives the number
// of bytes written. A null source or destination gives status 1.
status copy(sequential_stream* source, sequential_stream* destination, memory_buffer& scratch, std::uint64_t& total);

}  // namespace cutl::io
