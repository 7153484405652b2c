/*
 * Implements streams over memory: a reader on a fixed byte range, a writer on a growable buffer,
 * and a wrapper that checks a limit before passing writes and reservations to its writer. Reader
 * and writer each keep one position, which reads, writes and seeks share, and both read through
 * read_range. The main difference is in seeking: the reader clamps a forward target to its size,
 * while the writer grows the buffer to reach it. The writer looks up size and storage in the
 * borrowed buffer on each call, so changes made there by its owner take effect at once.
 */
#include "cutl/io/memory_stream.h"

#include <cstring>
#include <limits>
#include <new>

namespace cutl::io {

namespace {

constexpr std::uint64_t min_u64(std::uint64_t a, std::uint64_t b) noexcept { return a < b ? a : b; }

// The read of both memory streams: copies what is left of `size` bytes from the
// position on (at most n) and advances the position.
status read_range(const unsigned char* data, std::uint64_t size, std::uint64_t& position, void* destination,
                  std::uint64_t n, std::uint64_t& count) {
  // Keeps the subtraction below from wrapping when the position lies past the size, as it can once
  // a writer's buffer has been cut. The count stays at the 0 the callers set.
  if (position >= size) return success;
  // With size 10, position 7 and n = 8, k is 3 and the position ends at 10.
  const std::uint64_t k = min_u64(n, size - position);
  std::memcpy(destination, data + position, static_cast<std::size_t>(k));
  position += k;
  count = k;
  return success;
}

}  // namespace

// ---- memory_reader ---------------------------------------------------------------

void memory_reader::close() {
  // The data pointer stays, so is_open still gives true and the range now reads as empty.
  size_ = 0;
  position_ = 0;
}

status memory_reader::is_open(bool& open) {
  open = data_ != nullptr;
  return success;
}

status memory_reader::at_begin(bool& result) {
  result = false;
  if (data_ == nullptr) return failure;
  result = position_ == 0;
  return success;
}

status memory_reader::at_end(bool& result) {
  result = false;
  if (data_ == nullptr) return failure;
  result = position_ >= size_;
  return success;
}

status memory_reader::capabilities(stream_capabilities& caps) {
  caps = stream_capabilities{};
  caps.readable = true;
  caps.seekable = true;
  caps.direct_data = true;
  return success;
}

status memory_reader::tell(std::uint64_t& position) {
  position = position_;
  return success;
}

status memory_reader::read(void* destination, std::uint64_t n, std::uint64_t& count) {
  count = 0;
  if (n == 0) return success;
  if (destination == nullptr || data_ == nullptr) return failure;
  return read_range(data_, size_, position_, destination, n, count);
}

status memory_reader::write(const void*, std::uint64_t, std::uint64_t& count) {
  count = 0;
  return failure;
}

status memory_reader::flush() { return success; }

status memory_reader::reserve(std::uint64_t) { return success; }

status memory_reader::data(const void** pointer, std::uint64_t& size) {
  // A null pointer argument is allowed, for callers that want only the size.
  if (pointer != nullptr) *pointer = nullptr;
  size = 0;
  if (data_ == nullptr) return failure;
  if (pointer != nullptr) *pointer = data_;
  size = size_;
  return success;
}

status memory_reader::seek(std::int32_t offset, std::int32_t origin, std::uint64_t& position) {
  position = 0;
  if (data_ == nullptr) return failure;
  // Widened first so that -o is defined even for the lowest 32-bit value.
  const std::int64_t o = offset;
  std::uint64_t target;
  switch (origin) {
    case seek_begin:
      if (o < 0) return failure;
      // Past the end means at the end: with size 10, an offset of 25 gives position 10.
      target = min_u64(static_cast<std::uint64_t>(o), size_);
      break;
    case seek_current:
      if (o > 0) {
        target = min_u64(position_ + static_cast<std::uint64_t>(o), size_);
      } else if (o < 0) {
        // Moving back past the start fails rather than clamps, and leaves the position as it was:
        // from 4, a move of -5 fails.
        if (static_cast<std::uint64_t>(-o) > position_) return failure;
        target = position_ - static_cast<std::uint64_t>(-o);
      } else {
        target = position_;
      }
      break;
    case seek_end:
      if (o >= 0) {
        target = size_;
      } else {
        if (static_cast<std::uint64_t>(-o) > size_) return failure;
        target = size_ - static_cast<std::uint64_t>(-o);
      }
      break;
    default: return failure;
  }
  position_ = target;
  position = target;
  return success;
}

status memory_reader::resize(std::uint64_t) { return failure; }

status memory_reader::clear() { return failure; }

// ---- memory_writer ---------------------------------------------------------------

void memory_writer::close() { position_ = 0; }

status memory_writer::is_open(bool& open) {
  // A writer whose buffer has no storage counts as closed, and read, data and seek fail on it;
  // write and reserve still work, since they can obtain the storage.
  open = has_storage();
  return success;
}

status memory_writer::at_begin(bool& result) {
  result = false;
  if (!has_storage()) return failure;
  result = position_ == 0;
  return success;
}

status memory_writer::at_end(bool& result) {
  result = false;
  if (!has_storage()) return failure;
  result = position_ >= buffer_->size();
  return success;
}

status memory_writer::capabilities(stream_capabilities& caps) {
  caps = stream_capabilities{true, true, true, true, true, true};
  return success;
}

status memory_writer::tell(std::uint64_t& position) {
  position = position_;
  return success;
}

status memory_writer::read(void* destination, std::uint64_t n, std::uint64_t& count) {
  count = 0;
  if (n == 0) return success;
  if (destination == nullptr || !has_storage()) return failure;
  return read_range(buffer_->bytes(), buffer_->size(), position_, destination, n, count);
}

status memory_writer::write(const void* source, std::uint64_t n, std::uint64_t& count) {
  count = 0;
  if (n == 0) return success;
  if (source == nullptr || buffer_ == nullptr) return failure;
  // Keeps position_ + n from wrapping.
  if (n > std::numeric_limits<std::uint64_t>::max() / 2 - position_) return failure;
  const std::uint64_t end = position_ + n;
  if (end > buffer_->capacity()) {
    try {
      // Asking for half as much again spares a run of small writes from reallocating each time: an
      // end of 6,000 asks for 9,000 bytes.
      buffer_->reallocate(end * 3 / 2, 4096);
    } catch (const std::bad_alloc&) {
      return failure;
    }
  }
  if (!buffer_->has_storage()) return failure;
  std::memcpy(buffer_->bytes() + position_, source, static_cast<std::size_t>(n));
  position_ = end;
  // The size only ever rises here: 3 bytes written at position 2 of a 10-byte content replace
  // bytes 2 to 4 and leave the size at 10.
  if (buffer_->size() < position_) buffer_->set_size(position_);  // capped at the capacity
  count = n;
  return success;
}

status memory_writer::flush() { return success; }

status memory_writer::reserve(std::uint64_t n) {
  if (buffer_ == nullptr) return success;
  try {
    // Existing content needs reallocate, which carries it over; an empty buffer has nothing to
    // keep and takes a plain allocation. The position doesn't move in either case.
    if (buffer_->has_storage() && buffer_->size() > 0) {
      buffer_->reallocate(n, 4096);  // also cuts the content to n bytes
    } else {
      buffer_->allocate(n, false, 4096);
    }
  } catch (const std::bad_alloc&) {
    return failure;
  }
  return success;
}

status memory_writer::data(const void** pointer, std::uint64_t& size) {
  if (pointer != nullptr) *pointer = nullptr;
  size = 0;
  if (!has_storage()) return failure;
  if (pointer != nullptr) *pointer = buffer_->data();
  size = buffer_->size();
  return success;
}

// Needs a non-null buffer, which seek has checked through has_storage. It asks for the exact size,
// without the extra half that write adds.
bool memory_writer::grow_to(std::uint64_t bytes) noexcept {
  try {
    buffer_->reallocate(bytes, 4096);
  } catch (const std::bad_alloc&) {
    return false;
  }
  buffer_->set_size(bytes);
  return true;
}

status memory_writer::seek(std::int32_t offset, std::int32_t origin, std::uint64_t& position) {
  position = 0;
  if (!has_storage()) return failure;
  const std::int64_t o = offset;
  const std::uint64_t size = buffer_->size();
  std::uint64_t target;
  switch (origin) {
    case seek_begin:
      if (o < 0) return failure;
      target = static_cast<std::uint64_t>(o);
      // Growing to target + 1 puts the position inside the content: with size 10, an offset of 10
      // gives size 11 and position 10. Target 0 is exempt, so rewinding an empty buffer leaves it
      // empty.
      if (target > 0 && target >= size && !grow_to(target + 1)) return failure;
      break;
    case seek_current:
      if (o > 0) {
        target = position_ + static_cast<std::uint64_t>(o);
        if (target >= size && !grow_to(target + 1)) return failure;
      } else if (o < 0) {
        if (static_cast<std::uint64_t>(-o) > position_) return failure;
        target = position_ - static_cast<std::uint64_t>(-o);
      } else {
        target = position_;
      }
      break;
    case seek_end:
      if (o == 0) {
        // Moves to the end without growing, so this is the seek for appending, and the one
        // stream_size uses to measure.
        target = size;
      } else if (o < 0) {
        if (static_cast<std::uint64_t>(-o) > size) return failure;
        target = size - static_cast<std::uint64_t>(-o);
      } else {
        // With size 10, an offset of 5 gives size 15 and position 15, with no extra byte as in the
        // other two origins.
        target = size + static_cast<std::uint64_t>(o);
        if (!grow_to(target)) return failure;
      }
      break;
    default: return failure;
  }
  // Reached only when any growth has succeeded, so a failed seek keeps the old position.
  position_ = target;
  position = target;
  return success;
}

status memory_writer::resize(std::uint64_t size) {
  if (buffer_ == nullptr) return failure;
  // Size 0 skips the reallocation and just empties the buffer, as clear does.
  if (size == 0) {
    position_ = 0;
    buffer_->set_size(0);
    return success;
  }
  try {
    buffer_->reallocate(size, 32);
  } catch (const std::bad_alloc&) {
    position_ = 0;
    return failure;
  }
  // A cut pulls the position back to the new end, from 8 to 5 for a resize to 5; growing leaves it
  // alone.
  position_ = min_u64(position_, size);
  buffer_->set_size(size);
  return success;
}

status memory_writer::clear() {
  if (buffer_ == nullptr) return failure;
  position_ = 0;
  buffer_->set_size(0);
  return success;
}

status bounded_writer::write(const void* source, std::uint64_t n, std::uint64_t& count) {
  count = 0;
  std::uint64_t position = 0;
  // Testing n first keeps limit_ - n from wrapping. With a limit of 100 and position 60, 40 bytes
  // pass and 41 fail. The limit bounds where a write ends, not the storage: a write ending at 100
  // may still ask for 150 bytes.
  if (writer_.tell(position).failed() || n > limit_ || position > limit_ - n) return failure;
  return writer_.write(source, n, count);
}

status bounded_writer::reserve(std::uint64_t n) {
  if (n > limit_) return failure;
  return writer_.reserve(n);
}

}  // namespace cutl::io
