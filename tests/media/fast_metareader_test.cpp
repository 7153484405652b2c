// The fast metadata reader, against exiftool and on hand-built malformed files.

#include "media/fast_metareader.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "cutl/io/file_reader.h"
#include "cutl/io/memory_stream.h"
#include "tests/media/media_test_support.h"

namespace {

using namespace media_test;
namespace pt = boost::posix_time;

const media::mime_record jpeg_format{1, "jpeg", "image/jpeg", ".jpg"};
const media::mime_record tiff_format{2, "tiff", "image/tiff", ".tif"};

// The outcome of one read: either ok is set, or error holds the exception's text. The record is
// filled in both cases.
struct reading {
  bool ok = false;
  std::string error;
  media::metadata_record record;
};

// Runs a new reader over a file held in memory and turns an exception into data, so tests can look
// at a failure and at the record it left behind.
reading read_metadata(const bytes& file, const media::mime_record& format) {
  reading r;
  auto reader = boost::make_shared<media::fast_metareader>("fast_metareader", make_context());
  cutl::io::memory_reader input(file.data(), file.size());
  try {
    reader->read({}, {&input, format});
    r.ok = true;
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  // Taken after the try block on purpose: the tests for malformed files check that a failed read
  // leaves no half-filled values.
  r.record = reader->record();
  return r;
}

std::string exif_date(const pt::ptime& t) {
  // A missing date becomes an empty string, which is also what exif() returns for an absent tag,
  // so the two can be compared directly.
  if (t.is_special()) return "";
  std::ostringstream out;
  // The locale takes ownership of the facet and deletes it, so the bare new does not leak. The
  // pattern is Exif's own, with colons in the date.
  out.imbue(std::locale(std::locale::classic(), new pt::time_facet("%Y:%m:%d %H:%M:%S")));
  out << t;
  return out.str();
}

// ---- files made with the reference tools ----

class ToolFiles : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so the file names used here cannot clash
  // between tests.
  quillet::testing::TempFolder folder;

  std::string jpeg(const std::string& name, unsigned w, unsigned h) {
    const std::string ppm = folder.file(name + ".ppm"), jpg = folder.file(name + ".jpg");
    write_pnm(ppm, w, h, 3, test_pattern(w, h, 3));
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. If cjpeg
    // fails, the path is still returned and later checks fail too.
    EXPECT_TRUE(run(cjpeg_tool + " -outfile " + quote(jpg) + " " + quote(ppm)));
    return jpg;
  }
  void tag(const std::string& file, const std::string& args) {
    // Without -overwrite_original exiftool would leave a backup copy beside the file. A failed
    // ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(run(exiftool_tool + " -q -m -overwrite_original " + args + " " + quote(file)));
  }
  // exiftool -n's value of one tag, empty when absent.
  std::string exif(const std::string& file, const std::string& name) {
    // -n gives plain numbers, such as 6 for an orientation rather than its description, and -s3
    // prints the value without the tag's name. The line end is cut off below.
    std::string v = output_of(exiftool_tool + " -n -s3 -" + name + " " + quote(file));
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
  }
  // The checks that the reader and exiftool agree on.
  void agree(const std::string& file, const media::mime_record& format, const std::string& date_tag) {
    // date_tag names the tag the reader is expected to choose, so a file with several dates also
    // tests their order of preference.
    const reading r = read_metadata(read_file(file), format);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(std::to_string(r.record.width), exif(file, "ImageWidth"));
    EXPECT_EQ(std::to_string(r.record.height), exif(file, "ImageHeight"));
    const std::string orientation = exif(file, "Orientation");
    // The reader reports 0 for a missing orientation where exiftool prints nothing, so the empty
    // text is mapped to "0".
    EXPECT_EQ(std::to_string(r.record.orientation), orientation.empty() ? "0" : orientation);
    EXPECT_EQ(exif_date(r.record.date_time), exif(file, date_tag));
    EXPECT_EQ(r.record.mime_type, format.mime);
    const std::string thumb = output_of(exiftool_tool + " -b -ThumbnailImage " + quote(file));
    const bytes reference(thumb.begin(), thumb.end());
    // Saved as a file of its own so that exiftool can measure the thumbnail; its size is compared
    // with the one in the record.
    write_file(file + ".thumb", reference);
    EXPECT_EQ(r.record.has_thumbnail, !reference.empty());
    EXPECT_EQ(to_bytes(r.record.thumbnail), reference);
    if (!reference.empty()) {
      EXPECT_EQ(std::to_string(r.record.thumbnail_width), exif(file + ".thumb", "ImageWidth"));
      EXPECT_EQ(std::to_string(r.record.thumbnail_height), exif(file + ".thumb", "ImageHeight"));
      EXPECT_EQ(r.record.thumbnail_mime_type, "image/jpeg");
    }
  }
};

// ToolFiles is already a GoogleTest fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in the Test base a second time.
class JpegByteOrders : public ToolFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(JpegByteOrders, AgreesWithExiftool) {
  const std::string thumb = jpeg("thumb", 160, 120);
  const std::string file = jpeg("photo", 640, 480);
  // The three dates differ, so taking the wrong one cannot go unnoticed. The # after Orientation
  // sets it by number, and <= loads the thumbnail from a file.
  tag(file, std::string("-ExifByteOrder=") + GetParam() +
                " -Orientation#=6 -DateTimeOriginal='2019:11:19 10:20:30' -CreateDate='2018:01:02 03:04:05'"
                " -ModifyDate='2017:05:06 07:08:09' '-ThumbnailImage<=" +
                thumb + "'");
  // exiftool writes a size into IFD0 too; the frame header's still wins.
  tag(file, "-IFD0:ImageWidth=9 -IFD0:ImageHeight=7");
  agree(file, jpeg_format, "DateTimeOriginal");
  const reading r = read_metadata(read_file(file), jpeg_format);
  EXPECT_TRUE(r.record.has_exif);
  // Repeated as a fixed number, so the test does not rest on exiftool alone: 640 is the frame's
  // width, 9 the one in IFD0.
  EXPECT_EQ(r.record.width, 640u);
  EXPECT_EQ(r.record.orientation, 6);
}

INSTANTIATE_TEST_SUITE_P(Orders, JpegByteOrders, ::testing::Values("II", "MM"),
                         [](const auto& info) { return std::string(info.param); });

// Removes the preferred date step by step. exiftool's CreateDate is Exif's DateTimeDigitized and
// its ModifyDate is DateTime; an empty assignment deletes the tag. With no date left the read
// still succeeds.
TEST_F(ToolFiles, JpegDateFallsBackToDigitizedThenDateTime) {
  const std::string file = jpeg("dates", 64, 48);
  tag(file, "-CreateDate='2018:01:02 03:04:05' -ModifyDate='2017:05:06 07:08:09'");
  agree(file, jpeg_format, "CreateDate");
  tag(file, "-CreateDate=");
  agree(file, jpeg_format, "ModifyDate");
  tag(file, "-ModifyDate=");
  const reading r = read_metadata(read_file(file), jpeg_format);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.record.date_time.is_not_a_date_time());
}

