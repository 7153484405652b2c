// The DEVMODE block: its private tail, the check that a block is ours, and the
// fixed UTF-16 text fields.

#include "platform/spooler/devmode.h"

#include <algorithm>
#include <cstring>

#include "platform/spooler/properties.h"

namespace platform::spooler {
namespace {

bool isOption(std::string_view name) {
  return std::find(kTailOptions.begin(), kTailOptions.end(), name) != kTailOptions.end() || is_ppd_keyword(name);
}

// An empty value passes. Bytes from 0x80 up fail whether char is signed (they are negative) or
// unsigned (they are above 0x7E).
bool isValueText(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

// All or nothing: one refused option empties the whole result. An empty map still gives 6 bytes,
// the signature and a zero count, so an empty string can only mean refusal. For media=A4 the tail
// is 4 + 2 + 1 + 5 + 2 + 2 = 16 bytes.
std::string encode_tail(const TailOptions& options) {
  std::string tail(kTailSignature.begin(), kTailSignature.end());
  if (options.size() > 0xFFFF) return {};
  auto count = static_cast<std::uint16_t>(options.size());
  tail.append(reinterpret_cast<const char*>(&count), 2);
  for (const auto& [name, value] : options) {
    if (!isOption(name) || value.size() > 0xFFFF || !isValueText(value)) return {};
    tail.push_back(static_cast<char>(name.size()));
    tail += name;
    auto length = static_cast<std::uint16_t>(value.size());
    tail.append(reinterpret_cast<const char*>(&length), 2);
    tail += value;
  }
  // Keeps the whole block within 65535 bytes, which leaves at most 65315 for the tail, so its
  // length also fits the 16-bit dmDriverExtra.
  if (kDevModeSize + tail.size() > 0xFFFF) return {};
  return tail;
}

bool is_our_devmode(const void* block, std::size_t size, TailOptions* options) {
  if (block == nullptr || size < kDevModeSize) return false;
  // Copied out because the caller's bytes need not be aligned for a DEVMODE.
  DEVMODE header;
  std::memcpy(&header, block, kDevModeSize);
  if (header.dmSize != kDevModeSize || header.dmSpecVersion != DM_SPECVERSION ||
      std::size_t(header.dmSize) + header.dmDriverExtra != size)
    return false;
  const auto* tail = static_cast<const unsigned char*>(block) + kDevModeSize;
  std::size_t length = header.dmDriverExtra, at = 0;
  // Every read is checked against what is left. As `at` never passes `length`, the subtraction
  // cannot wrap around.
  auto take = [&](void* out, std::size_t count) {
    if (length - at < count) return false;
    std::memcpy(out, tail + at, count);
    at += count;
    return true;
  };
  char signature[4];
  std::uint16_t count;
  if (!take(signature, 4) || std::memcmp(signature, kTailSignature.data(), 4) != 0 || !take(&count, 2)) return false;
  TailOptions found;
  for (std::uint16_t i = 0; i < count; ++i) {
    unsigned char nameLength;
    std::uint16_t valueLength;
    if (!take(&nameLength, 1) || length - at < nameLength) return false;
    std::string name(reinterpret_cast<const char*>(tail + at), nameLength);
    at += nameLength;
    if (!take(&valueLength, 2) || length - at < valueLength) return false;
    std::string value(reinterpret_cast<const char*>(tail + at), valueLength);
    at += valueLength;
    // emplace reports false for a name already in the map, which refuses a repeated option.
    if (!isOption(name) || !isValueText(value) || !found.emplace(std::move(name), std::move(value)).second)
      return false;
  }
  // Bytes left over after the last counted option refuse the block.
  if (at != length) return false;
  // Reached only on success, so a refused block leaves the caller's map as it was.
  if (options) *options = std::move(found);
  return true;
}

std::u16string truncate_utf16(std::u16string_view text, std::size_t units) {
  if (text.size() <= units) return std::u16string(text);
  std::size_t cut = units;
  // With 32 units and a high surrogate at index 31, its low half would be lost, so 31 units are
  // kept.
  if (cut > 0 && isHighSurrogate(text[cut - 1])) --cut;
  return std::u16string(text.substr(0, cut));
}

void set_fixed_text(char16_t* field, std::size_t units, std::u16string_view text) {
  std::u16string cut = truncate_utf16(text, units);
  std::fill(field, field + units, u'\0');
  std::copy(cut.begin(), cut.end(), field);
}

std::u16string fixed_text(const char16_t* field, std::size_t units) {
  std::size_t length = 0;
  while (length < units && field[length] != u'\0') ++length;
  return std::u16string(field, length);
}

}  // namespace platform::spooler
