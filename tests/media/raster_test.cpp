// Pixel formats, strides and the plain cursors.

#include "media/raster.h"

#include <boost/numeric/conversion/converter_policies.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "cutl/io/memory_stream.h"

namespace {

using media::bitmap_info;

// Takes the stride as it is, without checking it against width and format, so tests can describe
// invalid or oddly padded bitmaps. Resolution fields keep their defaults.
bitmap_info describe(unsigned width, unsigned height, media::pixel_format format, unsigned stride) {
  bitmap_info info;
  info.width = width;
  info.height = height;
  info.format = format;
  info.stride = stride;
  return info;
}

// Bits are first rounded up to whole bytes and these then to the alignment. Width 5 at 24 bits is
// 15 bytes, which stays 15 for alignment 1 and becomes 16 for 4; 9 pixels of 1 bit need 2 bytes; 7
// at 32 bits are 28 bytes, raised to 32 for alignment 8.
TEST(ComputeStride, RoundsToBytesThenAlignment) {
  struct c {
    unsigned w, bpp, a, stride;
  };
  for (auto [w, bpp, a, stride] : std::vector<c>{
           {1, 1, 4, 4}, {3, 24, 4, 12}, {5, 24, 4, 16}, {5, 24, 1, 15}, {9, 1, 1, 2}, {8, 1, 1, 1}, {7, 32, 8, 32}}) {
    EXPECT_EQ(media::compute_stride(w, bpp, a), stride) << w << " " << bpp << " " << a;
  }
}

TEST(ComputeStride, Failures) {
  auto message = [](unsigned w, unsigned bpp, unsigned a) {
    try {
      // Only std::out_of_range is turned into text; an exception of another type escapes and fails
      // the test.
      media::compute_stride(w, bpp, a);
    } catch (const std::out_of_range& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ(message(0, 24, 4), "width must be greater than zero");
  // With several bad arguments the order of the checks shows: width comes first, then alignment,
  // then bpp.
  EXPECT_EQ(message(0, 0, 0), "width must be greater than zero");
  EXPECT_EQ(message(1, 0, 0), "alignment must be greater than zero");
  EXPECT_EQ(message(1, 0, 4), "bpp must be greater than zero");
  // This width needs about 16 GiB a row, which does not fit 32 bits, so the conversion throws
  // instead of wrapping round.
  EXPECT_THROW(media::compute_stride(0xFFFFFFFFu, 32, 4), boost::numeric::positive_overflow);
  // The largest row that still fits: 0x3FFFFFFF pixels of 4 bytes make 0xFFFFFFFC, already a
  // multiple of 4, so that alignment adds nothing.
  EXPECT_EQ(media::compute_stride(0x3FFFFFFFu, 32, 4), 0xFFFFFFFCu);
}

// GDI+ names its formats from the high byte down, so its 24bppRGB lies in memory as blue, green,
// red. That is why bgr24 and bgra32 map while rgb24 and rgba32 do not.
TEST(GdiplusPixelFormat, Mapping) {
  namespace g = platform::gdiplus;
  struct c {
    media::pixel_format f;
    bool ok;
    g::pixel_format id;
  };
  // The braced formats are matched on all their values: {5, 23, 16, 3, 5} maps, while {5, 24, 16,
  // 3, 5}, which differs in its second value alone, is refused.
  const std::vector<c> cases = {
      {media::bgr24, true, g::PixelFormat24bppRGB},
      {media::bgra32, true, g::PixelFormat32bppARGB},
      {media::bgra32premult, true, g::PixelFormat32bppPARGB},
      {media::cmyk32, true, g::PixelFormat32bppCMYK},
      {{5, 8, 32, 3, 8}, true, g::PixelFormat32bppRGB},
      {{5, 8, 48, 3, 16}, true, g::PixelFormat48bppRGB},
      {{5, 23, 16, 3, 5}, true, g::PixelFormat16bppRGB555},
      {{4, 4, 16, 1, 16}, true, g::PixelFormat16bppGrayScale},
      {{6, 9, 64, 4, 16}, true, g::PixelFormat64bppARGB},
      {media::rgb24, false, 0},
      {media::gray8, false, 0},
      {media::rgba32, false, 0},
      {media::argb32, false, 0},
      {{5, 24, 16, 3, 5}, false, 0},
  };
  for (const auto& x : cases) {
    // Starts at a value no case expects, so a refusal must set the id to 0 and not merely leave it
    // untouched.
    g::pixel_format id = -1;
    EXPECT_EQ(media::to_gdiplus_pixel_format(x.f, id), x.ok) << x.f.kind << "/" << x.f.code;
    EXPECT_EQ(id, x.id);
  }
}

// Unit 1 passes the values through as they are; unit 2 counts per centimetre and is multiplied by
// 2.54, so 118 becomes 299.72.
TEST(ResolutionInDpi, Units) {
  bitmap_info info = describe(1, 1, media::rgb24, 4);
  double x = -1, y = -1;
  // A description without a resolution is an ordinary case, answered with false.
  EXPECT_FALSE(media::resolution_in_dpi(info, x, y));
  info.resolution_x = 300;
  info.resolution_y = 150;
  info.resolution_unit = 1;
  ASSERT_TRUE(media::resolution_in_dpi(info, x, y));
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 150);
  info.resolution_x = 118;
  info.resolution_y = 59;
  info.resolution_unit = 2;
  ASSERT_TRUE(media::resolution_in_dpi(info, x, y));
  EXPECT_EQ(x, 300);  // 299.72 rounded
  EXPECT_EQ(y, 150);  // 149.86 rounded
  info.resolution_unit = 3;
  // An unknown unit next to a set resolution is an error and throws, unlike a resolution that is
  // absent.
  EXPECT_THROW(media::resolution_in_dpi(info, x, y), std::logic_error);
}

// Runs the cursor to its end and returns the height of each band. It also checks that the last,
// failing next() leaves an empty band behind, so no caller can go on using the previous one. The
// cursor has to be rewound before it yields anything again.
std::vector<unsigned> band_rows(media::raster_cursor& cursor) {
  std::vector<unsigned> rows;
  while (cursor.next()) rows.push_back(cursor.band().rows);
  EXPECT_TRUE(cursor.band().empty());
  return rows;
}

TEST(RasterDataCursor, BandsOfTheGivenHeight) {
  // Rows hold 3 pixels of 3 bytes, padded from 9 to 12.
  std::vector<unsigned char> pixels(10 * 12);
  media::bitmap_data data{describe(3, 10, media::rgb24, 12), pixels.data()};
  media::raster_data_cursor cursor(data, 4);
  // No band exists until next() has been called once.
  EXPECT_TRUE(cursor.band().empty());
  // Ten rows in bands of four leave a last band of two.
  EXPECT_EQ(band_rows(cursor), (std::vector<unsigned>{4, 4, 2}));
  cursor.rewind();
  ASSERT_TRUE(cursor.next());
  EXPECT_EQ(cursor.band().data, pixels.data());
  ASSERT_TRUE(cursor.next());
  // The second band starts four rows of 12 bytes on, inside the caller's own buffer: nothing is
  // copied, so the pixels must outlive the cursor.
  EXPECT_EQ(cursor.band().data, pixels.data() + 4 * 12);
  EXPECT_EQ(cursor.band().stride, 12u);
  EXPECT_EQ(cursor.band().width, 3u);

  // A band height of 0 is taken as 1, which gives ten bands of one row.
  media::raster_data_cursor ones(data, 0);
  EXPECT_EQ(band_rows(ones), std::vector<unsigned>(10, 1));
  EXPECT_TRUE(ones.has_bitmap());
  // The whole bitmap can be had even though the cursor has just been run to its end; it does not
  // depend on the band position.
  EXPECT_EQ(ones.bitmap().rows, 10u);
  EXPECT_EQ(ones.bitmap().data, pixels.data());
}

// Missing pixels and a stride of 0 both make the cursor yield nothing from the start, without an
// exception.
TEST(RasterDataCursor, NothingWithoutPixelsOrValidDescription) {
  media::raster_data_cursor no_pixels(media::bitmap_data{describe(3, 10, media::rgb24, 12), nullptr}, 4);
  EXPECT_FALSE(no_pixels.next());
  EXPECT_FALSE(no_pixels.has_bitmap());
  EXPECT_TRUE(no_pixels.bitmap().empty());
  std::vector<unsigned char> pixels(64);
  media::raster_data_cursor no_stride(media::bitmap_data{describe(3, 10, media::rgb24, 0), pixels.data()}, 4);
  EXPECT_FALSE(no_stride.next());
}

// A stream that reads but hands out no direct data, counting its reads.
class counting_stream final : public cutl::io::sequential_stream {
 public:
  explicit counting_stream(std::vector<unsigned char> data) : data_(std::move(data)) {}
  // The sizes asked for, not the sizes delivered, so a test can see how the cursor divides its
  // reading.
  std::vector<std::uint64_t> reads;
  void close() override {}
  cutl::io::status is_open(bool& o) override {
    o = true;
    return cutl::io::success;
  }
  cutl::io::status at_begin(bool& r) override {
    r = pos_ == 0;
    return cutl::io::success;
  }
  cutl::io::status at_end(bool& r) override {
    r = pos_ == data_.size();
    return cutl::io::success;
  }
  cutl::io::status capabilities(cutl::io::stream_capabilities& c) override {
    c = {};
    c.readable = true;
    return cutl::io::success;
  }
  cutl::io::status tell(std::uint64_t& p) override {
    p = pos_;
    return cutl::io::success;
  }
  cutl::io::status read(void* d, std::uint64_t n, std::uint64_t& count) override {
    reads.push_back(n);
    // At the end of the data fewer bytes are delivered, yet the status is still success. A reader
    // therefore learns of a short stream only from the count. The subtraction cannot wrap, since
    // pos_ never passes the size.
    count = std::min<std::uint64_t>(n, data_.size() - pos_);
    std::memcpy(d, data_.data() + pos_, count);
    pos_ += count;
    return cutl::io::success;
  }
  cutl::io::status write(const void*, std::uint64_t, std::uint64_t& c) override {
    c = 0;
    return cutl::io::failure;
  }
  cutl::io::status flush() override { return cutl::io::success; }
  cutl::io::status reserve(std::uint64_t) override { return cutl::io::success; }
  // Refusing direct access is what forces the cursor to read in chunks; the pointer argument may
  // be null.
  cutl::io::status data(const void** p, std::uint64_t& s) override {
    if (p) *p = nullptr;
    s = 0;
    return cutl::io::failure;
  }

 private:
  std::vector<unsigned char> data_;
  std::size_t pos_ = 0;
};

// A memory stream hands out its content directly, so all five rows come as one band that points
// into the input itself.
TEST(RasterStreamCursor, WholeContentOfAMemoryStream) {
  std::vector<unsigned char> pixels(5 * 12);
  std::iota(pixels.begin(), pixels.end(), 0);
  cutl::io::memory_reader input(pixels.data(), pixels.size());
  media::raster_stream_cursor cursor(&input, describe(3, 5, media::rgb24, 12));
  ASSERT_TRUE(cursor.next());
  EXPECT_EQ(cursor.band().rows, 5u);
  EXPECT_EQ(cursor.band().data, pixels.data());
  EXPECT_FALSE(cursor.next());
  EXPECT_FALSE(cursor.has_bitmap());

  // One byte short of five full rows: the cursor yields nothing at all, not the four rows that are
  // complete.
  cutl::io::memory_reader short_input(pixels.data(), pixels.size() - 1);
  media::raster_stream_cursor short_cursor(&short_input, describe(3, 5, media::rgb24, 12));
  EXPECT_FALSE(short_cursor.next());
}

// A chunk holds as many whole rows as fit into 64 KiB: 65536 / 3000 gives 21.
TEST(RasterStreamCursor, ChunksWithoutDirectData) {
  // 3000-byte rows: 21 rows a chunk; 10 rows come in one read, 50 rows in 21, 21, 8.
  {
    counting_stream input(std::vector<unsigned char>(10 * 3000, 7));
    media::raster_stream_cursor cursor(&input, describe(1000, 10, media::rgb24, 3000));
    EXPECT_EQ(band_rows(cursor), (std::vector<unsigned>{10}));
    // The read asks for just the 30000 bytes of the ten rows, not for a full chunk, so nothing
    // after the bitmap is consumed.
    EXPECT_EQ(input.reads, (std::vector<std::uint64_t>{30000}));
  }
  {
    counting_stream input(std::vector<unsigned char>(50 * 3000, 7));
    media::raster_stream_cursor cursor(&input, describe(1000, 50, media::rgb24, 3000));
    EXPECT_EQ(band_rows(cursor), (std::vector<unsigned>{21, 21, 8}));
  }
  {
    // Short stream: the first chunk comes, the second fails and ends the cursor.
    counting_stream input(std::vector<unsigned char>(30 * 3000, 7));
    media::raster_stream_cursor cursor(&input, describe(1000, 50, media::rgb24, 3000));
    EXPECT_EQ(band_rows(cursor), (std::vector<unsigned>{21}));
    EXPECT_FALSE(cursor.next());
  }
  {
    // Rows of 64 KiB or more: one row a chunk.
    counting_stream input(std::vector<unsigned char>(3 * 70000, 7));
    // A row of 70000 bytes exceeds a chunk, so the number of rows that fit would be 0 and has to
    // be raised to 1.
    media::raster_stream_cursor cursor(&input, describe(70000, 3, media::gray8, 70000));
    EXPECT_EQ(band_rows(cursor), (std::vector<unsigned>{1, 1, 1}));
  }
}

TEST(RasterStreamCursor, RewindEndsItAndNullStreamYieldsNothing) {
  std::vector<unsigned char> pixels(5 * 12);
  cutl::io::memory_reader input(pixels.data(), pixels.size());
  media::raster_stream_cursor cursor(&input, describe(3, 5, media::rgb24, 12));
  // Even before the first band, rewinding ends this cursor, whereas raster_data_cursor starts
  // over. Code that needs several passes over a stream has to buffer the rows.
  cursor.rewind();
  EXPECT_FALSE(cursor.next());
  media::raster_stream_cursor none(nullptr, describe(3, 5, media::rgb24, 12));
  EXPECT_FALSE(none.next());
}

// Yields a given list of band heights over a bitmap of `height` rows.
class banded_cursor final : public media::raster_cursor {
 public:
  // The band heights need not add up to the height in info, and band_stride may differ from the
  // stride there; the raster_buffer tests use both kinds of mismatch.
  banded_cursor(bitmap_info info, std::vector<unsigned> bands, unsigned band_stride)
      : info_(info),
        bands_(std::move(bands)),
        stride_(band_stride),
        pixels_(static_cast<std::size_t>(band_stride) * 1000) {
    // Each byte holds the number of its row, so a misplaced row can be recognised. The numbers
    // wrap at 256, far above the 25 rows used here.
    for (std::size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = static_cast<unsigned char>(i / band_stride);
  }
  bitmap_info info() const override { return info_; }
  void rewind() override {
    index_ = 0;
    row_ = 0;
    band_ = {};
  }
  // Returns the bands in the listed order, one directly below the other. Past the last one the
  // band is cleared, as band_rows demands of a cursor.
  bool next() override {
    if (index_ >= bands_.size()) {
      band_ = {};
      return false;
    }
    band_ = {pixels_.data() + static_cast<std::size_t>(row_) * stride_, info_.width, bands_[index_], stride_};
    row_ += bands_[index_++];
    return true;
  }
  media::bitmap_band band() const override { return band_; }
  // Denying a whole bitmap leaves the buffer no choice but to gather the bands.
  bool has_bitmap() const override { return false; }
  media::bitmap_band bitmap() override { return {}; }

 private:
  bitmap_info info_;
  std::vector<unsigned> bands_;
  unsigned stride_;
  // Room for 1000 rows whatever height info_ states, so the listed bands must not add up to more.
  std::vector<unsigned char> pixels_;
  std::size_t index_ = 0;
  unsigned row_ = 0;
  media::bitmap_band band_;
};

// The three bands of 10, 10 and 5 rows become a single band of 25, so the second next() finds
// nothing more.
TEST(RasterBuffer, GathersOnceUntilRewound) {
  banded_cursor source(describe(2, 25, media::rgb24, 8), {10, 10, 5}, 8);
  media::raster_buffer buffer;
  buffer.attach(&source);
  // Already true before anything has been gathered: having a source is enough.
  EXPECT_TRUE(buffer.has_bitmap());
  ASSERT_TRUE(buffer.next());
  const auto band = buffer.band();
  EXPECT_EQ(band.rows, 25u);
  EXPECT_EQ(band.stride, 8u);
  // The first byte of each row must equal its number, which fails if a band was placed at the
  // wrong offset.
  for (unsigned r = 0; r < 25; ++r) EXPECT_EQ(band.data[r * 8], r);
  EXPECT_FALSE(buffer.next());
  EXPECT_EQ(buffer.bitmap().rows, 25u);  // the gathered bitmap stays at hand
  // The source has been read to its end by now, so gathering again can succeed only if it is
  // rewound too.
  buffer.rewind();
  EXPECT_EQ(buffer.bitmap().rows, 25u);  // gathered afresh
}

// The bands give 20 of the 25 rows described. The buffer then yields nothing instead of a bitmap
// whose last five rows were never filled.
TEST(RasterBuffer, TooFewRowsOrNoSourceYieldNothing) {
  banded_cursor source(describe(2, 25, media::rgb24, 8), {10, 10}, 8);
  media::raster_buffer buffer;
  buffer.attach(&source);
  EXPECT_FALSE(buffer.next());
  EXPECT_TRUE(buffer.bitmap().empty());
  // Attaching null replaces the earlier source, and the buffer behaves as an empty cursor.
  buffer.attach(nullptr);
  EXPECT_FALSE(buffer.has_bitmap());
  EXPECT_FALSE(buffer.next());
}

TEST(RasterBuffer, RowsOfAnotherStrideAreFittedToTheDescription) {
  // Source bands carry 16-byte rows for an 8-byte description: each row keeps its
  // first 8 bytes, and nothing spills into the next row.
  banded_cursor source(describe(2, 4, media::rgb24, 8), {4}, 16);
  media::raster_buffer buffer;
  buffer.attach(&source);
  ASSERT_TRUE(buffer.next());
  // Source row r starts at byte 16r and target row r at 8r. Copying the band in one piece would
  // put the second half of row 0 where row 1 belongs, and the value read there would be 0 instead
  // of 1.
  for (unsigned r = 0; r < 4; ++r) EXPECT_EQ(buffer.band().data[r * 8], r);
}

}  // namespace