TEST_F(ToolFiles, JpegWithoutExif) {
  const std::string file = jpeg("plain", 33, 17);
  const reading r = read_metadata(read_file(file), jpeg_format);
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.record.has_exif);
  EXPECT_EQ(r.record.width, 33u);
  EXPECT_EQ(r.record.height, 17u);
  EXPECT_EQ(r.record.orientation, 0);
}

class TiffByteOrders : public ToolFiles, public ::testing::WithParamInterface<bool> {};

TEST_P(TiffByteOrders, AgreesWithExiftool) {
  const std::string ppm = folder.file("t.ppm"), base = folder.file("base.tif"), file = folder.file("photo.tif");
  write_pnm(ppm, 120, 80, 3, test_pattern(120, 80, 3));
  ASSERT_TRUE(run(convert_tool + " " + quote(ppm) + " -compress none " + quote(base)));
  // tiffcp rewrites the file in the byte order asked for, -B for big-endian and -L for
  // little-endian. The check on the first byte below confirms it, as otherwise both parameters
  // might test the same order.
  ASSERT_TRUE(run(tiffcp_tool + (GetParam() ? " -B " : " -L ") + quote(base) + " " + quote(file)));
  EXPECT_EQ(read_file(file)[0], GetParam() ? 'M' : 'I');
  tag(file, "-Orientation#=8 -DateTimeOriginal='2020:02:29 23:59:58' -ModifyDate='2017:05:06 07:08:09'");
  agree(file, tiff_format, "DateTimeOriginal");
  const reading r = read_metadata(read_file(file), tiff_format);
  EXPECT_TRUE(r.record.has_exif);
}

INSTANTIATE_TEST_SUITE_P(Orders, TiffByteOrders, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "MM" : "II"); });

