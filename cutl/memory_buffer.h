#pragma once
// Growable heap byte buffers of the utility library.
//
// cutl::memory_buffer owns storage from malloc/realloc (freed with free) and keeps a
// capacity and a size in bytes, the size never above the capacity. Streams and free
// functions only borrow it.
//
// Granularity g: a byte count; any g below 32 counts as 32; "n by g" is n taken up to
// the next multiple of g.
//
// Failures: std::bad_alloc when storage can't be had (the buffer is then left with no
// storage, capacity and size 0); std::runtime_error "Memory overlap." when asked to
// append a range that lies in its own storage (the buffer is then unchanged).
//
// Not thread-safe: a buffer belongs to one thread at a time.

#include <cstddef>
#include <cstdint>

namespace cutl {

class memory_buffer {
 public:
  static constexpr std::uint64_t min_granularity = 32;

  memory_buffer() noexcept = default;
  virtual ~memory_buffer();

  memory_buffer(const memory_buffer&) = delete;
  memory_buffer& operator=(const memory_buffer&) = delete;
  // Moving hands the storage over; the source is left with none.
  memory_buffer(memory_buffer&& other) noexcept;
  memory_buffer& operator=(memory_buffer&& other) noexcept;

  // Makes sure of n by g bytes of storage and sets the size to 0. Storage that is
  // large enough is reused; smaller storage is freed and fresh storage allocated.
  // With zero_fill the first n bytes are zeroed. Returns the data pointer (null when
  // n is 0 and the buffer had no storage).
  void* allocate(std::uint64_t n, bool zero_fill = false, std::uint64_t granularity = min_granularity);

  // Grows the storage to n by g bytes when it is smaller (the content is kept; the
  // storage never shrinks), then sets the size to min(n, size). Returns the data pointer.
  void* reallocate(std::uint64_t n, std::uint64_t granularity = min_granularity);

  // Copies n bytes behind the content. A null source or n = 0 does nothing. An empty
  // buffer whose capacity is below n gets fresh storage (allocate n, granularity 32);
  // a non-empty one whose capacity is below size + n is reallocated to 2 x (size + n)
  // (granularity 32).
  void append(const void* source, std::uint64_t n);

  // Frees the storage: data null, capacity and size 0.
  void release() noexcept;

  void* data() const noexcept { return data_; }
  std::uint64_t capacity() const noexcept { return capacity_; }
  std::uint64_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  bool has_storage() const noexcept { return data_ != nullptr; }

  // Sets the size in bytes, capped at the capacity (bytes past the old size are not
  // initialised). set_size(0) empties the buffer and keeps the storage.
  void set_size(std::uint64_t n) noexcept { size_ = n < capacity_ ? n : capacity_; }

  // The byte storage.
  unsigned char* bytes() const noexcept { return static_cast<unsigned char*>(data_); }

  // n by g (g below 32 counting as 32); throws std::bad_alloc when it overflows.
  static std::uint64_t round_up(std::uint64_t n, std::uint64_t granularity);

 private:
  void* data_ = nullptr;
  std::uint64_t capacity_ = 0;
  std::uint64_t size_ = 0;
};

// The same buffer with its storage typed as T. Sizes and capacities stay in bytes;
// count() and room() give them in elements.
template <class T>
class basic_memory_buffer : public memory_buffer {
 public:
  using value_type = T;

  basic_memory_buffer() noexcept = default;
  basic_memory_buffer(basic_memory_buffer&&) noexcept = default;
  basic_memory_buffer& operator=(basic_memory_buffer&&) noexcept = default;

  T* data() const noexcept { return static_cast<T*>(memory_buffer::data()); }
  T* begin() const noexcept { return data(); }
  T* end() const noexcept { return data() + count(); }
  // Elements in use and elements of storage.
  std::uint64_t count() const noexcept { return size() / sizeof(T); }
  std::uint64_t room() const noexcept { return capacity() / sizeof(T); }
};

}  // namespace cutl
