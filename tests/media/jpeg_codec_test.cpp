// The libjpeg decoder and encoder, against djpeg and cjpeg of the same library.

#include "media/jpeg_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "cutl/io/memory_stream.h"
#include "tests/media/media_test_support.h"

namespace {

using namespace media_test;

// Checks the JPEG decoder's pixels against djpeg's and the encoder's file bytes against cjpeg's,
// on generated pictures. For decoding, a test pattern is written as PNM, compressed by cjpeg, then
// read both by decode() and by djpeg through reference(), and the two sets of rows are compared
// without padding. For encoding, a source_picture feeds a cursor to encode(), and the result is
// compared with a cjpeg file, inspected with exiftool or decoded again. Streams and cursors that
// fail on purpose cover the error paths. The tests need the command-line tools, and their files
// live in the fixture's temporary folder.
struct decoded {
  // What the file declares, so it keeps the full size when a box scales the picture down.
  media::bitmap_info info;
  // Describes the rows as delivered: scaled size, output format and padded stride.
  media::bitmap_info output;
  cutl::memory_buffer rows;
};

// Each call uses a new decoder, so no state passes from one file to the next. A box side of 0
// means no box.
std::unique_ptr<decoded> decode(const bytes& file, unsigned box_w = 0, unsigned box_h = 0) {
  auto d = std::make_unique<decoded>();
  auto decoder = boost::make_shared<media::jpeg_decoder>("jpeg_decoder", make_context());
  cutl::io::memory_reader input(file.data(), file.size());
  cutl::io::memory_writer output(d->rows);
  media::decoding_params params;
  params.width = box_w;
  params.height = box_h;
  decoder->decode(params, &input, &output);
  // Both descriptions are taken after decoding, because the decoder ends with this function while
  // the result lives on.
  d->info = decoder->info();
  d->output = decoder->output();
  return d;
}

// Turns the outcome into text, so that a test can compare success and failure in one expectation:
// the exception's message, or "decoded" when nothing was thrown.
std::string failure_of(const bytes& file) {
  try {
    decode(file);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "decoded";
}

// Writes a test picture and compresses it with cjpeg.
class JpegFiles : public ::testing::Test {
 protected:
  quillet::testing::TempFolder folder;

  // The file names come from the name alone, so a second call with the same name in one test
  // overwrites the first picture. One channel gives a PGM, from which cjpeg makes a grayscale
  // JPEG.
  std::string make_jpeg(const std::string& name, unsigned w, unsigned h, const std::string& cjpeg_options,
                        unsigned channels = 3) {
    const std::string ppm = folder.file(name + (channels == 1 ? ".pgm" : ".ppm"));
    write_pnm(ppm, w, h, channels, test_pattern(w, h, channels));
    const std::string jpg = folder.file(name + ".jpg");
    // EXPECT rather than ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns a string. After a failure the path is still returned.
    EXPECT_TRUE(run(cjpeg_tool + " " + cjpeg_options + " -outfile " + quote(jpg) + " " + quote(ppm)));
    return jpg;
  }

  // djpeg's RGB rows of the file.
  // djpeg's RGB rows of the file (its exit status tells warnings, which a cut file has).
  bytes reference(const std::string& jpg, const std::string& djpeg_options) {
    const std::string out = jpg + ".ref.ppm";
    // The -rgb option makes djpeg write three channels for a gray file too, which matches the
    // decoder's rgb24 output. The reference file is overwritten by the next call for the same
    // JPEG.
    run(djpeg_tool + " -rgb -ppm " + djpeg_options + " -outfile " + quote(out) + " " + quote(jpg));
    const pnm p = read_pnm(out);
    EXPECT_EQ(p.channels, 3u);
    return p.pixels;
  }
};

struct full_case {
  const char* name;
  const char* cjpeg;
  unsigned channels;
};

class FullDecode : public JpegFiles, public ::testing::WithParamInterface<full_case> {};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// full_case. Without it, a parameter is printed as raw bytes.
void PrintTo(const full_case& c, std::ostream* os) { *os << c.name; }

TEST_P(FullDecode, MatchesDjpeg) {
  const auto& c = GetParam();
  // Neither side is a multiple of 8: 203 = 25 * 8 + 3 and 157 = 19 * 8 + 5. The last blocks in
  // both directions are therefore only partly used, and the decoder must cut them off.
  const std::string jpg = make_jpeg(c.name, 203, 157, c.cjpeg, c.channels);
  const auto d = decode(read_file(jpg));
  EXPECT_EQ(d->output.width, 203u);
  EXPECT_EQ(d->output.height, 157u);
  // Holds for the gray case as well: one channel in the file still comes out as three.
  EXPECT_EQ(d->output.format, media::rgb24);
  EXPECT_EQ(d->output.stride, 616u);  // 609 rounded up to 8
  EXPECT_EQ(d->rows.size(), 616u * 157);
  // PPM rows have no padding, so the 616 - 609 = 7 bytes at the end of our rows must go before the
  // comparison.
  EXPECT_EQ(unpad(d->rows, 203, 157, 3, 616), reference(jpg, ""));
  // The padding bytes are FF.
  for (unsigned y = 0; y < 157; ++y)
    for (unsigned x = 609; x < 616; ++x) ASSERT_EQ(d->rows.bytes()[y * 616 + x], 0xFF);
}

// The name of a case becomes part of the test's name and of the file name, so it must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FullDecode,
    ::testing::Values(full_case{"baseline", "-quality 90", 3}, full_case{"progressive", "-progressive", 3},
                      full_case{"unsubsampled", "-sample 1x1", 3}, full_case{"restarts", "-restart 1", 3},
                      full_case{"optimized", "-optimize -quality 40", 3}, full_case{"gray", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows are decoded in place into a memory writer at its end, and written through
// any other output: both give the same bytes behind what the output held.
struct output_case {
  const char* name;
  std::size_t before;  // bytes the output holds already, its position at their end
  bool bounded;        // a bounded writer rather than a memory writer
};

void PrintTo(const output_case& c, std::ostream* os) { *os << c.name; }

class DecodeOutputs : public JpegFiles, public ::testing::WithParamInterface<output_case> {};

TEST_P(DecodeOutputs, SameRowsBehindWhatTheOutputHeld) {
  const auto& c = GetParam();
  const bytes file = read_file(make_jpeg("baseline", 203, 157, "-quality 90"));
  // The rows from a plain decode into an empty buffer are what the other outputs must reproduce.
  const auto fresh = decode(file);
  ASSERT_EQ(fresh->rows.size(), 616u * 157);

  cutl::memory_buffer rows;
  cutl::io::memory_writer writer(rows);
  const bytes held(c.before, 0x5A);
  std::uint64_t written = 0;
  ASSERT_TRUE(writer.write(held.data(), held.size(), written).ok());
  // Both writers stand on the same buffer, but only one receives the picture. The bound of 1048576
  // is well above the 616 * 157 = 96712 bytes of rows, so it does not come into play.
  cutl::io::bounded_writer bounded(rows, 1u << 20);
  // The two branches have different pointer types. One must be cast to the base, then the other
  // converts to it.
  cutl::io::sequential_stream* output = c.bounded ? static_cast<cutl::io::sequential_stream*>(&bounded) : &writer;
  auto decoder = boost::make_shared<media::jpeg_decoder>("jpeg_decoder", make_context());
  cutl::io::memory_reader input(file.data(), file.size());
  decoder->decode(media::decoding_params{}, &input, output);

  // ASSERT, because the comparisons below build ranges from these sizes and would read past the
  // buffer if it were shorter.
  ASSERT_EQ(rows.size(), c.before + fresh->rows.size());
  EXPECT_EQ(bytes(rows.bytes(), rows.bytes() + c.before), held);
  EXPECT_EQ(bytes(rows.bytes() + c.before, rows.bytes() + rows.size()),
            bytes(fresh->rows.bytes(), fresh->rows.bytes() + fresh->rows.size()));
  std::uint64_t position = 0;
  ASSERT_TRUE(output->tell(position).ok());
  EXPECT_EQ(position, rows.size()) << "the position is behind the rows";
}

INSTANTIATE_TEST_SUITE_P(Outputs, DecodeOutputs,
                         ::testing::Values(output_case{"empty_memory_writer", 0, false},
                                           output_case{"memory_writer_holding_bytes", 37, false},
                                           output_case{"bounded_writer", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose reads fail past a point, as a pulled-out card does.
class failing_reader final : public cutl::io::random_stream {
 public:
  // Only a reference to the data is kept, so the caller's bytes must outlive the reader. The
  // second argument is the number of bytes that can be read before reads fail.
  failing_reader(const bytes& data, std::size_t good) : data_(data), good_(good) {}
  void close() override {}
  cutl::io::status is_open(bool& open) override { return open = true, cutl::io::success; }
  cutl::io::status at_begin(bool& r) override { return r = position_ == 0, cutl::io::success; }
  // Compares with the full size rather than the readable part, so the failure does not look like a
  // normal end of file.
  cutl::io::status at_end(bool& r) override { return r = position_ >= data_.size(), cutl::io::success; }
  cutl::io::status capabilities(cutl::io::stream_capabilities& caps) override {
    caps = {};
    caps.readable = caps.seekable = true;
    return cutl::io::success;
  }
  cutl::io::status tell(std::uint64_t& position) override { return position = position_, cutl::io::success; }
  // A read that crosses the limit succeeds with fewer bytes, and the one after it fails. With a
  // limit of 50 and the position at 40, a request for 20 gives 10 bytes, then failure.
  cutl::io::status read(void* destination, std::uint64_t n, std::uint64_t& count) override {
    count = 0;
    if (position_ >= good_) return cutl::io::failure;
    count = std::min<std::uint64_t>(n, good_ - position_);
    std::memcpy(destination, data_.data() + position_, static_cast<std::size_t>(count));
    position_ += count;
    return cutl::io::success;
  }
  cutl::io::status write(const void*, std::uint64_t, std::uint64_t& count) override {
    return count = 0, cutl::io::failure;
  }
  cutl::io::status flush() override { return cutl::io::success; }
  cutl::io::status reserve(std::uint64_t) override { return cutl::io::failure; }
  // Offers no direct view of the bytes, so a caller has to go through read() and meets the failure
  // there.
  cutl::io::status data(const void** pointer, std::uint64_t& size) override {
    if (pointer != nullptr) *pointer = nullptr;
    return size = 0, cutl::io::failure;
  }
  // An origin other than begin or current counts from the end. A target before the start fails,
  // reports 0 and leaves the real position alone. Seeking past the readable part is allowed; only
  // the next read there fails.
  cutl::io::status seek(std::int32_t offset, std::int32_t origin, std::uint64_t& position) override {
    const std::int64_t base = origin == cutl::io::seek_begin     ? 0
                              : origin == cutl::io::seek_current ? static_cast<std::int64_t>(position_)
                                                                 : static_cast<std::int64_t>(data_.size());
    if (base + offset < 0) return position = 0, cutl::io::failure;
    position = position_ = static_cast<std::uint64_t>(base + offset);
    return cutl::io::success;
  }
  cutl::io::status resize(std::uint64_t) override { return cutl::io::failure; }
  cutl::io::status clear() override { return cutl::io::failure; }

 private:
  const bytes& data_;
  std::size_t good_;
  std::uint64_t position_ = 0;
};

TEST_F(JpegFiles, AReadFailingMidwayLeavesTheOutputAsItWas) {
  const bytes file = read_file(make_jpeg("baseline", 203, 157, "-quality 90"));
  cutl::memory_buffer rows;
  cutl::io::memory_writer writer(rows);
  // Content from before the decode, which must survive the failure. An empty buffer could not tell
  // a rollback to the old end from a complete clear.
  const bytes held(11, 0x33);
  std::uint64_t written = 0;
  ASSERT_TRUE(writer.write(held.data(), held.size(), written).ok());
  auto decoder = boost::make_shared<media::jpeg_decoder>("jpeg_decoder", make_context());
  failing_reader input(file, file.size() / 2);
  try {
    decoder->decode(media::decoding_params{}, &input, &writer);
    ADD_FAILURE() << "decoded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "jpeg decoder failed");
  }
  EXPECT_EQ(decoder->output().height, 157u) << "the failure came while rows were decoded";
  // Rows decoded before the failure must be gone from the buffer, and below, the position must be
  // back behind the 11 old bytes, so that the writer can be used further.
  EXPECT_EQ(bytes(rows.bytes(), rows.bytes() + rows.size()), held);
  std::uint64_t position = 0;
  ASSERT_TRUE(writer.tell(position).ok());
  EXPECT_EQ(position, held.size());
}

struct scale_case {
  unsigned box_w, box_h;
  unsigned out_w, out_h;
  const char* djpeg_scale;  // empty: no scaling, but the box's fast settings
};

class ScaledDecode : public JpegFiles, public ::testing::WithParamInterface<scale_case> {};
// "box_20x20": the box that the case decodes into.
std::string box_name(const scale_case& c) { return "box_" + std::to_string(c.box_w) + "x" + std::to_string(c.box_h); }
void PrintTo(const scale_case& c, std::ostream* os) { *os << box_name(c); }

// The scale is the strongest reduction that leaves both sides above the box. For the box 400 by
// 100, half size gives a width of 800 / 2 = 400, which is not above 400, so the picture stays at
// 800 by 600.
TEST_P(ScaledDecode, MatchesDjpegWithTheSameScale) {
  const auto& c = GetParam();
  const std::string jpg = make_jpeg("photo", 800, 600, "-quality 85");
  const auto d = decode(read_file(jpg), c.box_w, c.box_h);
  EXPECT_EQ(d->info.width, 800u);
  EXPECT_EQ(d->output.width, c.out_w);
  EXPECT_EQ(d->output.height, c.out_h);
  const std::string scale = std::string(c.djpeg_scale).empty() ? "" : std::string("-scale ") + c.djpeg_scale;
  // A box selects the fast DCT and plain chroma upsampling even when it causes no reduction. djpeg
  // needs the same two options, otherwise the pixels differ slightly and this exact comparison
  // fails.
  EXPECT_EQ(unpad(d->rows, c.out_w, c.out_h, 3, d->output.stride), reference(jpg, scale + " -dct fast -nosmooth"));
}

// Denominators: both dimensions must stay above the box. 1/16 is served as 1/8.
INSTANTIATE_TEST_SUITE_P(Boxes, ScaledDecode,
                         ::testing::Values(scale_case{20, 20, 100, 75, "1/8"},     // 1/16 asked
                                           scale_case{40, 40, 100, 75, "1/8"},     // 600/16 = 37 is not above 40
                                           scale_case{100, 100, 200, 150, "1/4"},  // 800/8 = 100 is not above 100
                                           scale_case{200, 100, 400, 300, "1/2"},  // 800/4 = 200 is not above 200
                                           scale_case{400, 100, 800, 600, ""}, scale_case{2000, 2000, 800, 600, ""}),
                         [](const auto& info) { return box_name(info.param); });

TEST_F(JpegFiles, NoBoxKeepsTheLibraryDefaults) {
  const std::string jpg = make_jpeg("photo", 120, 90, "");
  // One side of 0 switches the whole box off. The picture then keeps its full size, and also the
  // default DCT and smoothing, hence the reference without options.
  for (auto [w, h] : {std::pair{0u, 0u}, std::pair{0u, 50u}, std::pair{50u, 0u}}) {
    const auto d = decode(read_file(jpg), w, h);
    EXPECT_EQ(unpad(d->rows, 120, 90, 3, d->output.stride), reference(jpg, ""));
  }
}

TEST_F(JpegFiles, HeaderInformation) {
  // One decoder serves all the files, so each read_info must replace what the previous file left
  // behind.
  auto decoder = boost::make_shared<media::jpeg_decoder>("jpeg_decoder", make_context());
  struct c {
    std::string file;
    media::pixel_format format;
  };
  // ImageMagick stores CMYK as YCCK (Adobe transform 2).
  const std::string ycck = folder.file("ycck.jpg");
  ASSERT_TRUE(run(convert_tool + " " + quote(make_jpeg("rgb", 30, 20, "")) + " -colorspace CMYK " + quote(ycck)));
  const std::vector<c> cases = {
      {make_jpeg("ycc", 30, 20, ""), {8, 27, 24, 3, 8}},
      {make_jpeg("gray", 30, 20, "", 1), {4, 4, 8, 1, 8}},
      {make_jpeg("rgbspace", 30, 20, "-rgb"), {5, 11, 24, 3, 8}},
      {ycck, {10, 28, 32, 4, 8}},
  };
  for (const auto& x : cases) {
    const bytes file = read_file(x.file);
    cutl::io::memory_reader input(file.data(), file.size());
    decoder->read_info(&input);
    EXPECT_EQ(decoder->info().width, 30u);
    EXPECT_EQ(decoder->info().height, 20u);
    EXPECT_EQ(decoder->info().format, x.format) << x.file;
    // The file's own row is described with 4 as the last argument, while decoded rows are padded
    // to 8. Do not use info's stride to walk through decoded rows.
    EXPECT_EQ(decoder->info().stride, media::compute_stride(30, x.format.bits_per_pixel, 4));
    // Reading the header alone must not describe an output, since no rows exist.
    EXPECT_FALSE(decoder->output().valid());
  }
  // YCCK comes out as RGB, a conversion that libjpeg does not have (djpeg -rgb refuses it too).
  EXPECT_EQ(failure_of(read_file(ycck)), "jpeg decoder failed");
}

TEST_F(JpegFiles, JfifResolution) {
  const std::string jpg = make_jpeg("dense", 16, 16, "");
  struct c {
    std::string args;
    float x, y;
    unsigned unit;
  };
  // The units are 1 for inches and 2 for centimetres. Without a unit, JFIF's two numbers are only
  // a pixel aspect ratio, so 3 and 2 are not reported as a resolution.
  for (const auto& x :
       std::vector<c>{{"-JFIF:XResolution=300 -JFIF:YResolution=200 -JFIF:ResolutionUnit=inches", 300, 200, 1},
                      {"-JFIF:XResolution=118 -JFIF:YResolution=118 -JFIF:ResolutionUnit=cm", 118, 118, 2},
                      {"-JFIF:XResolution=3 -JFIF:YResolution=2 -JFIF:ResolutionUnit=none", 0, 0, 0}}) {
    // The same file is changed in each pass, so the passes build on one another. The overwrite
    // option keeps exiftool from leaving a backup copy.
    ASSERT_TRUE(run(exiftool_tool + " -q -overwrite_original " + x.args + " " + quote(jpg)));
    const auto d = decode(read_file(jpg));
    EXPECT_EQ(d->info.resolution_x, x.x);
    EXPECT_EQ(d->info.resolution_y, x.y);
    EXPECT_EQ(d->info.resolution_unit, x.unit);
    EXPECT_EQ(d->output.resolution_x, x.x);
    EXPECT_EQ(d->output.resolution_unit, x.unit);
  }
}

TEST_F(JpegFiles, TruncatedFileIsFilledInLikeDjpegDoes) {
  const std::string jpg = make_jpeg("whole", 160, 120, "");
  bytes file = read_file(jpg);
  // Keeps 60 percent. The multiplication must come first, because 6 / 10 in integers is 0. The
  // missing rows are made up by libjpeg, which treats the early end as a warning rather than an
  // error.
  file.resize(file.size() * 6 / 10);
  const std::string cut = folder.file("cut.jpg");
  write_file(cut, file);
  const auto d = decode(file);
  EXPECT_EQ(d->output.height, 120u);
  EXPECT_EQ(unpad(d->rows, 160, 120, 3, d->output.stride), reference(cut, ""));
}

TEST_F(JpegFiles, MalformedInputFailsWithTheDecoderText) {
  const bytes good = read_file(make_jpeg("good", 64, 48, ""));
  EXPECT_EQ(failure_of({}), "jpeg decoder failed");
  EXPECT_EQ(failure_of(bytes(good.begin(), good.begin() + 100)), "jpeg decoder failed");  // no frame yet
  EXPECT_EQ(failure_of(bytes(500, 0x41)), "jpeg decoder failed");
  bytes no_soi = good;
  // The first two bytes of a JPEG must be FF D8; with the second gone, libjpeg refuses the file at
  // once.
  no_soi[1] = 0x00;
  EXPECT_EQ(failure_of(no_soi), "jpeg decoder failed");
  // Corrupt entropy-coded data: decoded (libjpeg fills in) or refused, never a crash.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    // Starts from the good file again, so that damage does not add up over the seeds.
    bytes corrupt = good;
    // The positions run from 600 to size - 3, which spares the first 600 bytes and the closing
    // marker. The file must be larger than 602 bytes for the remainder to make sense. With seeds
    // from 1 to 20 the mask is never 0, so each step changes its byte.
    for (std::size_t i = 0; i < 12; ++i) corrupt[600 + (seed * 131 + i * 977) % (corrupt.size() - 602)] ^= 0x5A ^ seed;
    const std::string r = failure_of(corrupt);
    EXPECT_TRUE(r == "decoded" || r == "jpeg decoder failed") << r;
  }
}

// The position of the SOF0 segment's height field in a baseline file.
std::size_t frame_size_at(const bytes& f) {
  // Behind the marker FF C0 come two bytes of length and one of precision, so the height starts at
  // i + 5 and the width ends at i + 8, which the loop condition keeps inside the file. A result of
  // 0 means not found; a real position is at least 7.
  for (std::size_t i = 2; i + 8 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xC0) return i + 5;
  return 0;
}

TEST_F(JpegFiles, HugeDeclaredSizeFailsBeforeAllocating) {
  bytes file = read_file(make_jpeg("small", 16, 16, ""));
  const std::size_t at = frame_size_at(file);
  ASSERT_NE(at, 0u);
  file[at] = 0xFF;  // 65500 x 65500
  file[at + 1] = 0xDC;
  file[at + 2] = 0xFF;
  file[at + 3] = 0xDC;
  auto decoder = boost::make_shared<media::jpeg_decoder>("jpeg_decoder", make_context());
  cutl::io::memory_reader header(file.data(), file.size());
  // The header must still be readable: 65500 is the largest side libjpeg accepts. The refusal
  // below therefore comes from the size of the rows and not from the library's own limit.
  decoder->read_info(&header);
  EXPECT_EQ(decoder->info().width, 65500u);
  // 65500 x 3 bytes (65504 x 3 with padding) x 65500 rows does not fit in 32 bits.
  EXPECT_EQ(failure_of(file), "jpeg decoder failed");
}

TEST(JpegDecoder, ArgumentsAndSupports) {
  auto decoder = boost::make_shared<media::jpeg_decoder>("jpeg_decoder", make_context());
  cutl::memory_buffer sink;
  cutl::io::memory_writer output(sink);
  cutl::io::memory_reader input(nullptr, 0);
  EXPECT_THROW(decoder->read_info(nullptr), std::invalid_argument);
  EXPECT_THROW(decoder->decode({}, nullptr, &output), std::invalid_argument);
  EXPECT_THROW(decoder->decode({}, &input, nullptr), std::invalid_argument);
  // An empty stream is a legal argument with bad content, hence runtime_error where a null pointer
  // gives invalid_argument.
  EXPECT_THROW(decoder->read_info(&input), std::runtime_error);
  // The id alone decides; the text fields are empty here.
  EXPECT_TRUE(decoder->supports({1, "", "", ""}));
  EXPECT_FALSE(decoder->supports({3, "png", "image/png", ".png"}));
}

// ---- encoder ----

struct source_picture {
  media::bitmap_info info;
  bytes pixels;
  // Spreads tightly packed rows out to the stride and leaves the gap at the end of a row 0. The
  // packed bytes must cover w * h whole pixels, and the format must use whole bytes per pixel.
  source_picture(unsigned w, unsigned h, media::pixel_format f, const bytes& packed) {
    info.width = w;
    info.height = h;
    info.format = f;
    info.stride = media::compute_stride(w, f.bits_per_pixel, 4);
    const unsigned bpp = f.bits_per_pixel / 8;
    pixels.assign(static_cast<std::size_t>(info.stride) * h, 0);
    for (unsigned y = 0; y < h; ++y)
      std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(y) * w * bpp, w * bpp,
                  pixels.begin() + static_cast<std::ptrdiff_t>(y) * info.stride);
  }
  // The pixel pointer belongs to this object, so the picture must outlive a cursor made from it.
  media::bitmap_data data() { return {info, pixels.data()}; }
};

media::encoding_params jpeg_params(double quality, unsigned w = 0, unsigned h = 0) {
  media::encoding_params p;
  p.format = {1, "jpeg", "image/jpeg", ".jpg"};
  p.quality = quality;
  p.width = w;
  p.height = h;
  return p;
}

// The encoder is passed in rather than created here, so that a test can ask it afterwards what it
// encoded. Exceptions pass through to the caller.
bytes encode(media::jpeg_encoder& encoder, media::raster_cursor& cursor, const media::encoding_params& p) {
  cutl::memory_buffer out;
  cutl::io::memory_writer writer(out);
  encoder.encode(p, &cursor, &writer);
  return to_bytes(out);
}

class JpegEncoding : public JpegFiles {
 protected:
  boost::shared_ptr<media::jpeg_encoder> encoder =
      boost::make_shared<media::jpeg_encoder>("jpeg_encoder", make_context());
};

TEST_F(JpegEncoding, SameBytesAsCjpegAtTheSameQuality) {
  const unsigned w = 97, h = 61;
  const bytes rgb = test_pattern(w, h, 3);
  const std::string ppm = folder.file("in.ppm");
  write_pnm(ppm, w, h, 3, rgb);
  source_picture pic(w, h, media::rgb24, rgb);
  struct c {
    double quality;
    int cjpeg;
  };
  // The quality is multiplied by 100, truncated and kept between 1 and 100: 0.555 gives 55, 0.0
  // gives 1 and 1.5 gives 100. Not a number counts as the lowest quality.
  for (auto [quality, q] :
       std::vector<c>{{0.8, 80}, {0.0, 1}, {1.5, 100}, {0.555, 55}, {std::numeric_limits<double>::quiet_NaN(), 1}}) {
    media::raster_data_cursor cursor(pic.data(), 16);
    const bytes ours = encode(*encoder, cursor, jpeg_params(quality));
    const std::string ref = folder.file("ref.jpg");
    // The -baseline option limits quantization values to 8 bits, which matters at very low
    // quality; without it the bytes would differ there.
    ASSERT_TRUE(
        run(cjpeg_tool + " -baseline -quality " + std::to_string(q) + " -outfile " + quote(ref) + " " + quote(ppm)));
    EXPECT_EQ(ours, read_file(ref)) << quality;
  }
  EXPECT_EQ(encoder->encoded().info.format, media::rgb24);
  EXPECT_EQ(encoder->encoded().info.width, w);
  EXPECT_EQ(encoder->encoded().format.mime, "image/jpeg");
}

TEST_F(JpegEncoding, ConvertsAndFitsIntoTheBox) {
  source_picture bgr(400, 300, media::bgr24, test_pattern(400, 300, 3));
  struct c {
    unsigned sw, sh, bw, bh, w, h;
  };
  // The ratio is kept and the tighter side decides: 90 by 180 in 200 by 100 is scaled by 100 / 180
  // to 50 by 100. In the last row a width of 0 turns the box off, so the height of 500 has no
  // effect.
  for (auto [sw, sh, bw, bh, w, h] :
       std::vector<c>{{400, 300, 100, 100, 100, 75}, {90, 180, 200, 100, 50, 100}, {400, 300, 0, 500, 400, 300}}) {
    source_picture pic(sw, sh, media::bgr24, test_pattern(sw, sh, 3));
    media::raster_data_cursor cursor(pic.data(), 0);
    const bytes file = encode(*encoder, cursor, jpeg_params(0.9, bw, bh));
    EXPECT_EQ(encoder->encoded().info.width, w);
    EXPECT_EQ(encoder->encoded().info.height, h);
    const auto d = decode(file);
    EXPECT_EQ(d->output.width, w);
    EXPECT_EQ(d->output.height, h);
  }
  // bgra32 becomes rgb24, the colour composited onto black.
  bytes bgra(8 * 8 * 4);
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = 200;      // B
    bgra[i + 1] = 100;  // G
    bgra[i + 2] = 50;   // R
    bgra[i + 3] = 128;  // A
  }
  source_picture alpha(8, 8, media::bgra32, bgra);
  media::raster_data_cursor cursor(alpha.data(), 0);
  const auto d = decode(encode(*encoder, cursor, jpeg_params(1.0)));
  // Compositing scales a colour by 128 / 255: red 50 gives 25, green 100 gives 50 and blue 200
  // gives 100. The decoded order is RGB, the reverse of the input, and 2 allows for the lossy
  // compression.
  EXPECT_NEAR(d->rows.bytes()[0], 25, 2);
  EXPECT_NEAR(d->rows.bytes()[1], 50, 2);
  EXPECT_NEAR(d->rows.bytes()[2], 100, 2);
}

TEST_F(JpegEncoding, CmykRoundTrip) {
  bytes cmyk(16 * 16 * 4);
  // Four clearly different values, so that swapped or inverted channels would show: an inverted 10
  // would come back as 245.
  for (std::size_t i = 0; i < cmyk.size(); i += 4) {
    cmyk[i] = 10;
    cmyk[i + 1] = 80;
    cmyk[i + 2] = 160;
    cmyk[i + 3] = 240;
  }
  source_picture pic(16, 16, media::cmyk32, cmyk);
  media::raster_data_cursor cursor(pic.data(), 0);
  const bytes file = encode(*encoder, cursor, jpeg_params(1.0));
  EXPECT_EQ(encoder->encoded().info.format, media::cmyk32);
  const std::string path = folder.file("cmyk.jpg");
  write_file(path, file);
  EXPECT_EQ(output_of(exiftool_tool + " -s3 -n -ColorComponents " + quote(path)), "4\n");
  const auto d = decode(file);
  EXPECT_EQ(d->info.format, media::cmyk32);
  // CMYK stored without the YCCK transform is handed out as it is, not converted to RGB.
  EXPECT_EQ(d->output.format, media::cmyk32);
  EXPECT_EQ(d->output.stride, 64u);
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(d->rows.bytes()[c], cmyk[c], 2);
}

TEST_F(JpegEncoding, WritesTheResolutionInTheJfifHeader) {
  source_picture pic(8, 8, media::rgb24, test_pattern(8, 8, 3));
  // Dots per centimetre are written as dots per inch, rounded: 118.11 * 2.54 = 299.9994 gives 300
  // and 59 * 2.54 = 149.86 gives 150. Truncation would give 299 and 149.
  pic.info.resolution_x = 118.11f;
  pic.info.resolution_y = 59.0f;
  pic.info.resolution_unit = 2;
  media::raster_data_cursor cursor(pic.data(), 0);
  const std::string path = folder.file("dpi.jpg");
  write_file(path, encode(*encoder, cursor, jpeg_params(0.8)));
  EXPECT_EQ(
      output_of(exiftool_tool + " -s3 -n -JFIF:XResolution -JFIF:YResolution -JFIF:ResolutionUnit " + quote(path)),
      "300\n150\n1\n");

  // A unit outside the known ones is an error rather than being written as no unit.
  pic.info.resolution_unit = 7;
  media::raster_data_cursor unknown(pic.data(), 0);
  EXPECT_THROW(encode(*encoder, unknown, jpeg_params(0.8)), std::logic_error);
}

// A cursor that stops early.
class short_cursor final : public media::raster_cursor {
 public:
  explicit short_cursor(media::bitmap_data d) : data_(d), inner_(d, 4) {}
  media::bitmap_info info() const override { return data_.info; }
  // The count and the inner cursor must go back together, otherwise a second pass would end too
  // early.
  void rewind() override {
    inner_.rewind();
    n_ = 0;
  }
  // Gives at most two bands while info() still announces the full height. From the third call on,
  // the inner cursor is not moved and band() returns an empty band.
  bool next() override { return ++n_ <= 2 && inner_.next(); }
  media::bitmap_band band() const override { return n_ <= 2 ? inner_.band() : media::bitmap_band{}; }
  bool has_bitmap() const override { return false; }
  media::bitmap_band bitmap() override { return {}; }

 private:
  media::bitmap_data data_;
  media::raster_data_cursor inner_;
  int n_ = 0;
};

// A stream whose writes fail.
class broken_stream final : public cutl::io::sequential_stream {
 public:
  void close() override {}
  // Reports an open stream, so that the failure appears at the write and not earlier.
  cutl::io::status is_open(bool& o) override {
    o = true;
    return cutl::io::success;
  }
  cutl::io::status at_begin(bool& r) override {
    r = true;
    return cutl::io::success;
  }
  cutl::io::status at_end(bool& r) override {
    r = true;
    return cutl::io::success;
  }
  cutl::io::status capabilities(cutl::io::stream_capabilities& c) override {
    c = {};
    return cutl::io::success;
  }
  cutl::io::status tell(std::uint64_t& p) override {
    p = 0;
    return cutl::io::success;
  }
  cutl::io::status read(void*, std::uint64_t, std::uint64_t& c) override {
    c = 0;
    return cutl::io::failure;
  }
  // No byte is taken and the call fails, as with a full disk.
  cutl::io::status write(const void*, std::uint64_t, std::uint64_t& c) override {
    c = 0;
    return cutl::io::failure;
  }
  cutl::io::status flush() override { return cutl::io::failure; }
  cutl::io::status reserve(std::uint64_t) override { return cutl::io::failure; }
  cutl::io::status data(const void** p, std::uint64_t& s) override {
    if (p) *p = nullptr;
    s = 0;
    return cutl::io::failure;
  }
};

TEST_F(JpegEncoding, Failures) {
  source_picture pic(20, 20, media::rgb24, test_pattern(20, 20, 3));
  cutl::memory_buffer out;
  cutl::io::memory_writer writer(out);
  // Gives the exception's text, or "encoded" if nothing was thrown, so each case below is one
  // comparison.
  auto message = [&](const media::encoding_params& p, media::raster_cursor* c, cutl::io::sequential_stream* s) {
    try {
      encoder->encode(p, c, s);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("encoded");
  };
  media::raster_data_cursor cursor(pic.data(), 0);
  EXPECT_EQ(message(jpeg_params(0.8), nullptr, &writer), "undefined argument");
  EXPECT_EQ(message(jpeg_params(0.8), &cursor, nullptr), "undefined argument");
  media::encoding_params png = jpeg_params(0.8);
  png.format = {3, "png", "image/png", ".png"};
  EXPECT_EQ(message(png, &cursor, &writer), "unsupported format");
  // The pixel pointer is good and only the description is empty, so it is the description that
  // must be refused.
  media::raster_data_cursor invalid(media::bitmap_data{media::bitmap_info{}, pic.pixels.data()}, 0);
  EXPECT_EQ(message(jpeg_params(0.8), &invalid, &writer), "invalid bitmap");

  // A consistent picture with 6 bytes per pixel: it passes the check for a valid bitmap and fails
  // only in the compression, with a different text.
  source_picture rgb48(4, 4, {5, 11, 48, 3, 16}, bytes(4 * 4 * 6, 1));
  media::raster_data_cursor wide(rgb48.data(), 0);
  EXPECT_EQ(message(jpeg_params(0.8), &wide, &writer), "jpeg compress failed");

  short_cursor stops(pic.data());
  EXPECT_EQ(message(jpeg_params(0.8), &stops, &writer), "jpeg compress failed");

  broken_stream broken;
  // The cursor was used in earlier calls; back at its start, it has all its rows to give, and only
  // the stream can cause the failure.
  cursor.rewind();
  EXPECT_EQ(message(jpeg_params(0.8), &cursor, &broken), "jpeg compress failed");
}

}  // namespace