// Reads through a real file instead of memory. extract() must fill the record like read() while
// leaving the output untouched, yet it still insists on being given an output.
TEST_F(ToolFiles, ReadsFromAFileStreamAndExtractWritesNothing) {
  const std::string file = jpeg("onfile", 50, 40);
  tag(file, "-Orientation#=3");
  cutl::io::windows::unbuffered::file_reader input;
  ASSERT_TRUE(input.open(file).ok());
  auto reader = boost::make_shared<media::fast_metareader>("fast_metareader", make_context());
  cutl::memory_buffer sink;
  cutl::io::memory_writer output(sink);
  reader->extract({}, {&input, jpeg_format}, &output);
  EXPECT_EQ(reader->record().orientation, 3);
  EXPECT_EQ(reader->record().width, 50u);
  EXPECT_EQ(sink.size(), 0u);
  EXPECT_THROW(reader->extract({}, {&input, jpeg_format}, nullptr), std::invalid_argument);
}

// ---- hand-built files ----

struct entry {
  // tiff_writer::build looks at these in a fixed order: ifd first, then data, then value. The
  // count is written as given and not checked against data, so an entry can claim more than the
  // file holds.
  entry(std::uint16_t t, std::uint16_t ty, std::uint32_t c, std::uint32_t v = 0, bytes d = {},
        std::optional<int> i = {})
      : tag(t), type(ty), count(c), value(v), data(std::move(d)), ifd(i) {}
  std::uint16_t tag, type;
  std::uint32_t count;
  std::uint32_t value;
  bytes data;              // stored after the directories when longer than 4 bytes
  std::optional<int> ifd;  // the value is the offset of directory n
};

// The explicit next pointer wins over last, and last wins over the default chain. A raw pointer
// may lead anywhere, including backwards or past the end.
struct directory {
  directory(std::vector<entry> e, std::optional<std::uint32_t> n = {}, bool l = false)
      : entries(std::move(e)), next(n), last(l) {}
  std::vector<entry> entries;
  std::optional<std::uint32_t> next;  // raw next pointer; default: chain to the following one
  bool last;                          // next pointer 0
};

// Builds small TIFF files in either byte order: the 8-byte header, the directories one after
// another, then the values too long for their entries. It does not check that the result is valid,
// which lets tests write broken files.
class tiff_writer {
 public:
  explicit tiff_writer(bool little) : le_(little) {}
  // Takes a 32-bit value but writes its low 16 bits only.
  void u16(bytes& b, std::uint32_t v) const {
    if (le_) {
      b.push_back(v & 0xFF);
      b.push_back((v >> 8) & 0xFF);
    } else {
      b.push_back((v >> 8) & 0xFF);
      b.push_back(v & 0xFF);
    }
  }
  // Splits into two halves whose order also depends on the byte order: 0x01020304 becomes 04 03 02
  // 01 in little-endian and 01 02 03 04 in big-endian.
  void u32(bytes& b, std::uint32_t v) const {
    if (le_) {
      u16(b, v & 0xFFFF);
      u16(b, v >> 16);
    } else {
      u16(b, v >> 16);
      u16(b, v & 0xFFFF);
    }
  }
  bytes build(const std::vector<directory>& dirs, std::optional<std::uint32_t> first = {}) const {
    // Offsets are worked out in a pass of their own, because an entry may point to a directory
    // that is written later.
    std::vector<std::uint32_t> at;
    std::uint32_t pos = 8;
    for (const auto& d : dirs) {
      at.push_back(pos);
      // A directory takes a 2-byte count, 12 bytes per entry and a 4-byte next pointer. With one
      // entry the first runs from 8 to 26, where the second begins. After the loop pos is where
      // the long values start.
      pos += 2 + 12 * static_cast<std::uint32_t>(d.entries.size()) + 4;
    }
    bytes out;
    out.push_back(le_ ? 'I' : 'M');
    out.push_back(le_ ? 'I' : 'M');
    u16(out, 42);
    u32(out, first ? *first : 8);
    bytes data;
    for (std::size_t k = 0; k < dirs.size(); ++k) {
      u16(out, static_cast<std::uint32_t>(dirs[k].entries.size()));
      for (const auto& e : dirs[k].entries) {
        u16(out, e.tag);
        u16(out, e.type);
        u32(out, e.count);
        if (e.ifd) {
          // The index is not checked, so it has to name a directory in the list.
          u32(out, at[*e.ifd]);
        } else if (e.data.size() > 4) {
          // The offset is taken before the bytes are appended, while data.size() is still the
          // start of this value.
          u32(out, pos + static_cast<std::uint32_t>(data.size()));
          data.insert(data.end(), e.data.begin(), e.data.end());
        } else if (!e.data.empty()) {
          bytes field = e.data;
          // Values of up to 4 bytes stand in the entry itself, left-aligned and filled up with
          // zeros.
          field.resize(4, 0);
          out.insert(out.end(), field.begin(), field.end());
        } else if (e.type == 3) {
          // A SHORT fills the first two bytes of the field in both byte orders. 300 in big-endian
          // is 01 2C 00 00; written as a 32-bit number it would be 00 00 01 2C and read back as 0.
          u16(out, e.value);
          u16(out, 0);
        } else {
          u32(out, e.value);
        }
      }
      // The test for the final directory also keeps at[k + 1] within bounds.
      const std::uint32_t next = dirs[k].next ? *dirs[k].next : (dirs[k].last || k + 1 == dirs.size() ? 0 : at[k + 1]);
      u32(out, next);
    }
    // Goes directly behind the last directory, which is the position pos stood for. Very small
    // files are then filled up to 16 bytes: a single empty directory makes just 14.
    out.insert(out.end(), data.begin(), data.end());
    while (out.size() < 16) out.push_back(0);
    return out;
  }

