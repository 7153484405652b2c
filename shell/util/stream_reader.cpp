/*
 * Answers random-stream calls by passing reads and seeks on to the held Shell stream, whose
 * position is the only one kept. at_begin and at_end are worked out from tell. Once close has
 * dropped the source, calls that need it fail, while is_open still succeeds and answers false.
 * Calls that would change the contents or expose them as memory fail in every state.
 */
#include "shell/util/stream_reader.h"

#include <algorithm>

namespace ozn::shell::util {

using cutl::io::failure;
using cutl::io::status;
using cutl::io::success;

status StreamReader::is_open(bool& open) {
  open = source_ != nullptr;
  return success;
}

status StreamReader::at_begin(bool& result) {
  std::uint64_t position = 0;
  result = false;
  if (tell(position).failed()) return failure;
  result = position == 0;
  return success;
}

status StreamReader::at_end(bool& result) {
  result = false;
  std::uint64_t position = 0, size = 0;
  if (!source_ || tell(position).failed() || platform::failed(source_->stat(size))) return failure;
  // A position beyond the size also counts as the end.
  result = position >= size;
  return success;
}

status StreamReader::capabilities(cutl::io::stream_capabilities& caps) {
  caps = {};
  caps.readable = caps.seekable = source_ != nullptr;
  return success;
}

status StreamReader::tell(std::uint64_t& position) {
  position = 0;
  // Moving by 0 from the current position leaves the stream where it is and reports that place.
  if (!source_ || platform::failed(source_->seek(0, platform::shell::STREAM_SEEK_CUR, position))) return failure;
  return success;
}

status StreamReader::read(void* destination, std::uint64_t n, std::uint64_t& count) {
  count = 0;
  if (!source_ || (!destination && n)) return failure;
  auto* out = static_cast<std::uint8_t*>(destination);
  // The source takes 32-bit counts, so a read of 2.5 GiB goes as 1, 1 and 0.5 GiB. A chunk that
  // comes back short ends the loop with success, so callers must compare count with n.
  while (count < n) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - count, 1u << 30));
    std::uint32_t got = 0;
    if (platform::failed(source_->read(out + count, chunk, got))) return failure;
    count += got;
    if (got < chunk) break;
  }
  return success;
}

status StreamReader::write(const void*, std::uint64_t, std::uint64_t& count) {
  count = 0;
  return failure;
}

status StreamReader::flush() { return success; }
status StreamReader::reserve(std::uint64_t) { return failure; }

status StreamReader::data(const void** pointer, std::uint64_t& size) {
  if (pointer) *pointer = nullptr;
  size = 0;
  return failure;
}

status StreamReader::seek(std::int32_t offset, std::int32_t origin, std::uint64_t& position) {
  position = 0;
  // The origin is passed on as the Shell's own number, so anything outside 0 to 2 is refused
  // before the unsigned cast.
  if (!source_ || origin < 0 || origin > 2) return failure;
  return platform::failed(source_->seek(offset, static_cast<std::uint32_t>(origin), position)) ? failure : success;
}

status StreamReader::resize(std::uint64_t) { return failure; }
status StreamReader::clear() { return failure; }

}  // namespace ozn::shell::util
