#include "i18n/po/entry_map.h"

#include <algorithm>
#include <bit>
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

// Chunk c holds first_chunk << c entries, so that the chunks double in size.
constexpr std::size_t first_chunk = 64;

std::size_t chunk_of(std::size_t index) { return std::bit_width(index / first_chunk + 1) - 1; }
std::size_t chunk_start(std::size_t chunk) { return first_chunk * ((std::size_t{1} << chunk) - 1); }

constexpr std::size_t minimum_slots = 16;

std::size_t words(std::size_t bytes) { return (bytes + 7) / 8; }

}  // namespace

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

const char* entry_map::record::string(std::uint32_t i) const {
  const char* text;
  std::memcpy(&text, at_ + sizeof(layout) + std::size_t{i} * sizeof text, sizeof text);
  return text;
}

std::string_view entry_map::record::key() const {
  const layout h = header();
  return {reinterpret_cast<const char*>(at_ + sizeof(layout) + std::size_t{h.string_count} * sizeof(const char*)),
          h.key_size};
}

// ---- entry_map ----

entry_map::entry_map() = default;
entry_map::~entry_map() = default;

entry_map::entry_map(entry_map&& other) noexcept
    : slots_(std::move(other.slots_)),
      arena_(std::move(other.arena_)),
      chunks_(std::move(other.chunks_)),
      size_(std::exchange(other.size_, 0)) {
  other.slots_.clear();
  other.arena_.clear();
  other.chunks_.clear();
}

entry_map& entry_map::operator=(entry_map&& other) noexcept {
  if (this != &other) {
    slots_ = std::move(other.slots_);
    arena_ = std::move(other.arena_);
    chunks_ = std::move(other.chunks_);
    size_ = std::exchange(other.size_, 0);
    other.slots_.clear();
    other.arena_.clear();
    other.chunks_.clear();
  }
  return *this;
}

entry& entry_map::stored(std::uint32_t index) const {
  const std::size_t chunk = chunk_of(index);
  return chunks_[chunk][index - chunk_start(chunk)];
}

entry_map::record entry_map::find(std::string_view key) const {
  if (size_ == 0) return {};
  const std::uint64_t hash = key_hash(key);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
    const slot s = slots_[at];
    if (s.record == 0) return {};
    if (s.tag != tag) continue;
    const record r = record_at(s.record);
    const record::layout h = r.header();
    if (h.key_size == key.size() && r.key() == key) return r;
  }
}

const entry& entry_map::at(std::string_view key) const {
  const record r = find(key);
  if (!r) throw std::out_of_range("no catalogue entry of that key");
  return stored(r.header().entry_index);
}

std::uint32_t entry_map::reserve_record(std::string_view key, std::size_t strings) {
  const std::size_t bytes = sizeof(record::layout) + strings * sizeof(const char*) + key.size();
  const std::size_t offset = arena_.size() / 8;
  if (strings > std::numeric_limits<std::uint32_t>::max() || key.size() > std::numeric_limits<std::uint32_t>::max() ||
      offset + words(bytes) >= std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("catalogue too large");
  const std::size_t needed = (offset + words(bytes)) * 8;
  if (needed > arena_.capacity()) arena_.reserve(std::max(needed, arena_.capacity() * 2));
  return static_cast<std::uint32_t>(offset + 1);
}

void entry_map::write_record(std::uint32_t slot_record, std::string_view key, const entry& e,
                             std::uint32_t index) noexcept {
  const std::size_t offset = slot_record - 1;
  const std::size_t bytes = sizeof(record::layout) + e.strings.size() * sizeof(const char*) + key.size();
  arena_.resize((offset + words(bytes)) * 8);  // within the reserved capacity
  std::byte* at = arena_.data() + offset * 8;
  const record::layout header{static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(e.strings.size()),
                              index, e.id_plural.empty() ? 0u : 1u};
  std::memcpy(at, &header, sizeof header);
  at += sizeof header;
  for (const std::string& s : e.strings) {
    const char* text = s.c_str();
    std::memcpy(at, &text, sizeof text);
    at += sizeof text;
  }
  std::memcpy(at, key.data(), key.size());
}

void entry_map::place(std::uint32_t tag, std::size_t hash, std::uint32_t slot_record) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at].record != 0) at = (at + 1) & mask;
  slots_[at] = {tag, slot_record};
}

void entry_map::grow() {
  std::vector<slot> old = std::move(slots_);
  slots_.assign(std::max(minimum_slots, old.size() * 2), slot{0, 0});
  for (const slot s : old) {
    if (s.record == 0) continue;
    place(s.tag, static_cast<std::size_t>(key_hash(record_at(s.record).key())), s.record);
  }
}

std::pair<const entry*, bool> entry_map::insert_or_assign(std::string_view key, entry e) {
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const std::uint64_t hash = key_hash(key);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(hash) & mask;
  for (; slots_[at].record != 0; at = (at + 1) & mask) {
    if (slots_[at].tag != tag || record_at(slots_[at].record).key() != key) continue;
    const std::uint32_t index = record_at(slots_[at].record).header().entry_index;
    const std::uint32_t slot_record = reserve_record(key, e.strings.size());
    entry& target = stored(index);
    target = std::move(e);
    write_record(slot_record, key, target, index);
    slots_[at].record = slot_record;
    return {&target, false};
  }
  if (size_ >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("catalogue too large");
  const auto index = static_cast<std::uint32_t>(size_);
  const std::size_t chunk = chunk_of(index);
  if (chunk == chunks_.size()) chunks_.push_back(std::make_unique<entry[]>(first_chunk << chunk));
  const std::uint32_t slot_record = reserve_record(key, e.strings.size());
  entry& target = stored(index);
  target = std::move(e);
  write_record(slot_record, key, target, index);
  slots_[at] = {tag, slot_record};
  ++size_;
  return {&target, true};
}

}  // namespace pocat
