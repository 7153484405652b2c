// The GDI+ layer: decoding into bitmaps, scaled drawing onto bitmaps of the
// formats the imaging library draws into, the encoder list, and saving.

#include "platform/gdiplus/gdiplus.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/platform/wic/wic_support.h"

namespace gdiplus_test {
namespace {

namespace gp = platform::gdiplus;
using quillet::testing::TempFolder;
using wic_test::convert_tool;
using wic_test::quote;
using wic_test::read_file;
using wic_test::run;
using wic_test::write_file;

// Decodes pictures made by an external convert tool, draws them into rows the test owns, and
// compares the result with the same bytes decoded through the WIC layer. Saving is checked the
// other way round: the layer writes and the identify tool reads. The fixture keeps GDI+ running
// during each of its tests, and load() leaves the file's bytes in bytes_ so that a test can decode
// them a second time. Tests outside the fixture start and shut down GDI+ themselves.
class gdiplus : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(gp::startup(token_), gp::Ok); }
  void TearDown() override { gp::shutdown(token_); }

  std::unique_ptr<gp::bitmap> load(const std::string& magick, const std::string& name) {
    // A name may carry a format prefix for the tool. "PNG32:a.png" is read back from a.png in the
    // folder, but the tool is given "PNG32:" followed by the full path, as the prefix must stand
    // in front of all of it.
    const auto colon = name.find(':');
    const std::string path = folder_.file(colon == std::string::npos ? name : name.substr(colon + 1));
    const std::string target = colon == std::string::npos ? path : name.substr(0, colon + 1) + path;
    EXPECT_TRUE(run(convert_tool() + " " + magick + " " + quote(target)));
    bytes_ = read_file(path);
    cutl::io::memory_reader bytes_in(bytes_.data(), bytes_.size());
    cutl::io::windows::com_stream stream(&bytes_in);
    return gp::bitmap::from_stream(&stream);
  }

  std::uintptr_t token_ = 0;
  TempFolder folder_;
  std::vector<std::uint8_t> bytes_;
};

TEST(gdiplus_startup, objects_need_a_running_gdiplus) {
  // Construction does not throw without a running GDI+; the bitmap only carries the failure as its
  // status.
  gp::bitmap early(4, 4, gp::PixelFormat24bppRGB);
  EXPECT_EQ(early.get_last_status(), gp::GdiplusNotInitialized);
  std::uint32_t count = 0, size = 0;
  EXPECT_EQ(gp::get_image_encoders_size(count, size), gp::GdiplusNotInitialized);
  std::uintptr_t token = 0;
  // The refused version must leave nothing behind that would stop the ordinary startup after it.
  EXPECT_EQ(gp::startup(token, gp::startup_input{2}), gp::UnsupportedGdiplusVersion);
  ASSERT_EQ(gp::startup(token), gp::Ok);
  gp::bitmap later(4, 4, gp::PixelFormat24bppRGB);
  EXPECT_EQ(later.get_last_status(), gp::Ok);
  gp::shutdown(token);
}

TEST_F(gdiplus, decoded_bitmaps_report_the_formats_of_their_files) {
  // The last word of each command is the output name, with or without a prefix; everything before
  // it is arguments for the tool.
  const std::pair<const char*, gp::pixel_format> cases[] = {
      {"-size 30x20 plasma: -depth 8 a.jpg", gp::PixelFormat24bppRGB},
      {"-size 30x20 xc:none -fill red -draw 'circle 10,10 15,15' -depth 8 PNG32:a.png", gp::PixelFormat32bppARGB},
      {"-size 30x20 plasma: -colors 200 -depth 8 PNG8:p.png", gp::PixelFormat8bppIndexed},
      {"-size 30x20 plasma: -colorspace CMYK c.jpg", gp::PixelFormat32bppCMYK},
  };
  for (const auto& [command, expected] : cases) {
    std::string text = command;
    // Splitting at the last space gives "PNG8:p.png" in the third case. The part after the colon
    // names the file to read, and the prefix is put back in front of the full path for the tool.
    const auto space = text.rfind(' ');
    std::string name = text.substr(space + 1);
    const auto colon = name.find(':');
    const std::string file = colon == std::string::npos ? name : name.substr(colon + 1);
    ASSERT_TRUE(
        run(convert_tool() + " " + text.substr(0, space) + " " +
            quote(colon == std::string::npos ? folder_.file(file) : name.substr(0, colon + 1) + folder_.file(file))));
    auto bytes = read_file(folder_.file(file));
    cutl::io::memory_reader bytes_in(bytes.data(), bytes.size());
    cutl::io::windows::com_stream stream(&bytes_in);
    auto image = gp::bitmap::from_stream(&stream);
    ASSERT_TRUE(image) << command;
    EXPECT_EQ(image->get_pixel_format(), expected) << command;
    EXPECT_EQ(image->get_width(), 30u);
    EXPECT_EQ(image->get_height(), 20u);
  }
  // A hundred equal bytes carry no picture header, so no bitmap at all is expected, not one with a
  // bad status.
  std::vector<std::uint8_t> junk(100, 7);
  cutl::io::memory_reader bytes_in(junk.data(), junk.size());
  cutl::io::windows::com_stream stream(&bytes_in);
  EXPECT_FALSE(gp::bitmap::from_stream(&stream));
}

