/*
 * Stores each entry as one packed record in append-only blocks and finds it through a hash table
 * whose slots hold half of the key's hash and a reference to the record. insert_or_assign measures
 * the entry, grows the table if needed, probes for the slot, takes room with allocate, writes the
 * record and sets the slot last, so a failed allocation leaves the stored entries as they were.
 * find repeats the same hashing and probing, so the two must agree on the mask and the step.
 */
#include "i18n/po/entry_map.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace pocat {
namespace {

constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;

std::uint64_t mix(std::uint64_t hash, std::uint64_t word) {
  hash = (hash ^ word) * multiplier;
  return hash ^ (hash >> 29);
}

constexpr std::size_t minimum_slots = 16;
constexpr std::size_t first_block = 16 * 1024;
// Marks an absent context in a record; narrow rejects this value as a size, so no stored size can
// be mistaken for it.
constexpr std::uint32_t none = 0xFFFFFFFFu;

std::size_t round8(std::size_t bytes) { return (bytes + 7) / 8 * 8; }

std::uint32_t narrow(std::size_t n) {
  if (n >= none) throw std::length_error("catalogue entry too large");
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// The length seeds the hash because the last bytes are padded with zeros: a key "a" and the same
// key followed by a NUL give equal words and differ only by their sizes, 1 and 2.
std::uint64_t key_hash(std::string_view key) noexcept {
  const char* p = key.data();
  std::size_t left = key.size();
  std::uint64_t hash = key.size() * multiplier;
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    hash = mix(hash, word);
  }
  if (left > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, left);
    hash = mix(hash, word);
  }
  hash = (hash ^ (hash >> 32)) * multiplier;
  return hash ^ (hash >> 29);
}

// ---- record ----

entry_map::record::layout entry_map::record::header() const {
  layout header;
  std::memcpy(&header, at_, sizeof header);
  return header;
}

std::uint32_t entry_map::record::end(std::uint32_t i) const {
  std::uint32_t offset;
  std::memcpy(&offset, at_ + sizeof(layout) + std::size_t{i} * sizeof offset, sizeof offset);
  return offset;
}

// Only ends are stored, so the start of string 0 is the sum of what precedes it: with 2 strings, a
// 3-byte key and a 4-byte plural id it is 20 + 8 + 4 + 5 = 37.
std::uint32_t entry_map::record::start(std::uint32_t i) const {
  if (i > 0) return end(i - 1);
  const layout h = header();
  return sizeof(layout) + h.string_count * sizeof(std::uint32_t) + h.key_size + 1 + h.plural_size + 1;
}

const char* entry_map::record::string(std::uint32_t i) const { return reinterpret_cast<const char*>(at_ + start(i)); }

std::string_view entry_map::record::key() const {
  const layout h = header();
  return {reinterpret_cast<const char*>(at_ + sizeof(layout) + std::size_t{h.string_count} * sizeof(std::uint32_t)),
          h.key_size};
}

entry entry_map::record::to_entry() const {
  const layout h = header();
  const std::string_view k = key();
  entry e;
  if (h.context_size != none) {
    e.context.emplace(k.substr(0, h.context_size));
    e.id.assign(k.substr(h.context_size + 1));
  } else {
    e.id.assign(k);
  }
  e.id_plural.assign(k.data() + k.size() + 1, h.plural_size);
  e.strings.reserve(h.string_count);
  for (std::uint32_t i = 0; i < h.string_count; ++i) e.strings.emplace_back(string(i), end(i) - start(i) - 1);
  e.line = h.line;
  return e;
}

// ---- entry_map ----

entry_map::entry_map() = default;
entry_map::~entry_map() = default;

// Blocks change owner but not address, so strings handed out earlier stay valid. The source
// becomes an empty map that can be filled again; its size of 0 makes find return before it derives
// a mask from an empty table.
entry_map::entry_map(entry_map&& other) noexcept
    : slots_(std::move(other.slots_)),
      blocks_(std::move(other.blocks_)),
      block_capacity_(std::exchange(other.block_capacity_, 0)),
      block_used_(std::exchange(other.block_used_, 0)),
      size_(std::exchange(other.size_, 0)) {
  other.slots_.clear();
  other.blocks_.clear();
}

entry_map& entry_map::operator=(entry_map&& other) noexcept {
  if (this != &other) {
    slots_ = std::move(other.slots_);
    blocks_ = std::move(other.blocks_);
    block_capacity_ = std::exchange(other.block_capacity_, 0);
    block_used_ = std::exchange(other.block_used_, 0);
    size_ = std::exchange(other.size_, 0);
    other.slots_.clear();
    other.blocks_.clear();
  }
  return *this;
}

// The ref must not be 0. For ref 0x00100003 the value is 0x00100002: block 1, offset 2, so byte 16
// of that block.
entry_map::record entry_map::record_at(std::uint32_t ref) const {
  const std::uint32_t value = ref - 1;
  return record(blocks_[value >> block_shift].get() + std::size_t{value & ((1u << block_shift) - 1)} * 8);
}

