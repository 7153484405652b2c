// Fuzzes the fast metadata reader: each input is read as a JPEG file, as a TIFF file
// and as the TIFF data of a JPEG's Exif segment.

#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "cutl/io/memory_stream.h"
#include "media/fast_metareader.h"

namespace {

const media::mime_record jpeg{1, "jpeg", "image/jpeg", ".jpg"};
const media::mime_record tiff{2, "tiff", "image/tiff", ".tif"};

void read(media::fast_metareader& reader, const std::uint8_t* data, std::size_t size, const media::mime_record& f) {
  cutl::io::memory_reader input(data, size);
  try {
    reader.read({}, {&input, f});
  } catch (const std::runtime_error&) {
    // "cannot read image metadata": the expected answer to most inputs.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto context = boost::make_shared<media::imaging_context>(nullptr, media::mime_types::create());
  static const auto reader = boost::make_shared<media::fast_metareader>("fast_metareader", context);
  read(*reader, data, size, jpeg);
  read(*reader, data, size, tiff);

  if (size <= 65000) {
    std::vector<std::uint8_t> file = {0xFF, 0xD8, 0xFF, 0xE1};
    const std::size_t length = size + 8;
    file.push_back(static_cast<std::uint8_t>(length >> 8));
    file.push_back(static_cast<std::uint8_t>(length & 0xFF));
    for (char c : {'E', 'x', 'i', 'f', '\0', '\0'}) file.push_back(static_cast<std::uint8_t>(c));
    file.insert(file.end(), data, data + size);
    for (std::uint8_t b : {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9})
      file.push_back(b);
    read(*reader, file.data(), file.size(), jpeg);
  }
  return 0;
}
