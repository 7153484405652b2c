/*
 * Feeds one input through the read side of the imaging layer and discards the results, so a run
 * tells something only by crashing, hanging or tripping a sanitizer. decode_one opens the
 * container the caller names and works through its first frames, handing each metadata reader it
 * gets to touch_metadata and then converting pixels. touch_metadata calls itself on the readers
 * that its queries return. Work is bounded by fixed caps rather than by what the input claims.
 */
#pragma once
// The body of the decoder fuzz targets: the input is an image file of one
// container; every frame is opened, described, asked for its metadata and colour
// contexts, and pulled through a converter to 32bppBGRA (at most a few megapixels,
// in bands, the way the imaging library reads).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cutl/io/com_stream.h"
#include "cutl/io/memory_stream.h"
#include "platform/wic/imaging.h"

namespace wic_fuzz {

namespace wic = platform::wic;

// The same paths are asked at each level, so a reader found under /app1 is asked for /ifd in turn.
// The depth limit ends the walk even if a directory leads back to itself: calls run at depths 0 to
// 4, and the last level still asks its paths but does not descend.
inline void touch_metadata(wic::metadata_query_reader& reader, int depth) {
  static const char* const paths[] = {"/app1",
                                      "/ifd",
                                      "/exif",
                                      "/gps",
                                      "/thumb",
                                      "/xmp",
                                      "/{ushort=274}",
                                      "/{ushort=306}",
                                      "/{ushort=256}",
                                      "/{ushort=34665}",
                                      "/{}",
                                      "/tiff:Orientation",
                                      "/xmp:CreateDate",
                                      "/exif:DateTimeOriginal",
                                      "/{ushort=40962}"};
  for (const char* path : paths) {
    wic::prop_variant value;
    if (platform::succeeded(reader.get_metadata_by_name(path, value)) && value.vt == wic::VT_UNKNOWN && value.reader &&
        depth < 4)
      touch_metadata(*value.reader, depth + 1);
  }
}

inline int decode_one(const wic::guid& container, const std::uint8_t* data, std::size_t size) {
  std::shared_ptr<wic::imaging_factory> factory;
  wic::create_imaging_factory(factory);
  std::shared_ptr<wic::bitmap_decoder> decoder;
  factory->create_decoder(container, nullptr, decoder);
  cutl::io::memory_reader bytes(data, size);
  cutl::io::windows::com_stream stream(&bytes);
  if (platform::failed(decoder->initialize(&stream, wic::decode_metadata_cache_on_demand))) return 0;
  std::uint32_t frames = 0;
  decoder->get_frame_count(frames);
  // The frame count comes from the input, so it is capped; a frame that cannot be opened is
  // skipped and the next one tried.
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(frames, 3); ++i) {
    std::shared_ptr<wic::bitmap_frame_decode> frame;
    if (platform::failed(decoder->get_frame(i, frame))) continue;
    std::shared_ptr<wic::metadata_query_reader> reader;
    if (platform::succeeded(frame->get_metadata_query_reader(reader))) touch_metadata(*reader, 0);
    std::vector<std::shared_ptr<wic::color_context>> contexts;
    frame->get_color_contexts(contexts);
    std::uint32_t width = 0, height = 0;
    frame->get_size(width, height);
    std::shared_ptr<wic::format_converter> converter;
    factory->create_format_converter(converter);
    if (platform::failed(converter->initialize(frame, wic::pixel_format_32bpp_bgra, wic::dither_type_none, nullptr, 0,
                                               wic::palette_type_custom)))
      continue;
    // Pictures that a format makes the decoder hold whole stay small here.
    if (width == 0 || width > 4096 || std::uint64_t{width} * height > (16u << 20)) continue;
    // Width is 1 to 4096 here, so the division is defined and gives at least 1024. A 4096 x 4096
    // picture just passes the check above and has its first 1024 rows read.
    const std::uint32_t rows = std::min<std::uint32_t>(height, (4u << 20) / width);
    std::vector<std::uint8_t> band(std::size_t{width} * 4 * 16);
    for (std::uint32_t y = 0; y < rows; y += 16) {
      // The last band may be shorter: with 1000 rows, y = 992 leaves 8.
      wic::rect r{0, static_cast<std::int32_t>(y), static_cast<std::int32_t>(width),
                  static_cast<std::int32_t>(std::min<std::uint32_t>(16, rows - y))};
      if (platform::failed(converter->copy_pixels(&r, width * 4, static_cast<std::uint32_t>(band.size()), band.data())))
        break;
    }
  }
  return 0;
}

}  // namespace wic_fuzz
