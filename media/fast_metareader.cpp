// The fast JPEG/TIFF/Exif metadata reader.

#include "media/fast_metareader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "cutl/io/functions.h"
#include "cutl/io/memory_stream.h"

namespace media {

namespace {

// Seeks pass the position as std::int32_t, whose largest value is 2147483647, so a position has to
// stay below this limit before it is cast.
constexpr std::uint64_t seek_limit = 1ull << 31;  // positions a 32-bit seek can reach

// The length is given explicitly because the closing NUL belongs to the identifier: 28 characters
// and the NUL make 29.
constexpr std::string_view xmp_identifier{"http://ns.adobe.com/xap/1.0/\0", 29};

}  // namespace

// ---- stream_window ----

void stream_window::reset(cutl::io::random_stream* stream) {
  // Only remembers the stream; its size and position are asked for on first use, in ensure_size().
  // The stream is not owned.
  stream_ = stream;
  buffer_.set_size(0);
  position_ = 0;
  buffer_offset_ = 0;
  stream_size_ = 0;
}

bool stream_window::ensure_size() {
  // Zero stands for a size not yet known, so the checks below are repeated until one attempt
  // succeeds.
  if (stream_size_ != 0) return true;
  if (stream_ == nullptr) return false;
  std::uint64_t start = 0;
  if (stream_->tell(start).failed()) return false;
  std::uint64_t size = 0;
  if (cutl::io::stream_size(*stream_, size).failed()) return false;
  if (size < minimum_size || size > maximum_size) return false;
  stream_size_ = size;
  // The window starts where the stream stands now, which need not be 0. From here on the reading
  // position is buffer_offset_ + position_.
  buffer_offset_ = start;
  position_ = 0;
  buffer_.allocate(std::min<std::uint64_t>(size, window_size));
  return true;
}

// Loads the next window from wherever the stream stands and records that place as the window's
// offset. An empty buffer after a good read means the data ended; get() and read() test for it.
bool stream_window::refill() {
  std::uint64_t at = 0;
  if (stream_->tell(at).failed()) return false;
  buffer_offset_ = at;
  position_ = 0;
  const std::uint64_t capacity = std::min<std::uint64_t>(stream_size_, window_size);
  return cutl::io::read_into(*stream_, buffer_, capacity).ok();
}

stream_window::result stream_window::get(unsigned char& byte) {
  if (position_ >= buffer_.size()) {
    if (!ensure_size() || !refill()) return result::failed;
    if (buffer_.size() == 0) return result::end;
  }
  byte = buffer_.bytes()[position_++];
  return result::ok;
}

stream_window::result stream_window::get(unsigned char* out, std::size_t n) {
  // Fast path for bytes that lie wholly in the window. n is compared with the size first, so that
  // the subtraction cannot wrap below zero.
  if (n <= buffer_.size() && position_ <= buffer_.size() - n) {
    std::memcpy(out, buffer_.bytes() + position_, n);
    position_ += n;
    return result::ok;
  }
  // The request crosses the window's end, so it goes byte by byte and refills on the way. If the
  // data ends midway, the bytes before that are already consumed and stored in out.
  for (std::size_t i = 0; i < n; ++i) {
    const result r = get(out[i]);
    if (r != result::ok) return r;
  }
  return result::ok;
}

stream_window::result stream_window::get16(bool little, std::uint32_t& value) {
  unsigned char b[2];
  const result r = get(b, 2);
  if (r != result::ok) return r;
  // Bytes 01 02 give 0x0201 = 513 in little-endian order and 0x0102 = 258 in big-endian order.
  value = little ? (b[0] | (b[1] << 8)) : ((b[0] << 8) | b[1]);
  return result::ok;
}

stream_window::result stream_window::get32(bool little, std::uint32_t& value) {
  unsigned char b[4];
  const result r = get(b, 4);
  if (r != result::ok) return r;
  // The bytes are widened to 32 unsigned bits before shifting; as plain int, a first byte of 0x80
  // or more shifted by 24 would run into the sign bit.
  value = little ? (std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                    (std::uint32_t{b[3]} << 24))
                 : ((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
                    std::uint32_t{b[3]});
  return result::ok;
}

bool stream_window::seek(std::uint64_t t) {
  if (!ensure_size()) return false;
  // A target inside the window costs no stream access. The byte just past the window does not
  // count as inside, since there is nothing buffered to read there.
  if (t >= buffer_offset_ && t < buffer_offset_ + buffer_.size()) {
    position_ = t - buffer_offset_;
    return true;
  }
  if (t >= seek_limit) return false;
  std::uint64_t at = 0;
  if (stream_->seek(static_cast<std::int32_t>(t), cutl::io::seek_begin, at).failed()) return false;
  // Emptying the buffer makes the next get() or read() refill from the new stream position.
  buffer_.set_size(0);
  position_ = 0;
  buffer_offset_ = at;
  return true;
}

// Appends up to n bytes to out. Running out of data still counts as ok, so a caller that needs the
// full length has to compare the size of out afterwards.
stream_window::result stream_window::read(std::uint64_t n, cutl::memory_buffer& out) {
  while (n > 0) {
    if (position_ >= buffer_.size()) {
      if (!ensure_size() || !refill()) return result::failed;
      if (buffer_.size() == 0) return result::ok;  // the data ended
    }
    const std::uint64_t k = std::min<std::uint64_t>(n, buffer_.size() - position_);
    out.append(buffer_.bytes() + position_, k);
    position_ += k;
    n -= k;
  }
  return result::ok;
}

// Reads an absolute range without moving the reading position, so an observer can fetch a value in
// the middle of a directory walk. The range is delivered whole or the call fails.
bool stream_window::read_at(std::uint64_t t, std::uint64_t n, cutl::memory_buffer& out) {
  out.set_size(0);
  if (!ensure_size()) return false;
  // Written as a subtraction so that t + n cannot overflow. With a size of 1000, t = 990 and n =
  // 20 fail because 20 > 10.
  if (t > stream_size_ || n > stream_size_ - t) return false;
  if (n == 0) return true;
  if (t >= buffer_offset_ && t + n <= buffer_offset_ + buffer_.size()) {
    out.append(buffer_.bytes() + (t - buffer_offset_), n);
    return true;
  }
  std::uint64_t saved = 0;
  if (stream_->tell(saved).failed() || saved >= seek_limit || t >= seek_limit) return false;
  std::uint64_t at = 0;
  bool ok = stream_->seek(static_cast<std::int32_t>(t), cutl::io::seek_begin, at).ok() && at == t;
  if (ok) {
    auto* target = static_cast<unsigned char*>(out.allocate(n));
    std::uint64_t done = 0;
    // A stream may return fewer bytes than asked for, so reading goes on until the range is full,
    // a read fails or nothing more comes.
    while (done < n) {
      std::uint64_t count = 0;
      if (stream_->read(target + done, n - done, count).failed() || count == 0) break;
      done += count;
    }
    out.set_size(done);
    ok = done == n;
  }
  // Back to where the window expects the stream to be.
  if (stream_->seek(static_cast<std::int32_t>(saved), cutl::io::seek_begin, at).failed()) return false;
  if (!ok) out.set_size(0);
  return ok;
}

// ---- jpeg_stream_reader ----

void jpeg_stream_reader::reset(cutl::io::random_stream* stream) {
  window_.reset(stream);
  scratch_.set_size(0);
  segment_ = {};
  started_ = false;
}

jpeg_stream_reader::step jpeg_stream_reader::next_marker(std::uint32_t& marker) {
  using r = stream_window::result;
  // A current segment is skipped from its recorded start, so it does not matter how much of it a
  // callback has read. With position 20 and length 14 the search resumes at 34.
  if (segment_.marker != 0) {
    const std::uint64_t end = segment_.position + segment_.length;
    segment_ = {};
    if (!window_.seek(end)) return step::failed;
  }
  for (;;) {
    unsigned char b = 0;
    r got;
    // Bytes before an 0xFF are passed over. This also carries the walk through compressed image
    // data, which has no length of its own.
    while ((got = window_.get(b)) == r::ok && b != 0xFF) {
    }
    if (got != r::ok) return got == r::end ? step::end : step::failed;
    // Several 0xFF bytes may pad a marker: FF FF E1 yields E1.
    while ((got = window_.get(b)) == r::ok && b == 0xFF) {
    }
    if (got != r::ok) return got == r::end ? step::end : step::failed;
    // FF 00 is an 0xFF data byte inside compressed data, not a marker, so the search goes on.
    if (b != 0x00) {
      marker = b;
      return step::ok;
    }
  }
}

jpeg_stream_reader::step jpeg_stream_reader::read_identifier(std::size_t n) {
  // read() appends, so a second call extends the identifier already in scratch_. The test below
  // looks at the total size; identifier_is() checks again that the whole text is there.
  const auto got = window_.read(n, scratch_);
  if (got == stream_window::result::failed) return step::failed;
  return scratch_.size() >= n ? step::ok : step::end;
}

bool jpeg_stream_reader::identifier_is(std::string_view text) const {
  return scratch_.size() >= text.size() && std::memcmp(scratch_.bytes(), text.data(), text.size()) == 0;
}

// Calls begin() before anything is read, then reports segments in file order, and finishes with
// end() or abort(). A callback that detaches the observer stops the walk early; the walk then
// calls neither of the two. The status a callback returns is not looked at.
cutl::io::status jpeg_stream_reader::walk(jpeg_stream_observer* observer) {
  if (observer_ != nullptr || observer == nullptr || window_.stream() == nullptr) return cutl::io::failure;
  observer_ = observer;
  const jpeg_walk_context walk{*this, *observer};
  scratch_.allocate(80);
  observer->begin(walk);
  auto fail = [&] {
    observer->abort(walk);
    observer_ = nullptr;
    return cutl::io::failure;
  };
  // The two opening bytes are checked once per reset(). A walk started again after a detach goes
  // on behind the current segment.
  if (!started_) {
    unsigned char soi[2];
    if (!window_.ensure_size() || window_.get(soi, 2) != stream_window::result::ok || soi[0] != 0xFF || soi[1] != 0xD8)
      return fail();
    started_ = true;
  }
  for (;;) {
    std::uint32_t marker = 0;
    const step s = next_marker(marker);
    if (s == step::failed) return fail();
    if (s == step::end) {
      observer->end(walk);
      observer_ = nullptr;
      return cutl::io::success;
    }
    // These markers stand alone. Taking a length after them would swallow two bytes of whatever
    // follows.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) continue;
    std::uint32_t length = 0;
    const auto got = window_.get16(false, length);
    if (got == stream_window::result::failed) return fail();
    if (got == stream_window::result::end) {
      observer->end(walk);
      observer_ = nullptr;
      return cutl::io::success;
    }
    // The length counts its own two bytes, so a smaller one describes no segment; the search for a
    // marker goes on right behind it.
    if (length < 2) continue;
    // Position and length cover the payload alone: a length field of 16 leaves 14 bytes, starting
    // just after the field.
    segment_ = {marker, length - 2, window_.tell()};

    scratch_.set_size(0);
    step id = step::ok;
    switch (marker) {
      // Identifiers are compared with explicit lengths because they contain NULs, at which a plain
      // C string would end. One cut short by the end of the data gives step::end, which skips the
      // callback but does not fail the walk.
      case 0xE0:
        id = read_identifier(5);
        if (id == step::ok && identifier_is(std::string_view("JFIF\0", 5)))
          observer->on_jfif(walk);
        else if (id == step::ok && identifier_is(std::string_view("JFXX\0", 5)))
          observer->on_jfxx(walk);
        break;
      case 0xE1:
        // Both kinds of content in this segment are told apart by the first 6 bytes. A match with
        // the start of the XMP identifier reads 23 more, which makes the full 29.
        id = read_identifier(6);
        if (id != step::ok) break;
        if (identifier_is(std::string_view("Exif\0\0", 6)) || identifier_is(std::string_view("Exif\0\xFF", 6))) {
          observer->on_exif(walk);
        } else if (identifier_is(xmp_identifier.substr(0, 6))) {
          id = read_identifier(23);
          if (id == step::ok && identifier_is(xmp_identifier)) observer->on_xmp(walk);
        }
        break;
      case 0xED:
        id = read_identifier(14);
        if (id == step::ok && identifier_is(std::string_view("Photoshop 3.0\0", 14))) observer->on_photoshop(walk);
        break;
      // The frame headers. C4, C8 and CC are left out of the range because they are not frame
      // headers in JPEG.
      case 0xC0:
      case 0xC1:
      case 0xC2:
      case 0xC3:
      case 0xC5:
      case 0xC6:
      case 0xC7:
      case 0xC9:
      case 0xCA:
      case 0xCB:
      case 0xCD:
      case 0xCE:
      case 0xCF: observer->on_frame(walk, marker); break;
      default: break;
    }
    if (id == step::failed) return fail();
    // The observer was detached during a callback, which counts as success.
    if (observer_ == nullptr) return cutl::io::success;
  }
}

// ---- tiff_stream_reader ----

bool tiff_integer(const tiff_entry& e, std::uint32_t& value) {
  switch (e.type) {
    case 1:
    case 3:
    case 4: value = e.value; return true;
    case 6: value = static_cast<std::int8_t>(e.value & 0xFF) < 0 ? 0 : (e.value & 0xFF); return true;
    case 8:
    case 9: value = static_cast<std::int32_t>(e.value) < 0 ? 0 : e.value; return true;
    default: return false;
  }
}

// Tells an observer that is still attached about the failure and detaches it. It returns false so
// that walk_chain() can end with it directly.
bool tiff_stream_reader::fail() {
  if (observer_ != nullptr) {
    tiff_stream_observer* observer = observer_;
    observer->abort(tiff_walk_context{*this, *observer});
  }
  observer_ = nullptr;
  return false;
}

// Records a directory offset and answers whether it is new. This keeps directories that point at
// each other from being walked forever: 8, 200, 8 stops at the second 8.
bool tiff_stream_reader::visit(std::uint32_t offset) {
  if (std::find(visited_.begin(), visited_.end(), offset) != visited_.end()) return false;
  visited_.push_back(offset);
  return true;
}

// Walks a linked list of directories. True means the chain is finished, was seen before or was cut
// short by a detach; false means the data is broken and abort() has been called.
bool tiff_stream_reader::walk_chain(std::uint32_t offset) {
  using r = stream_window::result;
  if (observer_ == nullptr) return true;
  if (!visit(offset)) return true;
  // The index starts again at 0 for each chain, so the first directory of a queued sub-chain is
  // reported with index 0, just like the main one.
  std::int32_t index = 0;
  for (;;) {
    // visited_ is shared by the chains of one walk, so this bounds the directories of the whole
    // file.
    if (visited_.size() > max_directories) return fail();
    const std::uint64_t size = window_.size();
    // The first 8 bytes are the file header, so a directory cannot start there.
    if (offset < 8 || offset >= size || !window_.seek(offset)) return fail();
    std::uint32_t n = 0;
    if (window_.get16(little_endian_, n) != r::ok) return fail();
    // A directory is a 2-byte count, n entries of 12 bytes and the offset of the next directory.
    // At offset 8 with 10 entries that offset stands at 8 + 2 + 120 = 130.
    const std::uint64_t next_pointer = static_cast<std::uint64_t>(offset) + 2 + 12ull * n;
    if (next_pointer >= size) return fail();
    for (std::uint32_t k = 0; k < n && observer_ != nullptr; ++k) {
      tiff_entry e;
      e.ifd_index = index;
      e.little_endian = little_endian_ ? 1 : 0;
      unsigned char raw[4];
      if (window_.get16(little_endian_, e.tag) != r::ok || window_.get16(little_endian_, e.type) != r::ok ||
          window_.get32(little_endian_, e.count) != r::ok || window_.get(raw, 4) != r::ok)
        return fail();
      // Short values sit at the start of the 4-byte field in both byte orders, so the type decides
      // how many bytes count. Big-endian 00 06 00 00 is 6 as type 3, but would be 393216 if read
      // as 32 bits.
      switch (e.type) {
        case 1:
        case 6: e.value = raw[0]; break;
        case 3: e.value = little_endian_ ? (raw[0] | (raw[1] << 8)) : ((raw[0] << 8) | raw[1]); break;
        case 8: {
          const auto v =
              static_cast<std::int16_t>(little_endian_ ? (raw[0] | (raw[1] << 8)) : ((raw[0] << 8) | raw[1]));
          // Sign-extended to 32 bits, so that tiff_integer() can test types 8 and 9 in the same
          // way.
          e.value = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
          break;
        }
        default:
          e.value = little_endian_ ? (std::uint32_t{raw[0]} | (std::uint32_t{raw[1]} << 8) |
                                      (std::uint32_t{raw[2]} << 16) | (std::uint32_t{raw[3]} << 24))
                                   : ((std::uint32_t{raw[0]} << 24) | (std::uint32_t{raw[1]} << 16) |
                                      (std::uint32_t{raw[2]} << 8) | std::uint32_t{raw[3]});
          break;
      }
      // The value of these tags is the offset of a further directory. It is queued rather than
      // followed at once, because the window position and the index still belong to the current
      // one.
      if ((e.tag == 34665 || e.tag == 34853 || e.tag == 40965) &&
          (e.type == 1 || e.type == 3 || e.type == 4 || e.type == 6 || e.type == 8 || e.type == 9))
        pending_.push_back(e.value);
      // The callback may read elsewhere through read_bytes() or read_text(); read_at() keeps the
      // position, so the next entry follows on correctly.
      observer_->on_tag(tiff_walk_context{*this, *observer_}, e);
    }
    if (observer_ == nullptr) return true;
    std::uint32_t next = 0;
    if (!window_.seek(next_pointer) || window_.get32(little_endian_, next) != r::ok) return fail();
    if (next == 0) return true;
    if (!visit(next)) return true;
    ++index;
    offset = next;
  }
}

cutl::io::status tiff_stream_reader::walk(cutl::io::random_stream* stream, tiff_stream_observer* observer) {
  // Tested before any state is cleared, since a nested call would otherwise wipe the walk in
  // progress.
  if (observer_ != nullptr) return cutl::io::failure;
  pending_.clear();
  pending_next_ = 0;
  visited_.clear();
  window_.reset(stream);
  little_endian_ = true;
  started_ = false;
  if (stream == nullptr || observer == nullptr) return cutl::io::failure;
  observer_ = observer;
  observer->begin(tiff_walk_context{*this, *observer});

  unsigned char header[4];
  std::uint32_t first = 0;
  if (!window_.ensure_size() || window_.get(header, 4) != stream_window::result::ok) {
    fail();
    return cutl::io::failure;
  }
  // The first four bytes settle the byte order, which is needed to read the offset of the first
  // directory behind them: 49 49 2A 00 08 00 00 00 is little-endian with offset 8.
  if (header[0] == 0x49 && header[1] == 0x49 && header[2] == 0x2A && header[3] == 0x00) {
    little_endian_ = true;
  } else if (header[0] == 0x4D && header[1] == 0x4D && header[2] == 0x00 && header[3] == 0x2A) {
    little_endian_ = false;
  } else {
    fail();
    return cutl::io::failure;
  }
  if (window_.get32(little_endian_, first) != stream_window::result::ok) {
    fail();
    return cutl::io::failure;
  }
  started_ = true;
  if (!walk_chain(first)) return cutl::io::failure;
  // walk_chain() may append to pending_ while this loop runs, so it goes by index and tests the
  // size anew each time. After a detach the remaining chains return at once.
  while (pending_next_ < pending_.size()) {
    const std::uint32_t offset = pending_[pending_next_];
    if (!walk_chain(offset)) return cutl::io::failure;
    ++pending_next_;
  }
  // An observer that detached itself gets no end() from here and has to finish its own work.
  if (observer_ != nullptr) observer_->end(tiff_walk_context{*this, *observer_});
  observer_ = nullptr;
  // The reader must not hold on to the stream, which can be a local of the caller, as in
  // on_exif().
  window_.reset(nullptr);
  return cutl::io::success;
}

bool tiff_stream_reader::read_bytes(std::uint64_t t, std::uint64_t n, cutl::memory_buffer& out) {
  return window_.read_at(t, n, out);
}

bool tiff_stream_reader::read_text(const tiff_entry& e, std::string& text) {
  text.clear();
  if (e.type != 2 || e.count >= 65536) return false;
  text_.set_size(0);
  // Up to 4 characters are stored in the value field itself. The value was assembled in the file's
  // byte order, so it is taken apart the same way: big-endian 0x4F4B0000 gives 4F 4B 00 00, the
  // text "OK". Longer texts lie at the offset given by the value.
  if (e.count <= 4) {
    unsigned char raw[4];
    for (int i = 0; i < 4; ++i) {
      const int shift = little_endian_ ? 8 * i : 8 * (3 - i);
      raw[i] = static_cast<unsigned char>(e.value >> shift);
    }
    text_.append(raw, 4);
  } else if (!window_.read_at(e.value, e.count, text_)) {
    return false;
  }
  // Guarantees an end for a text stored without its NUL; the assignment below stops at the first
  // NUL.
  const unsigned char nuls[4] = {0, 0, 0, 0};
  text_.append(nuls, 4);
  text.assign(reinterpret_cast<const char*>(text_.bytes()));
  return true;
}

// ---- fast_tiff_observer ----

fast_tiff_observer::fast_tiff_observer(boost::shared_ptr<imaging_context> context)
    : context_(std::move(context)), date_locale_(make_date_locale()) {}

void fast_tiff_observer::clear_thumbnail() {
  thumbnail_is_jpeg_ = false;
  thumbnail_offset_ = 0;
  thumbnail_length_ = 0;
}

void fast_tiff_observer::begin(const tiff_walk_context&) {
  clear_thumbnail();
  date_time_ifd0_ = date_time_original_ = date_time_digitized_ =
      boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  record_.reset();
}

void fast_tiff_observer::end(const tiff_walk_context&) {
  // A date already in the record stays. Otherwise the first valid one is taken, in the order
  // original, digitized, then the general date of tag 306.
  if (!record_.date_time.is_special()) return;
  for (const auto* candidate : {&date_time_original_, &date_time_digitized_, &date_time_ifd0_}) {
    if (!candidate->is_special()) {
      record_.date_time = *candidate;
      return;
    }
  }
}

void fast_tiff_observer::abort(const tiff_walk_context&) { record_.reset(); }

cutl::io::status fast_tiff_observer::on_tag(const tiff_walk_context& walk, const tiff_entry& e) {
  // Only the presence is noted here; the reader has queued the directory, and its tags arrive in
  // later calls.
  if (e.tag == 34665) {
    record_.has_exif = true;
    return cutl::io::success;
  }
  std::uint32_t number = 0;
  std::string text;
  // Besides the main directory this covers the first directory of each queued sub-chain, which is
  // how dates kept there are found.
  if (e.ifd_index == 0) {
    switch (e.tag) {
      case 36867:
        if (walk.reader.read_text(e, text) && parse_date_time(text, date_locale_, date_time_original_))
          record_.date_time = date_time_original_;
        break;
      case 36868:
        if (walk.reader.read_text(e, text)) parse_date_time(text, date_locale_, date_time_digitized_);
        break;
      case 306:
        if (walk.reader.read_text(e, text)) parse_date_time(text, date_locale_, date_time_ifd0_);
        break;
      case 274:
        // The first positive orientation wins; a 0 may still be replaced by a later entry. The cap
        // keeps the number within the signed field.
        if (record_.orientation <= 0 && tiff_integer(e, number))
          record_.orientation = static_cast<std::int32_t>(std::min<std::uint32_t>(number, 0x7FFFFFFF));
        break;
      case 256:
        if (tiff_integer(e, number)) record_.width = number;
        break;
      case 257:
        if (tiff_integer(e, number)) record_.height = number;
        break;
      default: break;
    }
  } else if (e.ifd_index == 1) {
    // Offset and length are taken only after this tag has announced a JPEG thumbnail. That works
    // because TIFF sorts entries by ascending tag, so 259 comes before 513 and 514.
    if (e.tag == 259 && tiff_integer(e, number) && number == 6) thumbnail_is_jpeg_ = true;
    if (thumbnail_is_jpeg_ && (e.tag == 513 || e.tag == 514) && tiff_integer(e, number)) {
      (e.tag == 513 ? thumbnail_offset_ : thumbnail_length_) = number;
      // Zero means not seen yet, so the thumbnail is fetched once both numbers are there,
      // whichever came first.
      if (thumbnail_offset_ != 0 && thumbnail_length_ != 0) {
        // A thumbnail above the largest one stored would be refused anyway: it is not read.
        bool stored = false;
        if (thumbnail_length_ <= 65536 && walk.reader.read_bytes(thumbnail_offset_, thumbnail_length_, scratch_)) {
          // A thumbnail that cannot be stored is dropped without losing the rest of the metadata.
          try {
            record_.set_thumbnail(context_, scratch_.bytes(), scratch_.size());
            stored = true;
          } catch (...) {
          }
        }
        if (!stored) clear_thumbnail();
      }
    }
    if (!record_.date_time.is_special() && record_.has_thumbnail && record_.width != 0 && record_.height != 0 &&
        record_.orientation > 0) {
      // Everything wanted has been collected, so the walk stops here. The reader does not call
      // end() on a detached observer, hence the direct call.
      walk.reader.detach();
      end(walk);
    }
  }
  return cutl::io::success;
}

// ---- fast_jpeg_observer ----

fast_jpeg_observer::fast_jpeg_observer(boost::shared_ptr<imaging_context> context)
    : fast_tiff_observer(std::move(context)) {}

void fast_jpeg_observer::begin(const jpeg_walk_context&) { record_.reset(); }
void fast_jpeg_observer::end(const jpeg_walk_context&) {}
void fast_jpeg_observer::abort(const jpeg_walk_context&) { record_.reset(); }
cutl::io::status fast_jpeg_observer::on_jfif(const jpeg_walk_context&) { return cutl::io::success; }
cutl::io::status fast_jpeg_observer::on_jfxx(const jpeg_walk_context&) { return cutl::io::success; }
cutl::io::status fast_jpeg_observer::on_photoshop(const jpeg_walk_context&) { return cutl::io::success; }
cutl::io::status fast_jpeg_observer::on_xmp(const jpeg_walk_context&) { return cutl::io::success; }

cutl::io::status fast_jpeg_observer::on_exif(const jpeg_walk_context& walk) {
  payload_.set_size(0);
  const auto& segment = walk.reader.segment();
  if (segment.marker == 0) return cutl::io::success;
  stream_window& window = walk.reader.window();
  // The walk has already consumed the identifier, so the payload is read again from its start.
  if (!window.seek(segment.position)) return cutl::io::failure;
  if (window.read(segment.length, payload_) == stream_window::result::failed) return cutl::io::failure;
  if (payload_.size() < 32) return cutl::io::success;
  // The TIFF data begins after the 6-byte identifier, and its offsets count from there. The reader
  // therefore gets a stream whose position 0 is that byte.
  cutl::io::memory_reader tiff(payload_.bytes() + 6, payload_.size() - 6);
  // The result is not used: broken Exif data empties the record through abort(), and the JPEG walk
  // goes on to the frame header for the size. The nested begin() resets the record too, so
  // dimensions set before this segment are lost.
  exif_reader_.walk(&tiff, static_cast<fast_tiff_observer*>(this));
  return cutl::io::success;
}

// The window stands right after the length field, as no identifier is read for frame markers.
// Bytes 08 04 38 07 80 give precision 8, height 1080 and width 1920. A header that cannot be read
// leaves the record alone and the walk continues.
cutl::io::status fast_jpeg_observer::on_frame(const jpeg_walk_context& walk, std::uint32_t) {
  stream_window& window = walk.reader.window();
  unsigned char precision = 0;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  if (window.get(precision) != stream_window::result::ok || precision > 16) return cutl::io::success;
  if (window.get16(false, height) != stream_window::result::ok ||
      window.get16(false, width) != stream_window::result::ok)
    return cutl::io::success;
  record_.height = height;
  record_.width = width;
  // The size is the last thing needed, so detaching here spares the scan through the image data.
  // Segments behind the frame header are not seen.
  if (walk.reader.observer() == this) {
    walk.reader.detach();
    end(walk);
  }
  return cutl::io::success;
}

// ---- fast_metareader ----

fast_metareader::fast_metareader(std::string name, boost::shared_ptr<imaging_context> context)
    : metadata_reader(std::move(name), context), observer_(context) {}

bool fast_metareader::supports(const mime_record& format) const { return format.id == 1 || format.id == 2; }

bool fast_metareader::walk(const image_source& source) {
  bool ok = false;
  if (source.format.id == 1) {
    // A walk already in progress must not have its stream replaced by the reset() below.
    if (jpeg_reader_.busy()) return false;
    jpeg_reader_.reset(source.stream);
    ok = jpeg_reader_.walk(&observer_).ok();
    jpeg_reader_.reset(nullptr);
  } else if (source.format.id == 2) {
    ok = tiff_reader_.walk(source.stream, static_cast<fast_tiff_observer*>(&observer_)).ok();
  }
  if (!ok) return false;
  record_ = observer_.collected();
  // Set after the copy, because the observer's record is reset at the start of a walk and carries
  // no MIME type from it.
  record_.mime_type = source.format.mime;
  return true;
}

void fast_metareader::read(const metadata_options&, const image_source& source) {
  // Cleared before the checks, so a call that throws does not leave the previous image's data
  // behind.
  record_.reset();
  if (source.stream == nullptr || source.format.id == 0) throw std::invalid_argument("undefined argument");
  // Data that cannot be walked and formats other than 1 and 2 both end up here; missing arguments
  // were rejected above with a different exception type.
  if (!walk(source)) {
    record_.reset();
    throw std::runtime_error("cannot read image metadata");
  }
}

void fast_metareader::extract(const metadata_options&, const image_source& source, cutl::io::random_stream* output) {
  record_.reset();
  if (source.stream == nullptr || source.format.id == 0 || output == nullptr)
    throw std::invalid_argument("undefined argument");
  if (!walk(source)) {
    record_.reset();
    throw std::runtime_error("cannot extract image metadata");
  }
}

}  // namespace media
