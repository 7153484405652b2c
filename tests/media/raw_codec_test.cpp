// The raw decoder and encoder.

#include "media/raw_codec.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

#include "cutl/io/memory_stream.h"
#include "tests/media/media_test_support.h"

namespace {

using media_test::bytes;

// The stride is the caller's and is not adjusted, so tests can pass packed rows or impossible
// sizes. Resolution and orientation are set so that their way into the output description can be
// checked.
media::decoding_params raw_params(unsigned w, unsigned h, media::pixel_format f, unsigned stride) {
  media::decoding_params p;
  p.format = f;
  p.width = w;
  p.height = h;
  p.stride = stride;
  p.resolution_x = 96;
  p.resolution_y = 96;
  p.resolution_unit = 1;
  p.orientation = 8;
  return p;
}

// Rows of 9 bytes are padded to 12, the next multiple of 4, while rows already 12 bytes long go
// through unchanged.
TEST(RawDecoder, PadsUnalignedRowsAndCopiesAlignedOnes) {
  auto decoder = boost::make_shared<media::raw_decoder>("raw_decoder", media_test::make_context());
  bytes input(9 * 4);
  // Counting from 1 keeps zero out of the input, so the zeros expected at the end of each row can
  // only be padding.
  std::iota(input.begin(), input.end(), 1);
  cutl::io::memory_reader reader(input.data(), input.size());
  cutl::memory_buffer out;
  cutl::io::memory_writer writer(out);
  decoder->decode(raw_params(3, 4, media::rgb24, 9), &reader, &writer);
  ASSERT_EQ(out.size(), 12u * 4);
  for (unsigned r = 0; r < 4; ++r) {
    EXPECT_EQ(bytes(out.bytes() + r * 12, out.bytes() + r * 12 + 9),
              bytes(input.begin() + r * 9, input.begin() + r * 9 + 9));
    EXPECT_EQ(bytes(out.bytes() + r * 12 + 9, out.bytes() + r * 12 + 12), bytes(3, 0));
  }
  const auto& o = decoder->output();
  EXPECT_EQ(o.width, 3u);
  EXPECT_EQ(o.height, 4u);
  EXPECT_EQ(o.stride, 12u);
  EXPECT_EQ(o.format, media::rgb24);
  EXPECT_EQ(o.resolution_unit, 1u);
  EXPECT_EQ(o.orientation, 8u);
  // Decoding fills output() alone; info() stays empty.
  EXPECT_FALSE(decoder->info().valid());

  bytes aligned(12 * 4, 7);
  cutl::io::memory_reader aligned_reader(aligned.data(), aligned.size());
  // The buffer is reused, so it is emptied first and gets a new writer.
  out.set_size(0);
  cutl::io::memory_writer writer2(out);
  decoder->decode(raw_params(3, 4, media::rgb24, 12), &aligned_reader, &writer2);
  EXPECT_EQ(media_test::to_bytes(out), aligned);
}

// A size that cannot be handled is no exception here: the decoder returns quietly, and a caller
// has to notice the empty output.
TEST(RawDecoder, ShortOrHugeInputEndsWithoutError) {
  auto decoder = boost::make_shared<media::raw_decoder>("raw_decoder", media_test::make_context());
  bytes input(100, 1);
  cutl::io::memory_reader reader(input.data(), input.size());
  cutl::memory_buffer out;
  cutl::io::memory_writer writer(out);
  // stride x height far beyond 32 bits: nothing is read or written.
  decoder->decode(raw_params(0x40000000u, 0x40000000u, media::rgba32, 0xFFFFFFFCu), &reader, &writer);
  EXPECT_EQ(out.size(), 0u);
  // The description is filled in even though no pixels were written, so a valid output() does not
  // prove that decoding yielded data.
  EXPECT_EQ(decoder->output().stride, 0xFFFFFFFCu);
}

TEST(RawDecoder, ArgumentChecks) {
  auto decoder = boost::make_shared<media::raw_decoder>("raw_decoder", media_test::make_context());
  bytes input(100, 1);
  cutl::io::memory_reader reader(input.data(), input.size());
  cutl::memory_buffer out;
  cutl::io::memory_writer writer(out);
  // Gives the exception's text, or "decoded" when the call went through, so a missing check cannot
  // pass for a failure.
  auto message = [&](const media::decoding_params& p, cutl::io::random_stream* in, cutl::io::sequential_stream* o) {
    try {
      decoder->decode(p, in, o);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("decoded");
  };
  // Null streams are "undefined", while zero sizes and unusable formats are "invalid"; the two
  // texts are kept apart.
  EXPECT_EQ(message(raw_params(3, 4, media::rgb24, 9), nullptr, &writer), "undefined argument");
  EXPECT_EQ(message(raw_params(3, 4, media::rgb24, 9), &reader, nullptr), "undefined argument");
  EXPECT_EQ(message(raw_params(0, 4, media::rgb24, 9), &reader, &writer), "invalid argument");
  EXPECT_EQ(message(raw_params(3, 4, media::rgb24, 0), &reader, &writer), "invalid argument");
  // A format with a 0 as its fourth value is refused even though its bit count is plausible.
  EXPECT_EQ(message(raw_params(3, 4, {5, 11, 24, 0, 8}, 9), &reader, &writer), "invalid argument");
  decoder->read_info(nullptr);  // reads nothing, accepts anything
  EXPECT_FALSE(decoder->info().valid());
  // The decoder claims no format, not even 1000, which the encoder accepts; it has to be chosen
  // explicitly.
  for (int id : {0, 1, 2, 3, 5, 1000}) EXPECT_FALSE(decoder->supports({id, "", "", ""}));
}

// The defaults leave the choice to the encoder: sizes of 0 set no box to shrink into, and an empty
// raw format lets the source decide between rgb24 and rgba32.
media::encoding_params raw_encoding(unsigned w = 0, unsigned h = 0, media::pixel_format f = {}) {
  media::encoding_params p;
  p.format = {1000, "octet-stream", "application/octet-stream", ".bin"};
  p.width = w;
  p.height = h;
  p.raw_format = f;
  return p;
}

TEST(RawEncoder, WritesConvertedRows) {
  auto encoder = boost::make_shared<media::raw_encoder>("raw_encoder", media_test::make_context());
  // A 5-pixel bgr24 source: rgb24 rows padded to 16 bytes.
  media::bitmap_info info;
  info.width = 5;
  info.height = 2;
  info.format = media::bgr24;
  info.stride = 16;
  bytes pixels(32);
  std::iota(pixels.begin(), pixels.end(), 0);
  media::raster_data_cursor cursor({info, pixels.data()}, 0);
  cutl::memory_buffer out;
  cutl::io::memory_writer writer(out);
  encoder->encode(raw_encoding(), &cursor, &writer);
  ASSERT_EQ(out.size(), 32u);
  // The source bytes count up from 0, so its first two pixels are 0, 1, 2 and 3, 4, 5; swapping
  // blue and red gives 2, 1, 0 and 5, 4, 3.
  EXPECT_EQ(bytes(out.bytes(), out.bytes() + 6), (bytes{2, 1, 0, 5, 4, 3}));
  // Five pixels take 15 bytes, so byte 15 is padding. The source holds 15 there, and the zero
  // shows that its padding is not carried over.
  EXPECT_EQ(out.bytes()[15], 0);
  EXPECT_EQ(encoder->encoded().info.format, media::rgb24);
  EXPECT_EQ(encoder->encoded().info.stride, 16u);
  EXPECT_EQ(encoder->encoded().format.id, 1000);

  // An rgb24 source with its own stride goes out unchanged.
  info.format = media::rgb24;
  // Not a multiple of 4, so the unchanged output shows that rows are not laid out anew when the
  // format already fits.
  info.stride = 17;
  bytes odd(34, 9);
  media::raster_data_cursor same({info, odd.data()}, 0);
  out.set_size(0);
  cutl::io::memory_writer writer2(out);
  encoder->encode(raw_encoding(), &same, &writer2);
  EXPECT_EQ(media_test::to_bytes(out), odd);
  EXPECT_EQ(encoder->encoded().info.stride, 17u);

  // Sources with alpha default to rgba32; an explicit format wins; a box shrinks.
  info.format = media::bgra32;
  info.width = 40;
  info.height = 30;
  info.stride = 160;
  bytes bgra(160 * 30, 255);
  media::raster_data_cursor alpha({info, bgra.data()}, 0);
  out.set_size(0);
  cutl::io::memory_writer writer3(out);
  // The box keeps the proportions: 40x30 into 20x20 is halved to 20x15, with rows of 20 x 4 = 80
  // bytes.
  encoder->encode(raw_encoding(20, 20), &alpha, &writer3);
  EXPECT_EQ(encoder->encoded().info.format, media::rgba32);
  EXPECT_EQ(encoder->encoded().info.width, 20u);
  EXPECT_EQ(encoder->encoded().info.height, 15u);
  EXPECT_EQ(out.size(), 80u * 15);

  // A format the converter can't produce: nothing written, nothing raised.
  alpha.rewind();
  out.set_size(0);
  cutl::io::memory_writer writer4(out);
  encoder->encode(raw_encoding(0, 0, media::gray8), &alpha, &writer4);
  EXPECT_EQ(out.size(), 0u);
  // The description of the previous, successful run must be gone, since it is the only sign that
  // this one wrote nothing.
  EXPECT_FALSE(encoder->encoded().info.valid());
}

TEST(RawEncoder, Failures) {
  auto encoder = boost::make_shared<media::raw_encoder>("raw_encoder", media_test::make_context());
  media::bitmap_info info;
  info.width = 2;
  info.height = 2;
  info.format = media::rgb24;
  info.stride = 8;
  bytes pixels(16);
  media::raster_data_cursor cursor({info, pixels.data()}, 0);
  cutl::memory_buffer out;
  cutl::io::memory_writer writer(out);
  cutl::io::memory_reader read_only(pixels.data(), pixels.size());
  EXPECT_THROW(encoder->encode(raw_encoding(), nullptr, &writer), std::invalid_argument);
  media::encoding_params jpeg = raw_encoding();
  // The id alone decides whether the format is accepted; the other fields still describe raw
  // output.
  jpeg.format.id = 1;
  EXPECT_THROW(encoder->encode(jpeg, &cursor, &writer), std::invalid_argument);
  try {
    // A memory_reader passes as an output stream by its type but cannot be written to, which turns
    // a failed write into the encoder's own exception.
    encoder->encode(raw_encoding(), &cursor, &read_only);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "raw encoder failed");
  }
  // The smallest width that becomes negative as a signed 32-bit number. The encoder must refuse it
  // before touching any pixels, as the buffer holds only 16 bytes.
  info.width = 0x80000000u;
  media::raster_data_cursor negative({info, pixels.data()}, 0);
  try {
    encoder->encode(raw_encoding(), &negative, &writer);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid bitmap");
  }
}

}  // namespace
