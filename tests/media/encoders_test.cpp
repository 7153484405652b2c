// The WIC and GDI+ encoders: what ImageMagick and exiftool read back, boxes,
// options, the record of what was written, and failures.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cutl/io/memory_stream.h"
#include "media/gdi_codec.h"
#include "media/imaging.h"
#include "tests/media/media_test_support.h"

namespace {

using namespace media_test;

// Packed rows of a test pattern in a pixel format, with a description.
struct picture {
  media::bitmap_info info;
  bytes rows;
  // The description and the address of the rows are handed over at this call, so change info
  // beforehand, as the tests with a resolution or a zero stride do, and keep the picture alive
  // while its cursor is in use.
  media::raster_data_cursor cursor() { return media::raster_data_cursor({info, rows.data()}, 16); }
};

// Builds rows with stride_pad extra zero bytes at the end of each. The pattern is made packed and
// copied row by row: at 53 pixels of 3 bytes and a pad of 3, row 2 moves from offset 318 to 324.
// The format must use whole bytes per pixel, because the channel count is its bits divided by 8.
picture make_picture(unsigned width, unsigned height, const media::pixel_format& format, unsigned stride_pad = 0) {
  picture p;
  const unsigned channels = format.bits_per_pixel / 8;
  p.info.width = width;
  p.info.height = height;
  p.info.format = format;
  p.info.stride = width * channels + stride_pad;
  const bytes packed = test_pattern(width, height, channels, 7);
  p.rows.assign(std::size_t{p.info.stride} * height, 0);
  for (unsigned y = 0; y < height; ++y)
    std::copy_n(packed.begin() + std::ptrdiff_t{y} * width * channels, width * channels,
                p.rows.begin() + std::ptrdiff_t{y} * p.info.stride);
  return p;
}

// Gives the text of the exception a call throws, or "no exception", so failures can be compared as
// strings.
std::string message(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

// One encoder, target format and source layout. The letters in magick must all occur in the
// source's channel order, because the test looks up each of them there.
struct encoder_case {
  std::string encoder;
  int format;  // MIME id
  media::pixel_format source;
  std::string magick;  // what ImageMagick is asked for to compare
  int tolerance;       // mean difference per channel (the pattern is noisy); lossless formats 0
};

// Shown by GoogleTest in place of the raw bytes of the case.
void PrintTo(const encoder_case& c, std::ostream* os) { *os << c.encoder << " " << c.format; }

class encoder_output : public ::testing::TestWithParam<encoder_case> {};

// Encodes a known picture, lets ImageMagick read the file back, and compares the result with the
// source rearranged into the channel order ImageMagick was asked for.
TEST_P(encoder_output, reads_back_as_the_source) {
  const auto& c = GetParam();
  quillet::testing::TempFolder folder;
  auto encoder = registry_factory()->create_encoder(c.encoder);
  // The pad of 3 makes the stride 162 for 53 pixels of 3 bytes. An encoder that works out the
  // stride from the width, instead of using the stated one, would produce slanted rows.
  picture p = make_picture(53, 29, c.source, 3);
  auto cursor = p.cursor();
  media::encoding_params params;
  params.format = mime(c.format);
  params.quality = 0.95;
  cutl::memory_buffer out;
  cutl::io::memory_writer writer(out);
  encoder->encode(params, &cursor, &writer);
  const std::string path = folder.file("out" + params.format.extension);
  write_file(path, to_bytes(out));

  EXPECT_EQ(magick_size(path), (std::pair<unsigned, unsigned>{53, 29}));
  EXPECT_EQ(encoder->encoded().format.id, c.format);
  EXPECT_EQ(encoder->encoded().info.width, 53u);
  const unsigned channels = c.magick.size();
  const bytes theirs = magick_pixels(path, c.magick);
  // The source in ImageMagick's channel order.
  bytes expected;
  // Spells out the source's bytes in memory order; its length is also the pixel size used below.
  const std::string order = c.source == media::rgb24 ? "rgb" : c.source.channels == 4 ? "bgra" : "bgr";
  for (unsigned y = 0; y < 29; ++y) {
    for (unsigned x = 0; x < 53; ++x) {
      // Steps by the stride, so the padding is left out: with 3 channels, row 1 and column 2 start
      // at 162 + 6 = 168.
      const unsigned char* px = p.rows.data() + std::size_t{y} * p.info.stride + x * order.size();
      // For an rgb24 source asked for as "bgr", the positions found are 2, 1 and 0, which swaps
      // red and blue.
      for (char ch : c.magick) expected.push_back(px[order.find(ch)]);
    }
  }
  ASSERT_EQ(theirs.size(), expected.size());
  // Both measures are collected, since lossless formats must match in each byte while JPEG is
  // judged by its mean: on a noisy pattern single pixels can be far off in a good file.
  double total = 0;
  int worst = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int d = std::abs(int(theirs[i]) - int(expected[i]));
    total += d;
    worst = std::max(worst, d);
  }
  if (c.tolerance == 0)
    EXPECT_EQ(worst, 0);
  else
    EXPECT_LT(total / expected.size(), c.tolerance);
  (void)channels;
}

INSTANTIATE_TEST_SUITE_P(encoders, encoder_output,
                         ::testing::Values(encoder_case{"wic_encoder", 3, media::bgr24, "bgr", 0},
                                           encoder_case{"wic_encoder", 3, media::bgra32, "bgra", 0},
                                           encoder_case{"wic_encoder", 3, media::rgb24, "bgr", 0},
                                           encoder_case{"wic_encoder", 2, media::bgr24, "bgr", 0},
                                           encoder_case{"wic_encoder", 2, media::bgra32, "bgra", 0},
                                           encoder_case{"wic_encoder", 5, media::bgr24, "bgr", 0},
                                           encoder_case{"wic_encoder", 1, media::bgr24, "bgr", 16},
                                           encoder_case{"gdi_encoder", 3, media::bgr24, "bgr", 0},
                                           encoder_case{"gdi_encoder", 2, media::bgr24, "bgr", 0},
                                           encoder_case{"gdi_encoder", 5, media::bgr24, "bgr", 0},
                                           encoder_case{"gdi_encoder", 1, media::bgr24, "bgr", 16}),
                         [](const auto& info) {
                           // The code at the end is needed because bgr24 and rgb24 have the same
                           // channel count and are both written as format 3. Without it two tests
                           // would share a name, which GoogleTest refuses.
                           return info.param.encoder + "_" + std::to_string(info.param.format) + "_" +
                                  std::to_string(info.param.source.channels) + "_" +
                                  std::to_string(info.param.source.code);
                         });

// Encodes a picture; the bytes.
bytes encode(const std::string& name, const media::encoding_params& params, picture& p) {
  // Each call gets its own encoder and a new cursor, so the same picture can be encoded repeatedly
  // without any state left from the call before.
  auto encoder = registry_factory()->create_encoder(name);
  auto cursor = p.cursor();
  cutl::memory_buffer out;
  cutl::io::memory_writer writer(out);
  encoder->encode(params, &cursor, &writer);
  return to_bytes(out);
}

class both_encoders : public ::testing::TestWithParam<std::string> {};

// The box may be turned to suit the picture, so a portrait picture is not shrunk merely because
// the box is landscape.
TEST_P(both_encoders, shrink_into_the_box_whatever_its_orientation) {
  quillet::testing::TempFolder folder;
  struct box_case {
    unsigned width, height, box_width, box_height, out_width, out_height;
  };
  // 400x300 in 100x100 is scaled by 1/4 to 100x75. 90x180 does not fit 200x100 as it stands but
  // fits 100x200, so it keeps its size; without turning it would become 50x100. A box with a zero
  // side is ignored, and a larger box does not enlarge.
  for (const auto& c : {box_case{400, 300, 100, 100, 100, 75}, box_case{90, 180, 200, 100, 90, 180},
                        box_case{400, 300, 0, 50, 400, 300}, box_case{400, 300, 600, 600, 400, 300}}) {
    picture p = make_picture(c.width, c.height, media::bgr24);
    media::encoding_params params;
    params.format = mime(3);
    params.width = c.box_width;
    params.height = c.box_height;
    const std::string path = folder.file("box.png");
    write_file(path, encode(GetParam(), params, p));
    EXPECT_EQ(magick_size(path), (std::pair{c.out_width, c.out_height})) << c.width << " into " << c.box_width;
  }
}

TEST_P(both_encoders, write_quality_and_compression) {
  quillet::testing::TempFolder folder;
  picture p = make_picture(64, 48, media::bgr24);
  media::encoding_params params;
  params.format = mime(1);
  // Quality is a fraction here and a percentage in the file: 0.8 must read back as 80.
  // ImageMagick's %Q estimates it from the quantisation tables, so this checks what was really
  // used for the pixels.
  for (const auto& [quality, stated] : {std::pair{0.8, "80"}, std::pair{0.5, "50"}}) {
    params.quality = quality;
    const std::string path = folder.file("q.jpg");
    write_file(path, encode(GetParam(), params, p));
    EXPECT_EQ(output_of(convert_tool + " " + quote(path) + " -format %Q info:"), stated);
  }
  params.format = mime(2);
  // ImageMagick's %C names the compression found in the file, so both settings of the switch are
  // confirmed from outside.
  for (const auto& [lzw, stated] : {std::pair{true, "LZW"}, std::pair{false, "None"}}) {
    params.tiff_lzw = lzw;
    const std::string path = folder.file("c.tif");
    write_file(path, encode(GetParam(), params, p));
    EXPECT_EQ(output_of(convert_tool + " " + quote(path) + " -format %C info:"), stated);
  }
}

// The cases go from missing arguments through the format and the description to the pixel data,
// each with the other inputs in order, so that the text can come from one cause.
TEST_P(both_encoders, fail_with_their_texts) {
  auto encoder = registry_factory()->create_encoder(GetParam());
  picture p = make_picture(8, 8, media::bgr24);
  auto cursor = p.cursor();
  cutl::memory_buffer out;
  cutl::io::memory_writer writer(out);
  media::encoding_params params;
  params.format = mime(3);
  EXPECT_EQ(message([&] { encoder->encode(params, nullptr, &writer); }), "undefined argument");
  EXPECT_EQ(message([&] { encoder->encode(params, &cursor, nullptr); }), "undefined argument");
  media::encoding_params raw = params;
  // This id has a MIME record, so the lookup succeeds and the refusal comes from the encoder.
  raw.format = mime(1000);
  EXPECT_EQ(message([&] { encoder->encode(raw, &cursor, &writer); }), "unsupported format");
  picture empty = make_picture(8, 8, media::bgr24);
  // Has to be cleared before cursor() is called, as the cursor is given the description at that
  // point.
  empty.info.stride = 0;
  auto invalid = empty.cursor();
  EXPECT_EQ(message([&] { encoder->encode(params, &invalid, &writer); }), "invalid bitmap");
  // A format this back end has no counterpart for.
  picture odd = make_picture(8, 8, GetParam() == "wic_encoder" ? media::argb32 : media::pixel_format{3, 3, 8, 1, 8});
  auto odd_cursor = odd.cursor();
  EXPECT_EQ(message([&] { encoder->encode(params, &odd_cursor, &writer); }), "unsupported pixel format");
  // Bands that end before the description's last row.
  picture short_one = make_picture(8, 8, media::bgr24);
  // The description is a good one but there is no stream behind it, so the encoder gets past its
  // checks and fails when it asks for the rows.
  media::raster_stream_cursor truncated(nullptr, short_one.info);
  EXPECT_EQ(message([&] { encoder->encode(params, &truncated, &writer); }), "cannot fetch bitmap");
}

INSTANTIATE_TEST_SUITE_P(encoders, both_encoders, ::testing::Values("wic_encoder", "gdi_encoder"),
                         [](const auto& info) { return std::string(info.param); });

// Checks the encoder's own record and then the tags in the file. The box halves 120x80 to 60x40,
// and the tags must state that written size and not the source's.
TEST(WicEncoder, DescribesTheJpegFrameInExif) {
  quillet::testing::TempFolder folder;
  picture p = make_picture(120, 80, media::bgr24);
  p.info.resolution_x = 118.11f;
  p.info.resolution_y = 118.11f;
  p.info.resolution_unit = media::unit_per_centimetre;
  // Passed through as a tag. The written size stays 60x40, so the pixels are not rotated and the
  // sides are not exchanged.
  p.info.orientation = 6;
  media::encoding_params params;
  params.format = mime(1);
  params.quality = 0.9;
  params.width = 60;
  params.height = 60;
  auto encoder = registry_factory()->create_encoder("wic_encoder");
  auto cursor = p.cursor();
  cutl::memory_buffer out;
  cutl::io::memory_writer writer(out);
  encoder->encode(params, &cursor, &writer);
  const auto& written = encoder->encoded().info;
  EXPECT_EQ(written.width, 60u);
  EXPECT_EQ(written.height, 40u);
  EXPECT_EQ(written.format, media::bgr24);
  EXPECT_EQ(written.stride, 180u);
  // 118.11 per centimetre is 299.9994 per inch. The comparison is exact, so the encoder has to
  // round to a whole number.
  EXPECT_EQ(written.resolution_x, 300.0f);
  EXPECT_EQ(written.resolution_unit, 1u);
  EXPECT_EQ(written.orientation, 6u);

  const std::string path = folder.file("tags.jpg");
  write_file(path, to_bytes(out));
  const std::string tags = output_of(exiftool_tool +
                                     " -s -s -s -n -f -ExifIFD:ExifImageWidth -ExifIFD:ExifImageHeight "
                                     "-IFD0:Orientation -IFD0:XResolution -IFD0:ResolutionUnit -IFD0:ImageWidth " +
                                     quote(path));
  // One value per line in the order requested. Unit 2 is Exif's number for inches, while the
  // encoder's own record uses 1. The final dash is what -f prints for a missing tag, here the
  // width in IFD0.
  EXPECT_EQ(tags, "60\n40\n6\n300\n2\n-\n");
  // IFD0 takes no size in a JPEG: exiftool would call it a problem.
  EXPECT_EQ(output_of(exiftool_tool + " -validate -warning -s -s -s " + quote(path)).find("ImageWidth"),
            std::string::npos);
}

TEST(GdiEncoder, RecordsWhatGdiplusSaved) {
  picture p = make_picture(30, 20, media::bgr24);
  media::encoding_params params;
  params.format = mime(3);
  auto encoder = registry_factory()->create_encoder("gdi_encoder");
  auto cursor = p.cursor();
  cutl::memory_buffer out;
  cutl::io::memory_writer writer(out);
  encoder->encode(params, &cursor, &writer);
  // Although the source is bgr24, the record for PNG is 32-bit with a stride of 30 * 4 = 120. For
  // JPEG, below, it is 24-bit, where 90 bytes are rounded up to 92.
  EXPECT_EQ(encoder->encoded().info, (media::bitmap_info{30, 20, media::bgra32, 120, 0, 0, 0, 0, 0}));
  params.format = mime(1);
  cutl::memory_buffer jpeg;
  cutl::io::memory_writer jpeg_writer(jpeg);
  // The first encode has used its cursor, so the second gets a new one. The encoder is the same,
  // and its record must now describe the JPEG.
  auto again = p.cursor();
  encoder->encode(params, &again, &jpeg_writer);
  EXPECT_EQ(encoder->encoded().info, (media::bitmap_info{30, 20, media::rgb24, 92, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encoder->encoded().format.mime, "image/jpeg");
}

TEST(GdiplusScaledCopy, ClonesWhatFitsEitherWayAndShrinksTheRest) {
  // Comes before the first bitmap, because GDI+ has to be started before its classes work.
  environment();
  namespace gdiplus = platform::gdiplus;
  gdiplus::bitmap source(300, 200, gdiplus::PixelFormat24bppRGB);
  ASSERT_EQ(source.get_last_status(), gdiplus::Ok);
  std::unique_ptr<gdiplus::bitmap> out;
  // 300x200 fits 200x300 once the box is turned, so the copy keeps its size and its 24-bit format.
  ASSERT_TRUE(media::gdiplus_scaled_copy(&source, {200, 300}, out));
  EXPECT_EQ(out->get_width(), 300u);
  EXPECT_EQ(out->get_pixel_format(), gdiplus::PixelFormat24bppRGB);
  ASSERT_TRUE(media::gdiplus_scaled_copy(&source, {150, 150}, out));
  EXPECT_EQ(out->get_width(), 150u);
  EXPECT_EQ(out->get_height(), 100u);
  // The format shows which path was taken: a clone keeps 24 bits, a shrunk copy is drawn into a
  // 32-bit bitmap.
  EXPECT_EQ(out->get_pixel_format(), gdiplus::PixelFormat32bppARGB);
  // Unlike in encode(), a zero side is refused here. The pointer still held the previous copy, so
  // the next check shows that a refusal also clears it.
  EXPECT_FALSE(media::gdiplus_scaled_copy(&source, {0, 150}, out));
  EXPECT_FALSE(out);
  EXPECT_FALSE(media::gdiplus_scaled_copy(nullptr, {10, 10}, out));
}

}  // namespace