 private:
  bool le_;
};

bytes ascii(const std::string& s) {
  bytes b(s.begin(), s.end());
  // TIFF texts end in a zero byte that belongs to their length, so a date of 19 characters has a
  // count of 20.
  b.push_back(0);
  return b;
}

entry text_entry(std::uint16_t tag, const std::string& s) {
  return entry{tag, 2, static_cast<std::uint32_t>(s.size() + 1), 0, ascii(s)};
}

TEST(FastMetareaderTiff, BothByteOrdersReadTheSame) {
  for (bool little : {true, false}) {
    // Directory 2 is the Exif directory and is reached through tag 34665. Directory 1 is marked
    // last, because the default chain would otherwise lead from it into directory 2 and the test
    // would no longer prove that the Exif pointer is followed.
    const std::vector<directory> dirs = {
        {{{256, 3, 1, 300},
          {257, 4, 1, 200},
          {274, 3, 1, 5},
          text_entry(306, "2001:02:03 04:05:06"),
          {34665, 4, 1, 0, {}, 2}}},
        {{}, {}, true},
        {{text_entry(36868, "2002:03:04 05:06:07")}, {}, true},
    };
    const reading r = read_metadata(tiff_writer(little).build(dirs), tiff_format);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.record.width, 300u);
    EXPECT_EQ(r.record.height, 200u);
    EXPECT_EQ(r.record.orientation, 5);
    EXPECT_TRUE(r.record.has_exif);
    EXPECT_EQ(exif_date(r.record.date_time), "2002:03:04 05:06:07");  // digitized before DateTime
  }
}

TEST(FastMetareaderTiff, LoopsAreWalkedOnce) {
  // IFD0 points to itself; the Exif pointer points back to IFD0.
  const std::vector<directory> self = {{{{274, 3, 1, 2}, {34665, 4, 1, 0, {}, 0}}, 8u}};
  const reading r = read_metadata(tiff_writer(true).build(self), tiff_format);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.record.orientation, 2);
  // Two directories pointing at each other.
  const std::vector<directory> pair = {{{{274, 3, 1, 4}}}, {{{256, 3, 1, 5}}, 8u}};
  EXPECT_TRUE(read_metadata(tiff_writer(false).build(pair), tiff_format).ok);
}

