// The metadata record: dates, thumbnails, copying.

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <stdexcept>

#include "media/imaging.h"
#include "tests/media/media_test_support.h"

namespace {

using namespace media_test;
namespace pt = boost::posix_time;

// Checks how a metadata record gets its values and loses them. Date texts are compared first with
// fixed values, then with what Boost's own input facet makes of the same text. The thumbnail tests
// have cjpeg encode a generated picture, hand the bytes to set_thumbnail and read the record back,
// also after refused calls. Copying, self-assignment and reset are checked through the same
// fields.
TEST(ParseDateTime, ExifAndIsoFormsAndFailures) {
  const std::locale locale = media::make_date_locale();
  pt::ptime a, b;
  ASSERT_TRUE(media::parse_date_time("2019:11:19 10:20:30", locale, a));
  ASSERT_TRUE(media::parse_date_time("2019-11-19 10:20:30", locale, b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, pt::ptime(boost::gregorian::date(2019, 11, 19), pt::time_duration(10, 20, 30)));
  ASSERT_TRUE(media::parse_date_time("2019:11:19 10:20:30.25", locale, a));
  // Counted in ticks, a quarter of a second holds for whatever resolution Boost was built with:
  // 250000 at microseconds.
  EXPECT_EQ(a.time_of_day().fractional_seconds(), pt::time_duration::ticks_per_second() / 4);
  for (const char* bad : {"    :  :     :  :  ", "2019:13:45 10:20:30", "", "not a date", "2019:02:30 00:00:00"}) {
    // Starts as a valid date, so the check below passes only if a failed parse overwrites it.
    pt::ptime out(boost::gregorian::date(2000, 1, 1));
    EXPECT_FALSE(media::parse_date_time(bad, locale, out)) << bad;
    EXPECT_TRUE(out.is_not_a_date_time()) << bad;
  }
}

// Dates of the Exif form are read without a stream; they must read exactly as the
// time input facet reads them, on their own, so this compares with a facet of the
// same format built here.
struct DateText {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char* name;
  const char* text;
};

void PrintTo(const DateText& date, std::ostream* out) { *out << date.name; }

class ParseDateTimeAsFacet : public ::testing::TestWithParam<DateText> {};

TEST_P(ParseDateTimeAsFacet, SameSuccessAndValue) {
  // The locale below takes ownership of the facet and deletes it with its last copy, so there is
  // no delete here.
  auto* facet = new pt::time_input_facet();
  facet->format("%Y-%m-%d %H:%M:%S%F%Q");
  const std::locale reference(std::locale::classic(), facet);
  const std::string text = GetParam().text;
  pt::ptime expected(pt::not_a_date_time);
  bool expected_ok = false;
  try {
    std::istringstream in(text);
    in.imbue(reference);
    in >> expected;
    // A read that succeeds but yields a special value such as not_a_date_time counts as a failure;
    // after an exception the flag stays false.
    expected_ok = !in.fail() && !expected.is_special();
  } catch (...) {
  }
  pt::ptime got(boost::gregorian::date(2000, 1, 1));
  EXPECT_EQ(media::parse_date_time(text, media::make_date_locale(), got), expected_ok);
  if (expected_ok)
    EXPECT_EQ(got, expected);
  else
    EXPECT_TRUE(got.is_not_a_date_time());
}

// No outcome is written down here; the facet decides each one. Boost's calendar begins at 1400, so
// 1399 and 1400 straddle its lower limit. digit_separator puts a 1 where each separator belongs:
// 2019 1 03 1 12 1 12 1 34 1 56.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDateTimeAsFacet,
    ::testing::Values(DateText{"exif", "2019:03:12 12:34:56"}, DateText{"iso_with_t", "2019-03-12T12:34:56"},
                      DateText{"slashes", "2019/03/12/12/34/56"}, DateText{"leap_day", "2020:02:29 00:00:00"},
                      DateText{"no_leap_day", "2019:02:29 10:00:00"}, DateText{"month_13", "2019:13:01 10:00:00"},
                      DateText{"day_zero", "2019:03:00 10:00:00"}, DateText{"year_zero", "0000:01:01 00:00:00"},
                      DateText{"year_1399", "1399:12:31 23:59:59"}, DateText{"year_1400", "1400:01:01 00:00:00"},
                      DateText{"year_9999", "9999:12:31 23:59:59"}, DateText{"hour_24", "2019:03:12 24:00:00"},
                      DateText{"fields_99", "2019:03:12 99:99:99"}, DateText{"blank", "    :  :     :  :  "},
                      DateText{"letter_in_seconds", "2019:03:12 12:34:5x"},
                      DateText{"digit_separator", "2019103112112134156"},
                      DateText{"fraction", "2019:03:12 12:34:56.25"}, DateText{"short_fields", "2019:1:2 3:4:5"},
                      DateText{"trailing_letter", "2019:03:12 12:34:56Z"}),
    [](const ::testing::TestParamInfo<DateText>& info) { return std::string(info.param.name); });

class Thumbnails : public ::testing::Test {
 protected:
  quillet::testing::TempFolder folder;
  // Has cjpeg encode a test_pattern picture and returns the file's bytes; a second call in one
  // test overwrites both files. EXPECT is used because ASSERT macros can't stand in a function
  // that returns a value.
  bytes jpeg(unsigned w, unsigned h) {
    const std::string ppm = folder.file("t.ppm"), jpg = folder.file("t.jpg");
    write_pnm(ppm, w, h, 3, test_pattern(w, h, 3));
    EXPECT_TRUE(run(cjpeg_tool + " -outfile " + quote(jpg) + " " + quote(ppm)));
    return read_file(jpg);
  }
};

TEST_F(Thumbnails, StoresAJpegAndReadsItsSize) {
  media::metadata_record record;
  const bytes thumb = jpeg(160, 120);
  record.set_thumbnail(make_context(), thumb.data(), thumb.size());
  EXPECT_TRUE(record.has_thumbnail);
  EXPECT_EQ(record.thumbnail_width, 160u);
  EXPECT_EQ(record.thumbnail_height, 120u);
  EXPECT_EQ(record.thumbnail_mime_type, "image/jpeg");
  EXPECT_EQ(record.thumbnail_extension, ".jpg");
  EXPECT_EQ(to_bytes(record.thumbnail), thumb);

  // Copies carry the bytes; self-assignment changes nothing.
  media::metadata_record copy = record;
  EXPECT_EQ(to_bytes(copy.thumbnail), thumb);
  const media::metadata_record& self = copy;
  // An operator= that freed its buffer before copying would lose the bytes here.
  copy = self;
  EXPECT_EQ(to_bytes(copy.thumbnail), thumb);
  EXPECT_EQ(copy.thumbnail_width, 160u);
}

TEST_F(Thumbnails, Refusals) {
  // Turns the outcome into text, the exception's message or "stored", so an input wrongly accepted
  // fails the comparison too.
  auto message = [](media::metadata_record& r, const unsigned char* b, std::size_t n) {
    try {
      r.set_thumbnail(make_context(), b, n);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("stored");
  };
  media::metadata_record record;
  const bytes good = jpeg(16, 16);
  // Fills the record first, so the next call shows that a refusal also drops the thumbnail already
  // held.
  record.set_thumbnail(make_context(), good.data(), good.size());
  ASSERT_TRUE(record.has_thumbnail);

  EXPECT_EQ(message(record, nullptr, 100), "undefined argument");
  EXPECT_FALSE(record.has_thumbnail);  // cleared first
  EXPECT_EQ(record.thumbnail.size(), 0u);
  EXPECT_EQ(message(record, good.data(), 15), "byte count out of range");
  // One byte over 64 KiB, with a start that would pass the header check, so the refusal must come
  // from the size.
  bytes big(65537, 0);
  big[0] = 0xFF, big[1] = 0xD8, big[2] = 0xFF, big[3] = 0xE0;
  EXPECT_EQ(message(record, big.data(), big.size()), "byte count out of range");
  // Sixteen bytes pass the size check that refused 15, so it is the fourth byte, 0xFF, that gets
  // this refused.
  bytes header = {0xFF, 0xD8, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(message(record, header.data(), header.size()), "invalid Jpeg header");
  header[3] = 0xE0;  // the check passes, the decoder refuses the rest
  EXPECT_EQ(message(record, header.data(), header.size()), "jpeg decoder failed");
  EXPECT_EQ(record.thumbnail.size(), 0u);
  EXPECT_FALSE(record.has_thumbnail);
}

TEST(MetadataRecord, Reset) {
  media::metadata_record record;
  record.has_exif = record.has_xmp = record.has_thumbnail = true;
  record.orientation = 6;
  record.mime_type = "image/jpeg";
  record.width = record.height = record.thumbnail_width = record.thumbnail_height = 9;
  record.date_time = pt::second_clock::local_time();
  record.thumbnail_extension = ".jpg";
  record.thumbnail_mime_type = "image/jpeg";
  const unsigned char b[3] = {1, 2, 3};
  record.thumbnail.append(b, 3);
  record.reset();
  EXPECT_FALSE(record.has_exif || record.has_xmp || record.has_thumbnail);
  EXPECT_EQ(record.orientation, 0);
  EXPECT_TRUE(record.mime_type.empty() && record.thumbnail_extension.empty() && record.thumbnail_mime_type.empty());
  EXPECT_EQ(record.width + record.height + record.thumbnail_width + record.thumbnail_height, 0u);
  EXPECT_TRUE(record.date_time.is_not_a_date_time());
  EXPECT_EQ(record.thumbnail.size(), 0u);
  // Empty does not mean without storage: has_storage() must hold after reset although the size is
  // 0.
  EXPECT_TRUE(record.thumbnail.has_storage());
}

}  // namespace
