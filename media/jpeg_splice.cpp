// The JPEG metadata splice.

#include "media/jpeg_splice.h"

#include <cstring>
#include <vector>

namespace media {

namespace {

struct segment {
  std::size_t offset = 0;  // of the marker's FF
  std::size_t length = 0;  // marker and payload
  std::uint8_t marker = 0;
};

// The leading APPn and COM segments and where the rest begins; false for bytes that
// are not such a JPEG.
bool leading_segments(std::span<const std::uint8_t> jpeg, std::vector<segment>& out, std::size_t& rest) {
  out.clear();
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  std::size_t at = 2;
  while (true) {
    if (at + 4 > jpeg.size() || jpeg[at] != 0xFF) return false;
    const std::uint8_t marker = jpeg[at + 1];
    const bool app = marker >= 0xE0 && marker <= 0xEF;
    if (!app && marker != 0xFE) break;
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    if (length < 2 || at + 2 + length > jpeg.size()) return false;
    out.push_back({at, 2 + length, marker});
    at += 2 + length;
  }
  rest = at;
  return true;
}

bool is_named(std::span<const std::uint8_t> jpeg, const segment& s, std::uint8_t marker, const char* name) {
  const std::size_t n = std::strlen(name);
  return s.marker == marker && s.length >= 4 + n && std::memcmp(jpeg.data() + s.offset + 4, name, n) == 0;
}

// The segments an encoder writes itself: JFIF or JFXX in APP0, Adobe in APP14.
bool encoders_own(std::span<const std::uint8_t> jpeg, const segment& s) {
  return is_named(jpeg, s, 0xE0, "JFIF") || is_named(jpeg, s, 0xE0, "JFXX") || is_named(jpeg, s, 0xEE, "Adobe");
}

bool write(cutl::io::sequential_stream& output, const std::uint8_t* data, std::size_t n) {
  std::uint64_t count = 0;
  return n == 0 || (output.write(data, n, count).ok() && count == n);
}

}  // namespace

bool splice_jpeg_metadata(std::span<const std::uint8_t> metadata, std::span<const std::uint8_t> pixels,
                          cutl::io::sequential_stream& output) {
  std::vector<segment> from, into;
  std::size_t from_rest = 0, into_rest = 0;
  if (!leading_segments(metadata, from, from_rest) || !leading_segments(pixels, into, into_rest)) return false;
  if (!write(output, pixels.data(), 2)) return false;
  // The encoder's JFIF first, as the format wants it right after SOI.
  for (const auto& s : into) {
    if (s.marker == 0xE0 && encoders_own(pixels, s) && !write(output, pixels.data() + s.offset, s.length)) return false;
  }
  for (const auto& s : from) {
    if (!encoders_own(metadata, s) && !write(output, metadata.data() + s.offset, s.length)) return false;
  }
  for (const auto& s : into) {
    if (s.marker != 0xE0 && encoders_own(pixels, s) && !write(output, pixels.data() + s.offset, s.length)) return false;
  }
  return write(output, pixels.data() + into_rest, pixels.size() - into_rest);
}

}  // namespace media
