#pragma once
// Identifiers of the imaging stand-in: 128-bit GUIDs with the values of the public
// Windows Imaging Component constants, so that tables and logs keyed by them read the
// same as on Windows. Container formats name the file formats, the vendor names the
// codec maker, pixel formats (in "platform/wic/pixel_formats.h") name pixel layouts.

#include <array>
#include <cstdint>
#include <string>

namespace platform::wic {

struct guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend constexpr bool operator==(const guid&, const guid&) = default;
};

// The registry form in lower case: {cacaf262-9370-4615-a13b-9f5539da4c0a}.
std::string to_string(const guid& id);

// Container formats and the vendor of the built-in codecs.
inline constexpr guid container_format_jpeg{0x19e4a5aa, 0x5662, 0x4fc5, {0xa0, 0xc0, 0x17, 0x58, 0x02, 0x8e, 0x10, 0x57}};
inline constexpr guid container_format_tiff{0x163bcc30, 0xe2e9, 0x4f0b, {0x96, 0x1d, 0xa3, 0xe9, 0xfd, 0xb7, 0x88, 0xa3}};
inline constexpr guid container_format_png{0x1b7cfaf4, 0x713f, 0x473c, {0xbb, 0xcd, 0x61, 0x37, 0x42, 0x5f, 0xae, 0xaf}};
inline constexpr guid container_format_bmp{0x0af1d87e, 0xfcfe, 0x4188, {0xbd, 0xeb, 0xa7, 0x90, 0x64, 0x71, 0xcb, 0xe3}};
inline constexpr guid vendor_microsoft{0xf0e749ca, 0xedef, 0x4589, {0xa7, 0x3a, 0xee, 0x0e, 0x62, 0x6a, 0x2a, 0x2b}};

// The class and interface ids by which the imaging factory is created on Windows.
inline constexpr guid clsid_imaging_factory{0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
inline constexpr guid iid_imaging_factory{0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};

}  // namespace platform::wic
