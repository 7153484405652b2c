#pragma once
// The entries of a PO catalogue by key, laid out for lookups and kept small.
//
// In a catalogue of tens of thousands of entries every piece of memory that a lookup
// reads is likely a cache miss, so a lookup should read few. Each stored entry is one
// record holding all of it: its line, the sizes, where each of its strings ends, then
// the key's bytes (the context, the byte 0x04 and the id, or the id alone), the plural
// id and the strings, each followed by a NUL. The records lie one after another in
// blocks that never move, so that the strings handed out by lookups stay valid while
// entries are added, and an open-addressing table of (hash, record) pairs, probed
// linearly and at most half full, finds them by the key's 64-bit hash. A lookup reads
// one slot and one record, usually a cache line each. The map holds the entries'
// bytes once and a few bytes besides, so a catalogue takes about the room of its
// texts.
//
// Storing a key again replaces its entry with a new record; the old one stays unused
// in its block.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pocat {

struct entry {
  std::optional<std::string> context;  // absent without a msgctxt line
  std::string id;
  std::string id_plural;             // empty for a singular entry
  std::vector<std::string> strings;  // msgstr, or msgstr[0], msgstr[1], ...
  unsigned line = 0;                 // where the entry starts; 0 for the header
};

// The 64-bit hash of a key's bytes that the map uses.
std::uint64_t key_hash(std::string_view key) noexcept;

class entry_map {
 public:
  // What is stored of one entry, given as views of bytes that the map copies.
  struct entry_view {
    std::string_view key;      // context, 0x04, id; or the id alone
    std::size_t context_size;  // bytes of the key before 0x04, or no_context
    std::string_view id_plural;
    const std::string* strings;
    std::size_t string_count;
    unsigned line;
  };
  static constexpr std::size_t no_context = static_cast<std::size_t>(-1);

  // The lookup record of a key (or none).
  class record {
   public:
    record() = default;
    explicit operator bool() const { return at_ != nullptr; }
    std::uint32_t string_count() const { return header().string_count; }
    bool has_plural() const { return header().plural_size != 0; }
    // The entry's string i, NUL-terminated; i must be below string_count().
    const char* string(std::uint32_t i) const;

   private:
    friend class entry_map;
    struct layout {
      std::uint32_t key_size;
      std::uint32_t context_size;  // 0xFFFFFFFF without a context
      std::uint32_t plural_size;
      std::uint32_t string_count;
      std::uint32_t line;
    };  // then string_count 32-bit offsets from the record's start, each where a
        // string's NUL ends and so where the next string starts (the first starts
        // after the plural id), then the key, the plural id and the strings, each
        // followed by a NUL; a string keeps its size when it holds NUL bytes
    explicit record(const std::byte* at) : at_(at) {}
    layout header() const;
    std::uint32_t start(std::uint32_t i) const;  // where string i starts
    std::uint32_t end(std::uint32_t i) const;    // where string i's NUL ends
    std::string_view key() const;
    entry to_entry() const;

    const std::byte* at_ = nullptr;
  };

  entry_map();
  ~entry_map();
  entry_map(entry_map&&) noexcept;
  entry_map& operator=(entry_map&&) noexcept;
  entry_map(const entry_map&) = delete;
  entry_map& operator=(const entry_map&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The record of a key given as its bytes.
  record find(std::string_view key) const;

  std::size_t count(std::string_view key) const { return find(key) ? 1 : 0; }
  // A copy of the entry stored under the key; throws std::out_of_range for a missing
  // key.
  entry at(std::string_view key) const;

  // Stores the entry under its key, replacing the one stored there; true when the key
  // was new. Throws std::length_error for an entry too large to describe, and
  // std::bad_alloc, before anything changes.
  bool insert_or_assign(const entry_view& e);

 private:
  struct slot {
    std::uint32_t tag;  // the hash's upper half
    std::uint32_t ref;  // 1 + block << block_shift | offset in 8-byte units; 0 when empty
  };
  static constexpr unsigned block_shift = 20;  // offsets of up to 8 MiB in a block
  static constexpr std::size_t max_blocks = std::size_t{1} << (32 - block_shift);

  record record_at(std::uint32_t ref) const;
  // Room for `bytes` (a multiple of 8) in the blocks; the result is the slot's value.
  std::uint32_t allocate(std::size_t bytes);
  void place(std::uint32_t tag, std::size_t hash, std::uint32_t ref);
  void grow();

  std::vector<slot> slots_;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::size_t block_capacity_ = 0;  // bytes of the last block
  std::size_t block_used_ = 0;      // bytes used of the last block
  std::size_t size_ = 0;
};

}  // namespace pocat
