// The WIC metadata reader and writer, the JPEG splice and the tag writers.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cutl/io/com_stream.h"
#include "cutl/io/memory_stream.h"
#include "media/imaging.h"
#include "media/jpeg_splice.h"
#include "media/wic_tags.h"
#include "tests/media/media_test_support.h"

namespace {

using namespace media_test;

// Gives the exception's text, or a fixed text when nothing was thrown, so one EXPECT_EQ checks
// both that a call fails and how.
std::string message(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

// Each test gets a fresh folder, so file names may repeat between tests. The pictures are made by
// command-line tools, which must be installed.
class files : public ::testing::Test {
 protected:
  // A picture of ImageMagick's, tagged by exiftool with `tags`.
  std::string make(const std::string& name, const std::string& tags, const std::string& options = "") {
    const std::string path = folder_.file(name);
    std::string rest = options, coder;  // a trailing "FORMAT:" names the coder
    if (!rest.empty() && rest.back() == ':') {
      // Options "-strip BMP3:" are split into "-strip" and the coder "BMP3:"; "BMP3:" alone leaves
      // no options. The coder has to be joined to the output path, where ImageMagick expects it.
      const auto blank = rest.find_last_of(' ');
      coder = blank == std::string::npos ? rest : rest.substr(blank + 1);
      rest.resize(blank == std::string::npos ? 0 : blank);
    }
    // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
    // functions.
    EXPECT_TRUE(run(convert_tool + " -size 64x48 gradient:red-blue " + rest + " " + quote(coder + path)));
    if (!tags.empty()) {
      EXPECT_TRUE(run(exiftool_tool + " -q -overwrite_original " + tags + " " + quote(path))) << tags;
    }
    return path;
  }

  // Reads with the WIC reader; the JSON text of extract.
  std::string extract(const std::string& path, int format, bool thumbnail = false) {
    // Runs the reader twice over the same bytes: extract for the JSON text, then read for the
    // record alone. Both ways must find the same width and date.
    auto reader = registry_factory()->create_metadata_reader("wic_metareader");
    const bytes data = read_file(path);
    cutl::io::memory_reader input(data.data(), data.size());
    cutl::memory_buffer out;
    cutl::io::memory_writer output(out);
    media::metadata_options options;
    options.with_thumbnail = thumbnail;
    reader->extract(options, {&input, mime(format)}, &output);
    // Kept for the caller's checks on the fields; each further call of extract replaces it.
    record_ = reader->record();
    // A new stream over the same data, since the first one has been read from.
    cutl::io::memory_reader again(data.data(), data.size());
    reader->read(options, {&again, mime(format)});
    EXPECT_EQ(reader->record().width, record_.width);
    EXPECT_EQ(reader->record().date_time, record_.date_time);
    const bytes text = to_bytes(out);
    return std::string(text.begin(), text.end());
  }

  quillet::testing::TempFolder folder_;
  media::metadata_record record_;
};

TEST_F(files, without_metadata_the_frame_gives_the_size) {
  // The size appears under the Tiff names whatever the format is. The whole text is compared, so
  // no other key may appear.
  const std::string expected = "{\n  \"Tiff.Image.ImageWidth\": 64,\n  \"Tiff.Image.ImageLength\": 48\n}";
  EXPECT_EQ(extract(make("plain.jpg", "", "-strip"), 1), expected);
  EXPECT_FALSE(record_.has_exif);
  EXPECT_EQ(record_.mime_type, "image/jpeg");
  EXPECT_EQ(extract(make("plain.bmp", "", "BMP3:"), 5), expected);
  EXPECT_EQ(extract(make("plain.png", "", "-strip"), 3), expected);
  EXPECT_EQ(record_.width, 64u);
}

// One date is reported, from the first place that has one: the main directory, then the Exif
// original, then the Exif digitized date, and XMP after those.
TEST_F(files, take_the_date_in_the_order_of_the_directories) {
  // IFD0 DateTime wins over the Exif date.
  std::string json = extract(make("a.jpg",
                                  "-ModifyDate='2019:11:19 10:20:30' -DateTimeOriginal='2018:01:02 03:04:05' "
                                  "-Orientation#=6"),
                             1);
  // The date changes from Exif's colons to the ISO form with dashes and a T.
  EXPECT_NE(json.find("\"Tiff.Image.DateTime\": \"2019-11-19T10:20:30\""), std::string::npos) << json;
  EXPECT_EQ(json.find("Exif.Photo.DateTimeOriginal"), std::string::npos);
  EXPECT_NE(json.find("\"Tiff.Image.Orientation\": 6"), std::string::npos);
  EXPECT_EQ(record_.orientation, 6);

  // Exif size and date: XMP is not consulted.
  json = extract(make("b.jpg",
                      "-DateTimeOriginal='2018:01:02 03:04:05' -ExifImageWidth=640 -ExifImageHeight=480 "
                      "-XMP-xmp:CreateDate='2017:06:07 08:09:10'"),
                 1);
  // The Exif size of 640x480 is reported although the picture is 64x48: the frame's size serves
  // only when the metadata gives none.
  EXPECT_EQ(json,
            "{\n  \"Tiff.Image.ImageWidth\": 640,\n  \"Tiff.Image.ImageLength\": 480,\n"
            "  \"Exif.Photo.DateTimeOriginal\": \"2018-01-02T03:04:05\"\n}");
  EXPECT_TRUE(record_.has_exif);
  // The file does contain XMP. The flag stays false because size and date were found before XMP
  // was needed.
  EXPECT_FALSE(record_.has_xmp);

  // Digitized when there is no original. XMP values are texts, so the integer size
  // lookups find nothing there and the frame gives the size.
  json =
      extract(make("c.jpg", "-CreateDate='2016:05:04 03:02:01' -XMP-tiff:ImageWidth=10 -XMP-tiff:ImageLength=20"), 1);
  EXPECT_NE(json.find("\"Exif.Photo.DateTimeDigitized\": \"2016-05-04T03:02:01\""), std::string::npos) << json;
  // Here the Exif part lacks a size, so XMP is opened; its text values of 10 and 20 are then
  // passed over.
  EXPECT_TRUE(record_.has_xmp);
  EXPECT_EQ(record_.width, 64u);

  // PNG: XMP alone.
  json = extract(make("d.png", "-XMP-xmp:CreateDate='2017:06:07 08:09:10' -XMP-tiff:Orientation#=3"), 3);
  EXPECT_NE(json.find("\"Xmp.CreateDate\": \"2017-06-07T08:09:10\""), std::string::npos) << json;
  EXPECT_EQ(record_.orientation, 3);

  // TIFF: its own IFD.
  json = extract(make("e.tif", "-DateTimeOriginal='2020:02:29 23:59:58'"), 2);
  EXPECT_NE(json.find("\"Exif.Photo.DateTimeOriginal\": \"2020-02-29T23:59:58\""), std::string::npos) << json;
  EXPECT_EQ(record_.width, 64u);
}

TEST_F(files, read_the_thumbnail_on_request) {
  const std::string thumb = folder_.file("thumb.jpg");
  ASSERT_TRUE(run(convert_tool + " -size 32x24 xc:teal " + quote(thumb)));
  // exiftool's "<=" takes the tag's value from a file. The inner quotes keep the shell from
  // treating "<" as a redirection.
  const std::string path = make("t.jpg", "'-ThumbnailImage<=" + thumb + "'");
  // Without the option the thumbnail is not reported, although the file has one.
  extract(path, 1, false);
  EXPECT_FALSE(record_.has_thumbnail);
  extract(path, 1, true);
  EXPECT_TRUE(record_.has_thumbnail);
  // The thumbnail is 32x24 and the picture 64x48, so mixing the two up would show.
  EXPECT_EQ(record_.thumbnail_width, 32u);
  EXPECT_EQ(record_.thumbnail_height, 24u);
  EXPECT_EQ(record_.thumbnail_mime_type, "image/jpeg");
}

TEST_F(files, reader_fails_with_its_texts) {
  auto reader = registry_factory()->create_metadata_reader("wic_metareader");
  const bytes garbage(64, 1);
  cutl::io::memory_reader input(garbage.data(), garbage.size());
  cutl::memory_buffer out;
  cutl::io::memory_writer output(out);
  // A missing stream, an empty MIME record and a missing output are refused with the same text.
  EXPECT_EQ(message([&] { reader->read({}, {nullptr, mime(1)}); }), "undefined argument");
  EXPECT_EQ(message([&] { reader->read({}, {&input, {}}); }), "undefined argument");
  EXPECT_EQ(message([&] { reader->extract({}, {&input, mime(1)}, nullptr); }), "undefined argument");
  // Each call gets its own stream, so a position left behind by a failed read cannot influence the
  // next one.
  for (int id : {1, 2, 3, 5}) {
    cutl::io::memory_reader again(garbage.data(), garbage.size());
    EXPECT_EQ(message([&] { reader->read({}, {&again, mime(id)}); }), "wic reader failed") << id;
    cutl::io::memory_reader more(garbage.data(), garbage.size());
    EXPECT_EQ(message([&] { reader->extract({}, {&more, mime(id)}, &output); }), "wic reader failed") << id;
  }
  // The output is untouched after the failures; no start of a JSON text is left in it.
  EXPECT_EQ(out.size(), 0u);
}

// Copies metadata with the writer.
bytes copy_metadata(const std::string& source, const std::string& target, int format) {
  auto writer = registry_factory()->create_metadata_writer("wic_metawriter");
  const bytes s = read_file(source), t = read_file(target);
  cutl::io::memory_reader from(s.data(), s.size()), to(t.data(), t.size());
  cutl::memory_buffer out;
  cutl::io::memory_writer output(out);
  // The first input gives the metadata, the second the picture; both are passed with the same
  // format.
  writer->copy({}, {&from, mime(format)}, {&to, mime(format)}, &output);
  return to_bytes(out);
}

// The bytes of a JPEG from its first table on.
bytes after_segments(const bytes& jpeg) {
  // Starts behind the two-byte start marker. The loop passes application segments (E0 to EF) and
  // comments (FE). A segment's big-endian length includes its own two bytes but not the marker, so
  // a length of 00 04 moves on by 2 + 4 = 6.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && ((jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF) || jpeg[at + 1] == 0xFE))
    at += 2 + ((std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
  // The limit keeps the iterator inside the data when a length points past the end.
  return bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(std::min(at, jpeg.size())), jpeg.end());
}

// Metadata comes from a 64x48 picture and goes into a 32x24 one, so each value in the result shows
// which file it came from.
TEST_F(files, writer_splices_jpeg_metadata_without_encoding_again) {
  const std::string source = make("s.jpg",
                                  "-Make=Quillet -Orientation#=8 -ExifImageWidth=64 -ExifImageHeight=48 "
                                  "-XMP-dc:Title=Holiday -Comment=hello");
  const std::string target = folder_.file("t.jpg");
  ASSERT_TRUE(
      run(convert_tool + " -size 32x24 gradient:green-yellow -density 150 -units PixelsPerInch " + quote(target)));
  const bytes result = copy_metadata(source, target, 1);
  // Equal bytes from the first table on prove that the compressed picture was carried over;
  // encoding again would normally change them.
  EXPECT_EQ(after_segments(result), after_segments(read_file(target)));
  const std::string path = folder_.file("r.jpg");
  write_file(path, result);
  // The Exif size is rewritten to the target's 32x24, and the 150 dpi stay the target's. Make,
  // orientation, title and comment come from the source. With -f exiftool prints a dash for an
  // absent tag, so no ImageWidth may appear in IFD0.
  EXPECT_EQ(output_of(exiftool_tool +
                      " -s -s -s -f -n -Make -Orientation -ExifImageWidth -ExifImageHeight -Title "
                      "-Comment -JFIF:XResolution -IFD0:ImageWidth " +
                      quote(path)),
            "Quillet\n8\n32\n24\nHoliday\nhello\n150\n-\n");
}

TEST_F(files, writer_keeps_tiff_compression_and_checks_its_inputs) {
  const std::string source = make("s.tif", "-Make=Quillet -Artist=Someone", "-compress lzw");
  const std::string target = folder_.file("t.tif");
  // The target is uncompressed and the source LZW, so the 1 expected for Compression below shows
  // that the target's setting was kept.
  ASSERT_TRUE(run(convert_tool + " -size 32x24 gradient:green-yellow -compress none " + quote(target)));
  const std::string path = folder_.file("r.tif");
  write_file(path, copy_metadata(source, target, 2));
  EXPECT_EQ(output_of(exiftool_tool + " -s -s -s -f -n -Make -Artist -ImageWidth -Compression -ExifImageWidth " +
                      quote(path)),
            "Quillet\nSomeone\n32\n1\n32\n");
  // Compares decoded pixels, not file bytes, because the TIFF file may be laid out differently.
  EXPECT_EQ(magick_pixels(path, "rgb"), magick_pixels(target, "rgb"));

  auto writer = registry_factory()->create_metadata_writer("wic_metawriter");
  const bytes s = read_file(source);
  cutl::io::memory_reader from(s.data(), s.size());
  cutl::memory_buffer out;
  cutl::io::memory_writer output(out);
  EXPECT_EQ(message([&] { writer->copy({}, {&from, mime(2)}, {&from, mime(2)}, nullptr); }), "undefined argument");
  // Unlike the reader, the writer reports a missing source stream as an unknown format; "undefined
  // argument" is its answer to a missing output.
  EXPECT_EQ(message([&] { writer->copy({}, {nullptr, mime(2)}, {&from, mime(2)}, &output); }), "unknown image format");
  EXPECT_EQ(message([&] { writer->copy({}, {&from, mime(2)}, {&from, {}}, &output); }), "unknown image format");
  EXPECT_EQ(message([&] {
              writer->copy({}, {&from, mime(2)}, {&from, mime(1)}, &output);
            }),
            "cannot copy metadata between different formats");
  const bytes garbage(64, 3);
  cutl::io::memory_reader bad(garbage.data(), garbage.size());
  // The formats agree and the source is sound, so the failure comes from the target's bytes, at
  // the point where its decoder is created.
  EXPECT_EQ(message([&] { writer->copy({}, {&from, mime(2)}, {&bad, mime(2)}, &output); }), "cannot create decoder");

  // Frame counts must agree.
  const std::string pages = folder_.file("pages.tif");
  // Naming the target twice makes a TIFF of two pages, which the one-page source cannot match.
  ASSERT_TRUE(run(convert_tool + " " + quote(target) + " " + quote(target) + " " + quote(pages)));
  EXPECT_EQ(message([&] { copy_metadata(source, pages, 2); }), "cannot copy frames");
}

TEST(JpegSplice, RefusesWhatIsNoJpeg) {
  // The smallest shape the splice has to walk: start marker, an application segment of length 4
  // with two data bytes, an empty table segment and the end marker.
  const bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x04, 'a', 'b', 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9};
  // The length says 0x40 = 64 bytes, but one data byte follows.
  const bytes cut = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 'a'};  // a segment longer than the file
  const bytes none = {'P', 'N', 'G', 0, 0, 0};
  cutl::memory_buffer out;
  cutl::io::memory_writer output(out);
  EXPECT_FALSE(media::splice_jpeg_metadata(cut, jpeg, output));
  EXPECT_FALSE(media::splice_jpeg_metadata(jpeg, none, output));
  // Both inputs are checked before the first byte is written, so a refusal leaves the output
  // empty.
  EXPECT_EQ(out.size(), 0u);
  ASSERT_TRUE(media::splice_jpeg_metadata(jpeg, jpeg, output));
  // Splicing a file with itself must give back the same bytes.
  EXPECT_EQ(to_bytes(out), jpeg);
}

TEST(ResolutionTags, ConvertAndRound) {
  // Unit 2 counts dots per centimetre: 118.11 * 2.54 = 299.9994, which is rounded to exactly 300.
  // The unit becomes 1, dots per inch.
  const auto dpi = media::resolution{118.11f, 118.11f, 2}.to_dots_per_inch();
  EXPECT_EQ(dpi.x, 300.0f);
  EXPECT_EQ(dpi.unit, 1u);
  // A default resolution has unit 0 and keeps it; there is nothing to convert, and that is no
  // error.
  EXPECT_EQ(media::resolution{}.to_dots_per_inch().unit, 0u);
  EXPECT_EQ(message([] { media::resolution{1, 1, 3}.to_dots_per_inch(); }), "Unknown resolution unit");

  std::shared_ptr<platform::wic::imaging_factory> factory;
  platform::wic::create_imaging_factory(factory);
  std::shared_ptr<platform::wic::bitmap_encoder> encoder;
  factory->create_encoder(platform::wic::container_format_tiff, nullptr, encoder);
  cutl::memory_buffer out;
  cutl::io::memory_writer output(out);
  cutl::io::windows::com_stream stream(&output);
  // The order matters: the encoder needs its stream before it can create a frame, and the tag
  // writer is obtained from that frame.
  encoder->initialize(&stream, platform::wic::encoder_no_cache);
  std::shared_ptr<platform::wic::bitmap_frame_encode> frame;
  encoder->create_new_frame(frame, nullptr);
  std::shared_ptr<platform::wic::metadata_query_writer> writer;
  // ASSERT, because the writer is dereferenced in the next step.
  ASSERT_EQ(frame->get_metadata_query_writer(writer), platform::S_OK);
  media::write_tiff_tags(*writer, {10, 20}, {299.7f, 72.0f, 1}, 3);
  platform::wic::prop_variant v;
  writer->get_metadata_by_name("/ifd/{ushort=282}", v);
  // A TIFF rational is packed into 64 bits, the numerator in the low half and the denominator in
  // the high half. 299.7 is written as 299 / 1, so the fraction is dropped here and not rounded.
  EXPECT_EQ(static_cast<std::uint64_t>(v.integer), (std::uint64_t{1} << 32) | 299u);
  writer->get_metadata_by_name("/ifd/{ushort=274}", v);
  EXPECT_EQ(v.integer, 3);
  writer->get_metadata_by_name("/ifd/exif/{ushort=40963}", v);
  // Tag 40963 is the Exif picture height, the second number of the size {10, 20}.
  EXPECT_EQ(v.integer, 20);
  // The tag writer refuses an unknown unit with the same text as the conversion above.
  EXPECT_EQ(message([&] { media::write_tiff_tags(*writer, {1, 1}, {1, 1, 9}, 0); }), "Unknown resolution unit");
}

}  // namespace
