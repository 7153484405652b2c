// The WIC and GDI+ decoders against ImageMagick: pixels, sizes, formats,
// resolution, boxes and damaged files.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "cutl/io/memory_stream.h"
#include "media/imaging.h"
#include "tests/media/media_test_support.h"

namespace {

using namespace media_test;

// The fixtures, made once from one test pattern.
struct fixtures {
  // Lives as long as the fixtures object, which files() keeps until the program ends, so pictures
  // converted by one test are still there for the next.
  quillet::testing::TempFolder folder;
  std::string source;
  fixtures() {
    source = folder.file("pattern.ppm");
    // 61 pixels of 3 bytes make rows of 183 bytes, which is no multiple of four, so decoded 24-bit
    // rows carry one padding byte and a mistake in the stride shows up.
    write_pnm(source, 61, 37, 3, test_pattern(61, 37, 3));
  }
  // The pattern converted by ImageMagick with `options` into `name` (made once).
  std::string make(const std::string& name, const std::string& options) {
    // The name alone is the key: once the file exists, later calls get it back and their options
    // are ignored. A picture that needs other options needs another name.
    const std::string path = folder.file(name);
    if (!std::ifstream(path).good()) {
      // A trailing "FORMAT:" names the output's coder.
      std::string rest = options, coder;
      // "-colors 200 png8:" splits at its last blank into the options "-colors 200" and the coder
      // "png8:". A lone "png24:" has no blank, so it is the coder as a whole and the options
      // become empty. The coder is copied out before rest is shortened.
      if (!rest.empty() && rest.back() == ':') {
        const auto blank = rest.find_last_of(' ');
        coder = blank == std::string::npos ? rest : rest.substr(blank + 1);
        rest.resize(blank == std::string::npos ? 0 : blank);
      }
      // The coder is quoted together with the path because ImageMagick expects it as a prefix of
      // the file name, as in png8:path. An EXPECT is used since an ASSERT cannot return from a
      // function that has a value.
      EXPECT_TRUE(run(convert_tool + " " + quote(source) + " " + rest + " " + quote(coder + path))) << name;
    }
    return path;
  }
};

fixtures& files() {
  // Built on the first call, so the pattern is written when a test first needs it and not during
  // static initialisation.
  static fixtures f;
  return f;
}

// An alpha channel that runs from opaque to clear, with fully clear pixels.
const std::string alpha = "\\( +clone -fx 'i<8?0:(i+j)/98' \\) -alpha off -compose CopyOpacity -composite";

// One source picture and what a decoder should make of it. The format in output and the letters in
// magick have to name the same channels in the same order, as the bytes are compared one to one.
struct pixel_case {
  std::string name;
  std::string file;
  std::string options;
  media::pixel_format output;  // what the decoder writes
  const char* magick;          // the raw format ImageMagick is asked for
  // Largest difference allowed for a single byte, not a mean: 0 for the lossless files, 1 for
  // JPEG, where decoders may round the inverse transform differently.
  int tolerance;
};

// GoogleTest finds this by argument lookup and prints the case's name in failures instead of a
// dump of its bytes.
void PrintTo(const pixel_case& c, std::ostream* os) { *os << c.name; }

using decoder_case = std::tuple<std::string, pixel_case>;

class decoder_pixels : public ::testing::TestWithParam<decoder_case> {};

// Decodes a picture, compares size, stride and pixels with ImageMagick's reading of the same file,
// then calls read_info on the same decoder. The pixel checks come first because read_info blanks
// the output description they depend on.
TEST_P(decoder_pixels, agree_with_imagemagick) {
  const auto& [name, picture] = GetParam();
  struct {
    const pixel_case& picture;
  } c{picture};
  const std::string path = files().make(c.picture.file, c.picture.options);
  auto decoder = registry_factory()->create_decoder(name);
  ASSERT_TRUE(decoder);

  cutl::memory_buffer rows;
  decode_file(*decoder, path, rows);
  const auto [width, height] = magick_size(path);
  const auto& out = decoder->output();
  EXPECT_EQ(out.width, width);
  EXPECT_EQ(out.height, height);
  // Stops the test on a mismatch, since the bytes per pixel and the comparison below are derived
  // from this format.
  ASSERT_EQ(out.format, c.picture.output);
  const unsigned bpp = out.format.bits_per_pixel / 8;
  // Rows are rounded up to four bytes: 61 pixels give 183, stored as 184, in 24-bit and exactly
  // 244 in 32-bit.
  EXPECT_EQ(out.stride, (width * bpp + 3) / 4 * 4);
  ASSERT_EQ(rows.size(), std::uint64_t{out.stride} * out.height);

  // ImageMagick's raw output has no row padding, so ours is removed before the two are compared:
  // 184 * 37 bytes become 183 * 37.
  const bytes ours = unpad(rows, out.width, out.height, bpp, out.stride);
  const bytes theirs = magick_pixels(path, c.picture.magick);
  ASSERT_EQ(ours.size(), theirs.size());
  int worst = 0;
  std::size_t at = 0;
  // GDI+ draws through premultiplied pixels: colours agree once multiplied by alpha,
  // and fully clear pixels keep the white the bitmap was cleared to.
  const bool premultiplied = name == "gdi_decoder" && out.format == media::bgra32;
  // Bytes with i % 4 == 3 are alpha and are compared directly. For a colour byte the alpha sits at
  // i - i % 4 + 3, so byte 9 uses byte 11. With alpha 10, colours 128 and 120 both scale to 5 and
  // count as equal, because that difference is lost in premultiplied pixels.
  for (std::size_t i = 0; i < ours.size(); ++i) {
    int d = std::abs(int(ours[i]) - int(theirs[i]));
    if (premultiplied && i % 4 != 3) {
      const int a = theirs[i - i % 4 + 3];
      d = a == 0 ? std::abs(int(ours[i]) - 255) : std::abs((ours[i] * a + 127) / 255 - (theirs[i] * a + 127) / 255);
    }
    // The strict comparison keeps the first byte that has the largest difference, which is the one
    // reported.
    if (d > worst) worst = d, at = i;
  }
  EXPECT_LE(worst, c.picture.tolerance) << "at byte " << at;

  // read_info describes the same picture as its header states it.
  const bytes data = read_file(path);
  cutl::io::memory_reader input(data.data(), data.size());
  decoder->read_info(&input);
  EXPECT_EQ(decoder->info().width, width);
  EXPECT_EQ(decoder->info().height, height);
  // The decode above had filled this in; read_info has to reset it, so that a stale output is not
  // taken for the picture just described.
  EXPECT_EQ(decoder->output(), media::bitmap_info{});
}

// Gray and palette pictures are expected as plain bgr24, so the decoders expand them. Rows without
// a trailing coder leave the format to the file's extension. The table must stay below alpha,
// because globals in one file are initialised in the order they are defined.
const std::vector<pixel_case> pictures = {
    {"png_rgb", "rgb.png", "png24:", media::bgr24, "bgr", 0},
    {"png_gray", "gray.png", "-colorspace Gray", media::bgr24, "bgr", 0},
    {"png_palette", "palette.png", "-colors 200 png8:", media::bgr24, "bgr", 0},
    {"png_alpha", "alpha.png", alpha + " png32:", media::bgra32, "bgra", 0},
    {"tiff_rgb", "rgb.tif", "-compress lzw", media::bgr24, "bgr", 0},
    {"tiff_gray", "gray.tif", "-colorspace Gray -compress none", media::bgr24, "bgr", 0},
    {"tiff_alpha", "alpha.tif", alpha + " -compress none", media::bgra32, "bgra", 0},
    {"bmp_rgb", "rgb.bmp", "BMP3:", media::bgr24, "bgr", 0},
    {"bmp_palette", "palette.bmp", "-colors 100 -type Palette BMP3:", media::bgr24, "bgr", 0},
    {"jpeg_rgb", "rgb.jpg", "-quality 90", media::bgr24, "bgr", 1},
    {"jpeg_gray", "gray.jpg", "-colorspace Gray", media::bgr24, "bgr", 1},
};

// The test name comes from the picture alone. That stays unique because each decoder has an
// instantiation, and so a prefix, of its own.
INSTANTIATE_TEST_SUITE_P(wic, decoder_pixels,
                         ::testing::Combine(::testing::Values("wic_decoder"), ::testing::ValuesIn(pictures)),
                         [](const auto& info) { return std::get<1>(info.param).name; });
INSTANTIATE_TEST_SUITE_P(gdi, decoder_pixels,
                         ::testing::Combine(::testing::Values("gdi_decoder"), ::testing::ValuesIn(pictures)),
                         [](const auto& info) { return std::get<1>(info.param).name; });

class both_decoders : public ::testing::TestWithParam<std::string> {};

TEST_P(both_decoders, shrink_into_a_box_and_never_enlarge) {
  // The exclamation mark makes ImageMagick ignore the proportions, so the 61x37 pattern becomes
  // exactly 400x300.
  const std::string path = files().make("large.jpg", "-resize 400x300! -quality 95");
  auto decoder = registry_factory()->create_decoder(GetParam());
  struct box_case {
    std::uint32_t width, height, out_width, out_height;
  };
  // The smaller of the two ratios decides: 100/400 gives 100x75 for both 100x100 and 100x1000. A
  // zero side means no box, and a box larger than the picture changes nothing. For 1x1 the height
  // would be 0.75, and it must come out as 1, not 0.
  for (const auto& c : {box_case{100, 100, 100, 75}, box_case{0, 100, 400, 300}, box_case{800, 800, 400, 300},
                        box_case{100, 1000, 100, 75}, box_case{1, 1, 1, 1}}) {
    cutl::memory_buffer rows;
    decode_file(*decoder, path, rows, c.width, c.height);
    EXPECT_EQ(decoder->output().width, c.out_width) << c.width << "x" << c.height;
    EXPECT_EQ(decoder->output().height, c.out_height) << c.width << "x" << c.height;
    // info() keeps the size of the source; the shrunk size appears in output().
    EXPECT_EQ(decoder->info().width, 400u);
    EXPECT_EQ(rows.size(), std::uint64_t{decoder->output().stride} * decoder->output().height);
  }
  // The shrunk picture looks like ImageMagick's.
  cutl::memory_buffer rows;
  decode_file(*decoder, path, rows, 100, 100);
  const bytes ours = unpad(rows, 100, 75, 3, decoder->output().stride);
  const std::string out = output_of(convert_tool + " " + quote(path) + " -resize 100x75! -depth 8 bgr:-");
  ASSERT_EQ(ours.size(), out.size());
  // A mean is used here because the resampling filters differ and single pixels may be well apart.
  // ImageMagick's bytes go through unsigned char, as a plain char may be signed and would turn 200
  // into -56.
  double total = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    total += std::abs(int(ours[i]) - int(static_cast<unsigned char>(out[i])));
  EXPECT_LT(total / ours.size(), 6.0);
}

TEST_P(both_decoders, fail_with_their_texts) {
  auto decoder = registry_factory()->create_decoder(GetParam());
  const std::string failed = GetParam() == "wic_decoder" ? "wic decoder failed" : "gdi decoder failed";
  // Turns the outcome of a call into text, so a call that wrongly succeeds shows up as "no
  // exception" in the comparison.
  auto message = [&](const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  cutl::memory_buffer rows;
  cutl::io::memory_writer output(rows);
  const bytes good = read_file(files().make("rgb.png", "png24:"));
  EXPECT_EQ(message([&] { decoder->read_info(nullptr); }), "undefined argument");
  cutl::io::memory_reader input(good.data(), good.size());
  EXPECT_EQ(message([&] { decoder->decode({}, &input, nullptr); }), "undefined argument");
  media::decoding_params huge;
  // One more than a signed 32-bit integer can hold. The height is not zero, since a zero side
  // would mean that no box was given.
  huge.width = 0x80000000u;
  huge.height = 10;
  EXPECT_EQ(message([&] { decoder->decode(huge, &input, &output); }), "invalid bitmap size");

  // Damaged files of every format.
  std::vector<bytes> damaged = {{}, {'B', 'M', 0, 0}, {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}, {'I', 'I', 42, 0, 8, 0, 0, 0}};
  for (const char* file : {"rgb.png", "rgb.tif", "rgb.bmp", "rgb.jpg"}) {
    bytes cut = read_file(files().make(file, std::string(file) == "rgb.png"   ? "png24:"
                                             : std::string(file) == "rgb.bmp" ? "BMP3:"
                                                                              : ""));
    // The minimum keeps a file shorter than 40 bytes from being lengthened with zeros.
    cut.resize(std::min<std::size_t>(cut.size(), 40));
    damaged.push_back(cut);
  }
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    cutl::io::memory_reader in(damaged[i].data(), damaged[i].size());
    EXPECT_EQ(message([&] { decoder->read_info(&in); }), failed) << i;
    // A second reader, so that the decode does not depend on where read_info left the first one.
    cutl::io::memory_reader again(damaged[i].data(), damaged[i].size());
    EXPECT_EQ(message([&] { decoder->decode({}, &again, &output); }), failed) << i;
    EXPECT_EQ(decoder->output(), media::bitmap_info{});
  }
}

INSTANTIATE_TEST_SUITE_P(decoders, both_decoders, ::testing::Values("wic_decoder", "gdi_decoder"),
                         [](const auto& info) { return std::string(info.param); });

TEST(WicDecoder, WritesCmykAndReadsTheResolution) {
  auto decoder = registry_factory()->create_decoder("wic_decoder");
  const std::string cmyk = files().make("cmyk.jpg", "-colorspace CMYK -quality 95");
  cutl::memory_buffer rows;
  decode_file(*decoder, cmyk, rows);
  ASSERT_EQ(decoder->output().format, media::cmyk32);
  const bytes ours = unpad(rows, 61, 37, 4, decoder->output().stride);
  const bytes theirs = magick_pixels(cmyk, "cmyk");
  ASSERT_EQ(ours.size(), theirs.size());
  // An ASSERT ends the loop at the first bad byte rather than reporting thousands of them.
  for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_LE(std::abs(int(ours[i]) - int(theirs[i])), 1) << i;

  // Resolution as identify states it, in dots per inch; none gives unit 0.
  struct resolution_case {
    std::string file, options;
  };
  for (const auto& c : {resolution_case{"300.png", "-density 300 -units PixelsPerInch png24:"},
                        resolution_case{"118.png", "-density 118.11 -units PixelsPerCentimeter png24:"},
                        resolution_case{"72.jpg", "-density 72 -units PixelsPerInch"},
                        resolution_case{"200.tif", "-density 200 -units PixelsPerInch"},
                        resolution_case{"150.bmp", "-density 150 -units PixelsPerInch BMP3:"},
                        resolution_case{"none.png", "-strip png24:"}}) {
    const std::string path = files().make(c.file, c.options);
    std::istringstream stated(output_of(convert_tool + " " + quote(path) + " -format '%x %y %U' info:"));
    double x = 0, y = 0;
    std::string unit;
    stated >> x >> y >> unit;
    // Brings the stated value to dots per inch: 118.11 per centimetre becomes 299.9994, which is
    // why the checks below allow 0.01.
    if (unit == "PixelsPerCentimeter") x *= 2.54, y *= 2.54;
    const bytes data = read_file(path);
    cutl::io::memory_reader input(data.data(), data.size());
    decoder->read_info(&input);
    const auto& info = decoder->info();
    if (unit == "Undefined") {
      EXPECT_EQ(info.resolution_unit, 0u) << c.file;
      EXPECT_EQ(info.resolution_x, 0.0f) << c.file;
      continue;
    }
    EXPECT_EQ(info.resolution_unit, 1u) << c.file;
    EXPECT_NEAR(info.resolution_x, x, 0.01) << c.file;
    EXPECT_NEAR(info.resolution_y, y, 0.01) << c.file;
    cutl::memory_buffer out;
    // A decode has to carry the resolution over to the output description, with the same values
    // that read_info gave.
    decode_file(*decoder, path, out);
    EXPECT_EQ(decoder->output().resolution_x, info.resolution_x);
    EXPECT_EQ(decoder->output().resolution_unit, 1u);
  }
}

TEST(WicDecoder, SeeksToTheStartAndReadsIndexedPictures) {
  auto decoder = registry_factory()->create_decoder("wic_decoder");
  const std::string path = files().make("bilevel.png", "-monochrome -colors 2 png8:");
  const bytes data = read_file(path);
  cutl::io::memory_reader input(data.data(), data.size());
  std::uint64_t position = 0;
  // Leaves the stream at its end, so the decode succeeds only if it goes back to the start by
  // itself.
  input.seek(0, cutl::io::seek_end, position);
  cutl::memory_buffer rows;
  cutl::io::memory_writer output(rows);
  decoder->decode({}, &input, &output);
  EXPECT_EQ(decoder->output().format, media::bgr24);
  EXPECT_EQ(unpad(rows, 61, 37, 3, decoder->output().stride), magick_pixels(path, "bgr"));
}

}  // namespace
