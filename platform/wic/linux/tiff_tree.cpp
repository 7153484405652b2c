// TIFF structures of metadata: reading IFD chains with every offset and count
// checked against the bytes there are, writing them back with fresh offsets, and
// turning entries into query values and back.

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/unicode.h"
#include "platform/wic/linux/internal.h"

namespace platform::wic::detail {

namespace {

// Tree-wide limits against hostile files.
constexpr std::uint32_t max_entries_per_ifd = 4096;
// Parsing tests a value against this limit of 268,435,456 bytes before allocating, so a count read
// from the input cannot by itself force a huge buffer.
constexpr std::uint64_t max_entry_bytes = 256u << 20;
// The root directory is depth 0 and a depth above this value is refused, so at most five levels
// are read.
constexpr int max_depth = 4;

// Builds the value byte by byte, so `p` needs no alignment and the host's own byte order plays no
// part. Bytes 01 02 give 0x0102 when `be` is set and 0x0201 when it is not.
std::uint16_t get16(const std::uint8_t* p, bool be) {
  return be ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}
// Each byte is widened to 32 unsigned bits before the shift; as a plain int, a byte of 0x80 or
// more shifted by 24 would reach the sign bit.
std::uint32_t get32(const std::uint8_t* p, bool be) {
  return be ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
            : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint64_t get64(const std::uint8_t* p, bool be) {
  return be ? (std::uint64_t{get32(p, true)} << 32) | get32(p + 4, true)
            : (std::uint64_t{get32(p + 4, false)} << 32) | get32(p, false);
}
void put16(std::uint8_t* p, std::uint16_t v, bool be) {
  if (be) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
  } else {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  }
}
void put32(std::uint8_t* p, std::uint32_t v, bool be) {
  if (be) {
    put16(p, static_cast<std::uint16_t>(v >> 16), true);
    put16(p + 2, static_cast<std::uint16_t>(v), true);
  } else {
    put16(p, static_cast<std::uint16_t>(v), false);
    put16(p + 2, static_cast<std::uint16_t>(v >> 16), false);
  }
}

// Borrows the buffer without copying it, so the bytes must outlive the source. A null pointer
// counts as size 0, whatever size was passed.
class memory_source final : public byte_source {
 public:
  memory_source(const std::uint8_t* data, std::size_t size) : data_(data), size_(data ? size : 0) {}
  std::uint64_t size() override { return size_; }
  bool read(std::uint64_t offset, void* destination, std::uint64_t n) override {
    // Compares with the room left instead of adding, because `offset + n` could wrap around. With
    // size 100, offset 90 and n 20, only 10 bytes remain and the read fails without touching the
    // destination.
    if (offset > size_ || n > size_ - offset) return false;
    // memcpy must not be given a null pointer even for zero bytes, and `data_` may be null here.
    if (n) std::memcpy(destination, data_ + offset, n);
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Decides which tags lead to a nested directory: Exif and GPS at the root, interop below it.
// Elsewhere the same tags are kept as ordinary entries.
bool is_child_tag(std::uint16_t tag, int depth) {
  if (depth == 0) return tag == tag_exif_ifd || tag == tag_gps_ifd;
  return tag == tag_interop_ifd;
}

// Reads directories from one source. The set of visited offsets is shared by all calls on one
// parser, so a directory that points back to itself or to an ancestor ends there instead of
// recursing forever.
class parser {
 public:
  parser(byte_source& source, bool be) : source_(source), be_(be), size_(source.size()) {}

  // Returns null when the directory itself cannot be read, and `next` is then 0, so a caller
  // following the chain stops. A bad entry is only left out and does not fail the directory.
  std::shared_ptr<ifd> directory(std::uint64_t offset, int depth, std::uint32_t& next) {
    next = 0;
    if (depth > max_depth || !visited_.insert(offset).second) return nullptr;
    std::uint8_t head[2];
    if (!source_.read(offset, head, 2)) return nullptr;
    const std::uint32_t count = get16(head, be_);
    if (count > max_entries_per_ifd) return nullptr;
    // Twelve bytes for each entry plus four for the next pointer: 3 entries need 40 bytes. The two
    // parts are read separately, since only the entries are required.
    std::vector<std::uint8_t> table(std::size_t{count} * 12 + 4);
    if (!source_.read(offset + 2, table.data(), table.size() - 4)) return nullptr;
    // A missing next pointer ends the chain.
    if (!source_.read(offset + 2 + std::uint64_t{count} * 12, table.data() + table.size() - 4, 4))
      std::memset(table.data() + table.size() - 4, 0, 4);
    next = get32(table.data() + table.size() - 4, be_);

    auto result = std::make_shared<ifd>();
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = table.data() + std::size_t{i} * 12;
      ifd_entry entry;
      entry.tag = get16(e, be_);
      entry.type = get16(e + 2, be_);
      entry.count = get32(e + 4, be_);
      const std::uint32_t unit = type_size(entry.type);
      // An unknown type has no known size, so its value cannot be located. Such entries are
      // dropped and will be absent when the tree is written again.
      if (unit == 0 || entry.count == 0) continue;
      // Multiplied in 64 bits, because a 32-bit count times a unit of 8 could overflow 32 bits and
      // pass the limits below.
      const std::uint64_t bytes = std::uint64_t{entry.count} * unit;
      // A value longer than the whole source cannot be present, so it is refused before memory is
      // reserved for it.
      if (bytes > max_entry_bytes || bytes > size_) continue;
      // Only a single 32-bit offset (type 4, or 13 for IFD) is followed. A child tag of another
      // shape falls through and is stored as a plain entry.
      if (is_child_tag(entry.tag, depth) && entry.count == 1 && (entry.type == 4 || entry.type == 13)) {
        std::uint32_t ignored = 0;
        // The child's own next pointer is ignored. If the child cannot be read, its pointer is
        // dropped too, as the old offset would mean nothing in a rewritten file.
        if (auto child = directory(get32(e + 8, be_), depth + 1, ignored)) result->children[entry.tag] = child;
        continue;
      }
      entry.data.resize(static_cast<std::size_t>(bytes));
      // Values of up to four bytes sit in the entry itself, starting at its first value byte;
      // longer ones are found through an offset. One 16-bit number (2 bytes) is inline, three of
      // them (6 bytes) are not.
      if (bytes <= 4) {
        std::memcpy(entry.data.data(), e + 8, static_cast<std::size_t>(bytes));
      } else if (!source_.read(get32(e + 8, be_), entry.data.data(), bytes)) {
        continue;
      }
      // Tested after the value was read, so a first entry with an unreadable value does not hide a
      // good later one.
      if (result->find(entry.tag)) continue;  // the first of duplicates counts
      result->entries.push_back(std::move(entry));
    }
    return result;
  }

  bool read(std::uint64_t offset, void* destination, std::uint64_t n) { return source_.read(offset, destination, n); }

 private:
  byte_source& source_;
  bool be_;
  std::uint64_t size_;
  std::set<std::uint64_t> visited_;
};

// The number 42 must be stored in the byte order that the two letters announce. On false, `be` and
// `first` are left unchanged.
bool read_header(byte_source& source, bool& be, std::uint32_t& first) {
  std::uint8_t header[8];
  if (!source.read(0, header, 8)) return false;
  if (header[0] == 'I' && header[1] == 'I' && header[2] == 42 && header[3] == 0) {
    be = false;
  } else if (header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 42) {
    be = true;
  } else {
    return false;
  }
  first = get32(header + 4, be);
  return true;
}

// Writes IFDs into a growing byte vector whose first byte lies at file offset `base`.
class writer {
 public:
  writer(bool be, std::uint64_t base) : be_(be), base_(base) {}

