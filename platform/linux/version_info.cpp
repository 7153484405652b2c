// Version blocks: built by the resource compiler, read back out of executable files.

#include "platform/version_info.h"

#include <cstdio>
#include <cstring>

#include "platform/resources.h"

namespace platform::version {
namespace {

constexpr char kBlockMagic[4] = {'Q', 'V', 'E', 'R'};

// The copy allows a read at any address, aligned or not.
std::uint32_t u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_utf16(std::vector<std::uint8_t>& out, std::u16string_view text) {
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

// ASCII texts of the build become UTF-16 here; the compiler is given only ASCII
// keys and values.
std::u16string widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Folds ASCII letters only, so keys match without regard to case while other characters must be
// equal.
char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Finds the version resource and accepts it only when its header is complete and the total stored
// there equals the resource's real size. ver_query_value gets no size and relies on that total.
std::optional<std::vector<std::uint8_t>> block_of(const std::string& path) {
  auto table = resources::read_table_from_file(path);
  if (!table) return std::nullopt;
  auto block = resources::find_in_table(*table, kResourceType, kResourceId);
  // The size test comes first, as the comparisons after it read the first 8 bytes.
  if (!block || block->size() < 12 || std::memcmp(block->data(), kBlockMagic, 4) != 0 ||
      u32(block->data() + 4) != block->size()) {
    set_last_error(ERROR_NOT_FOUND);
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(block->begin(), block->end());
}

}  // namespace

// Zero means failure, with the last error set. The file is read again by get_file_version_info, so
// the size may have changed by then, and that call checks it anew.
DWORD get_file_version_info_size(const std::string& path) noexcept {
  try {
    auto block = block_of(path);
    return block ? static_cast<DWORD>(block->size()) : 0;
  } catch (...) {
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

bool get_file_version_info(const std::string& path, DWORD size, void* data) noexcept {
  try {
    auto block = block_of(path);
    if (!block) return false;
    // Nothing is copied into a buffer that is too small; a partial block would not match its own
    // total.
    if (data == nullptr || size < block->size()) {
      set_last_error(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    std::memcpy(data, block->data(), block->size());
    return true;
  } catch (...) {
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

// Walks the entries in order and points `value` into the caller's block, so the result lives only
// as long as the block does. The caller must pass at least 12 readable bytes, and as many as the
// header's total says. Failure leaves a null value and a zero length, without setting the last
// error.
bool ver_query_value(const void* block, std::u16string_view sub_block, const void** value, unsigned* length) noexcept {
  if (value) *value = nullptr;
  if (length) *length = 0;
  if (block == nullptr || value == nullptr) return false;
  const auto* base = static_cast<const std::uint8_t*>(block);
  if (std::memcmp(base, kBlockMagic, 4) != 0) return false;
  // Held in 64 bits, so that sums and products of the 32-bit fields below can't wrap round and
  // pass the bounds tests.
  const std::uint64_t total = u32(base + 4), count = u32(base + 8);
  std::uint64_t at = 12;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at + 12 > total) return false;
    std::uint64_t key_units = u32(base + at), value_bytes = u32(base + at + 4);
    bool text = u32(base + at + 8) == 1;
    // The value starts on a 4-byte boundary after its key, so that it can be read
    // in place as the structure it holds.
    std::uint64_t key_at = at + 12, value_at = (key_at + key_units * 2 + 3) & ~std::uint64_t{3};
    // Compared by subtraction after value_at is known to be inside the block; this also proves
    // that the key bytes read below are inside.
    if (value_at > total || value_bytes > total - value_at) return false;
    bool same = key_units == sub_block.size();
    for (std::uint64_t k = 0; same && k < key_units; ++k) {
      char16_t c = static_cast<char16_t>(base[key_at + 2 * k] | (base[key_at + 2 * k + 1] << 8));
      same = fold(c) == fold(sub_block[k]);
    }
    if (same) {
      *value = base + value_at;
      // Text length is in characters without the terminator: "1.0" takes 8 bytes and gives 3.
      // Binary values give their bytes.
      if (length) *length = static_cast<unsigned>(text ? (value_bytes >= 2 ? value_bytes / 2 - 1 : 0) : value_bytes);
      return true;
    }
    // The next entry is aligned in the same way as make_version_block pads it.
    at = (value_at + value_bytes + 3) & ~std::uint64_t{3};
  }
  return false;
}

// Writes the layout that ver_query_value reads: a 12-byte header, then entries of three 32-bit
// fields, the padded key and the padded value.
std::vector<std::uint8_t> make_version_block(const VS_FIXEDFILEINFO& fixed, std::uint16_t language,
                                             std::uint16_t code_page,
                                             const std::vector<std::pair<std::string, std::string>>& strings) {
  std::vector<std::uint8_t> out(kBlockMagic, kBlockMagic + 4);
  put32(out, 0);  // total, filled in last
  // The 2 stands for the fixed information and the translation entry, which are written before the
  // strings.
  put32(out, static_cast<std::uint32_t>(2 + strings.size()));
  auto entry = [&](std::u16string_view key, const std::uint8_t* data, std::size_t size, bool text) {
    put32(out, static_cast<std::uint32_t>(key.size()));
    // The stored size leaves out the padding, so the reader has to round up by itself.
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, text ? 1 : 0);
    put_utf16(out, key);
    while (out.size() % 4) out.push_back(0);
    out.insert(out.end(), data, data + size);
    while (out.size() % 4) out.push_back(0);
  };
  entry(u"\\", reinterpret_cast<const std::uint8_t*>(&fixed), sizeof fixed, false);
  // Language 0x0409 with code page 0x04B0 becomes the bytes 09 04 B0 04, and the prefix below
  // becomes \StringFileInfo\040904b0\.
  std::uint8_t translation[4] = {static_cast<std::uint8_t>(language), static_cast<std::uint8_t>(language >> 8),
                                 static_cast<std::uint8_t>(code_page), static_cast<std::uint8_t>(code_page >> 8)};
  entry(u"\\VarFileInfo\\Translation", translation, sizeof translation, false);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", language, code_page);
  for (const auto& [key, text] : strings) {
    std::vector<std::uint8_t> value;
    put_utf16(value, widen(text));
    // The two zero bytes are the UTF-16 terminator that ver_query_value leaves out of a text's
    // length.
    value.push_back(0);
    value.push_back(0);
    entry(widen(std::string(prefix) + key), value.data(), value.size(), true);
  }
  std::uint32_t total = static_cast<std::uint32_t>(out.size());
  // block_of compares this total with the resource's size, so it can be written only when all
  // entries are in.
  std::memcpy(out.data() + 4, &total, 4);
  return out;
}

}  // namespace platform::version
