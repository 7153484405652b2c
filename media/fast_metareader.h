#pragma once
// The fast metadata reader for JPEG and TIFF files ("fast_metareader").
//
// It fills the metadata record without decoding pixels: media::jpeg_stream_reader
// walks the marker segments of a JPEG stream and reports APP segments and the frame
// header to a media::jpeg_stream_observer; media::tiff_stream_reader walks a TIFF
// header and its directory chains (sub-directories queued, every directory offset
// walked at most once) and reports every entry to a media::tiff_stream_observer.
// media::fast_tiff_observer collects size, orientation, dates and the JPEG thumbnail;
// media::fast_jpeg_observer adds the JPEG side: it walks the Exif APP1 segment's TIFF
// data and takes the pixel size from the frame header, which ends the walk before any
// image data is read.
//
// Both readers see the stream through one window of at most 64 KiB and skip by
// seeking. Streams below 16 bytes or above 1 GiB are refused. Every read is checked
// against the stream's size, so malformed files end in a failure (or, inside a JPEG's
// Exif data, in an empty collection), never in reads past the data.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <locale>
#include <vector>

#include "cutl/io/stream.h"
#include "cutl/memory_buffer.h"
#include "media/imaging.h"

namespace media {

// A window over a random stream, shared by both stream readers.
class stream_window {
 public:
  enum class result { ok, end, failed };

  static constexpr std::uint32_t window_size = 65536;
  static constexpr std::uint64_t minimum_size = 16;
  static constexpr std::uint64_t maximum_size = 1ull << 30;

  // Forgets the window and the stream size, and reads `stream` from now on.
  void reset(cutl::io::random_stream* stream);
  cutl::io::random_stream* stream() const noexcept { return stream_; }

  // The stream's size, probed on first use; fails below 16 or above 2^30 bytes.
  bool ensure_size();
  std::uint64_t size() const noexcept { return stream_size_; }
  // The stream position of the next byte.
  std::uint64_t tell() const noexcept { return buffer_offset_ + position_; }

  result get(unsigned char& byte);
  // Reads n bytes into out (big- or little-endian numbers below).
  result get(unsigned char* out, std::size_t n);
  result get16(bool little_endian, std::uint32_t& value);
  result get32(bool little_endian, std::uint32_t& value);
  // Moves to stream position t.
  bool seek(std::uint64_t t);
  // Appends up to n bytes to `out`; fewer only at the end of the data.
  result read(std::uint64_t n, cutl::memory_buffer& out);
  // Reads exactly n bytes at stream position t into `out` without moving the window.
  bool read_at(std::uint64_t t, std::uint64_t n, cutl::memory_buffer& out);

 private:
  bool refill();

  cutl::io::random_stream* stream_ = nullptr;
  cutl::memory_buffer buffer_;
  std::uint64_t position_ = 0;
  std::uint64_t buffer_offset_ = 0;
  std::uint64_t stream_size_ = 0;
};

class jpeg_stream_reader;
class jpeg_stream_observer;
class tiff_stream_reader;
class tiff_stream_observer;

struct jpeg_walk_context {
  jpeg_stream_reader& reader;
  jpeg_stream_observer& observer;
};

struct tiff_walk_context {
  tiff_stream_reader& reader;
  tiff_stream_observer& observer;
};

class jpeg_stream_observer {
 public:
  virtual ~jpeg_stream_observer() = default;
  virtual void begin(const jpeg_walk_context& walk) = 0;
  virtual void end(const jpeg_walk_context& walk) = 0;
  virtual void abort(const jpeg_walk_context& walk) = 0;
  virtual cutl::io::status on_jfif(const jpeg_walk_context& walk) = 0;
  virtual cutl::io::status on_jfxx(const jpeg_walk_context& walk) = 0;
  virtual cutl::io::status on_exif(const jpeg_walk_context& walk) = 0;
  virtual cutl::io::status on_photoshop(const jpeg_walk_context& walk) = 0;
  virtual cutl::io::status on_xmp(const jpeg_walk_context& walk) = 0;
  virtual cutl::io::status on_frame(const jpeg_walk_context& walk, std::uint32_t marker) = 0;
};

// One directory entry as the TIFF walk reports it.
struct tiff_entry {
  std::int32_t ifd_index = 0;  // 0 for the first directory of a chain, 1 for the next ...
  std::uint32_t little_endian = 0;
  std::uint32_t tag = 0;
  std::uint32_t count = 0;
  std::uint32_t type = 0;
  std::uint32_t value = 0;  // converted by type; an offset for values over 4 bytes
};

class tiff_stream_observer {
 public:
  virtual ~tiff_stream_observer() = default;
  virtual void begin(const tiff_walk_context& walk) = 0;
  virtual void end(const tiff_walk_context& walk) = 0;
  virtual void abort(const tiff_walk_context& walk) = 0;
  virtual cutl::io::status on_tag(const tiff_walk_context& walk, const tiff_entry& entry) = 0;
};

class jpeg_stream_reader {
 public:
  struct segment_info {
    std::uint32_t marker = 0;
    std::uint32_t length = 0;    // payload bytes (the length field minus 2)
    std::uint64_t position = 0;  // stream position of the payload
  };

  // Forgets everything of a previous walk and reads `stream` (borrowed) next.
  void reset(cutl::io::random_stream* stream);
  // Walks the markers of the stream given to reset.
  cutl::io::status walk(jpeg_stream_observer* observer);