std::uint32_t entry_map::allocate(std::size_t bytes) {
  constexpr std::size_t largest_block = std::size_t{8} << block_shift;  // 2^20 units of 8 bytes
  if (blocks_.empty() || block_capacity_ - block_used_ < bytes) {
    // Stops one block short of what the 12 block bits can number, so the largest value plus 1
    // cannot wrap to 0, the mark of an empty slot.
    if (blocks_.size() + 1 >= max_blocks) throw std::length_error("catalogue too large");
    // Blocks double up to the largest that offsets reach; a record larger than that
    // has a block of its own, where it starts at offset 0.
    const std::size_t capacity =
        std::max(bytes, blocks_.empty() ? first_block : std::min(block_capacity_ * 2, largest_block));
    // Makes room first so that emplace_back cannot throw while the new array has no owner yet.
    blocks_.reserve(blocks_.size() + 1);
    blocks_.emplace_back(new std::byte[capacity]);  // left uninitialised: untouched pages cost nothing
    block_capacity_ = capacity;
    block_used_ = 0;
  }
  const std::size_t block = blocks_.size() - 1;
  const std::size_t offset = block_used_ / 8;
  block_used_ += bytes;
  return static_cast<std::uint32_t>((block << block_shift | offset) + 1);
}

entry_map::record entry_map::find(std::string_view key) const {
  if (size_ == 0) return {};
  const std::uint64_t hash = key_hash(key);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  // Ends because the table is at most half full; an empty slot proves absence because single
  // entries are never removed.
  for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
    const slot s = slots_[at];
    if (s.ref == 0) return {};
    if (s.tag != tag) continue;
    const record r = record_at(s.ref);
    if (r.key() == key) return r;
  }
}

entry entry_map::at(std::string_view key) const {
  const record r = find(key);
  if (!r) throw std::out_of_range("no catalogue entry of that key");
  return r.to_entry();
}

void entry_map::place(std::uint32_t tag, std::size_t hash, std::uint32_t ref) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at].ref != 0) at = (at + 1) & mask;
  slots_[at] = {tag, ref};
}

// Slots keep only the hash's upper half, so each key is hashed again to get the low bits that
// choose its place. The records themselves stay where they are.
void entry_map::grow() {
  std::vector<slot> grown(std::max(minimum_slots, slots_.size() * 2), slot{0, 0});
  std::vector<slot> old = std::exchange(slots_, std::move(grown));
  for (const slot s : old) {
    if (s.ref == 0) continue;
    place(s.tag, static_cast<std::size_t>(key_hash(record_at(s.ref).key())), s.ref);
  }
}

bool entry_map::insert_or_assign(const entry_view& e) {
  // The record's size, checked before anything changes.
  std::size_t bytes = sizeof(record::layout);
  if (e.string_count > (none - bytes) / sizeof(std::uint32_t)) throw std::length_error("catalogue entry too large");
  bytes += e.string_count * sizeof(std::uint32_t);
  std::size_t text = e.key.size() + 1 + e.id_plural.size() + 1;
  for (std::size_t i = 0; i < e.string_count; ++i) text += e.strings[i].size() + 1;
  const std::uint32_t total = narrow(round8(bytes + text));
  const record::layout header{narrow(e.key.size()), e.context_size == no_context ? none : narrow(e.context_size),
                              narrow(e.id_plural.size()), static_cast<std::uint32_t>(e.string_count), e.line};

  // Comes before probing because growing moves the slots. 16 slots take 8 entries; with 8 stored,
  // 9 * 2 > 16 doubles the table, even when the key is only being replaced.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const std::uint64_t hash = key_hash(e.key);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(hash) & mask;
  while (slots_[at].ref != 0 && (slots_[at].tag != tag || record_at(slots_[at].ref).key() != e.key))
    at = (at + 1) & mask;
  const bool inserted = slots_[at].ref == 0;

  const std::uint32_t ref = allocate(total);
  std::byte* const start = const_cast<std::byte*>(record_at(ref).at_);
  std::memcpy(start, &header, sizeof header);
  std::byte* offsets = start + sizeof header;
  std::byte* out = offsets + e.string_count * sizeof(std::uint32_t);
  auto put = [&out](std::string_view bytes) {
    // An empty view may have a null data pointer, which memcpy must not be given even for 0 bytes.
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = std::byte{0};
    out += bytes.size() + 1;
  };
  put(e.key);
  put(e.id_plural);
  for (std::size_t i = 0; i < e.string_count; ++i) {
    put(e.strings[i]);
    // With string 0 at offset 37, "ab" and its NUL end at 40, which is also where string 1 starts.
    const auto end = static_cast<std::uint32_t>(out - start);
    std::memcpy(offsets + i * sizeof end, &end, sizeof end);
  }
  slots_[at] = {tag, ref};
  if (inserted) ++size_;
  return inserted;
}

}  // namespace pocat
