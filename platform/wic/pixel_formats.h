#pragma once
// Pixel formats of the imaging layer.
//
// Each format is named by its published GUID (GUID_WICPixelFormat24bppBGR and so
// on: all but a few share one base and differ in the last byte). find_pixel_format
// describes each of them: bits per pixel, channels, bits per channel, how samples
// are stored and whether alpha is straight or premultiplied. The codecs, the
// converter and the scaler handle a subset (see "platform/wic/imaging.h"); every
// format of the table can be named and described.
//
// Memory order follows the name: 24bppBGR is B, G, R bytes; 16-bit samples are
// little-endian words; indexed and gray formats below 8 bits pack pixels from the
// most significant bit of each byte.

#include <cstdint>
#include <string_view>

#include "platform/wic/guid.h"

namespace platform::wic {

namespace detail {
constexpr guid wic_format(std::uint8_t last) {
  return {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, last}};
}
}  // namespace detail

inline constexpr guid pixel_format_dont_care = detail::wic_format(0x00);
inline constexpr guid pixel_format_1bpp_indexed = detail::wic_format(0x01);
inline constexpr guid pixel_format_2bpp_indexed = detail::wic_format(0x02);
inline constexpr guid pixel_format_4bpp_indexed = detail::wic_format(0x03);
inline constexpr guid pixel_format_8bpp_indexed = detail::wic_format(0x04);
inline constexpr guid pixel_format_black_white = detail::wic_format(0x05);
inline constexpr guid pixel_format_2bpp_gray = detail::wic_format(0x06);
inline constexpr guid pixel_format_4bpp_gray = detail::wic_format(0x07);
inline constexpr guid pixel_format_8bpp_gray = detail::wic_format(0x08);
inline constexpr guid pixel_format_16bpp_bgr555 = detail::wic_format(0x09);
inline constexpr guid pixel_format_16bpp_bgr565 = detail::wic_format(0x0a);
inline constexpr guid pixel_format_16bpp_gray = detail::wic_format(0x0b);
inline constexpr guid pixel_format_24bpp_bgr = detail::wic_format(0x0c);
inline constexpr guid pixel_format_24bpp_rgb = detail::wic_format(0x0d);
inline constexpr guid pixel_format_32bpp_bgr = detail::wic_format(0x0e);
inline constexpr guid pixel_format_32bpp_bgra = detail::wic_format(0x0f);
inline constexpr guid pixel_format_32bpp_pbgra = detail::wic_format(0x10);
inline constexpr guid pixel_format_32bpp_gray_float = detail::wic_format(0x11);
inline constexpr guid pixel_format_48bpp_rgb_fixed_point = detail::wic_format(0x12);
inline constexpr guid pixel_format_16bpp_gray_fixed_point = detail::wic_format(0x13);
inline constexpr guid pixel_format_32bpp_bgr101010 = detail::wic_format(0x14);
inline constexpr guid pixel_format_48bpp_rgb = detail::wic_format(0x15);
inline constexpr guid pixel_format_64bpp_rgba = detail::wic_format(0x16);
inline constexpr guid pixel_format_64bpp_prgba = detail::wic_format(0x17);
inline constexpr guid pixel_format_96bpp_rgb_fixed_point = detail::wic_format(0x18);
inline constexpr guid pixel_format_128bpp_rgba_float = detail::wic_format(0x19);
inline constexpr guid pixel_format_128bpp_prgba_float = detail::wic_format(0x1a);
inline constexpr guid pixel_format_128bpp_rgb_float = detail::wic_format(0x1b);
inline constexpr guid pixel_format_32bpp_cmyk = detail::wic_format(0x1c);
inline constexpr guid pixel_format_64bpp_rgba_fixed_point = detail::wic_format(0x1d);
inline constexpr guid pixel_format_128bpp_rgba_fixed_point = detail::wic_format(0x1e);
inline constexpr guid pixel_format_64bpp_cmyk = detail::wic_format(0x1f);
inline constexpr guid pixel_format_24bpp_3channels = detail::wic_format(0x20);
inline constexpr guid pixel_format_32bpp_4channels = detail::wic_format(0x21);
inline constexpr guid pixel_format_40bpp_5channels = detail::wic_format(0x22);
inline constexpr guid pixel_format_48bpp_6channels = detail::wic_format(0x23);
inline constexpr guid pixel_format_56bpp_7channels = detail::wic_format(0x24);
inline constexpr guid pixel_format_64bpp_8channels = detail::wic_format(0x25);
inline constexpr guid pixel_format_48bpp_3channels = detail::wic_format(0x26);
inline constexpr guid pixel_format_64bpp_4channels = detail::wic_format(0x27);
inline constexpr guid pixel_format_80bpp_5channels = detail::wic_format(0x28);
inline constexpr guid pixel_format_96bpp_6channels = detail::wic_format(0x29);
inline constexpr guid pixel_format_112bpp_7channels = detail::wic_format(0x2a);
inline constexpr guid pixel_format_128bpp_8channels = detail::wic_format(0x2b);
inline constexpr guid pixel_format_40bpp_cmyk_alpha = detail::wic_format(0x2c);
inline constexpr guid pixel_format_80bpp_cmyk_alpha = detail::wic_format(0x2d);
inline constexpr guid pixel_format_32bpp_3channels_alpha = detail::wic_format(0x2e);
inline constexpr guid pixel_format_40bpp_4channels_alpha = detail::wic_format(0x2f);
inline constexpr guid pixel_format_48bpp_5channels_alpha = detail::wic_format(0x30);
inline constexpr guid pixel_format_56bpp_6channels_alpha = detail::wic_format(0x31);
inline constexpr guid pixel_format_64bpp_7channels_alpha = detail::wic_format(0x32);
inline constexpr guid pixel_format_72bpp_8channels_alpha = detail::wic_format(0x33);
inline constexpr guid pixel_format_64bpp_3channels_alpha = detail::wic_format(0x34);
inline constexpr guid pixel_format_80bpp_4channels_alpha = detail::wic_format(0x35);
inline constexpr guid pixel_format_96bpp_5channels_alpha = detail::wic_format(0x36);
inline constexpr guid pixel_format_112bpp_6channels_alpha = detail::wic_format(0x37);
inline constexpr guid pixel_format_128bpp_7channels_alpha = detail::wic_format(0x38);
inline constexpr guid pixel_format_144bpp_8channels_alpha = detail::wic_format(0x39);
inline constexpr guid pixel_format_64bpp_rgba_half = detail::wic_format(0x3a);
inline constexpr guid pixel_format_48bpp_rgb_half = detail::wic_format(0x3b);
inline constexpr guid pixel_format_32bpp_rgbe = detail::wic_format(0x3d);
inline constexpr guid pixel_format_16bpp_gray_half = detail::wic_format(0x3e);
inline constexpr guid pixel_format_32bpp_gray_fixed_point = detail::wic_format(0x3f);
inline constexpr guid pixel_format_64bpp_rgb_fixed_point = detail::wic_format(0x40);
inline constexpr guid pixel_format_128bpp_rgb_fixed_point = detail::wic_format(0x41);
inline constexpr guid pixel_format_64bpp_rgb_half = detail::wic_format(0x42);
// The formats outside the common base.
inline constexpr guid pixel_format_32bpp_rgba{
    0xf5c7ad2d, 0x6a8d, 0x43dd, {0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26, 0x1a, 0xe9}};
inline constexpr guid pixel_format_32bpp_prgba{
    0x3cc4a650, 0xa527, 0x4d37, {0xa9, 0x16, 0x31, 0x42, 0xc7, 0xeb, 0xed, 0xba}};
inline constexpr guid pixel_format_32bpp_rgb{
    0xd98c6b95, 0x3efe, 0x47d6, {0xbb, 0x25, 0xeb, 0x17, 0x48, 0xab, 0x0c, 0xf1}};

// How the samples of a format are stored.
enum class numeric_representation : std::uint8_t {
  unspecified,
  indexed,
  unsigned_integer,
  fixed_point,
  floating_point,
};

enum class alpha_mode : std::uint8_t { none, straight, premultiplied };

struct pixel_format_info {
  guid format;
  std::string_view name;  // "24bppBGR"
  std::uint32_t bits_per_pixel;
  std::uint32_t channels;
  std::uint32_t bits_per_channel;
  numeric_representation numeric;
  alpha_mode alpha;
};

// The description of a format named above, or null.
const pixel_format_info* find_pixel_format(const guid& format);

}  // namespace platform::wic
