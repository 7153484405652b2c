// The raw decoder and encoder.

#include "media/raw_codec.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace media {

namespace {

// Moves bare pixel rows between streams and cursors with no header around them. Decoding lays the
// caller's layout over the input and writes its bands on, whole or row by row with a new stride.
// Encoding pulls bands through the member adapter, which converts and shrinks them. Both treat a
// short write as a failure and record the resulting layout after their copy loop.
bool write_all(cutl::io::sequential_stream* stream, const void* data, std::uint64_t n) {
  std::uint64_t written = 0;
  return stream->write(data, n, written).ok() && written == n;
}

}  // namespace

raw_decoder::raw_decoder(std::string name, boost::shared_ptr<imaging_context> context)
    : image_decoder(std::move(name), std::move(context)) {}

bool raw_decoder::supports(const mime_record&) const { return false; }

void raw_decoder::read_info(cutl::io::random_stream*) {
  info_ = {};
  output_ = {};
}

void raw_decoder::decode(const decoding_params& p, cutl::io::random_stream* input,
                         cutl::io::sequential_stream* output) {
  start_decoding(input, output);
  if (p.width == 0 || p.height == 0 || !p.format.valid() || p.stride == 0)
    throw std::invalid_argument("invalid argument");

  bitmap_info layout;
  layout.width = p.width;
  layout.height = p.height;
  layout.format = p.format;
  layout.stride = p.stride;
  layout.resolution_x = p.resolution_x;
  layout.resolution_y = p.resolution_y;
  layout.resolution_unit = p.resolution_unit;
  layout.orientation = p.orientation;
  // A stride that is a multiple of 4 is kept even if it is wider than the pixels need. Five 24-bit
  // pixels with a stride of 15 get 16 instead.
  const std::uint32_t out_stride = p.stride % 4 == 0 ? p.stride : compute_stride(p.width, p.format.bits_per_pixel, 4);

  raster_stream_cursor rows(input, layout);
  cutl::memory_buffer row;
  bool ok = true;
  std::uint32_t seen = 0;
  // The copy ends at the stated height, at the end of the input or at the first failed write,
  // whichever comes first.
  while (ok && seen < p.height && rows.next()) {
    const bitmap_band band = rows.band();
    if (band.empty()) break;
    if (out_stride == p.stride) {
      ok = write_all(output, band.data, static_cast<std::uint64_t>(band.rows) * band.stride);
    } else {
      auto* buffer = static_cast<unsigned char*>(row.allocate(out_stride, true));
      // Going from 15 to 16 bytes copies all 15 and leaves one of padding. Going from 18 to 16
      // drops the last two, which lie beyond the 15 pixel bytes of that row.
      const std::uint32_t copy = std::min(out_stride, p.stride);
      for (std::uint32_t r = 0; ok && r < band.rows; ++r) {
        std::memcpy(buffer, band.data + static_cast<std::size_t>(r) * band.stride, copy);
        ok = write_all(output, buffer, out_stride);
      }
    }
    seen += band.rows;
  }
  // Filled in before the failure is thrown, so the layout is set even when a write failed.
  output_ = layout;
  output_.stride = out_stride;
  output_.reserved = 0;
  if (!ok) throw std::runtime_error("raw decoder failed");
}

raw_encoder::raw_encoder(std::string name, boost::shared_ptr<imaging_context> context)
    : image_encoder(std::move(name), std::move(context)) {
  // The context and its MIME table may both be absent; an id still 0 afterwards selects the
  // built-in record.
  if (this->context() && this->context()->mime()) format_ = this->context()->mime()->find_by_id(1000);
  if (format_.id == 0) format_ = {1000, "octet-stream", "application/octet-stream", ".bin"};
}

bool raw_encoder::supports(const encoding_params& params) const { return params.format.id == 1000; }

void raw_encoder::encode(const encoding_params& params, raster_cursor* pixels, cutl::io::sequential_stream* output) {
  const bitmap_info source = start_encoding(params, pixels, output);
  // Sizes from 2147483648 up turn negative in this cast and are refused.
  if (static_cast<std::int32_t>(source.width) < 0 || static_cast<std::int32_t>(source.height) < 0)
    throw std::invalid_argument("invalid bitmap");

  bitmap_info target;
  // Both sides must be given: a width of 100 with a height of 0 falls back to the source's size
  // for both.
  const bool box = params.width != 0 && params.height != 0;
  target.width = box ? params.width : source.width;
  target.height = box ? params.height : source.height;
  if (params.raw_format.valid()) {
    target.format = params.raw_format;
  } else {
    const bool alpha = source.format.kind == kind_color_alpha || source.format.kind == kind_color_premultiplied;
    target.format = alpha ? rgba32 : rgb24;
  }
  target.stride = compute_stride(target.width, target.format.bits_per_pixel, 1);
  adapter_.attach(pixels, target);

  // Bands go out with the stride the adapter delivers, row padding included, so a reader needs the
  // stride recorded below.
  while (adapter_.next()) {
    const bitmap_band band = adapter_.band();
    if (band.empty()) break;
    if (!write_all(output, band.data, static_cast<std::uint64_t>(band.rows) * band.stride))
      throw std::runtime_error("raw encoder failed");
  }
  // Taken from the adapter and not from target, because fitting can change the size: 400 by 200 in
  // a 100 by 100 box is written as 100 by 50.
  encoded_.info = adapter_.info();
  encoded_.format = format_;
}

}  // namespace media
