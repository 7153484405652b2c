#pragma once
// The raster model of the imaging library: pixel formats, bitmap descriptions, bands
// and the band-wise pull interface media::raster_cursor.
//
// A cursor starts before its first band; next() moves to the next band and band()
// hands it out. Bands point into memory owned by the cursor or by the bitmap under it
// and stay valid until the cursor moves on, rewinds or is destroyed. Cursors report no
// errors: an invalid description, a missing source or a short stream make next()
// return false with an empty band, and the caller's own row count turns that into its
// error. Decoders write rows, encoders and printing pull them through chains of
// cursors (conversion in raster_converter.h, resizing in raster_resizer.h), so that no
// stage holds a photo twice unless it has to.
//
// Cursors own none of the cursors or streams they read from and belong to one thread.

#include <boost/core/noncopyable.hpp>

#include <cstdint>

#include "cutl/io/stream.h"
#include "cutl/memory_buffer.h"
#include "platform/gdiplus/gdiplus.h"

namespace media {

struct pixel_format {
  std::uint32_t kind = 0;
  std::uint32_t code = 0;
  std::uint32_t bits_per_pixel = 0;
  std::uint32_t channels = 0;
  std::uint32_t bits_per_channel = 0;

  // All five fields non-zero.
  constexpr bool valid() const noexcept {
    return kind != 0 && code != 0 && bits_per_pixel != 0 && channels != 0 && bits_per_channel != 0;
  }
  friend constexpr bool operator==(const pixel_format&, const pixel_format&) = default;
};

// Kinds of pixel layout.
enum pixel_kind : std::uint32_t {
  kind_nchannel = 1,
  kind_bilevel = 2,
  kind_indexed = 3,
  kind_gray = 4,
  kind_color = 5,
  kind_color_alpha = 6,
  kind_color_premultiplied = 7,
  kind_ycbcr = 8,
  kind_cmyk = 9,
  kind_ycck = 10,
};

// The twelve named formats (bytes of one pixel in memory order in the comments).
inline constexpr pixel_format bw1{2, 2, 1, 1, 1};  // 8 pixels a byte, set bit white
inline constexpr pixel_format bw8{2, 2, 8, 1, 8};  // 0 black, else white
inline constexpr pixel_format gray8{4, 4, 8, 1, 8};
inline constexpr pixel_format rgb24{5, 11, 24, 3, 8};   // R G B
inline constexpr pixel_format bgr24{5, 8, 24, 3, 8};    // B G R
inline constexpr pixel_format bgra32{6, 9, 32, 4, 8};   // B G R A
inline constexpr pixel_format rgba32{6, 17, 32, 4, 8};  // R G B A
inline constexpr pixel_format argb32{6, 22, 32, 4, 8};  // A R G B
inline constexpr pixel_format cmyk32{9, 26, 32, 4, 8};  // C M Y K, 255 full ink
inline constexpr pixel_format bgra32premult{7, 9, 32, 4, 8};
inline constexpr pixel_format rgba32premult{7, 17, 32, 4, 8};
inline constexpr pixel_format argb32premult{7, 22, 32, 4, 8};

// Resolution units of media::bitmap_info.
enum resolution_units : std::uint32_t { unit_none = 0, unit_per_inch = 1, unit_per_centimetre = 2 };

// Thirteen 32-bit words describing a bitmap.
struct bitmap_info {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  pixel_format format;
  std::uint32_t stride = 0;
  float resolution_x = 0;
  float resolution_y = 0;
  std::uint32_t resolution_unit = 0;  // resolution_units
  std::uint32_t orientation = 0;      // Exif orientation 1..8, 0 unknown
  std::uint32_t reserved = 0;

  // Width, height, the five format fields and the stride all non-zero.
  constexpr bool valid() const noexcept { return width != 0 && height != 0 && format.valid() && stride != 0; }
  friend constexpr bool operator==(const bitmap_info&, const bitmap_info&) = default;
};
static_assert(sizeof(bitmap_info) == 13 * 4);

// The resolution of a description in dots per inch: unit 2 is multiplied by 2.54 and
// rounded, unit 0 gives false (no resolution); any other unit throws std::logic_error
// "Unknown resolution unit".
bool resolution_in_dpi(const bitmap_info& info, double& x, double& y);

// A description and the first byte of its first row; the caller owns the pixels.
struct bitmap_data {
  bitmap_info info;
  unsigned char* pixels = nullptr;
};

// Rows of a bitmap: the first byte of the first row, the width in pixels, the number
// of rows and the bytes from one row to the next.
struct bitmap_band {
  unsigned char* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t rows = 0;
  std::uint32_t stride = 0;