// For a plain TIFF damage to the structure is an error, whereas the same damage inside a JPEG's
// Exif segment is ignored.
TEST(FastMetareaderTiff, MalformedFilesFail) {
  const tiff_writer w(true);
  const std::vector<directory> one = {{{{274, 3, 1, 2}}}};
  struct c {
    const char* what;
    bytes file;
  };
  bytes bad_header = w.build(one);
  // Byte 2 is the low byte of the number 42 that identifies a TIFF.
  bad_header[2] = 0;
  bytes table_past_end = w.build(one);
  // Low byte of the first directory's count. 255 entries would need 3060 bytes, and the file has
  // 26.
  table_past_end[8] = 0xFF;  // 255 entries
  bytes next_past_end = w.build({{{{274, 3, 1, 2}}, 0x7FFFFFF0u}});
  bytes sub_past_end = w.build({{{{34665, 4, 1, 0x100000}}}});
  // All 300 lie within the file and none repeats, so neither the bounds nor the loop check
  // applies; the read has to fail on the number of directories.
  std::vector<directory> long_chain(300, directory{{{274, 3, 1, 1}}});
  const std::vector<c> cases = {
      {"ten bytes", bytes(10, 'I')},
      {"offset 4", w.build(one, 4u)},
      {"first offset past the end", w.build(one, 5000u)},
      {"header", bad_header},
      {"entry table past the end", table_past_end},
      {"next pointer past the end", next_past_end},
      {"sub-directory past the end", sub_past_end},
      {"too many directories", w.build(long_chain)},
  };
  for (const auto& x : cases) {
    const reading r = read_metadata(x.file, tiff_format);
    EXPECT_FALSE(r.ok) << x.what;
    EXPECT_EQ(r.error, "cannot read image metadata") << x.what;
    // A failed read must leave the record blank.
    EXPECT_EQ(r.record.width + r.record.height, 0u);
    EXPECT_EQ(r.record.orientation, 0);
  }
}

TEST(FastMetareaderTiff, TextsAndIntegersOfOtherTypesAreSkipped) {
  // Each entry is well placed but has a type, length or text that the reader does not take as it
  // is. "abc" and its zero byte make exactly 4 bytes, so that text is stored in the entry. None of
  // this may fail the read.
  const std::vector<directory> dirs = {{{{256, 5, 1, 77},                         // RATIONAL width: ignored
                                         {257, 8, 1, 0xFFFF},                     // SSHORT -1: 0
                                         {274, 9, 1, 3},                          // SLONG orientation
                                         {306, 2, 70000, 8},                      // text too long
                                         entry{36867, 2, 4, 0, ascii("abc")}}}};  // inline, unparsable
  const reading r = read_metadata(tiff_writer(true).build(dirs), tiff_format);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.record.width, 0u);
  EXPECT_EQ(r.record.height, 0u);
  EXPECT_EQ(r.record.orientation, 3);
  EXPECT_TRUE(r.record.date_time.is_not_a_date_time());
}

// A JPEG made of segments: SOI, the given segments, SOF0 (height, width), EOI.
bytes jpeg_of(const std::vector<std::pair<int, bytes>>& segments, unsigned width, unsigned height,
              bool with_frame = true) {
  bytes out = {0xFF, 0xD8};
  auto segment = [&](int marker, const bytes& payload) {
    out.push_back(0xFF);
    out.push_back(static_cast<unsigned char>(marker));
    // A JPEG segment's length counts its own two bytes but not the marker: a payload of 100 is
    // written as 102. It is stored high byte first, whatever the order inside an Exif block.
    const std::size_t length = payload.size() + 2;
    out.push_back(static_cast<unsigned char>(length >> 8));
    out.push_back(static_cast<unsigned char>(length & 0xFF));
    out.insert(out.end(), payload.begin(), payload.end());
  };
  for (const auto& [m, p] : segments) segment(m, p);
  // The frame header holds the precision, then the height before the width, then three components.
  // No scan follows, so these files have a size but no picture.
  if (with_frame)
    segment(0xC0, {8, static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
                   static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width), 3, 1, 0x22, 0, 2, 0x11, 1,
                   3, 0x11, 1});
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

bytes exif_payload(const bytes& tiff, unsigned char sixth = 0) {
  // The identifier takes six bytes, and offsets inside the TIFF block count from the byte after
  // it. The sixth can be chosen to test how strictly it is compared.
  bytes p = {'E', 'x', 'i', 'f', 0, sixth};
  p.insert(p.end(), tiff.begin(), tiff.end());
  return p;
}

TEST(FastMetareaderJpeg, ExifIdentifierVariantsAndFrameSize) {
  // IFD0 claims 11x12 while the frame header says 640x480; the frame must win.
  const bytes tiff = tiff_writer(true).build({{{{256, 3, 1, 11}, {257, 3, 1, 12}, {274, 3, 1, 7}}}});
  for (unsigned char sixth : {0x00, 0xFF}) {
    const reading r = read_metadata(jpeg_of({{0xE1, exif_payload(tiff, sixth)}}, 640, 480), jpeg_format);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.record.orientation, 7);
    EXPECT_EQ(r.record.width, 640u);
    EXPECT_EQ(r.record.height, 480u);
  }
  // With any other sixth byte, here 1, the segment does not count as Exif, so the orientation
  // stays 0.
  const reading other = read_metadata(jpeg_of({{0xE1, exif_payload(tiff, 0x01)}}, 640, 480), jpeg_format);
  EXPECT_EQ(other.record.orientation, 0);
}

