#pragma once
// The entries of a PO catalogue by key, laid out for lookups.
//
// In a catalogue of tens of thousands of entries every piece of memory that a lookup
// reads is likely a cache miss, so a lookup should read few. Beside the entries, which
// keep their parsed form, each key has a lookup record holding all that a lookup
// reads: the key's bytes, whether the entry has a plural id, and pointers to its
// strings. The records lie one after another in one arena, and an open-addressing
// table of (hash, record) pairs, probed linearly and at most half full, finds them by
// the key's 64-bit hash. A lookup reads one slot and one record, usually a cache line
// each, and never the entry itself.
//
// Entries are kept in chunks that never move, so that the records' pointers into
// their strings stay valid while entries are added. Storing a key again replaces its
// entry and gives it a new record; the old one stays unused in the arena. The map
// cannot be copied, since its records point into its own entries.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pocat {

struct entry {
  std::optional<std::string> context;  // absent without a msgctxt line
  std::string id;
  std::string id_plural;               // empty for a singular entry
  std::vector<std::string> strings;    // msgstr, or msgstr[0], msgstr[1], ...
  unsigned line = 0;                   // where the entry starts; 0 for the header
};

// The 64-bit hash of a key's bytes that the map uses.
std::uint64_t key_hash(std::string_view key) noexcept;

class entry_map {
 public:
  // The lookup record of a key (or none).
  class record {
   public:
    record() = default;
    explicit operator bool() const { return at_ != nullptr; }
    std::uint32_t string_count() const { return header().string_count; }
    bool has_plural() const { return header().has_plural != 0; }
    // The entry's string i, NUL-terminated; i must be below string_count().
    const char* string(std::uint32_t i) const;

   private:
    friend class entry_map;
    struct layout {
      std::uint32_t key_size;
      std::uint32_t string_count;
      std::uint32_t entry_index;
      std::uint32_t has_plural;
    };  // then string_count string pointers, then the key's bytes
    explicit record(const std::byte* at) : at_(at) {}
    layout header() const;
    std::string_view key() const;

    const std::byte* at_ = nullptr;
  };

  entry_map();
  ~entry_map();
  entry_map(entry_map&&) noexcept;
  entry_map& operator=(entry_map&&) noexcept;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The record of a key given as its bytes.
  record find(std::string_view key) const;

  std::size_t count(std::string_view key) const { return find(key) ? 1 : 0; }
  // Throws std::out_of_range for a missing key.
  const entry& at(std::string_view key) const;

  // Stores the entry under the key, replacing the one stored there; returns the
  // stored entry and whether the key was new.
  std::pair<const entry*, bool> insert_or_assign(std::string_view key, entry e);

 private:
  struct slot {
    std::uint32_t tag;     // the hash's upper half
    std::uint32_t record;  // 1 + the record's offset in the arena in 8-byte units; 0 when empty
  };

  entry& stored(std::uint32_t index) const;
  // Room for a record at the arena's end (throws before anything changes; the result
  // is the slot's value for it), then the record of a stored entry written there.
  std::uint32_t reserve_record(std::string_view key, std::size_t strings);
  void write_record(std::uint32_t slot_record, std::string_view key, const entry& e, std::uint32_t index) noexcept;
  record record_at(std::uint32_t slot_record) const {
    return record(arena_.data() + std::size_t{slot_record - 1} * 8);
  }
  void place(std::uint32_t tag, std::size_t hash, std::uint32_t slot_record);
  void grow();

  std::vector<slot> slots_;
  std::vector<std::byte> arena_;  // records at offsets that are multiples of 8
  std::vector<std::unique_ptr<entry[]>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace pocat
