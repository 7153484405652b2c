// The MIME table and the signature matchers.

#include "media/mime_types.h"

#include <boost/make_shared.hpp>

#include <array>
#include <cstring>
#include <string_view>

namespace media {

mime_handler::mime_handler(std::int32_t id, std::string name, std::string mime, std::string extension)
    : id_(id), name_(std::move(name)), mime_(std::move(mime)), extension_(std::move(extension)) {}

mime_handler::~mime_handler() = default;

namespace {

// The guard that each matcher runs before it touches a byte; later tests in the same expression
// rely on the short circuit.
bool enough(const unsigned char* data, std::size_t size, std::size_t needed) {
  return data != nullptr && size >= needed;
}

// Does no bounds check: offset plus the length of bytes must lie within what enough has confirmed.
// Zero bytes compare like any others.
bool equal_at(const unsigned char* data, std::size_t offset, std::string_view bytes) {
  return std::memcmp(data + offset, bytes.data(), bytes.size()) == 0;
}

// The two XMP needles in one encoding.
struct xmp_needles {
  std::string rdf;         // "<rdf:RDF "
  std::string namespace_;  // the namespace prefix shared by the XMP schemas
};

// Turns ASCII into UTF-16 without a byte order mark: '<' becomes 3C 00 in little-endian and 00 3C
// in big-endian order. Characters beyond ASCII would need a real conversion.
std::string widen(std::string_view text, bool big_endian) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (big_endian) out.push_back('\0');
    out.push_back(c);
    if (!big_endian) out.push_back('\0');
  }
  return out;
}

// Built on the first call and shared from then on, so matching allocates nothing afterwards.
const std::array<xmp_needles, 3>& xmp_encodings() {
  static const std::array<xmp_needles, 3> encodings = [] {
    constexpr std::string_view rdf = "<rdf:RDF ";
    constexpr std::string_view ns = "http://ns.adobe.com/";
    return std::array<xmp_needles, 3>{
        xmp_needles{std::string(rdf), std::string(ns)},
        xmp_needles{widen(rdf, false), widen(ns, false)},
        xmp_needles{widen(rdf, true), widen(ns, true)},
    };
  }();
  return encodings;
}

// The least data worth searching. It is lower than handlerxmp::signature_size, so a packet shorter
// than 800 bytes can still match.
constexpr std::size_t xmp_minimum = 140;
constexpr std::string_view quadrel_mime = "application/x-quadrel+zip";

}  // namespace

// Finds the first needle, then looks for the second from that position on. Taking the first
// occurrence is enough, since a later one would only leave less data for the second needle.
bool contains_in_order(const unsigned char* data, std::size_t size, const unsigned char* needle1, std::size_t length1,
                       const unsigned char* needle2, std::size_t length2) {
  if (data == nullptr || needle1 == nullptr || needle2 == nullptr) return false;
  // Also keeps the subtractions in the loops from wrapping, as each needle is known to fit at
  // least once.
  if (size < length1 + length2) return false;
  std::size_t anchor = 0;
  bool found = false;
  // Stops when fewer bytes are left than the needle has: 10 bytes and a needle of 4 give positions
  // 0 to 6.
  for (std::size_t i = 0; size - i >= length1; ++i) {
    if (std::memcmp(data + i, needle1, length1) == 0) {
      anchor = i;
      found = true;
      break;
    }
  }
  if (!found) return false;
  // Starts at the first needle and not behind it, so overlapping needles would count as found. The
  // XMP needles begin with different characters and cannot overlap that way.
  for (std::size_t j = anchor; size - j >= length2; ++j) {
    if (std::memcmp(data + j, needle2, length2) == 0) return true;
  }
  return false;
}

std::size_t handlerjpeg::signature_size() const { return 4; }
// FF D8 is the start of image and FF opens the next marker. 00 and FF are excluded because neither
// is a marker code. metadata_record::set_thumbnail applies the same test.
bool handlerjpeg::matches(const unsigned char* d, std::size_t n) const {
  return enough(d, n, 4) && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF && d[3] != 0x00 && d[3] != 0xFF;
}

