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
  quillet::testing::TempFolder folder;
  std::string source;
  fixtures() {
    source = folder.file("pattern.ppm");
    write_pnm(source, 61, 37, 3, test_pattern(61, 37, 3));
  }
  // The pattern converted by ImageMagick with `options` into `name` (made once).
  std::string make(const std::string& name, const std::string& options) {
    const std::string path = folder.file(name);
    if (!std::ifstream(path).good()) {
      // A trailing "FORMAT:" names the output's coder.
      std::string rest = options, coder;
      if (!rest.empty() && rest.back() == ':') {
        const auto blank = rest.find_last_of(' ');
        coder = blank == std::string::npos ? rest : rest.substr(blank + 1);
        rest.resize(blank == std::string::npos ? 0 : blank);
      }
      EXPECT_TRUE(run(convert_tool + " " + quote(source) + " " + rest + " " + quote(coder + path))) << name;
    }
    return path;
  }
};

fixtures& files() {
  static fixtures f;
  return f;
}

// An alpha channel that runs from opaque to clear, with fully clear pixels.
const std::string alpha = "\\( +clone -fx 'i<8?0:(i+j)/98' \\) -alpha off -compose CopyOpacity -composite";

struct pixel_case {
  std::string name;
  std::string file;
  std::string options;
  media::pixel_format output;  // what the decoder writes
  const char* magick;          // the raw format ImageMagick is asked for
  int tolerance;
};

void PrintTo(const pixel_case& c, std::ostream* os) { *os << c.name; }

using decoder_case = std::tuple<std::string, pixel_case>;

class decoder_pixels : public ::testing::TestWithParam<decoder_case> {};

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
  ASSERT_EQ(out.format, c.picture.output);
  const unsigned bpp = out.format.bits_per_pixel / 8;
  EXPECT_EQ(out.stride, (width * bpp + 3) / 4 * 4);
  ASSERT_EQ(rows.size(), std::uint64_t{out.stride} * out.height);

  const bytes ours = unpad(rows, out.width, out.height, bpp, out.stride);
  const bytes theirs = magick_pixels(path, c.picture.magick);
  ASSERT_EQ(ours.size(), theirs.size());
  int worst = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const int d = std::abs(int(ours[i]) - int(theirs[i]));
    if (d > worst) worst = d, at = i;
  }
  EXPECT_LE(worst, c.picture.tolerance) << "at byte " << at;

  // read_info describes the same picture as its header states it.
  const bytes data = read_file(path);
  cutl::io::memory_reader input(data.data(), data.size());
  decoder->read_info(&input);
  EXPECT_EQ(decoder->info().width, width);
  EXPECT_EQ(decoder->info().height, height);
  EXPECT_EQ(decoder->output(), media::bitmap_info{});
}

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

INSTANTIATE_TEST_SUITE_P(wic, decoder_pixels, ::testing::Combine(::testing::Values("wic_decoder"),
                                                                 ::testing::ValuesIn(pictures)),
                         [](const auto& info) { return std::get<1>(info.param).name; });

}  // namespace