  std::vector<std::uint8_t>& bytes() { return out_; }

  // Turns an index in the vector into a file offset: base 1000 and index 26 give 1026. The result
  // is cut to 32 bits, so the output has to end below 4 GiB.
  std::uint32_t offset_of(std::size_t index) const { return static_cast<std::uint32_t>(base_ + index); }

  // TIFF wants directories and values at even file offsets, so the parity tested includes `base_`
  // and not just the vector's length.
  void align() {
    if ((base_ + out_.size()) % 2) out_.push_back(0);
  }

  // Returns an index, not a pointer, because later growth may move the buffer. `data` must not
  // point into the buffer itself for the same reason.
  std::size_t append(const void* data, std::size_t n) {
    const std::size_t at = out_.size();
    out_.insert(out_.end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + n);
    return at;
  }

  // Writes the directory and everything it points to; returns its index in out_.
  std::size_t directory(const ifd& d, std::uint32_t next, const std::vector<std::uint8_t>* thumbnail) {
    struct slot {
      std::uint16_t tag;
      const ifd_entry* entry;
      const ifd* child;
    };
    std::vector<slot> slots;
    for (const auto& e : d.entries) {
      // With a thumbnail given, these two tags are created afresh below, so old ones are left out
      // to avoid duplicates.
      if (thumbnail && (e.tag == 513 || e.tag == 514)) continue;
      slots.push_back({e.tag, &e, nullptr});
    }
    for (const auto& [tag, child] : d.children) slots.push_back({tag, nullptr, child.get()});
    // Slots keep pointers to these locals, so they must live until the directory is written. The
    // offset stays zero until the thumbnail's place is known.
    ifd_entry thumb_offset{513, 4, 1, std::vector<std::uint8_t>(4)};
    ifd_entry thumb_length{514, 4, 1, std::vector<std::uint8_t>(4)};
    if (thumbnail) {
      put32(thumb_length.data.data(), static_cast<std::uint32_t>(thumbnail->size()), be_);
      slots.push_back({513, &thumb_offset, nullptr});
      slots.push_back({514, &thumb_length, nullptr});
    }
    // TIFF requires ascending tags, while the entries may be in any order and the children and
    // thumbnail tags were added behind them.
    std::stable_sort(slots.begin(), slots.end(), [](const slot& a, const slot& b) { return a.tag < b.tag; });

    align();
    const std::size_t at = out_.size();
    // The whole table is reserved first, so values land behind it. For 3 slots it takes 2 + 36 + 4
    // = 42 bytes. The new bytes are zero, which also pads inline values shorter than four bytes.
    out_.resize(at + 2 + slots.size() * 12 + 4);
    put16(&out_[at], static_cast<std::uint16_t>(slots.size()), be_);
    put32(&out_[at + 2 + slots.size() * 12], next, be_);
    std::vector<std::pair<std::size_t, const ifd*>> children;
    // Zero can mean "none", since the first value field of a directory at index 0 is already at
    // index 10.
    std::size_t thumb_field = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const std::size_t field = at + 2 + i * 12;
      put16(&out_[field], slots[i].tag, be_);
      if (slots[i].child) {
        // A child pointer is written as type 4 with count 1, even if it was read as type 13.
        put16(&out_[field + 2], 4, be_);
        put32(&out_[field + 4], 1, be_);
        // Children are only noted here and written after this directory's values; their offsets
        // are filled in once known.
        children.emplace_back(field + 8, slots[i].child);
        continue;
      }
      const ifd_entry& e = *slots[i].entry;
      put16(&out_[field + 2], e.type, be_);
      put32(&out_[field + 4], e.count, be_);
      if (e.tag == 513 && thumbnail) thumb_field = field + 8;
      if (e.data.size() <= 4) {
        std::memcpy(&out_[field + 8], e.data.data(), e.data.size());
      } else {
        align();
        const std::size_t value = append(e.data.data(), e.data.size());
        put32(&out_[field + 8], offset_of(value), be_);
      }
    }
    for (auto [field, child] : children) {
      // The recursive call can reallocate the buffer, so the field is addressed by index
      // afterwards.
      const std::size_t child_at = directory(*child, 0, nullptr);
      put32(&out_[field], offset_of(child_at), be_);
    }
    if (thumbnail && thumb_field) {
      const std::size_t data = append(thumbnail->data(), thumbnail->size());
      put32(&out_[thumb_field], offset_of(data), be_);
    }
    return at;
  }

