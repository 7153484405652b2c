// Stream access, the pixel-format table, rows and rectangles, palettes, colour
// contexts, property bags and the frame bases shared by every codec.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/unicode.h"
#include "platform/wic/linux/internal.h"

namespace platform::wic {

namespace {

using enum numeric_representation;
using enum alpha_mode;

// Each row gives the format's guid and name, then bits per pixel, channel count, bits per channel,
// number kind and alpha kind. Bits per pixel can exceed channels times depth where a pixel carries
// padding: 32bppBGR has 3 channels of 8 bits, so 24 of its 32 bits hold colour. The two 16bpp BGR
// rows both give 5 as the depth, although 565 has a 6-bit channel, so pixel sizes must come from
// the bits-per-pixel column.
constexpr pixel_format_info format_table[] = {
    {pixel_format_dont_care, "DontCare", 0, 0, 0, unspecified, none},
    {pixel_format_1bpp_indexed, "1bppIndexed", 1, 1, 1, indexed, none},
    {pixel_format_2bpp_indexed, "2bppIndexed", 2, 1, 2, indexed, none},
    {pixel_format_4bpp_indexed, "4bppIndexed", 4, 1, 4, indexed, none},
    {pixel_format_8bpp_indexed, "8bppIndexed", 8, 1, 8, indexed, none},
    {pixel_format_black_white, "BlackWhite", 1, 1, 1, unsigned_integer, none},
    {pixel_format_2bpp_gray, "2bppGray", 2, 1, 2, unsigned_integer, none},
    {pixel_format_4bpp_gray, "4bppGray", 4, 1, 4, unsigned_integer, none},
    {pixel_format_8bpp_gray, "8bppGray", 8, 1, 8, unsigned_integer, none},
    {pixel_format_16bpp_bgr555, "16bppBGR555", 16, 3, 5, unsigned_integer, none},
    {pixel_format_16bpp_bgr565, "16bppBGR565", 16, 3, 5, unsigned_integer, none},
    {pixel_format_16bpp_gray, "16bppGray", 16, 1, 16, unsigned_integer, none},
    {pixel_format_24bpp_bgr, "24bppBGR", 24, 3, 8, unsigned_integer, none},
    {pixel_format_24bpp_rgb, "24bppRGB", 24, 3, 8, unsigned_integer, none},
    {pixel_format_32bpp_bgr, "32bppBGR", 32, 3, 8, unsigned_integer, none},
    {pixel_format_32bpp_bgra, "32bppBGRA", 32, 4, 8, unsigned_integer, straight},
    {pixel_format_32bpp_pbgra, "32bppPBGRA", 32, 4, 8, unsigned_integer, premultiplied},
    {pixel_format_32bpp_rgb, "32bppRGB", 32, 3, 8, unsigned_integer, none},
    {pixel_format_32bpp_rgba, "32bppRGBA", 32, 4, 8, unsigned_integer, straight},
    {pixel_format_32bpp_prgba, "32bppPRGBA", 32, 4, 8, unsigned_integer, premultiplied},
    {pixel_format_32bpp_gray_float, "32bppGrayFloat", 32, 1, 32, floating_point, none},
    {pixel_format_48bpp_rgb_fixed_point, "48bppRGBFixedPoint", 48, 3, 16, fixed_point, none},
    {pixel_format_16bpp_gray_fixed_point, "16bppGrayFixedPoint", 16, 1, 16, fixed_point, none},
    {pixel_format_32bpp_bgr101010, "32bppBGR101010", 32, 3, 10, unsigned_integer, none},
    {pixel_format_48bpp_rgb, "48bppRGB", 48, 3, 16, unsigned_integer, none},
    {pixel_format_64bpp_rgba, "64bppRGBA", 64, 4, 16, unsigned_integer, straight},
    {pixel_format_64bpp_prgba, "64bppPRGBA", 64, 4, 16, unsigned_integer, premultiplied},
    {pixel_format_96bpp_rgb_fixed_point, "96bppRGBFixedPoint", 96, 3, 32, fixed_point, none},
    {pixel_format_128bpp_rgba_float, "128bppRGBAFloat", 128, 4, 32, floating_point, straight},
    {pixel_format_128bpp_prgba_float, "128bppPRGBAFloat", 128, 4, 32, floating_point, premultiplied},
    {pixel_format_128bpp_rgb_float, "128bppRGBFloat", 128, 3, 32, floating_point, none},
    {pixel_format_32bpp_cmyk, "32bppCMYK", 32, 4, 8, unsigned_integer, none},
    {pixel_format_64bpp_rgba_fixed_point, "64bppRGBAFixedPoint", 64, 4, 16, fixed_point, straight},
    {pixel_format_64bpp_rgb_fixed_point, "64bppRGBFixedPoint", 64, 3, 16, fixed_point, none},
    {pixel_format_128bpp_rgba_fixed_point, "128bppRGBAFixedPoint", 128, 4, 32, fixed_point, straight},
    {pixel_format_128bpp_rgb_fixed_point, "128bppRGBFixedPoint", 128, 3, 32, fixed_point, none},
    {pixel_format_64bpp_rgba_half, "64bppRGBAHalf", 64, 4, 16, floating_point, straight},
    {pixel_format_64bpp_rgb_half, "64bppRGBHalf", 64, 3, 16, floating_point, none},
    {pixel_format_48bpp_rgb_half, "48bppRGBHalf", 48, 3, 16, floating_point, none},
    {pixel_format_32bpp_rgbe, "32bppRGBE", 32, 4, 8, floating_point, none},
    {pixel_format_16bpp_gray_half, "16bppGrayHalf", 16, 1, 16, floating_point, none},
    {pixel_format_32bpp_gray_fixed_point, "32bppGrayFixedPoint", 32, 1, 32, fixed_point, none},
    {pixel_format_64bpp_cmyk, "64bppCMYK", 64, 4, 16, unsigned_integer, none},
    {pixel_format_24bpp_3channels, "24bpp3Channels", 24, 3, 8, unsigned_integer, none},
    {pixel_format_32bpp_4channels, "32bpp4Channels", 32, 4, 8, unsigned_integer, none},
    {pixel_format_40bpp_5channels, "40bpp5Channels", 40, 5, 8, unsigned_integer, none},
    {pixel_format_48bpp_6channels, "48bpp6Channels", 48, 6, 8, unsigned_integer, none},
    {pixel_format_56bpp_7channels, "56bpp7Channels", 56, 7, 8, unsigned_integer, none},
    {pixel_format_64bpp_8channels, "64bpp8Channels", 64, 8, 8, unsigned_integer, none},
    {pixel_format_48bpp_3channels, "48bpp3Channels", 48, 3, 16, unsigned_integer, none},
    {pixel_format_64bpp_4channels, "64bpp4Channels", 64, 4, 16, unsigned_integer, none},
    {pixel_format_80bpp_5channels, "80bpp5Channels", 80, 5, 16, unsigned_integer, none},
    {pixel_format_96bpp_6channels, "96bpp6Channels", 96, 6, 16, unsigned_integer, none},
    {pixel_format_112bpp_7channels, "112bpp7Channels", 112, 7, 16, unsigned_integer, none},
    {pixel_format_128bpp_8channels, "128bpp8Channels", 128, 8, 16, unsigned_integer, none},
    {pixel_format_40bpp_cmyk_alpha, "40bppCMYKAlpha", 40, 5, 8, unsigned_integer, straight},
    {pixel_format_80bpp_cmyk_alpha, "80bppCMYKAlpha", 80, 5, 16, unsigned_integer, straight},
    {pixel_format_32bpp_3channels_alpha, "32bpp3ChannelsAlpha", 32, 4, 8, unsigned_integer, straight},
    {pixel_format_40bpp_4channels_alpha, "40bpp4ChannelsAlpha", 40, 5, 8, unsigned_integer, straight},
    {pixel_format_48bpp_5channels_alpha, "48bpp5ChannelsAlpha", 48, 6, 8, unsigned_integer, straight},
    {pixel_format_56bpp_6channels_alpha, "56bpp6ChannelsAlpha", 56, 7, 8, unsigned_integer, straight},
    {pixel_format_64bpp_7channels_alpha, "64bpp7ChannelsAlpha", 64, 8, 8, unsigned_integer, straight},
    {pixel_format_72bpp_8channels_alpha, "72bpp8ChannelsAlpha", 72, 9, 8, unsigned_integer, straight},
    {pixel_format_64bpp_3channels_alpha, "64bpp3ChannelsAlpha", 64, 4, 16, unsigned_integer, straight},
    {pixel_format_80bpp_4channels_alpha, "80bpp4ChannelsAlpha", 80, 5, 16, unsigned_integer, straight},
    {pixel_format_96bpp_5channels_alpha, "96bpp5ChannelsAlpha", 96, 6, 16, unsigned_integer, straight},
    {pixel_format_112bpp_6channels_alpha, "112bpp6ChannelsAlpha", 112, 7, 16, unsigned_integer, straight},
    {pixel_format_128bpp_7channels_alpha, "128bpp7ChannelsAlpha", 128, 8, 16, unsigned_integer, straight},
    {pixel_format_144bpp_8channels_alpha, "144bpp8ChannelsAlpha", 144, 9, 16, unsigned_integer, straight},
};

}  // namespace

// Linear search by guid. The pointer refers to the static table, so it stays valid for the whole
// run and must not be freed. An unlisted format gives nullptr, which callers have to test.
const pixel_format_info* find_pixel_format(const guid& format) {
  for (const auto& row : format_table) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// palette, colour context, property bag

HRESULT palette::initialize_custom(std::span<const color> colors) {
  // 256 entries is as many as an 8-bit index can address. A larger list is refused before colors_
  // is touched, so the old palette survives; an empty list is accepted and clears it.
  if (colors.size() > 256) return E_INVALIDARG;
  colors_.assign(colors.begin(), colors.end());
  return S_OK;
}

HRESULT palette::has_alpha(bool& result) const {
  // The top byte of a colour is its alpha. One entry below 0xFF is enough to answer true, and an
  // empty palette answers false.
  result = std::any_of(colors_.begin(), colors_.end(), [](color c) { return (c >> 24) != 0xFF; });
  return S_OK;
}

HRESULT color_context::initialize_from_memory(const std::uint8_t* bytes, std::size_t size) {
  // An ICC profile: a 128-byte header whose first word is the profile's size and
  // whose bytes 36 to 39 are 'acsp'.
  if (bytes == nullptr || size < 132) return WINCODEC_ERR_BADHEADER;
  // ICC numbers are big-endian, so the word is assembled byte by byte whatever the host's order:
  // 00 00 02 0C gives 524.
  const std::uint32_t declared =
      (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
  // The declared size must cover the header plus the four-byte tag count after it, 132 bytes
  // together, and must not run past the input, because it becomes the length of the copy below.
  if (declared < 132 || declared > size || std::memcmp(bytes + 36, "acsp", 4) != 0) return WINCODEC_ERR_BADHEADER;
  // Bytes after the declared size are dropped: a 600-byte buffer declaring 524 keeps 524. Since
  // this is the first write to profile_, a rejected buffer leaves an earlier profile in place.
  profile_.assign(bytes, bytes + declared);
  return S_OK;
}

HRESULT color_context::initialize_from_filename(const std::u16string& path) {
  if (path.empty()) return E_INVALIDARG;
  std::string narrow;
  try {
    // The conversion can throw, and callers expect an HRESULT, so a standard exception becomes an
    // invalid-argument result here.
    narrow = platform::unicode::to_utf8(path);
  } catch (const std::exception&) {
    return E_INVALIDARG;
  }
  std::ifstream file(narrow, std::ios::binary);
  if (!file) return hresult_from_win32(ERROR_FILE_NOT_FOUND);
  std::vector<std::uint8_t> bytes;
  // Caps memory use at 64 MiB. The test follows each append, so the vector can pass the limit by
  // at most one chunk before the load is given up.
  constexpr std::size_t limit = 64u << 20;
  char chunk[65536];
  // The last, short read sets the stream's fail state yet still delivers bytes, so gcount has to
  // be tested too. A 70000-byte file yields 65536 bytes, then 4464 with a failed read, and the
  // next pass gets 0 and ends the loop.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    if (bytes.size() > limit) return WINCODEC_ERR_BADHEADER;
  }
  // An empty file arrives here with size 0 and is turned down by the header check like other short
  // input.
  return initialize_from_memory(bytes.data(), bytes.size());
}

HRESULT property_bag::write(std::string_view name, const prop_variant& value) {
  // Writing can only change an option already in the bag; an unknown name falls out of the loop
  // and is reported as unsupported rather than added.
  for (auto& option : options_) {
    if (option.name != name) continue;
    // The stored value's type fixes what the option accepts. This test comes before the range
    // tests because they read one particular member of the variant.
    if (value.vt != option.value.vt) return WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE;
    // The negated form also rejects NaN, for which both comparisons are false.
    if (option.name == "ImageQuality" && !(value.real >= 0 && value.real <= 1)) return E_INVALIDARG;
    if (option.name == "TiffCompressionMethod" && (value.integer < 0 || value.integer > 7)) return E_INVALIDARG;
    option.value = value;
    return S_OK;
  }
  return WINCODEC_ERR_PROPERTYNOTSUPPORTED;
}

HRESULT property_bag::read(std::string_view name, prop_variant& value) const {
  for (const auto& option : options_) {
    if (option.name == name) {
      value = option.value;
      return S_OK;
    }
  }
  // Clearing the output keeps a caller from mistaking an old value for the option's.
  value.clear();
  return WINCODEC_ERR_PROPERTYNOTFOUND;
}

namespace detail {

// ---------------------------------------------------------------------------
// streams

bool stream_view::seek(std::uint64_t offset) {
  if (stream_ == nullptr) return false;
  // Offsets are relative to base_, so a view can start partway into a stream. If the unsigned sum
  // wraps, it ends up smaller than offset, which the next line catches together with targets a
  // signed 64-bit seek cannot express.
  const std::uint64_t target = base_ + offset;
  if (target < offset || target > 0x7FFFFFFFFFFFFFFF) return false;
  std::uint64_t position = 0;
  const auto to = static_cast<std::int64_t>(target);
  // Up to 2^31 - 1 the stream's success code is enough. Beyond that the reported position must
  // also match, since a stream limited to 31 bits may report success and yet land elsewhere.
  if (target <= 0x7FFFFFFF) return succeeded(stream_->seek(to, com::STREAM_SEEK_SET, &position));
  if (succeeded(stream_->seek(to, com::STREAM_SEEK_SET, &position)) && position == target) return true;
  // A stream that moves at most 31 bits at a time is walked there in steps, but
  // only up to its end: a file's offset past it must not cost a step per 2 GiB.
  std::uint64_t end = 0;
  // This seek finds the end and so bounds the walk. A target equal to the end is still allowed.
  if (failed(stream_->seek(0, com::STREAM_SEEK_END, &end)) || target > end) return false;
  if (failed(stream_->seek(0, com::STREAM_SEEK_SET, &position))) return false;
  std::uint64_t left = target;
  while (left > 0) {
    // For a target of 5368709120 the steps are 2147483647, 2147483647 and 1073741826. Checking the
    // position after each one stops the walk at the first step that falls short.
    const auto step = std::min<std::uint64_t>(left, 0x7FFFFFFF);
    const std::uint64_t expected = position + step;
    if (failed(stream_->seek(static_cast<std::int64_t>(step), com::STREAM_SEEK_CUR, &position)) || position != expected)
      return false;
    left -= step;
  }
  return true;
}

bool stream_view::read_some(void* destination, std::uint64_t n, std::uint64_t& count) {
  count = 0;
  if (stream_ == nullptr) return false;
  std::uint32_t got = 0;
  const HRESULT hr =
      stream_->read(destination, static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFFu)), &got);
  count = got;
  return succeeded(hr);
}

bool stream_view::read_at(std::uint64_t offset, void* destination, std::uint64_t n) {
  // An empty read succeeds without a seek, so it works even on a view with no stream.
  if (n == 0) return true;
  if (!seek(offset)) return false;
  auto* out = static_cast<std::uint8_t*>(destination);
  while (n > 0) {
    std::uint64_t count = 0;
    // A successful read of 0 bytes counts as failure; otherwise the loop would spin forever at the
    // end of the stream. Bytes already delivered stay in the destination, so after false its
    // contents are partial.
    if (!read_some(out, n, count) || count == 0) return false;
    out += count;
    n -= count;
  }
  return true;
}

std::optional<std::uint64_t> stream_view::size() {
  if (stream_ == nullptr) return std::nullopt;
  std::uint64_t position = 0;
  // Measuring moves the stream to its end and does not restore the position. read_at seeks for
  // itself, but read_some needs a fresh seek after this call.
  if (failed(stream_->seek(0, com::STREAM_SEEK_END, &position))) return std::nullopt;
  // A stream that ends before the view's base counts as empty, which also keeps the subtraction
  // below from wrapping.
  if (position < base_) return std::uint64_t{0};
  return position - base_;
}

std::optional<std::uint64_t> tell(com::stream* stream) {
  std::uint64_t position = 0;
  // A relative move of 0 reports the position without changing it. The result is the stream's own
  // absolute position, with no view base subtracted.
  if (stream == nullptr || failed(stream->seek(0, com::STREAM_SEEK_CUR, &position))) return std::nullopt;
  return position;
}

bool write_all(com::stream* stream, const void* data, std::uint64_t n) {
  if (n == 0) return true;
  if (stream == nullptr) return false;
  auto* in = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    std::uint32_t count = 0;
    const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFFu));
    // A write that reports success but takes nothing is treated as failure, or the loop would not
    // end. Short writes are continued from where they stopped.
    if (failed(stream->write(in, piece, &count)) || count == 0) return false;
    in += count;
    n -= count;
  }
  return true;
}

