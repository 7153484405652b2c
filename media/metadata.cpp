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

std::locale make_date_locale() {
  auto* facet = new boost::posix_time::time_input_facet();
  facet->format("%Y-%m-%d %H:%M:%S%F%Q");
  return std::locale(std::locale::classic(), facet);
}

bool parse_date_time(const std::string& text, const std::locale& locale, boost::posix_time::ptime& out) {
  out = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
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
