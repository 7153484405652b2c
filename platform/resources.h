#pragma once
// Resources compiled into an executable.
//
// The build puts a table of typed, numbered blobs into the section "quillet_rsrc"
// of the executable (cmake/Resources.cmake, tools/rescomp.cpp). find() answers from
// the running program's memory; read_from_file() reads the same table out of an
// executable file on disk, the way version information is read.
//
// Table layout, little-endian: the 8 bytes "QRSRC01\0", the entry count (u32), a
// reserved u32, then per entry {type name offset, id, data offset, data size}
// (u32 each, offsets from the table's start), then the NUL-terminated type names
// and the data.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::resources {

inline constexpr char kSectionName[] = "quillet_rsrc";
inline constexpr char kMagic[8] = {'Q', 'R', 'S', 'R', 'C', '0', '1', '\0'};

// The resource of the running executable, or nothing.
std::optional<std::span<const std::uint8_t>> find(std::string_view type, std::uint32_t id) noexcept;

// The resource table of an executable file, or nothing (last error set) when the
// file cannot be read or holds no valid table.
std::optional<std::vector<std::uint8_t>> read_table_from_file(const std::string& path);

// One resource out of a table (either kind); nothing when the table lacks it or
// is malformed.
std::optional<std::span<const std::uint8_t>> find_in_table(std::span<const std::uint8_t> table, std::string_view type,
                                                           std::uint32_t id) noexcept;

struct Entry {
  std::string type;
  std::uint32_t id;
  std::vector<std::uint8_t> data;
};
// Lays out a table (used by the resource compiler).
std::vector<std::uint8_t> make_table(const std::vector<Entry>& entries);

}  // namespace platform::resources
