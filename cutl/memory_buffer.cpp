/*
 * Manages one malloc block through a pointer, a capacity and a size, which change together so that
 * the size stays within the capacity. Appending goes through allocate while the buffer is empty
 * and through reallocate once there is content to keep; both take their byte count from round_up.
 * When either can't get storage, it releases the block before the exception leaves, so old content
 * does not survive a failed growth.
 */
#include "cutl/memory_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace cutl {

memory_buffer::~memory_buffer() { std::free(data_); }

memory_buffer::memory_buffer(memory_buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

memory_buffer& memory_buffer::operator=(memory_buffer&& other) noexcept {
  // Without this test a self-move would free the block and then take the dangling pointer back.
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

std::uint64_t memory_buffer::round_up(std::uint64_t n, std::uint64_t granularity) {
  const std::uint64_t g = granularity < min_granularity ? min_granularity : granularity;
  const std::uint64_t rest = n % g;
  if (rest == 0) return n;
  // Tests the headroom before adding, as the sum would wrap; 33 by 32 has rest 1 and gives 33 + 31
  // = 64.
  if (n > std::numeric_limits<std::uint64_t>::max() - (g - rest)) throw std::bad_alloc();
  return n + (g - rest);
}

void* memory_buffer::allocate(std::uint64_t n, bool zero_fill, std::uint64_t granularity) {
  std::uint64_t bytes;
  try {
    bytes = round_up(n, granularity);
  } catch (const std::bad_alloc&) {
    release();
    throw;
  }
  if (capacity_ < bytes || data_ == nullptr) {
    // Freed before the new malloc, since the old content is not kept and both blocks need not
    // exist at once.
    release();
    if (bytes > 0) {
      if (bytes > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
      void* p = std::malloc(static_cast<std::size_t>(bytes));
      if (p == nullptr) throw std::bad_alloc();
      data_ = p;
      capacity_ = bytes;
    }
  }
  size_ = 0;
  if (zero_fill && n > 0) std::memset(data_, 0, static_cast<std::size_t>(n));
  return data_;
}

void* memory_buffer::reallocate(std::uint64_t n, std::uint64_t granularity) {
  std::uint64_t bytes;
  try {
    bytes = round_up(n, granularity);
  } catch (const std::bad_alloc&) {
    release();
    throw;
  }
  if (capacity_ < bytes) {
    void* p = bytes <= std::numeric_limits<std::size_t>::max() ? std::realloc(data_, static_cast<std::size_t>(bytes))
                                                               : nullptr;
    // A failed realloc leaves the old block allocated, so it is freed here.
    if (p == nullptr) {
      release();
      throw std::bad_alloc();
    }
    data_ = p;
    capacity_ = bytes;
  }
  if (n < size_) size_ = n;
  return data_;
}

void memory_buffer::append(const void* source, std::uint64_t n) {
  if (source == nullptr || n == 0) return;
  if (data_ != nullptr) {
    const auto first = reinterpret_cast<std::uintptr_t>(source);
    const auto begin = reinterpret_cast<std::uintptr_t>(data_);
    const auto end = begin + capacity_;
    const std::uintptr_t last =
        n > std::numeric_limits<std::uintptr_t>::max() - first ? std::numeric_limits<std::uintptr_t>::max() : first + n;
    // Tested against the whole capacity, not just the size, and before any growth, which could
    // free the block that source points into. Ranges that merely touch pass.
    if (first < end && last > begin) throw std::runtime_error("Memory overlap.");
  }
  if (size_ == 0) {
    if (capacity_ < n) allocate(n, false, min_granularity);
  } else if (capacity_ - size_ < n) {
    if (n > std::numeric_limits<std::uint64_t>::max() / 2 - size_) throw std::bad_alloc();
    // Doubling keeps repeated small appends from reallocating each time: size 40, capacity 64 and
    // n 30 ask for 140, rounded up to 160.
    reallocate(2 * (size_ + n), min_granularity);
  }
  std::memcpy(bytes() + size_, source, static_cast<std::size_t>(n));
  size_ += n;
}

void memory_buffer::release() noexcept {
  std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
  size_ = 0;
}

}  // namespace cutl