std::size_t handlerpng::signature_size() const { return 16; }
// The 8-byte signature is followed by a 4-byte chunk length, which puts the type of the first
// chunk at 12 and the end at 16.
bool handlerpng::matches(const unsigned char* d, std::size_t n) const {
  return enough(d, n, 16) && equal_at(d, 0, "\x89PNG\r\n\x1a\n") && equal_at(d, 12, "IHDR");
}

std::size_t handlertiff::signature_size() const { return 4; }
// The number 42 must be stored in the byte order that the first two letters announce.
bool handlertiff::matches(const unsigned char* d, std::size_t n) const {
  if (!enough(d, n, 4)) return false;
  if (d[0] == 'I' && d[1] == 'I') return d[2] == 0x2A && d[3] == 0x00;
  if (d[0] == 'M' && d[1] == 'M') return d[2] == 0x00 && d[3] == 0x2A;
  return false;
}

std::size_t handlergif::signature_size() const { return 6; }
bool handlergif::matches(const unsigned char* d, std::size_t n) const {
  return enough(d, n, 6) && equal_at(d, 0, "GIF8") && (d[4] == '7' || d[4] == '9') && d[5] == 'a';
}

std::size_t handlerbmp::signature_size() const { return 10; }
// Two letters are weak evidence, so the reserved bytes 6 to 9 must be zero as well; the file size
// in 2 to 5 is not checked.
bool handlerbmp::matches(const unsigned char* d, std::size_t n) const {
  return enough(d, n, 10) && d[0] == 'B' && d[1] == 'M' && d[6] == 0 && d[7] == 0 && d[8] == 0 && d[9] == 0;
}

std::size_t handlerpdf::signature_size() const { return 8; }
// Accepts any one-digit version pair, such as %PDF-1.7, and only at the very start of the data.
bool handlerpdf::matches(const unsigned char* d, std::size_t n) const {
  auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  return enough(d, n, 8) && equal_at(d, 0, "%PDF-") && digit(d[5]) && d[6] == '.' && digit(d[7]);
}

std::size_t handlerpsd::signature_size() const { return 6; }
// The version is big-endian: 1 is the ordinary format, 2 the one for large documents.
bool handlerpsd::matches(const unsigned char* d, std::size_t n) const {
  return enough(d, n, 6) && equal_at(d, 0, "8BPS") && d[4] == 0 && (d[5] == 1 || d[5] == 2);
}

std::size_t handlerxmp::signature_size() const { return 800; }
// Both needles must turn up in the same encoding; mixed encodings do not match.
bool handlerxmp::matches(const unsigned char* d, std::size_t n) const {
  if (!enough(d, n, xmp_minimum)) return false;
  for (const auto& e : xmp_encodings()) {
    if (contains_in_order(d, n, reinterpret_cast<const unsigned char*>(e.rdf.data()), e.rdf.size(),
                          reinterpret_cast<const unsigned char*>(e.namespace_.data()), e.namespace_.size()))
      return true;
  }
  return false;
}

std::size_t handlerqdx::signature_size() const { return 304; }
// Reads the first local header of a ZIP archive: 30 fixed bytes, the entry name, the extra field,
// then the entry's data. The MIME text must stand there uncompressed for the comparison to
// succeed.
bool handlerqdx::matches(const unsigned char* d, std::size_t n) const {
  if (!enough(d, n, 304)) return false;
  if (!equal_at(d, 0, std::string_view("PK\x03\x04", 4))) return false;
  // The name length, little-endian, must be 8 to fit "mimetype".
  if (d[26] != 8 || d[27] != 0) return false;
  const std::size_t extra = static_cast<std::size_t>(d[28]) | (static_cast<std::size_t>(d[29]) << 8);
  if (!equal_at(d, 30, "mimetype")) return false;
  // 30 header bytes and 8 of the name make 38. An extra field of 28 bytes puts the text at 66.
  const std::size_t start = 38 + extra;
  // The 304 bytes checked above do not cover this: an extra field of 300 puts the 25-byte text at
  // 338, and it needs 363.
  if (start + quadrel_mime.size() > n) return false;
  return equal_at(d, start, quadrel_mime);
}