// The mask is white with a black rectangle over columns 0 to 9, so the picture is fully
// transparent there and opaque from column 10 on. The comparison below therefore starts at x = 10,
// and column 2 stands for the transparent part.
TEST_F(gdiplus, drawing_at_full_size_into_caller_rows_keeps_the_pixels) {
  // The decoder's way: a bitmap over its own 32-bit rows, cleared to transparent
  // white, the picture drawn at its size with high-quality bicubic interpolation.
  auto image = load(
      "-size 40x30 gradient:red-blue \\( -size 40x30 xc:white -fill black -draw 'rectangle 0,0 9,29' \\) "
      "-alpha off -compose CopyOpacity -composite -depth 8",
      "PNG32:a.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->get_pixel_format(), gp::PixelFormat32bppARGB);
  const std::int32_t stride = 40 * 4;
  // The filler 0x11 is neither the cleared white nor a transparent alpha, so a pixel that the
  // clearing missed would show in column 2.
  std::vector<std::uint8_t> rows(stride * 30, 0x11);
  gp::bitmap target(40, 30, stride, gp::PixelFormat32bppARGB, rows.data());
  auto g = gp::graphics::from_image(&target);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->clear(gp::color(0, 255, 255, 255)), gp::Ok);
  EXPECT_EQ(g->set_interpolation_mode(gp::InterpolationModeHighQualityBicubic), gp::Ok);
  EXPECT_EQ(g->draw_image(image.get(), gp::rect{0, 0, 40, 30}, 0, 0, 40, 30, gp::UnitPixel), gp::Ok);

  // The reference comes from the same file bytes, converted to BGRA because that is the byte order
  // of the 32-bit rows.
  auto decoded = wic_test::open_image(bytes_);
  ASSERT_EQ(decoded.result, platform::S_OK);
  std::vector<std::uint8_t> expected(stride * 30);
  std::shared_ptr<platform::wic::format_converter> converter;
  decoded.factory->create_format_converter(converter);
  converter->initialize(decoded.frame, platform::wic::pixel_format_32bpp_bgra, platform::wic::dither_type_none, nullptr,
                        0, platform::wic::palette_type_custom);
  converter->copy_pixels(nullptr, stride, static_cast<std::uint32_t>(expected.size()), expected.data());
  int worst = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 10; x < 40; ++x) {
      for (int c = 0; c < 4; ++c)
        worst = std::max(worst, std::abs(rows[y * stride + 4 * x + c] - expected[y * stride + 4 * x + c]));
    }
    // Where the picture is fully transparent the cleared white stays.
    EXPECT_EQ(rows[y * stride + 4 * 2 + 0], 255);
    EXPECT_EQ(rows[y * stride + 4 * 2 + 2], 255);
    EXPECT_EQ(rows[y * stride + 4 * 2 + 3], 0);
  }
  // One level per channel is allowed for rounding; at full size the interpolation must not blend
  // neighbouring pixels.
  EXPECT_LE(worst, 1);
}