  constexpr bool empty() const noexcept { return data == nullptr || width == 0 || rows == 0 || stride == 0; }
};

// The row size in bytes: width x bpp bits rounded up to whole bytes, then up to a
// multiple of alignment. Throws std::out_of_range "width must be greater than zero",
// "alignment must be greater than zero" or "bpp must be greater than zero" (in that
// order), and boost::numeric::positive_overflow when the result exceeds 32 bits.
std::uint32_t compute_stride(std::uint32_t width, std::uint32_t bits_per_pixel, std::uint32_t alignment);

// The GDI+ pixel format of a pixel format: true and the value, or false and 0.
bool to_gdiplus_pixel_format(const pixel_format& format, platform::gdiplus::pixel_format& out);

// The pull interface over bitmaps.
class raster_cursor : private boost::noncopyable {
 public:
  virtual ~raster_cursor() = default;
  // The description of the bitmap yielded (all zero when there is none).
  virtual bitmap_info info() const = 0;
  // Empties the current band and goes back before the first band, where it can.
  virtual void rewind() = 0;
  // Moves to the next band; true when there is one.
  virtual bool next() = 0;
  virtual bitmap_band band() const = 0;
  // Whether bitmap() hands out the whole bitmap at once.
  virtual bool has_bitmap() const = 0;
  // The whole bitmap as one band (empty when has_bitmap() is false).
  virtual bitmap_band bitmap() = 0;
};

template <class Byte, class Size>
struct basic_bitmap_data_traits {
  using byte_type = Byte;
  using size_type = Size;
};
using bitmap_data_traits = basic_bitmap_data_traits<unsigned char, unsigned int>;

// Bands of rows over pixels in memory; can be rewound.
class raster_data_cursor : public raster_cursor, public bitmap_data_traits {
 public:
  // A band height of 0 means 1.
  raster_data_cursor(const bitmap_data& data, std::uint32_t band_height);

  bitmap_info info() const override { return data_.info; }
  void rewind() override;
  bool next() override;
  bitmap_band band() const override { return band_; }
  bool has_bitmap() const override;
  bitmap_band bitmap() override;

 private:
  bitmap_data data_;
  std::uint32_t band_height_;
  std::uint32_t next_row_ = 0;
  std::uint32_t rows_ = 0;
  bitmap_band band_;
};

// Raw rows read from a stream with a given description: the whole content at once
// when the stream hands out its data, else chunks of up to 64 KiB. It cannot go back:
// rewind() ends it.
class raster_stream_cursor : public raster_cursor, public bitmap_data_traits {
 public:
  static constexpr std::uint32_t chunk_limit = 65536;

  // A null stream gives a cursor with no rows.
  raster_stream_cursor(cutl::io::sequential_stream* stream, const bitmap_info& info);

  bitmap_info info() const override { return info_; }
  void rewind() override;
  bool next() override;
  bitmap_band band() const override { return band_; }
  bool has_bitmap() const override { return false; }
  bitmap_band bitmap() override { return {}; }

 private:
  enum class mode { undecided, whole, chunked, failed };
  void fetch();

  cutl::io::sequential_stream* stream_;
  bitmap_info info_;
  bitmap_band band_;
  std::uint32_t next_row_ = 0;
  std::uint32_t rows_ = 0;
  std::uint32_t chunk_rows_ = 0;
  mode mode_ = mode::undecided;
  cutl::memory_buffer buffer_;
};

// Gathers another cursor's bands into one whole bitmap, once, on demand.
class raster_buffer : public raster_cursor, public bitmap_data_traits {
 public:
  raster_buffer() = default;

  // Binds the source (null allowed) and forgets what was gathered.
  void attach(raster_cursor* source);

  bitmap_info info() const override { return info_; }
  void rewind() override;
  bool next() override;
  bitmap_band band() const override { return band_; }
  bool has_bitmap() const override { return source_ != nullptr && info_.valid(); }
  bitmap_band bitmap() override;

 private:
  enum state_t { not_gathered = 0, gathered = 1, failed = 2 };

  raster_cursor* source_ = nullptr;
  state_t state_ = not_gathered;
  bitmap_info info_;
  bitmap_band band_;
  bitmap_band gathered_;  // the whole gathered bitmap
  cutl::memory_buffer buffer_;
};

// The whole bitmap of a cursor: its own when it has one at hand, else the one that
// `buffer` gathers from it; std::runtime_error "cannot fetch bitmap" when that is
// empty or short of the cursor's rows.
bitmap_band whole_bitmap(raster_cursor* pixels, raster_buffer& buffer);

// Appends the rows of `source`'s remaining bands to `buffer` (which holds `stride` x
// `height` bytes), each row cut or zero-padded to `stride`, starting with `first` when
// it is not empty; stops after `height` rows. Returns the rows taken, or a number above
// height when the source yields more.
std::uint64_t gather_rows(raster_cursor& source, const bitmap_band* first, unsigned char* buffer, std::uint32_t width,
                          std::uint32_t height, std::uint32_t stride);

}  // namespace media