std::size_t handlermp3::signature_size() const { return 4; }
// This type and the four after it are not recognized by content. They are in the table so that an
// id or MIME name leads to a record.
bool handlermp3::matches(const unsigned char*, std::size_t) const { return false; }
std::size_t handlerwav::signature_size() const { return 12; }
bool handlerwav::matches(const unsigned char*, std::size_t) const { return false; }
std::size_t handlermid::signature_size() const { return 4; }
bool handlermid::matches(const unsigned char*, std::size_t) const { return false; }
std::size_t handlerm4a::signature_size() const { return 12; }
bool handlerm4a::matches(const unsigned char*, std::size_t) const { return false; }
std::size_t handleroctet_stream::signature_size() const { return 0; }
bool handleroctet_stream::matches(const unsigned char*, std::size_t) const { return false; }

// The way to get a filled table; the constructor by itself registers nothing.
boost::shared_ptr<mime_types> mime_types::create() {
  auto table = boost::make_shared<mime_types>();
  table->register_builtin();
  return table;
}

mime_types::mime_types() = default;
mime_types::~mime_types() = default;

void mime_types::register_builtin() {
  handlers_.reserve(16);
  auto add = [this](std::unique_ptr<mime_handler> handler) {
    // Must come before the move, which empties handler. The stored pointer stays valid when the
    // vector grows, because only the owning pointers move and not the handlers.
    by_mime_[handler->mime()] = handler.get();
    handlers_.push_back(std::move(handler));
  };
  // Id 1 is the one that jpeg_decoder and jpeg_encoder test for and look up.
  add(std::make_unique<handlerjpeg>(1, "jpeg", "image/jpeg", ".jpg"));
  add(std::make_unique<handlerpng>(3, "png", "image/png", ".png"));
  add(std::make_unique<handlertiff>(2, "tiff", "image/tiff", ".tif"));
  add(std::make_unique<handlergif>(4, "gif", "image/gif", ".gif"));
  add(std::make_unique<handlerbmp>(5, "bmp", "image/bmp", ".bmp"));
  add(std::make_unique<handlerpdf>(7, "pdf", "application/pdf", ".pdf"));
  add(std::make_unique<handlerpsd>(6, "psd", "image/vnd.adobe.photoshop", ".psd"));
  add(std::make_unique<handlerxmp>(101, "xmp", "application/rdf+xml", ".xmp"));
  add(std::make_unique<handlerqdx>(102, "qdx", std::string(quadrel_mime), ".qdx"));
  add(std::make_unique<handlermp3>(201, "mp3", "audio/mpeg", ".mp3"));
  add(std::make_unique<handlerwav>(202, "wav", "audio/x-wav", ".wav"));
  add(std::make_unique<handlermid>(203, "mid", "audio/midi", ".mid"));
  add(std::make_unique<handlerm4a>(204, "m4a", "audio/mp4", ".m4a"));
  add(std::make_unique<handleroctet_stream>(1000, "octet-stream", "application/octet-stream", ".bin"));
  // With the handlers above this ends at 800, set by handlerxmp. A new handler with a longer
  // signature raises it without further changes.
  longest_signature_ = 0;
  for (const auto& h : handlers_) {
    if (h->signature_size() > longest_signature_) longest_signature_ = h->signature_size();
  }
}

// Walks the handlers in registration order, so the first would win if two shared an id. An unknown
// id gives a default record, not an error; jpeg_encoder checks for id 0 after its lookup.
mime_record mime_types::find_by_id(std::int32_t id) const {
  for (const auto& h : handlers_) {
    if (h->id() == id) return h->record();
  }
  return {};
}

}  // namespace media