  bool busy() const noexcept { return observer_ != nullptr; }
  // Stops the running walk (from a callback).
  void detach() noexcept { observer_ = nullptr; }
  jpeg_stream_observer* observer() const noexcept { return observer_; }
  const segment_info& segment() const noexcept { return segment_; }
  stream_window& window() noexcept { return window_; }

 private:
  enum class step { ok, end, failed };
  step next_marker(std::uint32_t& marker);
  step read_identifier(std::size_t n);
  bool identifier_is(std::string_view text) const;

  stream_window window_;
  cutl::memory_buffer scratch_;
  segment_info segment_;
  bool started_ = false;
  jpeg_stream_observer* observer_ = nullptr;
};

class tiff_stream_reader {
 public:
  // At most this many directories are walked in one walk; a file with more is taken
  // as malformed (real files have a handful).
  static constexpr std::size_t max_directories = 256;

  cutl::io::status walk(cutl::io::random_stream* stream, tiff_stream_observer* observer);

  bool busy() const noexcept { return observer_ != nullptr; }
  void detach() noexcept { observer_ = nullptr; }
  bool little_endian() const noexcept { return little_endian_; }
  stream_window& window() noexcept { return window_; }

  // The text of an ASCII entry (count below 65,536), ending at its first NUL.
  bool read_text(const tiff_entry& entry, std::string& text);
  // Exactly n bytes at stream position t into out.
  bool read_bytes(std::uint64_t t, std::uint64_t n, cutl::memory_buffer& out);

 private:
  bool walk_chain(std::uint32_t offset);
  // Records a directory offset; false when it was walked before.
  bool visit(std::uint32_t offset);
  bool fail();

  bool little_endian_ = true;
  stream_window window_;
  tiff_stream_observer* observer_ = nullptr;
  // Sub-directories still to walk (from pending_next_ on) and the directory offsets
  // walked; both keep their storage from one walk to the next.
  std::vector<std::uint32_t> pending_;
  std::size_t pending_next_ = 0;
  std::vector<std::uint32_t> visited_;
  bool started_ = false;
  cutl::memory_buffer text_;
};

// The integer value of an entry of an integer type (BYTE, SHORT, LONG, SBYTE, SSHORT,
// SLONG; negative values give 0); false for other types.
bool tiff_integer(const tiff_entry& entry, std::uint32_t& value);

class fast_tiff_observer : public tiff_stream_observer {
 public:
  explicit fast_tiff_observer(boost::shared_ptr<imaging_context> context);

  void begin(const tiff_walk_context& walk) override;
  void end(const tiff_walk_context& walk) override;
  void abort(const tiff_walk_context& walk) override;
  cutl::io::status on_tag(const tiff_walk_context& walk, const tiff_entry& entry) override;

  const metadata_record& collected() const noexcept { return record_; }

 protected:
  metadata_record record_;

 private:
  void clear_thumbnail();

  boost::shared_ptr<imaging_context> context_;
  bool thumbnail_is_jpeg_ = false;
  std::uint32_t thumbnail_offset_ = 0;
  std::uint32_t thumbnail_length_ = 0;
  cutl::memory_buffer scratch_;
  std::locale date_locale_;
  boost::posix_time::ptime date_time_ifd0_;
  boost::posix_time::ptime date_time_original_;
  boost::posix_time::ptime date_time_digitized_;
};

class fast_jpeg_observer : public jpeg_stream_observer, public fast_tiff_observer {
 public:
  explicit fast_jpeg_observer(boost::shared_ptr<imaging_context> context);

  void begin(const jpeg_walk_context& walk) override;
  void end(const jpeg_walk_context& walk) override;
  void abort(const jpeg_walk_context& walk) override;
  cutl::io::status on_jfif(const jpeg_walk_context& walk) override;
  cutl::io::status on_jfxx(const jpeg_walk_context& walk) override;
  cutl::io::status on_exif(const jpeg_walk_context& walk) override;
  cutl::io::status on_photoshop(const jpeg_walk_context& walk) override;
  cutl::io::status on_xmp(const jpeg_walk_context& walk) override;
  cutl::io::status on_frame(const jpeg_walk_context& walk, std::uint32_t marker) override;

  using fast_tiff_observer::abort;
  using fast_tiff_observer::begin;
  using fast_tiff_observer::end;

 private:
  cutl::memory_buffer payload_;
  tiff_stream_reader exif_reader_;
};

class fast_metareader : public metadata_reader {
 public:
  fast_metareader(std::string name, boost::shared_ptr<imaging_context> context);

  // Ids 1 (JPEG) and 2 (TIFF).
  bool supports(const mime_record& format) const override;
  // Throws std::invalid_argument "undefined argument" without a stream or a format,
  // std::runtime_error "cannot read image metadata" when the file can't be walked.
  void read(const metadata_options& options, const image_source& source) override;
  // The same, with "cannot extract image metadata"; writes nothing to output, which
  // must be given.
  void extract(const metadata_options& options, const image_source& source, cutl::io::random_stream* output) override;

 private:
  bool walk(const image_source& source);

  jpeg_stream_reader jpeg_reader_;
  tiff_stream_reader tiff_reader_;
  fast_jpeg_observer observer_;
};

}  // namespace media
