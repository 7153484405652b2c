#pragma once
// Version information of an executable file.
//
// The build stores a version block as resource "VERSION" 1 (platform/resources.h).
// The block is a list of entries, each a query path and its value, the way version
// queries address them: "\" holds the fixed information (VS_FIXEDFILEINFO),
// "\VarFileInfo\Translation" one language and code page pair (two u16), and
// "\StringFileInfo\<lang><codepage>\<key>" the UTF-16LE text of each key.
//
// Block layout, little-endian: "QVER", total size (u32), entry count (u32), then per
// entry: key length in UTF-16 units (u32), value length in bytes (u32), value type
// (u32: 1 text, 0 binary), the key in UTF-16LE, the value, padding to a multiple of
// 4. Texts are stored with their terminating NUL.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform::version {

inline constexpr char kResourceType[] = "VERSION";
inline constexpr std::uint32_t kResourceId = 1;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature = 0xFEEF04BDu;
  DWORD dwStrucVersion = 0x00010000u;
  DWORD dwFileVersionMS = 0;
  DWORD dwFileVersionLS = 0;
  DWORD dwProductVersionMS = 0;
  DWORD dwProductVersionLS = 0;
  DWORD dwFileFlagsMask = 0x3Fu;
  DWORD dwFileFlags = 0;
  DWORD dwFileOS = 0;
  DWORD dwFileType = 1;  // an application
  DWORD dwFileSubtype = 0;
  DWORD dwFileDateMS = 0;
  DWORD dwFileDateLS = 0;
};

// The size of the file's version block; 0 with the last error set when the file
// cannot be read or has none (ERROR_RESOURCE_TYPE_NOT_FOUND maps to ERROR_NOT_FOUND).
DWORD get_file_version_info_size(const std::string& path) noexcept;
// Copies the block into `data` (at most `size` bytes).
bool get_file_version_info(const std::string& path, DWORD size, void* data) noexcept;
// Finds a value by query path (compared without regard to ASCII case). Texts are
// reported with their length in UTF-16 units without the NUL, other values in bytes.
bool ver_query_value(const void* block, std::u16string_view sub_block, const void** value, unsigned* length) noexcept;

// Builds a block (used by the resource compiler).
std::vector<std::uint8_t> make_version_block(const VS_FIXEDFILEINFO& fixed, std::uint16_t language,
                                             std::uint16_t code_page,
                                             const std::vector<std::pair<std::string, std::string>>& strings);

}  // namespace platform::version