TEST(FastMetareaderJpeg, BrokenExifIsIgnoredAndTheWalkGoesOn) {
  // The first directory is said to be at 4000 in a block of 40 bytes. As a TIFF this would fail;
  // here the segment is dropped and the walk still has to reach the frame size.
  bytes tiff = tiff_writer(true).build({{{{274, 3, 1, 7}}}}, 4000u);
  tiff.resize(40, 0);
  const reading r = read_metadata(jpeg_of({{0xE1, exif_payload(tiff)}}, 64, 32), jpeg_format);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.record.orientation, 0);
  EXPECT_EQ(r.record.width, 64u);
}

TEST(FastMetareaderJpeg, ThumbnailLongerThanTheDataIsIgnored) {
  // The second directory describes a JPEG thumbnail of 60000 bytes at offset 30, in a block of 68
  // bytes. It must be dropped without losing the orientation from the first.
  const std::vector<directory> dirs = {{{{274, 3, 1, 1}}}, {{{259, 3, 1, 6}, {513, 4, 1, 30}, {514, 4, 1, 60000}}}};
  const reading r = read_metadata(jpeg_of({{0xE1, exif_payload(tiff_writer(false).build(dirs))}}, 10, 10), jpeg_format);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.record.has_thumbnail);
  EXPECT_EQ(r.record.thumbnail.size(), 0u);
  EXPECT_EQ(r.record.orientation, 1);
}

TEST(FastMetareaderJpeg, StreamsWithoutFrameOrWithGarbage) {
  // No frame header at all: success without a size.
  bytes jfif = ascii("JFIF");
  jfif.resize(16, 0);
  const reading none = read_metadata(jpeg_of({{0xE0, jfif}}, 0, 0, false), jpeg_format);
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_EQ(none.record.width, 0u);
  // Stuffed bytes, fill bytes and restart markers before the frame are skipped.
  bytes noisy = {0xFF, 0xD8, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xFF, 0xD3, 0xFF, 0x01};
  const bytes rest = jpeg_of({}, 5, 6);
  // Leaves out the first two bytes, because noisy already begins with the start marker.
  noisy.insert(noisy.end(), rest.begin() + 2, rest.end());
  const reading r = read_metadata(noisy, jpeg_format);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.record.width, 5u);
  // A segment whose length runs past the end ends the walk quietly.
  bytes cut = jpeg_of({{0xE2, bytes(100, 1)}}, 5, 6);
  // The segment claims 102 bytes, but the file stops at 60, long before the frame header.
  cut.resize(60);
  EXPECT_TRUE(read_metadata(cut, jpeg_format).ok);
}

TEST(FastMetareader, Refusals) {
  const bytes jpeg = jpeg_of({}, 5, 6);
  EXPECT_EQ(read_metadata(bytes(10, 0xFF), jpeg_format).error, "cannot read image metadata");
  bytes not_jpeg = jpeg;
  // Replaces the second byte of the start marker, so the file no longer begins like a JPEG
  // although the rest is intact.
  not_jpeg[1] = 0xD9;
  EXPECT_EQ(read_metadata(not_jpeg, jpeg_format).error, "cannot read image metadata");
  EXPECT_EQ(read_metadata(jpeg, {3, "png", "image/png", ".png"}).error, "cannot read image metadata");
  // An empty format record counts as a missing argument, with a text of its own, and not as an
  // unsupported format like PNG above.
  EXPECT_EQ(read_metadata(jpeg, {}).error, "undefined argument");
  auto reader = boost::make_shared<media::fast_metareader>("fast_metareader", make_context());
  EXPECT_THROW(reader->read({}, {nullptr, jpeg_format}), std::invalid_argument);
  cutl::io::memory_reader input(jpeg.data(), jpeg.size());
  cutl::memory_buffer sink;
  cutl::io::memory_writer output(sink);
  try {
    // JPEG bytes announced as TIFF. The same kind of failure has another text here than in read().
    reader->extract({}, {&input, tiff_format}, &output);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot extract image metadata");
  }
  EXPECT_TRUE(reader->supports(jpeg_format));
  EXPECT_TRUE(reader->supports(tiff_format));
  EXPECT_FALSE(reader->supports({3, "", "", ""}));
}

}  // namespace