  void patch32(std::size_t index, std::uint32_t value) { put32(&out_[index], value, be_); }

 private:
  bool be_;
  std::uint64_t base_;
  std::vector<std::uint8_t> out_;
};

}  // namespace

// Size in bytes of one element of a TIFF type, or 0 for an unknown type. Callers use the 0 to
// reject the entry.
std::uint32_t type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 0;
  }
}

// The pointer refers into `entries` and may become invalid once entries are added or removed.
const ifd_entry* ifd::find(std::uint16_t tag) const {
  for (const auto& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

ifd_entry* ifd::find(std::uint16_t tag) {
  for (auto& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

// Replaces an entry in place or appends it. The order need not be kept here because the writer
// sorts by tag.
void ifd::set(ifd_entry entry) {
  if (auto* existing = find(entry.tag)) {
    *existing = std::move(entry);
  } else {
    entries.push_back(std::move(entry));
  }
}

// Removes entries only; a child directory under the same tag stays. Returns whether something was
// removed.
bool ifd::remove(std::uint16_t tag) {
  const auto before = entries.size();
  std::erase_if(entries, [tag](const ifd_entry& e) { return e.tag == tag; });
  return entries.size() != before;
}

// Children are held by shared pointers, so they are copied recursively; copying the map alone
// would let edits in the copy reach the original.
std::shared_ptr<ifd> ifd::deep_copy() const {
  auto copy = std::make_shared<ifd>();
  copy->entries = entries;
  copy->edited = edited;
  for (const auto& [tag, child] : children) copy->children[tag] = child->deep_copy();
  return copy;
}

std::shared_ptr<tiff_tree> tiff_tree::deep_copy() const {
  auto copy = std::make_shared<tiff_tree>();
  copy->big_endian = big_endian;
  copy->ifd0 = ifd0 ? ifd0->deep_copy() : std::make_shared<ifd>();
  copy->ifd1 = ifd1 ? ifd1->deep_copy() : nullptr;
  copy->thumbnail = thumbnail;
  return copy;
}

// Each call has its own set of visited offsets, so a caller that follows `next` from call to call
// must stop loops itself.
std::shared_ptr<ifd> parse_ifd(byte_source& source, bool big_endian, std::uint64_t offset, std::uint32_t& next) {
  parser p(source, big_endian);
  return p.directory(offset, 0, next);
}

// Null means a bad header only. Damage further in gives a tree with what could be read.
std::shared_ptr<tiff_tree> parse_tiff_tree(byte_source& source, bool with_ifd1) {
  bool be = false;
  std::uint32_t first = 0;
  if (!read_header(source, be, first)) return nullptr;
  auto tree = std::make_shared<tiff_tree>();
  tree->big_endian = be;
  // The same parser reads IFD0 and IFD1, so a next pointer leading back to IFD0 yields no IFD1.
  parser p(source, be);
  std::uint32_t next = 0;
  auto ifd0 = p.directory(first, 0, next);
  if (!ifd0) return tree;  // a header without a readable IFD0: an empty tree
  tree->ifd0 = ifd0;
  if (with_ifd1 && next != 0) {
    std::uint32_t ignored = 0;
    if (auto ifd1 = p.directory(next, 0, ignored)) {
      // Only the thumbnail of tags 513/514 is kept with IFD1 (children are not IFD1's).
      ifd1->children.clear();
      const ifd_entry* offset = ifd1->find(513);
      const ifd_entry* length = ifd1->find(514);
      // Type 4 with count 1 guarantees four data bytes, which the reads below rely on.
      if (offset && length && offset->type == 4 && length->type == 4 && offset->count == 1 && length->count == 1) {
        const std::uint32_t at = get32(offset->data.data(), be);
        const std::uint32_t n = get32(length->data.data(), be);
        // The length is checked against the source before the buffer is allocated.
        if (n > 0 && n <= source.size()) {
          std::vector<std::uint8_t> bytes(n);
          if (p.read(at, bytes.data(), n)) tree->thumbnail = std::move(bytes);
        }
      }
      // Both tags go even if no thumbnail was read, since their offset belongs to the old file.
      // The serializer makes new ones from `thumbnail`.
      ifd1->remove(513);
      ifd1->remove(514);
      tree->ifd1 = ifd1;
    }
  }
  return tree;
}

std::shared_ptr<tiff_tree> parse_tiff_tree(const std::uint8_t* data, std::size_t size, bool with_ifd1) {
  memory_source source(data, size);
  return parse_tiff_tree(source, with_ifd1);
}

std::vector<std::uint8_t> serialize_tiff_tree(const tiff_tree& tree) {
  const bool be = tree.big_endian;
  writer w(be, 0);
  std::uint8_t header[8] = {static_cast<std::uint8_t>(be ? 'M' : 'I'), static_cast<std::uint8_t>(be ? 'M' : 'I')};
  put16(header + 2, 42, be);
  // IFD0 follows the 8-byte header directly, and as 8 is even no padding comes between.
  put32(header + 4, 8, be);
  w.append(header, 8);
  const std::size_t ifd0 = w.directory(tree.ifd0 ? *tree.ifd0 : ifd{}, 0, nullptr);
  if (tree.ifd1) {
    // The slot count is read back from the output because it covers children as well as entries.
    // With 5 slots at index 8, the next pointer to patch is at 8 + 2 + 60 = 70.
    const std::uint16_t count = get16(&w.bytes()[ifd0], be);
    const std::size_t ifd1 = w.directory(*tree.ifd1, 0, tree.thumbnail.empty() ? nullptr : &tree.thumbnail);
    w.patch32(ifd0 + 2 + std::size_t{count} * 12, w.offset_of(ifd1));
  }
  return std::move(w.bytes());
}

// `base` is the file offset at which the caller will place the result, and all offsets inside are
// computed from it. An odd base puts one padding byte before the directory.
std::vector<std::uint8_t> serialize_ifd_at(const ifd& directory, bool big_endian, std::uint64_t base,
                                           std::uint32_t next) {
  writer w(big_endian, base);
  w.directory(directory, next, nullptr);
  return std::move(w.bytes());
}

prop_variant entry_value(const ifd_entry& e, bool be) {
  prop_variant v;
  const std::uint32_t unit = type_size(e.type);
  // This check keeps the reads below within the data; an entry that is too short gives the default
  // value.
  if (unit == 0 || e.count == 0 || e.data.size() < std::size_t{e.count} * unit) return v;
  const std::uint8_t* p = e.data.data();
  // Widens an integer to 64 bits, passing signed types through their own width first so that the
  // sign survives: bytes FF FF are -1 as type 8 but 65535 as type 3.
  auto element = [&](std::uint32_t i) -> std::int64_t {
    const std::uint8_t* q = p + std::size_t{i} * unit;
    switch (e.type) {
      case 1: return q[0];
      case 6: return static_cast<std::int8_t>(q[0]);
      case 3: return get16(q, be);
      case 8: return static_cast<std::int16_t>(get16(q, be));
      case 4:
      case 13: return get32(q, be);
      case 9: return static_cast<std::int32_t>(get32(q, be));
      // A rational is packed with its numerator in the low half and its denominator in the high
      // half, in either byte order. 1/3 becomes 0x0000000300000001.
      case 5: return static_cast<std::int64_t>((std::uint64_t{get32(q + 4, be)} << 32) | get32(q, be));
      case 10: return static_cast<std::int64_t>((std::uint64_t{get32(q + 4, be)} << 32) | get32(q, be));
      default: return 0;
    }
  };
  auto real = [&](std::uint32_t i) -> double {
    const std::uint8_t* q = p + std::size_t{i} * unit;
    if (e.type == 11) {
      const std::uint32_t bits = get32(q, be);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    const std::uint64_t bits = get64(q, be);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  };
  VARTYPE type = VT_EMPTY;
  switch (e.type) {
    case 1: type = VT_UI1; break;
    case 6: type = VT_I1; break;
    case 3: type = VT_UI2; break;
    case 8: type = VT_I2; break;
    case 4:
    case 13: type = VT_UI4; break;
    case 9: type = VT_I4; break;
    case 5: type = VT_UI8; break;
    case 10: type = VT_I8; break;
    case 11: type = VT_R4; break;
    case 12: type = VT_R8; break;
    case 2: {
      // Text ends at the first zero byte, or at the count if there is none. Anything behind that
      // zero is not returned.
      const auto* end = static_cast<const std::uint8_t*>(std::memchr(p, 0, e.count));
      v.vt = VT_LPSTR;
      v.text.assign(reinterpret_cast<const char*>(p), end ? static_cast<std::size_t>(end - p) : e.count);
      return v;
    }
    case 7:
      v.vt = VT_BLOB;
      v.blob.assign(p, p + e.count);
      return v;
    default: return v;
  }
  const bool is_real = type == VT_R4 || type == VT_R8;
  if (e.count == 1) {
    v.vt = type;
    if (is_real) {
      v.real = real(0);
    } else {
      v.integer = element(0);
    }
    return v;
  }
  // More than one element gives a vector, filled in `reals` or `integers` according to the type.
  v.vt = static_cast<VARTYPE>(VT_VECTOR | type);
  for (std::uint32_t i = 0; i < e.count; ++i) {
    if (is_real) {
      v.reals.push_back(real(i));
    } else {
      v.integers.push_back(element(i));
    }
  }
  return v;
}

// The reverse of entry_value. `e` is overwritten even when the result is false. A value read from
// type 13 comes back as type 4, since both map to VT_UI4.
bool entry_from_value(std::uint16_t tag, const prop_variant& v, bool be, ifd_entry& e) {
  e = ifd_entry{};
  e.tag = tag;
  const bool vector = (v.vt & VT_VECTOR) != 0;
  const VARTYPE base = static_cast<VARTYPE>(v.vt & ~VT_VECTOR);
  switch (base) {
    case VT_UI1: e.type = 1; break;
    case VT_I1: e.type = 6; break;
    case VT_UI2: e.type = 3; break;
    case VT_I2: e.type = 8; break;
    case VT_UI4: e.type = 4; break;
    case VT_I4: e.type = 9; break;
    case VT_UI8: e.type = 5; break;
    case VT_I8: e.type = 10; break;
    case VT_R4: e.type = 11; break;
    case VT_R8: e.type = 12; break;
    case VT_LPSTR:
    case VT_LPWSTR: {
      if (vector) return false;
      std::string text = v.text;
      if (base == VT_LPWSTR) {
        try {
          text = platform::unicode::to_utf8(v.wide_text);
        } catch (const std::exception&) {
          return false;
        }
      }
      e.type = 2;
      e.data.assign(text.begin(), text.end());
      // TIFF counts the closing zero as part of the text, so "abc" gets count 4.
      e.data.push_back(0);
      e.count = static_cast<std::uint32_t>(e.data.size());
      return true;
    }
    case VT_BLOB:
      if (vector) return false;
      e.type = 7;
      e.data = v.blob;
      e.count = static_cast<std::uint32_t>(e.data.size());
      return true;
    default: return false;
  }
  const std::uint32_t unit = type_size(e.type);
  // Floating-point vectors are kept in `reals`, the others in `integers`. An empty vector is
  // refused just below.
  const std::size_t count = vector ? (e.type >= 11 && e.type <= 12 ? v.reals.size() : v.integers.size()) : 1;
  if (count == 0) return false;
  e.count = static_cast<std::uint32_t>(count);
  e.data.resize(count * unit);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* q = e.data.data() + i * unit;
    if (e.type == 11 || e.type == 12) {
      const double d = vector ? v.reals[i] : v.real;
      if (e.type == 11) {
        const float f = static_cast<float>(d);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put32(q, bits, be);
      } else {
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        if (be) {
          put32(q, static_cast<std::uint32_t>(bits >> 32), true);
          put32(q + 4, static_cast<std::uint32_t>(bits), true);
        } else {
          put32(q, static_cast<std::uint32_t>(bits), false);
          put32(q + 4, static_cast<std::uint32_t>(bits >> 32), false);
        }
      }
      continue;
    }
    // Narrower types keep the low bits with no range check: -2 as VT_I2 is stored as 0xFFFE.
    const auto value = static_cast<std::uint64_t>(vector ? v.integers[i] : v.integer);
    switch (unit) {
      case 1: q[0] = static_cast<std::uint8_t>(value); break;
      case 2: put16(q, static_cast<std::uint16_t>(value), be); break;
      case 4: put32(q, static_cast<std::uint32_t>(value), be); break;
      case 8:  // numerator (low 32 bits), then denominator (high 32 bits)
        put32(q, static_cast<std::uint32_t>(value), be);
        put32(q + 4, static_cast<std::uint32_t>(value >> 32), be);
        break;
    }
  }
  return true;
}

// Reverses the stored values in place, children included. It changes data only, so the caller must
// keep the byte order it passes elsewhere in step; a second call restores the first state.
void change_byte_order(ifd& directory) {
  for (auto& e : directory.entries) {
    const std::uint32_t unit = type_size(e.type);
    // A rational is two separate 4-byte numbers; reversing all eight bytes would also exchange
    // numerator and denominator.
    const std::uint32_t word = e.type == 5 || e.type == 10 ? 4 : unit;
    // Single bytes have no order. The test also stops unknown types, whose word size of 0 would
    // keep the loop below from advancing.
    if (word < 2) continue;
    for (std::size_t i = 0; i + word <= e.data.size(); i += word)
      std::reverse(e.data.begin() + static_cast<std::ptrdiff_t>(i),
                   e.data.begin() + static_cast<std::ptrdiff_t>(i + word));
  }
  for (auto& [tag, child] : directory.children) change_byte_order(*child);
}

// True for tags tied to how the image data is stored, such as width (256) or strip offsets (273).
// Tags that merely describe the picture, such as orientation (274) or resolution (282, 283), give
// false.
bool is_layout_tag(std::uint16_t tag) {
  switch (tag) {
    case 254:
    case 255:
    case 256:
    case 257:
    case 258:
    case 259:
    case 262:
    case 263:
    case 264:
    case 265:
    case 266:
    case 273:
    case 277:
    case 278:
    case 279:
    case 280:
    case 281:
    case 284:
    case 290:
    case 291:
    case 292:
    case 293:
    case 317:
    case 320:
    case 322:
    case 323:
    case 324:
    case 325:
    case 330:
    case 332:
    case 338:
    case 339:
    case 340:
    case 341:
    case 347:
    case 512:
    case 513:
    case 514:
    case 515:
    case 517:
    case 518:
    case 519:
    case 520:
    case 521:
    case 529:
    case 530:
    case 531:
    case 532: return true;
    default: return false;
  }
}

}  // namespace platform::wic::detail