TEST_F(gdiplus, scaled_drawing_stays_close_to_an_area_filter_and_keeps_edges) {
  auto image = load("-size 300x200 gradient:yellow-navy -depth 8", "a.jpg");
  ASSERT_TRUE(image);
  // 24-bit rows of the caller (bgr24), drawn in bands.
  const std::int32_t stride = (150 * 3 + 3) & ~3;
  // 150 pixels take 450 bytes, and (450 + 3) & ~3 makes 452, so each row ends in two bytes of
  // padding.
  std::vector<std::uint8_t> rows(stride * 100, 0);
  gp::bitmap target(150, 100, stride, gp::PixelFormat24bppRGB, rows.data());
  auto g = gp::graphics::from_image(&target);
  ASSERT_TRUE(g);
  g->set_interpolation_mode(gp::InterpolationModeHighQualityBicubic);
  ASSERT_EQ(g->draw_image(image.get(), 0, 0, 150, 100), gp::Ok);

  auto decoded = wic_test::open_image(bytes_);
  std::shared_ptr<platform::wic::bitmap_scaler> scaler;
  decoded.factory->create_bitmap_scaler(scaler);
  // The reference scaler halves the same picture with the area-averaging mode. The two filters
  // differ in detail, so the checks below bound the difference instead of asking for equal pixels.
  scaler->initialize(decoded.frame, 150, 100, platform::wic::interpolation_mode::fant);
  wic_test::picture reference, drawn;
  ASSERT_EQ(wic_test::to_bgr(scaler, reference), platform::S_OK);
  drawn.width = 150, drawn.height = 100;
  // Only the first 450 of each 452 bytes are taken, because the picture compared with the
  // reference has no padding between its rows.
  for (int y = 0; y < 100; ++y)
    drawn.bgr.insert(drawn.bgr.end(), rows.begin() + y * stride, rows.begin() + y * stride + 450);
  EXPECT_LT(wic_test::mean_difference(drawn, reference), 2.0);
  // The corners are not faded towards transparent black.
  EXPECT_LE(wic_test::max_difference(drawn, reference), 12);

  // A clone owns its rows.
  auto copy = target.clone();
  ASSERT_TRUE(copy);
  // Wiping the original rows makes a clone that still pointed at them draw black.
  rows.assign(rows.size(), 0);
  EXPECT_EQ(copy->get_width(), 150u);
  std::vector<std::uint8_t> again(stride * 100, 0);
  gp::bitmap second(150, 100, stride, gp::PixelFormat24bppRGB, again.data());
  auto g2 = gp::graphics::from_image(&second);
  // At the same size, nearest neighbour passes each pixel on unchanged, so exact equality can be
  // asked for.
  g2->set_interpolation_mode(gp::InterpolationModeNearestNeighbor);
  ASSERT_EQ(g2->draw_image(copy.get(), 0, 0, 150, 100), gp::Ok);
  // Both sides name the first byte of column 10 in row 50; the row lengths differ, 452 with
  // padding and 450 without.
  EXPECT_EQ(again[50 * stride + 30], drawn.bgr[50 * 450 + 30]);

  // A palette bitmap cannot be drawn onto. GDI+ reports this as OutOfMemory, which here says
  // nothing about memory.
  gp::bitmap indexed(10, 10, gp::PixelFormat8bppIndexed);
  gp::status why = gp::Ok;
  EXPECT_FALSE(gp::graphics::from_image(&indexed, &why));
  EXPECT_EQ(why, gp::OutOfMemory);
}

TEST_F(gdiplus, encoders_are_listed_by_mime_type) {
  std::uint32_t count = 0, size = 0;
  // The first call tells both the number of records and the bytes to allocate for them. The second
  // must be given those bytes, and one fewer is refused.
  ASSERT_EQ(gp::get_image_encoders_size(count, size), gp::Ok);
  ASSERT_EQ(count, 4u);
  std::vector<std::uint8_t> buffer(size);
  auto* records = reinterpret_cast<gp::image_codec_info*>(buffer.data());
  EXPECT_EQ(gp::get_image_encoders(count, size - 1, records), gp::InsufficientBuffer);
  ASSERT_EQ(gp::get_image_encoders(count, size, records), gp::Ok);
  // The encoders are compared by index, so their order counts as well as their presence.
  const std::pair<std::wstring, platform::wic::guid> expected[] = {{L"image/bmp", gp::clsid_bmp_encoder},
                                                                   {L"image/jpeg", gp::clsid_jpeg_encoder},
                                                                   {L"image/tiff", gp::clsid_tiff_encoder},
                                                                   {L"image/png", gp::clsid_png_encoder}};
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(records[i].mime_type, expected[i].first);
    EXPECT_EQ(records[i].clsid, expected[i].second);
  }
  EXPECT_EQ(platform::wic::to_string(gp::clsid_jpeg_encoder), "{557cf401-1a04-11d3-9a73-0000f81ef32e}");
}