HRESULT memory_stream::query_interface(const guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Three interface ids lead to this one object; for others the output is set to null along with
  // the error.
  const bool known = iid == com::iid_unknown || iid == com::iid_stream || iid == com::iid_sequential_stream;
  *object = known ? this : nullptr;
  return known ? S_OK : E_NOINTERFACE;
}

HRESULT memory_stream::read(void* buffer, std::uint32_t count, std::uint32_t* read) {
  if (read != nullptr) *read = 0;
  if (buffer == nullptr) return E_POINTER;
  // Reading at or past the end is a success with 0 bytes, which read_at turns into a failure. The
  // test also protects the subtraction below, as a seek or a smaller set_size can leave position_
  // beyond the data.
  if (position_ >= bytes_.size()) return S_OK;
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, bytes_.size() - position_));
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  if (read != nullptr) *read = n;
  return S_OK;
}

HRESULT memory_stream::write(const void* buffer, std::uint32_t count, std::uint32_t* written) {
  if (written != nullptr) *written = 0;
  if (count == 0) return S_OK;
  if (buffer == nullptr) return E_POINTER;
  try {
    // The vector grows only if the write passes the current end. With 10 bytes held, writing 4 at
    // position 8 gives 12 bytes; at position 15 it gives 19, and bytes 10 to 14 are zero from the
    // resize.
    if (position_ + count > bytes_.size()) bytes_.resize(static_cast<std::size_t>(position_ + count));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  std::memcpy(bytes_.data() + position_, buffer, count);
  position_ += count;
  if (written != nullptr) *written = count;
  return S_OK;
}

HRESULT memory_stream::seek(std::int64_t move, DWORD origin, std::uint64_t* position) {
  if (position != nullptr) *position = 0;
  std::int64_t from;
  switch (origin) {
    case com::STREAM_SEEK_SET: from = 0; break;
    case com::STREAM_SEEK_CUR: from = static_cast<std::int64_t>(position_); break;
    case com::STREAM_SEEK_END: from = static_cast<std::int64_t>(bytes_.size()); break;
    default: return STG_E_INVALIDFUNCTION;
  }
  // Refuses a move to before the start: from position 10, -10 is accepted and -11 is not.
  // position_ is unchanged on refusal, though the caller's output has already been zeroed.
  if (move < 0 && -move > from) return STG_E_INVALIDFUNCTION;
  // The result may lie past the end. Nothing is allocated for that until a write happens there.
  position_ = static_cast<std::uint64_t>(from + move);
  if (position != nullptr) *position = position_;
  return S_OK;
}

HRESULT memory_stream::set_size(std::uint64_t size) {
  try {
    // Growth is filled with zeros. position_ is not adjusted when the stream shrinks, so read has
    // to cope with a position beyond the data.
    bytes_.resize(static_cast<std::size_t>(size));
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT memory_stream::stat(com::statstg* record, DWORD) {
  if (record == nullptr) return STG_E_INVALIDPOINTER;
  *record = com::statstg{};
  record->type = com::STGTY_STREAM;
  record->size = bytes_.size();
  return S_OK;
}

std::uint32_t row_bytes(std::uint32_t width, std::uint32_t bpp) {
  // Rounds up to whole bytes: 10 pixels at 1 bit give (10 + 7) / 8 = 2. The product is formed in
  // 64 bits because width times bpp can exceed 32.
  return static_cast<std::uint32_t>((std::uint64_t{width} * bpp + 7) / 8);
}

std::uint32_t bits_per_pixel(const guid& format) {
  const auto* info = find_pixel_format(format);
  // 0 stands for an unknown format as well as for the don't-care entry; check_copy rejects it, so
  // pixels of unknown size are not copied.
  return info ? info->bits_per_pixel : 0;
}

HRESULT check_copy(const rect* area, std::uint32_t width, std::uint32_t height, std::uint32_t bpp, std::uint32_t stride,
                   std::uint32_t buffer_size, const std::uint8_t* buffer, rect& resolved) {
  if (buffer == nullptr || bpp == 0) return E_INVALIDARG;
  // No rectangle means the whole image. A side too large for a signed 32-bit value turns negative
  // here and is refused by the next test.
  resolved = area ? *area : rect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  if (resolved.x < 0 || resolved.y < 0 || resolved.width < 0 || resolved.height < 0) return E_INVALIDARG;
  // The sums are taken in 64 bits, so a large x plus a large width cannot wrap round and appear to
  // fit.
  if (std::uint64_t(resolved.x) + std::uint64_t(resolved.width) > width ||
      std::uint64_t(resolved.y) + std::uint64_t(resolved.height) > height)
    return E_INVALIDARG;
  // An empty rectangle passes without stride or size checks, so callers must test for it
  // themselves before copying.
  if (resolved.width == 0 || resolved.height == 0) return S_OK;
  const std::uint64_t line = row_bytes(static_cast<std::uint32_t>(resolved.width), bpp);
  if (stride < line) return E_INVALIDARG;
  // The last row needs only its pixels, not a full stride: 3 rows with stride 12 and 10 bytes of
  // pixels need 2 * 12 + 10 = 34 bytes, not 36.
  if (std::uint64_t{stride} * std::uint64_t(resolved.height - 1) + line > buffer_size)
    return WINCODEC_ERR_INSUFFICIENTBUFFER;
  return S_OK;
}

void copy_bits(const std::uint8_t* source, std::uint64_t offset, std::uint8_t* destination, std::uint64_t bits) {
  // A source starting on a byte boundary can be copied whole bytes at a time; only the tail needs
  // a mask. Bits are numbered from the top of each byte, and source and destination must not
  // overlap.
  if (offset % 8 == 0) {
    std::memcpy(destination, source + offset / 8, bits / 8);
    if (bits % 8) {
      // The mask selects the leading bits of the last byte. For 11 bits, one byte is copied and
      // 0xFF00 >> 3 leaves 0xE0, so three bits are replaced and the destination's other five keep
      // their values.
      const std::uint8_t mask = static_cast<std::uint8_t>(0xFF00u >> (bits % 8));
      destination[bits / 8] =
          static_cast<std::uint8_t>((destination[bits / 8] & ~mask) | (source[offset / 8 + bits / 8] & mask));
    }
    return;
  }
  // An unaligned start goes bit by bit, because each destination byte draws on two source bytes.
  // Clearing as well as setting bits makes the result independent of what the buffer held.
  for (std::uint64_t i = 0; i < bits; ++i) {
    const std::uint64_t from = offset + i;
    const int bit = (source[from / 8] >> (7 - from % 8)) & 1;
    std::uint8_t& to = destination[i / 8];
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (i % 8));
    to = static_cast<std::uint8_t>(bit ? (to | mask) : (to & ~mask));
  }
}

// ---------------------------------------------------------------------------
// row_frame

HRESULT row_frame::get_size(std::uint32_t& width, std::uint32_t& height) {
  width = width_;
  height = height_;
  return S_OK;
}

HRESULT row_frame::get_pixel_format(guid& format) {
  format = format_;
  return S_OK;
}

HRESULT row_frame::get_resolution(double& dpi_x, double& dpi_y) {
  dpi_x = dpi_x_;
  dpi_y = dpi_y_;
  return S_OK;
}

HRESULT row_frame::copy_palette(palette& target) {
  const auto* info = find_pixel_format(format_);
  // Both conditions matter: a non-indexed frame reports no palette even if palette_ has entries,
  // and an indexed one without entries has nothing to give.
  if (info == nullptr || info->numeric != numeric_representation::indexed || palette_.empty())
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
  return target.initialize_custom(palette_);
}

HRESULT row_frame::copy_pixels(const rect* area, std::uint32_t stride, std::uint32_t buffer_size,
                               std::uint8_t* buffer) {
  const std::uint32_t bpp = bits_per_pixel(format_);
  rect r;
  if (HRESULT hr = check_copy(area, width_, height_, bpp, stride, buffer_size, buffer, r); failed(hr)) return hr;
  if (r.width == 0 || r.height == 0) return S_OK;
  const std::uint32_t line = row_bytes(width_, bpp);
  const auto first = static_cast<std::uint32_t>(r.y);
  // Rows come from read_row strictly in order, so going back means starting over. Asking for rows
  // 0 to 9 and then 10 to 19 continues directly; asking for row 5 next rewinds and decodes rows 0
  // to 4 again. An earlier failure also forces a restart, since the decoder's place is then
  // unknown.
  if (first < next_row_ || failed_) {
    failed_ = false;
    next_row_ = 0;
    if (HRESULT hr = rewind(); platform::failed(hr)) {
      failed_ = true;
      return hr;
    }
  }
  // Scratch holds one full-width row whatever the rectangle, because read_row produces entire
  // rows. It is kept between calls.
  if (scratch_.size() < line) scratch_.resize(line);
  const bool whole_rows = r.x == 0 && static_cast<std::uint32_t>(r.width) == width_;
  while (next_row_ < first + static_cast<std::uint32_t>(r.height)) {
    const bool wanted = next_row_ >= first;
    // Full-width rows are decoded straight into the caller's buffer. Rows above the rectangle, and
    // rows that need cropping, go to scratch instead; the former are decoded just to move forward.
    std::uint8_t* target =
        wanted && whole_rows ? buffer + std::uint64_t{stride} * (next_row_ - first) : scratch_.data();
    if (HRESULT hr = read_row(target); platform::failed(hr)) {
      failed_ = true;
      return hr;
    }
    if (wanted && !whole_rows) {
      // The crop is measured in bits, so narrow formats work: at 1 bit per pixel, x = 3 and width
      // = 10 copy 10 bits from bit 3.
      copy_bits(scratch_.data(), std::uint64_t(r.x) * bpp, buffer + std::uint64_t{stride} * (next_row_ - first),
                std::uint64_t(r.width) * bpp);
    }
    ++next_row_;
  }
  return S_OK;
}

HRESULT row_frame::get_metadata_query_reader(std::shared_ptr<metadata_query_reader>& reader) {
  reader.reset();
  // The output has been reset by now, so a refusal leaves the caller with an empty pointer, not a
  // stale one.
  if (!metadata_ || !has_query_reader_) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  reader = make_query_reader(metadata_);
  return S_OK;
}

HRESULT row_frame::get_color_contexts(std::vector<std::shared_ptr<color_context>>& contexts) {
  contexts.clear();
  if (metadata_ && !metadata_->icc.empty()) {
    auto context = std::make_shared<color_context>();
    // A profile that fails the header check is left out and the call still succeeds, so a damaged
    // profile does not prevent reading the image.
    if (succeeded(context->initialize_from_memory(metadata_->icc.data(), metadata_->icc.size())))
      contexts.push_back(std::move(context));
  }
  return S_OK;
}

HRESULT row_frame::get_metadata_block_reader(std::shared_ptr<metadata_block_reader>& reader) {
  // A frame without metadata gets a reader over an empty record, so this call succeeds where the
  // query reader would refuse.
  auto metadata = metadata_ ? metadata_ : std::make_shared<frame_metadata>();
  reader = make_block_reader(metadata);
  return S_OK;
}

// ---------------------------------------------------------------------------
// frame_encoder_base

HRESULT frame_encoder_base::initialize(const property_bag* options) {
  // One-time step that opens the setters. initialized_ is set after the options are accepted, so a
  // call that fails on them can be repeated.
  if (initialized_) return WINCODEC_ERR_WRONGSTATE;
  if (options) {
    if (HRESULT hr = take_options(*options); failed(hr)) return hr;
  }
  initialized_ = true;
  return S_OK;
}

HRESULT frame_encoder_base::set_size(std::uint32_t width, std::uint32_t height) {
  // The size is fixed once begin has run. Zero is refused, which lets write_source read a width of
  // 0 as no size set.
  if (!initialized_ || begun_) return WINCODEC_ERR_WRONGSTATE;
  if (width == 0 || height == 0 || width > max_side || height > max_side) return E_INVALIDARG;
  width_ = width;
  height_ = height;
  return S_OK;
}

HRESULT frame_encoder_base::set_resolution(double dpi_x, double dpi_y) {
  if (!initialized_ || begun_) return WINCODEC_ERR_WRONGSTATE;
  // The negated comparisons catch NaN as well as zero and negative values; infinity passes them
  // and needs the separate test.
  if (!(dpi_x > 0) || !(dpi_y > 0) || !std::isfinite(dpi_x) || !std::isfinite(dpi_y)) return E_INVALIDARG;
  dpi_x_ = dpi_x;
  dpi_y_ = dpi_y;
  has_resolution_ = true;
  return S_OK;
}

HRESULT frame_encoder_base::set_pixel_format(guid& format) {
  if (!initialized_ || begun_) return WINCODEC_ERR_WRONGSTATE;
  format_ = choose_format(format);
  // The format is passed both ways: the caller must read back what was chosen, as it may differ
  // from the request and the rows given to write_rows will have it.
  format = format_;
  return S_OK;
}

HRESULT frame_encoder_base::set_color_contexts(std::span<const std::shared_ptr<color_context>> contexts) {
  if (!initialized_ || begun_) return WINCODEC_ERR_WRONGSTATE;
  // Just the first context is used. It must exist and hold a profile; further ones are ignored.
  if (contexts.empty() || !contexts.front() || contexts.front()->profile().empty()) return E_INVALIDARG;
  color_profile_ = contexts.front()->profile();
  has_color_profile_ = true;
  return S_OK;
}

const std::vector<std::uint8_t>* frame_encoder_base::icc_profile() const {
  // A profile set explicitly wins over one carried in the metadata. The pointer refers to the
  // encoder's or metadata's own storage, so it must not outlive them; nullptr means there is no
  // profile.
  if (has_color_profile_) return &color_profile_;
  if (metadata_ && !metadata_->icc.empty()) return &metadata_->icc;
  return nullptr;
}

HRESULT frame_encoder_base::get_metadata_query_writer(std::shared_ptr<metadata_query_writer>& writer) {
  writer.reset();
  if (!has_query_writer_) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  // Metadata stays open longer than size and format do: writing pixels does not close it, only
  // committing does.
  if (committed_) return WINCODEC_ERR_WRONGSTATE;
  writer = make_query_writer(metadata_);
  return S_OK;
}

HRESULT frame_encoder_base::get_metadata_block_writer(std::shared_ptr<metadata_block_writer>& writer) {
  writer.reset();
  if (committed_) return WINCODEC_ERR_WRONGSTATE;
  writer = make_block_writer(metadata_);
  return S_OK;
}

HRESULT frame_encoder_base::write_source(bitmap_source* source, const rect* area) {
  if (source == nullptr) return E_INVALIDARG;
  // May be called repeatedly, each call adding rows below the earlier ones, until the frame is
  // committed.
  if (!initialized_ || committed_) return WINCODEC_ERR_WRONGSTATE;
  std::uint32_t source_width = 0, source_height = 0;
  if (HRESULT hr = source->get_size(source_width, source_height); failed(hr)) return hr;
  rect r = area ? *area : rect{0, 0, static_cast<std::int32_t>(source_width), static_cast<std::int32_t>(source_height)};
  if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 ||
      std::uint64_t(r.x) + std::uint64_t(r.width) > source_width ||
      std::uint64_t(r.y) + std::uint64_t(r.height) > source_height)
    return E_INVALIDARG;
  // Without a prior set_size the frame takes the rectangle's width but the source's full height.
  // Rows 0 to 49 of a 100-row source therefore give a 100-row frame, and a second call can supply
  // the rest.
  if (width_ == 0) {
    if (!begun_ && (r.width > static_cast<std::int32_t>(max_side) || source_height > max_side)) return E_INVALIDARG;
    width_ = static_cast<std::uint32_t>(r.width);
    height_ = source_height;
  }
  if (static_cast<std::uint32_t>(r.width) != width_) return WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS;
  // Checked before pixels are fetched: with height 100 and 80 rows written, a rectangle of 30 rows
  // is refused whole, not cut to 20.
  if (rows_written_ + static_cast<std::uint32_t>(r.height) > height_) return WINCODEC_ERR_CODECTOOMANYSCANLINES;

  guid source_format;
  if (HRESULT hr = source->get_pixel_format(source_format); failed(hr)) return hr;
  if (format_ == pixel_format_dont_care) format_ = choose_format(source_format);
  if (!begun_) {
    // The source's resolution is a fallback for a caller that set none. If it is missing or
    // unusable, the current values stay and writing goes on.
    if (!has_resolution_) {
      double x = 0, y = 0;
      if (succeeded(source->get_resolution(x, y)) && x > 0 && y > 0 && std::isfinite(x) && std::isfinite(y)) {
        dpi_x_ = x;
        dpi_y_ = y;
        has_resolution_ = true;
      }
    }
    // Size, format and resolution must be settled before this call. begun_ is set after it
    // succeeds, so a failed begin leaves the setters open and a later call tries again.
    if (HRESULT hr = begin(); failed(hr)) return hr;
    begun_ = true;
  }

  // Rows in the frame's format: the source itself, or a converter over it.
  std::shared_ptr<format_converter> converter;
  bitmap_source* rows_source = source;
  if (source_format != format_) {
    converter = make_format_converter();
    // The converter holds its source; this one stays the caller's.
    std::shared_ptr<bitmap_source> borrowed(std::shared_ptr<bitmap_source>{}, source);
    if (HRESULT hr = converter->initialize(borrowed, format_, dither_type_none, nullptr, 0, palette_type_custom);
        failed(hr))
      return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    rows_source = converter.get();
  }
  const std::uint32_t bpp = bits_per_pixel(format_);
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes and get a stride
  // of 16. write_rows is given this stride and must step by it.
  const std::uint32_t stride = (row_bytes(width_, bpp) + 3) & ~3u;
  // Pixels move in bands of at most 64 rows, aiming at a 4 MiB buffer. A stride of 16 gives 64
  // rows, 100000 gives 41, and one above 4 MiB still gives 1, so the loop always advances.
  const std::uint32_t band = std::max<std::uint32_t>(1, std::min<std::uint32_t>(64, (1u << 22) / stride));
  std::vector<std::uint8_t> rows(std::size_t{stride} * band);
  for (std::int32_t y = 0; y < r.height;) {
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(band, r.height - y));
    // The band is placed in source coordinates, so the rectangle's own offset is added to y.
    rect piece{r.x, r.y + y, r.width, count};
    if (HRESULT hr = rows_source->copy_pixels(&piece, stride, static_cast<std::uint32_t>(rows.size()), rows.data());
        failed(hr))
      return hr;
    if (HRESULT hr = write_rows(rows.data(), static_cast<std::uint32_t>(count), stride); failed(hr)) return hr;
    // Counted band by band, so if a later band fails, the rows already handed to write_rows remain
    // counted.
    rows_written_ += static_cast<std::uint32_t>(count);
    y += count;
  }
  return S_OK;
}

}  // namespace detail
}  // namespace platform::wic
