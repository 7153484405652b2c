// The MIME table and the signature matchers.

#include "media/mime_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/media/media_test_support.h"

namespace {

using media_test::bytes;

// Checks the MIME table entry by entry and the signature matchers case by case. The small builders
// below assemble file beginnings, a signature_case pairs one with a handler id and the expected
// answer, and the Match test asks that single handler, not the whole table. Cases often come in
// pairs that differ in one byte or in length, so that a failure points at one condition. The last
// tests cover a string ending exactly at the buffer's end and the ordered search for two needles.
bytes b(std::initializer_list<int> values) {
  bytes out;
  for (int v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Widens each character with a zero byte, before it for big-endian and after it for little-endian:
// 'R' gives 00 52 or 52 00. That is right for ASCII only, and no byte order mark is written.
bytes utf16(const std::string& s, bool big_endian) {
  bytes out;
  for (char c : s) {
    if (big_endian) out.push_back(0);
    out.push_back(static_cast<unsigned char>(c));
    if (!big_endian) out.push_back(0);
  }
  return out;
}

// The table is static because the result refers to a handler reached through it, which must
// outlive the call.
const media::mime_handler& handler(std::int32_t id) {
  static const auto table = media::mime_types::create();
  for (const auto& h : table->handlers())
    if (h->id() == id) return *h;
  throw std::logic_error("no handler");
}

// The order is part of the check and does not follow the ids: png (3) comes before tiff (2), and
// pdf (7) before psd (6).
TEST(MimeTypes, TableHoldsTheFourteenFormatsInOrder) {
  const auto table = media::mime_types::create();
  struct row {
    int id;
    const char *name, *mime, *ext;
    // Not always the least a matcher needs: xmp states 800, yet a 150-byte text matches below.
    std::size_t signature;
  };
  const std::vector<row> expected = {
      {1, "jpeg", "image/jpeg", ".jpg", 4},
      {3, "png", "image/png", ".png", 16},
      {2, "tiff", "image/tiff", ".tif", 4},
      {4, "gif", "image/gif", ".gif", 6},
      {5, "bmp", "image/bmp", ".bmp", 10},
      {7, "pdf", "application/pdf", ".pdf", 8},
      {6, "psd", "image/vnd.adobe.photoshop", ".psd", 6},
      {101, "xmp", "application/rdf+xml", ".xmp", 800},
      {102, "qdx", "application/x-quadrel+zip", ".qdx", 304},
      {201, "mp3", "audio/mpeg", ".mp3", 4},
      {202, "wav", "audio/x-wav", ".wav", 12},
      {203, "mid", "audio/midi", ".mid", 4},
      {204, "m4a", "audio/mp4", ".m4a", 12},
      {1000, "octet-stream", "application/octet-stream", ".bin", 0},
  };
  ASSERT_EQ(table->handlers().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& h = *table->handlers()[i];
    EXPECT_EQ(h.id(), expected[i].id);
    EXPECT_EQ(h.name(), expected[i].name);
    EXPECT_EQ(h.mime(), expected[i].mime);
    EXPECT_EQ(h.extension(), expected[i].ext);
    EXPECT_EQ(h.signature_size(), expected[i].signature) << h.name();
    // Compares addresses: the map must lead to the very handler in the list, not to an equal copy.
    EXPECT_EQ(table->by_mime().at(expected[i].mime), &h);
  }
  EXPECT_EQ(table->longest_signature(), 800u);
}

TEST(MimeTypes, FindById) {
  const auto table = media::mime_types::create();
  const media::mime_record tiff = table->find_by_id(2);
  EXPECT_EQ(tiff.id, 2);
  EXPECT_EQ(tiff.name, "tiff");
  EXPECT_EQ(tiff.mime, "image/tiff");
  EXPECT_EQ(tiff.extension, ".tif");
  // An unknown id gives an empty record with id 0 instead of an exception, so 0 can't serve as the
  // id of a real format.
  for (int id : {0, 8, -1, 999}) {
    const media::mime_record none = table->find_by_id(id);
    EXPECT_EQ(none.id, 0);
    EXPECT_TRUE(none.name.empty() && none.mime.empty() && none.extension.empty());
  }
}

struct signature_case {
  const char* name;
  int id;
  bytes data;
  bool matches;
};

class Signatures : public ::testing::TestWithParam<signature_case> {};
void PrintTo(const signature_case& c, std::ostream* out) { *out << c.name; }

TEST_P(Signatures, Match) {
  const auto& c = GetParam();
  EXPECT_EQ(handler(c.id).matches(c.data.data(), c.data.size()), c.matches);
  // Never on null data, whatever the size.
  EXPECT_FALSE(handler(c.id).matches(nullptr, c.data.size()));
}

// Fills with spaces up to size; the max keeps resize from cutting a longer head. The UTF-16 XMP
// cases need it: their 58 characters make 116 bytes, fewer than the 139 that are already refused
// as too short.
bytes padded(bytes head, std::size_t size) {
  head.resize(std::max(size, head.size()), 0x20);
  return head;
}

// Builds the start of a ZIP local file header: name length at 26, extra field length at 28, the
// name at 30 and the MIME string at 38 + extra. The name written is always "mimetype", so a
// name_length of 9 falsifies just the stored length. The size must be at least 38, or copying the
// name runs past the buffer.
bytes quadrel(std::size_t name_length, std::size_t extra, std::size_t size) {
  bytes z(size, 0);
  const bytes head = b({'P', 'K', 3, 4});
  std::copy(head.begin(), head.end(), z.begin());
  z[26] = static_cast<unsigned char>(name_length);
  z[28] = static_cast<unsigned char>(extra & 0xFF);
  // Low byte first, as ZIP stores it: 270 becomes 0E 01.
  z[29] = static_cast<unsigned char>(extra >> 8);
  const std::string name = "mimetype";
  std::copy(name.begin(), name.end(), z.begin() + 30);
  const std::string mime = "application/x-quadrel+zip";
  // Stops at the buffer's end, so a string that doesn't fit is cut short or left out.
  for (std::size_t i = 0; i < mime.size() && 38 + extra + i < z.size(); ++i) z[38 + extra + i] = mime[i];
  return z;
}

bytes xmp_text(const std::string& before, const std::string& after, std::size_t size) {
  std::string s = before + "<rdf:RDF " + after;
  s.resize(size, ' ');
  return text(s);
}

const std::string ns = "xmlns:x=\"http://ns.adobe.com/xap/1.0/\"";

// The JPEG cases show that the fourth byte may be 0x01 or 0xE0 but not 0x00 or 0xFF. For XMP the
// namespace must follow "<rdf:RDF ". With an extra field of 270 the Quadrel string would start at
// 308, past the 304 bytes given. The audio and octet-stream handlers refuse even plausible data.
INSTANTIATE_TEST_SUITE_P(
    All, Signatures,
    ::testing::Values(
        signature_case{"jpeg_jfif", 1, b({0xFF, 0xD8, 0xFF, 0xE0}), true},
        signature_case{"jpeg_other_marker", 1, b({0xFF, 0xD8, 0xFF, 0x01}), true},
        signature_case{"jpeg_fill_byte", 1, b({0xFF, 0xD8, 0xFF, 0xFF}), false},
        signature_case{"jpeg_zero_marker", 1, b({0xFF, 0xD8, 0xFF, 0x00}), false},
        signature_case{"jpeg_too_short", 1, b({0xFF, 0xD8, 0xFF}), false},
        signature_case{"png", 3, b({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3, 4, 'I', 'H', 'D', 'R'}), true},
        signature_case{"png_without_ihdr", 3, b({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3, 4, 'I', 'H', 'D', 'X'}),
                       false},
        signature_case{"png_too_short", 3, b({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3, 4, 'I', 'H', 'D'}), false},
        signature_case{"tiff_little_endian", 2, b({'I', 'I', 0x2A, 0}), true},
        signature_case{"tiff_big_endian", 2, b({'M', 'M', 0, 0x2A}), true},
        signature_case{"tiff_misplaced_magic", 2, b({'I', 'I', 0, 0x2A}), false},
        signature_case{"tiff_mixed_orders", 2, b({'I', 'M', 0x2A, 0}), false},
        signature_case{"gif89a", 4, text("GIF89a"), true}, signature_case{"gif87a", 4, text("GIF87a"), true},
        signature_case{"gif88a", 4, text("GIF88a"), false},
        signature_case{"bmp", 5, b({'B', 'M', 9, 9, 9, 9, 0, 0, 0, 0}), true},
        signature_case{"bmp_reserved_not_zero", 5, b({'B', 'M', 9, 9, 9, 9, 0, 1, 0, 0}), false},
        signature_case{"bmp_too_short", 5, b({'B', 'M', 9, 9, 9, 9, 0, 0, 0}), false},
        signature_case{"pdf", 7, text("%PDF-1.7"), true}, signature_case{"pdf_comma", 7, text("%PDF-1,7"), false},
        signature_case{"psd_version_1", 6, b({'8', 'B', 'P', 'S', 0, 1}), true},
        signature_case{"psd_version_2", 6, b({'8', 'B', 'P', 'S', 0, 2}), true},
        signature_case{"psd_version_3", 6, b({'8', 'B', 'P', 'S', 0, 3}), false},
        signature_case{"xmp", 101, xmp_text("<x:xmpmeta>", ns, 150), true},
        signature_case{"xmp_namespace_before_rdf", 101, xmp_text(ns, "", 150), false},
        signature_case{"xmp_too_short", 101, xmp_text("<x:xmpmeta>", ns, 139), false},
        signature_case{"xmp_utf16_big_endian", 101, padded(utf16("<?xpacket?><rdf:RDF " + ns, true), 200), true},
        signature_case{"xmp_utf16_little_endian", 101, padded(utf16("<?xpacket?><rdf:RDF " + ns, false), 200), true},
        signature_case{"quadrel", 102, quadrel(8, 0, 304), true},
        signature_case{"quadrel_extra_field", 102, quadrel(8, 16, 304), true},
        signature_case{"quadrel_longer_name", 102, quadrel(9, 0, 304), false},
        signature_case{"quadrel_string_past_the_end", 102, quadrel(8, 270, 304), false},
        signature_case{"quadrel_too_short", 102, quadrel(8, 0, 303), false},
        signature_case{"mp3_never_by_signature", 201, text("ID3\x03"), false},
        signature_case{"wav_never_by_signature", 202, text("RIFF....WAVE"), false},
        signature_case{"octet_stream_empty", 1000, bytes{}, false},
        signature_case{"octet_stream_text", 1000, text("anything at all"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MimeTypes, QuadrelStringMustFitTheGivenBytes) {
  // The string starts at 38 + e and ends exactly at the end: accepted; one byte less: refused.
  const std::size_t extra = 304 - 38 - 25;
  // Extra is 241 here, so the 25 characters fill offsets 279 to 303.
  const bytes z = quadrel(8, extra, 304);
  EXPECT_TRUE(handler(102).matches(z.data(), 304));
  // With 242 the string would end at 305, and the builder drops its last character.
  const bytes shorter = quadrel(8, extra + 1, 304);
  EXPECT_FALSE(handler(102).matches(shorter.data(), 304));
}

TEST(MimeTypes, ContainsInOrder) {
  const std::string hay = "abc NEEDLE xyz";
  auto has = [&](const std::string& a, const std::string& c) {
    return media::contains_in_order(reinterpret_cast<const unsigned char*>(hay.data()), hay.size(),
                                    reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                                    reinterpret_cast<const unsigned char*>(c.data()), c.size());
  };
  EXPECT_TRUE(has("NEEDLE", "xyz"));
  EXPECT_TRUE(has("NEEDLE", "EDL"));  // the second may start inside the first's match
  EXPECT_FALSE(has("NEEDLE", "abc"));
  // Both needles together take 10 of the 14 bytes, so it is the missing text that fails, not the
  // length.
  EXPECT_FALSE(has("MISSING", "xyz"));
  // The x lies inside the first match, which the EDL case allows, so only the combined length, 15
  // against 14, rules this out.
  EXPECT_FALSE(has(hay, "x"));  // shorter than both needles together
}

}  // namespace
