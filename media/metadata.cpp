// The metadata record, date texts and the reader base.

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <sstream>
#include <stdexcept>

#include "cutl/io/memory_stream.h"
#include "media/imaging.h"
#include "media/jpeg_codec.h"

namespace media {

metadata_record::metadata_record(const metadata_record& other) { *this = other; }

metadata_record& metadata_record::operator=(const metadata_record& other) {
  if (this == &other) return *this;
  has_exif = other.has_exif;
  has_xmp = other.has_xmp;
  has_thumbnail = other.has_thumbnail;
  orientation = other.orientation;
  mime_type = other.mime_type;
  width = other.width;
  height = other.height;
  date_time = other.date_time;
  thumbnail_width = other.thumbnail_width;
  thumbnail_height = other.thumbnail_height;
  thumbnail_extension = other.thumbnail_extension;
  thumbnail_mime_type = other.thumbnail_mime_type;
  thumbnail.set_size(0);
  thumbnail.append(other.thumbnail.data(), other.thumbnail.size());
  return *this;
}

void metadata_record::reset() {
  has_exif = false;
  has_xmp = false;
  has_thumbnail = false;
  orientation = 0;
  mime_type.clear();
  width = 0;
  height = 0;
  date_time = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  thumbnail_width = 0;
  thumbnail_height = 0;
  thumbnail_extension.clear();
  thumbnail_mime_type.clear();
  thumbnail.set_size(0);
}

void metadata_record::set_thumbnail(const boost::shared_ptr<imaging_context>& context, const unsigned char* bytes,
                                    std::size_t count) {
  has_thumbnail = false;
  thumbnail_width = 0;
  thumbnail_height = 0;
  thumbnail_extension.clear();
  thumbnail_mime_type.clear();
  thumbnail.set_size(0);
  if (bytes == nullptr) throw std::invalid_argument("undefined argument");
  if (count < 16 || count > 65536) throw std::invalid_argument("byte count out of range");
  if (bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF || bytes[3] == 0x00 || bytes[3] == 0xFF)
    throw std::runtime_error("invalid Jpeg header");
  thumbnail.append(bytes, count);
  try {
    auto decoder = boost::make_shared<jpeg_decoder>("jpeg_decoder", context);
    cutl::io::memory_reader input(thumbnail);
    decoder->read_info(&input);
    thumbnail_width = decoder->info().width;
    thumbnail_height = decoder->info().height;
  } catch (...) {
    thumbnail.set_size(0);
    throw;
  }
  has_thumbnail = true;
  thumbnail_mime_type = "image/jpeg";
  thumbnail_extension = ".jpg";
}

namespace {

// The one date locale that every reader shares; std::locale copies share its facet.
const std::locale& shared_date_locale() {
  static const std::locale locale = [] {
    auto* facet = new boost::posix_time::time_input_facet();
    facet->format("%Y-%m-%d %H:%M:%S%F%Q");
    return std::locale(std::locale::classic(), facet);
  }();
  return locale;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The Exif form, 19 characters with digits in the fields and a non-digit between
// them, read as the facet reads it: each separator passes as one character, the
// date must exist (a Boost date error otherwise) and the time of day is taken as
// the hours, minutes and seconds it holds. True when the text has this form, with
// the date or not-a-date-time in `out` and its success in `parsed`.
bool parse_plain_date_time(const std::string& text, boost::posix_time::ptime& out, bool& parsed) {
  if (text.size() != 19) return false;
  for (const std::size_t at : {4u, 7u, 10u, 13u, 16u})
    if (is_digit(text[at])) return false;
  auto number = [&text](std::size_t at, std::size_t digits, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      if (!is_digit(text[i])) return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  int year, month, day, hours, minutes, seconds;
  if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hours) ||
      !number(14, 2, minutes) || !number(17, 2, seconds))
    return false;
  try {
    const boost::gregorian::date date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                      static_cast<unsigned short>(day));
    out = boost::posix_time::ptime(date, boost::posix_time::time_duration(hours, minutes, seconds));
    parsed = !out.is_special();
  } catch (...) {
    parsed = false;
  }
  if (!parsed) out = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  return true;
}

}  // namespace

std::locale make_date_locale() { return shared_date_locale(); }

bool parse_date_time(const std::string& text, const std::locale& locale, boost::posix_time::ptime& out) {
  out = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  // The common Exif form needs no stream; every other text goes through the facet.
  bool parsed = false;
  if (locale == shared_date_locale() && parse_plain_date_time(text, out, parsed)) return parsed;
  try {
    std::istringstream in(text);
    in.imbue(locale);
    boost::posix_time::ptime value(boost::posix_time::not_a_date_time);
    in >> value;
    if (in.fail() || value.is_special()) return false;
    out = value;
    return true;
  } catch (...) {
    return false;
  }
}

metadata_reader::metadata_reader(std::string name, boost::shared_ptr<imaging_context> context)
    : imaging_component(std::move(name), std::move(context)), date_locale_(make_date_locale()) {}

}  // namespace media