// One picture format and encoder with its options, and the exact text identify must print for the
// saved file. Each option pairs a parameter's identifier with a single number. The name also
// becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct save_case {
  const char* name;
  platform::wic::guid clsid;
  gp::pixel_format format;
  std::vector<std::pair<platform::wic::guid, std::int32_t>> parameters;
  const char* identify;  // identify's format string
  const char* expected;
};

class save_test : public ::testing::TestWithParam<save_case> {};
// Lets a failure show the case by name instead of as raw bytes. It has to be in the namespace of
// save_case, where GoogleTest's lookup finds it.
void PrintTo(const save_case& c, std::ostream* out) { *out << c.name; }

TEST_P(save_test, writes_what_identify_reads) {
  const auto& c = GetParam();
  std::uintptr_t token = 0;
  ASSERT_EQ(gp::startup(token), gp::Ok);
  TempFolder folder;
  gp::bitmap picture(64, 48, c.format);
  auto g = gp::graphics::from_image(&picture);
  ASSERT_TRUE(g);
  // The order is alpha, red, green, blue. The PNG case looks for the alpha of 200, and the BMP
  // case for 30, 120, 220 unchanged, so clearing sets the colour and does not blend it.
  g->clear(gp::color(200, 30, 120, 220));
  std::vector<std::int32_t> values;
  // The parameter records keep pointers into this vector. It is filled completely before any
  // address is taken, since growing could move the numbers, and it must live until save returns.
  for (const auto& p : c.parameters) values.push_back(p.second);
  gp::encoder_parameters parameters;
  for (std::size_t i = 0; i < c.parameters.size(); ++i)
    parameters.parameter.push_back({c.parameters[i].first, 1, gp::EncoderParameterValueTypeLong, &values[i]});
  cutl::memory_buffer buffer;
  cutl::io::memory_writer writer(buffer);
  cutl::io::windows::com_stream output(&writer);
  ASSERT_EQ(picture.save(&output, c.clsid, &parameters), gp::Ok);
  const std::string path = folder.file("saved");
  write_file(path, {buffer.bytes(), buffer.bytes() + buffer.size()});
  EXPECT_EQ(run("identify -format " + quote(c.identify) + " " + quote(path)), c.expected);
  gp::shutdown(token);
}

// The PNG format string turns identify's alpha, a fraction from 0 to 1, back into a byte and
// rounds it: 200 / 255 gives 200 again. The two TIFF cases differ only in their compression value,
// which shows that the option reaches the encoder.
const save_case saves[] = {
    {"jpeg_quality",
     gp::clsid_jpeg_encoder,
     gp::PixelFormat24bppRGB,
     {{gp::EncoderQuality, 80}},
     "%m %wx%h %Q",
     "JPEG 64x48 80"},
    {"png_alpha",
     gp::clsid_png_encoder,
     gp::PixelFormat32bppARGB,
     {},
     "%m %A %[fx:int(255*p{5,5}.a+0.5)]",
     "PNG True 200"},
    {"tiff_lzw",
     gp::clsid_tiff_encoder,
     gp::PixelFormat24bppRGB,
     {{gp::EncoderCompression, gp::EncoderValueCompressionLZW}},
     "%m %C",
     "TIFF LZW"},
    {"tiff_none",
     gp::clsid_tiff_encoder,
     gp::PixelFormat24bppRGB,
     {{gp::EncoderCompression, gp::EncoderValueCompressionNone}},
     "%m %C",
     "TIFF None"},
    {"bmp",
     gp::clsid_bmp_encoder,
     gp::PixelFormat24bppRGB,
     {},
     "%m %wx%h %[pixel:p{1,1}]",
     "BMP3 64x48 srgb(30,120,220)"},
};

INSTANTIATE_TEST_SUITE_P(encoders, save_test, ::testing::ValuesIn(saves),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gdiplus_test
