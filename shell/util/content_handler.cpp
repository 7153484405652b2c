#include "shell/util/content_handler.h"

#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include "cutl/io/com_stream.h"
#include "cutl/io/memory_stream.h"
#include "media/environment.h"
#include "media/imaging.h"
#include "media/mime_types.h"
#include "platform/wic/imaging.h"
#include "shell/util/local_time.h"
#include "shell/util/stream_reader.h"
#include "shell/util/wic_factory.h"

namespace ozn::shell::util {

using platform::HRESULT;
namespace wic = platform::wic;

namespace {

// A stream borrowed for the length of one call.
std::shared_ptr<platform::shell::stream> borrow(platform::shell::stream& content) {
  return std::shared_ptr<platform::shell::stream>(&content, [](platform::shell::stream*) {});
}

// The FILETIME of a local date and time (an Exif date); nothing when it has none.
std::optional<platform::shell::file_time> localToFileTime(const boost::posix_time::ptime& local) {
  if (local.is_special()) return std::nullopt;
  const auto date = local.date();
  const auto time = local.time_of_day();
  std::tm parts{};
  parts.tm_year = static_cast<int>(date.year()) - 1900;
  parts.tm_mon = static_cast<int>(date.month()) - 1;
  parts.tm_mday = static_cast<int>(date.day());
  parts.tm_hour = static_cast<int>(time.hours());
  parts.tm_min = static_cast<int>(time.minutes());
  parts.tm_sec = static_cast<int>(time.seconds());
  parts.tm_isdst = -1;
  const std::time_t seconds = localSeconds(parts);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return platform::shell::file_time_from_unix_microseconds(std::int64_t{seconds} * 1000000 +
                                                           time.fractional_seconds() * 1000000 /
                                                               boost::posix_time::time_duration::ticks_per_second());
}

// The metadata readers of this thread. A search reads the dates of thousands of
// pictures one after another, so each thread keeps the reader it made for a format of
// the running registry and takes it again for the next file. A reader made by an
// earlier registry is dropped once that registry has gone, and one whose read threw
// is not taken again.
struct KeptReader {
  boost::weak_ptr<media::imaging> registry;
  std::int32_t format = 0;
  boost::shared_ptr<media::metadata_reader> reader;
};

std::vector<KeptReader>& threadReaders() {
  thread_local std::vector<KeptReader> kept;
  return kept;
}

boost::shared_ptr<media::metadata_reader> threadReader(const boost::shared_ptr<media::imaging>& registry,
                                                       const media::mime_record& format) {
  auto& kept = threadReaders();
  std::erase_if(kept, [&](const KeptReader& k) { return k.registry.lock() != registry; });
  for (const KeptReader& k : kept)
    if (k.format == format.id) return k.reader;
  auto reader = registry->create_factory()->create_metadata_reader(format);
  if (reader) kept.push_back({registry, format.id, reader});
  return reader;
}

void forgetThreadReader(const boost::shared_ptr<media::metadata_reader>& reader) {
  std::erase_if(threadReaders(), [&](const KeptReader& k) { return k.reader == reader; });
}

}  // namespace

void ContentHandler::read_properties(platform::shell::stream& content, platform::shell::content_properties& result) {
  result = {};
  auto mime = media::environment::mime_table();
  if (!mime) mime = media::mime_types::create();
  // The first 64 KiB in one read: a camera's picture keeps what is read of it there,
  // and a small picture is read whole and walked in memory, without a seek.
  constexpr std::uint32_t kHeadBytes = 65536;
  thread_local std::unique_ptr<unsigned char[]> buffer;
  thread_local std::uint32_t bufferSize = 0;
  const auto wanted = static_cast<std::uint32_t>(std::max<std::size_t>(kHeadBytes, mime->longest_signature()));
  if (bufferSize < wanted) {
    buffer.reset(new unsigned char[wanted]);
    bufferSize = wanted;
  }
  unsigned char* const head = buffer.get();
  std::uint32_t count = 0;
  std::uint64_t position = 0;
  if (platform::failed(content.read(head, wanted, count))) return;
  const std::size_t signature = std::min<std::size_t>(count, mime->longest_signature());
  media::mime_record format;
  for (const auto& handler : mime->handlers())
    if (handler->matches(head, signature)) {
      format = handler->record();
      break;
    }
  if (format.id == 0) return;
  if (format.mime.rfind("image/", 0) == 0 && format.name != "xmp") result.kind = "picture";
  if (format.mime == "application/pdf") result.kind = "document";

  auto registry = media::imaging::instance();
  if (!registry) return;
  const bool whole = count < wanted;
  if (!whole && platform::failed(content.seek(0, platform::shell::STREAM_SEEK_SET, position))) return;
  const auto reader = threadReader(registry, format);
  if (!reader) return;
  cutl::io::memory_reader inMemory(head, count);
  StreamReader fromStream(borrow(content));
  cutl::io::random_stream* const input = whole ? static_cast<cutl::io::random_stream*>(&inMemory) : &fromStream;
  try {
    reader->read(media::metadata_options{}, media::image_source{input, format});
    result.date_taken = localToFileTime(reader->record().date_time);
  } catch (const std::exception&) {
    // A picture whose metadata can't be read simply has no date taken; its reader,
    // which may have stopped halfway, is not used again.
    forgetThreadReader(reader);
  }
}

HRESULT ContentHandler::thumbnail(platform::shell::stream& content, std::uint32_t size,
                                  platform::shell::image& result) {
  result = {};
  if (size == 0) return platform::E_INVALIDARG;
  std::shared_ptr<wic::imaging_factory> factory;
  HRESULT hr = WicFactory::acquire(factory);
  if (platform::failed(hr)) return hr;
  StreamReader input(borrow(content));
  std::shared_ptr<wic::bitmap_decoder> decoder;
  cutl::io::windows::com_stream bytes(&input);
  hr = factory->create_decoder_from_stream(&bytes, nullptr, wic::decode_metadata_cache_on_demand, decoder);
  if (platform::failed(hr)) return hr;
  std::shared_ptr<wic::bitmap_frame_decode> frame;
  hr = decoder->get_frame(0, frame);
  if (platform::failed(hr)) return hr;
  std::uint32_t width = 0, height = 0;
  hr = frame->get_size(width, height);
  if (platform::failed(hr) || width == 0 || height == 0) return platform::failed(hr) ? hr : wic::WINCODEC_ERR_BADIMAGE;

  const double scale = std::min(1.0, double(size) / double(std::max(width, height)));
  const auto targetWidth = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(width * scale)));
  const auto targetHeight = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(height * scale)));
  std::shared_ptr<wic::bitmap_source> source = frame;
  if (scale < 1.0)
    if (auto reduced = frame->reduced(targetWidth, targetHeight)) source = reduced;
  std::shared_ptr<wic::format_converter> converter;
  hr = factory->create_format_converter(converter);
  if (platform::succeeded(hr))
    hr = converter->initialize(source, wic::pixel_format_32bpp_pbgra, wic::dither_type_none, nullptr, 0.0,
                               wic::palette_type_custom);
  if (platform::failed(hr)) return hr;
  source = converter;
  std::uint32_t w = 0, h = 0;
  source->get_size(w, h);
  if (w != targetWidth || h != targetHeight) {
    std::shared_ptr<wic::bitmap_scaler> scaler;
    hr = factory->create_bitmap_scaler(scaler);
    if (platform::succeeded(hr))
      hr = scaler->initialize(source, targetWidth, targetHeight, wic::interpolation_mode::fant);
    if (platform::failed(hr)) return hr;
    source = scaler;
  }
  platform::shell::image picture;
  picture.width = targetWidth;
  picture.height = targetHeight;
  picture.pixels.resize(std::size_t(targetWidth) * targetHeight * 4);
  hr = source->copy_pixels(nullptr, targetWidth * 4, static_cast<std::uint32_t>(picture.pixels.size()),
                           picture.pixels.data());
  if (platform::failed(hr)) return hr;
  result = std::move(picture);
  return platform::S_OK;
}

}  // namespace ozn::shell::util
