// The WIC codec base and the table of WIC pixel formats.

#include "media/wic_codec.h"

#include <boost/thread/locks.hpp>

#include <stdexcept>

#include "media/environment.h"

namespace media {

namespace {

using cutl::io::failure;
using cutl::io::success;

// Provides the shared steps for working through WIC: translating pixel formats, describing frames
// and making decoders and encoders. One table pairs WIC GUIDs with five-number formats and is
// searched from the top in both directions. The codec base owns a single factory, which must be
// made first, since the stream steps report failure without it. Reading a description goes from
// decoder to frame 0 to the table, while the per-format steps choose a container by MIME id and
// otherwise rely on what WIC or an existing decoder recognises.
constexpr wic_pixel_format_row rows[] = {
    {wic::pixel_format_24bpp_bgr, {5, 8, 24, 3, 8}},
    {wic::pixel_format_24bpp_rgb, {5, 11, 24, 3, 8}},
    {wic::pixel_format_32bpp_bgr, {5, 8, 32, 3, 8}},
    {wic::pixel_format_32bpp_bgra, {6, 9, 32, 4, 8}},
    {wic::pixel_format_32bpp_rgba, {6, 17, 32, 4, 8}},
    {wic::pixel_format_32bpp_cmyk, {9, 26, 32, 4, 8}},
    {wic::pixel_format_8bpp_gray, {4, 4, 8, 1, 8}},
    {wic::pixel_format_8bpp_indexed, {3, 3, 8, 1, 8}},
    {wic::pixel_format_32bpp_pbgra, {7, 9, 32, 4, 8}},
    {wic::pixel_format_1bpp_indexed, {3, 3, 1, 1, 1}},
    {wic::pixel_format_2bpp_indexed, {3, 3, 2, 1, 2}},
    {wic::pixel_format_4bpp_indexed, {3, 3, 4, 1, 4}},
    {wic::pixel_format_black_white, {2, 2, 1, 1, 1}},
    {wic::pixel_format_2bpp_gray, {4, 4, 2, 1, 2}},
    {wic::pixel_format_4bpp_gray, {4, 4, 4, 1, 4}},
    {wic::pixel_format_16bpp_bgr555, {5, 23, 16, 3, 5}},
    {wic::pixel_format_16bpp_bgr565, {5, 24, 16, 3, 5}},
    {wic::pixel_format_16bpp_gray, {4, 4, 16, 1, 16}},
    {wic::pixel_format_32bpp_gray_float, {4, 5, 32, 1, 32}},
    {wic::pixel_format_48bpp_rgb_fixed_point, {5, 13, 48, 3, 16}},
    {wic::pixel_format_16bpp_gray_fixed_point, {4, 6, 16, 1, 16}},
    {wic::pixel_format_32bpp_bgr101010, {5, 10, 32, 3, 10}},
    {wic::pixel_format_48bpp_rgb, {5, 11, 48, 3, 16}},
    {wic::pixel_format_64bpp_rgba, {6, 17, 64, 4, 16}},
    {wic::pixel_format_64bpp_prgba, {7, 17, 64, 4, 16}},
    {wic::pixel_format_96bpp_rgb_fixed_point, {5, 13, 96, 3, 32}},
    {wic::pixel_format_128bpp_rgba_float, {6, 20, 128, 4, 32}},
    {wic::pixel_format_128bpp_prgba_float, {7, 20, 128, 4, 32}},
    {wic::pixel_format_128bpp_rgb_float, {5, 14, 128, 3, 16}},
    {wic::pixel_format_64bpp_rgba_fixed_point, {6, 13, 64, 4, 16}},
    {wic::pixel_format_64bpp_rgb_fixed_point, {5, 13, 64, 3, 16}},
    {wic::pixel_format_128bpp_rgba_fixed_point, {6, 19, 128, 4, 32}},
    {wic::pixel_format_128bpp_rgb_fixed_point, {5, 13, 128, 3, 32}},
    {wic::pixel_format_64bpp_rgba_half, {6, 18, 64, 4, 16}},
    {wic::pixel_format_64bpp_rgb_half, {5, 12, 64, 3, 16}},
    {wic::pixel_format_48bpp_rgb_half, {5, 12, 48, 3, 16}},
    {wic::pixel_format_32bpp_rgbe, {6, 21, 32, 4, 8}},
    {wic::pixel_format_16bpp_gray_half, {4, 7, 16, 1, 16}},
    {wic::pixel_format_32bpp_gray_fixed_point, {4, 6, 32, 1, 32}},
    {wic::pixel_format_64bpp_cmyk, {9, 26, 64, 4, 16}},
    {wic::pixel_format_24bpp_3channels, {1, 1, 24, 3, 8}},
    {wic::pixel_format_32bpp_4channels, {1, 1, 32, 4, 16}},
    {wic::pixel_format_40bpp_5channels, {1, 1, 40, 5, 8}},
    {wic::pixel_format_48bpp_6channels, {1, 1, 48, 6, 8}},
    {wic::pixel_format_56bpp_7channels, {1, 1, 56, 7, 8}},
    {wic::pixel_format_64bpp_8channels, {1, 1, 64, 8, 8}},
    {wic::pixel_format_48bpp_3channels, {1, 1, 48, 3, 16}},
    {wic::pixel_format_64bpp_4channels, {1, 1, 64, 4, 16}},
    {wic::pixel_format_80bpp_5channels, {1, 1, 80, 5, 16}},
    {wic::pixel_format_96bpp_6channels, {1, 1, 96, 6, 16}},
    {wic::pixel_format_112bpp_7channels, {1, 1, 112, 7, 16}},
    {wic::pixel_format_128bpp_8channels, {1, 1, 128, 8, 16}},
    {wic::pixel_format_40bpp_cmyk_alpha, {1, 1, 40, 5, 8}},
    {wic::pixel_format_80bpp_cmyk_alpha, {1, 1, 80, 5, 16}},
    {wic::pixel_format_32bpp_3channels_alpha, {1, 1, 32, 4, 8}},
    {wic::pixel_format_40bpp_4channels_alpha, {1, 1, 40, 5, 8}},
    {wic::pixel_format_48bpp_5channels_alpha, {1, 1, 48, 6, 8}},
    {wic::pixel_format_56bpp_6channels_alpha, {1, 1, 56, 7, 8}},
    {wic::pixel_format_64bpp_7channels_alpha, {1, 1, 64, 8, 8}},
    {wic::pixel_format_72bpp_8channels_alpha, {1, 1, 72, 9, 8}},
    {wic::pixel_format_64bpp_3channels_alpha, {1, 1, 64, 4, 16}},
    {wic::pixel_format_80bpp_4channels_alpha, {1, 1, 80, 5, 16}},
    {wic::pixel_format_96bpp_5channels_alpha, {1, 1, 96, 6, 16}},
    {wic::pixel_format_112bpp_6channels_alpha, {1, 1, 112, 7, 16}},
    {wic::pixel_format_128bpp_7channels_alpha, {1, 1, 128, 8, 16}},
    {wic::pixel_format_144bpp_8channels_alpha, {1, 1, 144, 9, 16}},
    {wic::pixel_format_dont_care, {0, 0, 0, 0, 0}},
};
// Stops the build when a row is added or lost, so the count stated in the header has to change
// along with the table.
static_assert(std::size(rows) == 67);

}  // namespace

// The table has static storage, so the span stays valid for the whole run of the program.
std::span<const wic_pixel_format_row> wic_pixel_formats() { return rows; }

// The don't-care GUID has a row of its own, so it gives a format of five zeros and not nullopt. A
// returned value therefore still has to be looked at before its fields are used in arithmetic.
std::optional<pixel_format> find_wic_pixel_format(const wic::guid& format) {
  for (const auto& r : rows) {
    if (r.guid == format) return r.format;
  }
  return std::nullopt;
}

// Several GUIDs share the same five numbers, so going to a format and back can change the GUID.
// For example, 40bpp CMYK with alpha and 40bpp with four channels and alpha both come back as
// 40bpp with five channels, whose row stands first. Reordering the table would change such
// answers.
std::optional<wic::guid> find_wic_guid(const pixel_format& format) {
  for (const auto& r : rows) {
    if (r.format == format) return r.guid;
  }
  return std::nullopt;
}

// An empty result is not an error: decoder_for then lets WIC detect the container, and encoder_for
// asks the decoder for its own.
std::optional<wic::guid> container_of(std::int32_t mime_id) {
  switch (mime_id) {
    case 1: return wic::container_format_jpeg;
    case 2: return wic::container_format_tiff;
    case 3: return wic::container_format_png;
    case 5: return wic::container_format_bmp;
    default: return std::nullopt;
  }
}

cutl::io::status read_wic_frame_info(wic::bitmap_source* frame, bitmap_info& info) {
  info = {};
  if (frame == nullptr) return failure;
  std::uint32_t width = 0, height = 0;
  wic::guid guid;
  if (platform::failed(frame->get_size(width, height)) || platform::failed(frame->get_pixel_format(guid)))
    return failure;
  const auto format = find_wic_pixel_format(guid);
  if (!format) return failure;
  // The description is built in a local and assigned at the end, so a failure or an exception
  // halfway leaves info zeroed and never partly filled.
  bitmap_info result;
  result.width = width;
  result.height = height;
  result.format = *format;
  // Seven 24-bit pixels take 21 bytes, which the alignment raises to 24.
  result.stride = compute_stride(width, format->bits_per_pixel, 4);
  double x = 0, y = 0;
  // Resolution is optional. If the query fails or either axis is not positive, the fields keep
  // their defaults and the call still succeeds.
  if (platform::succeeded(frame->get_resolution(x, y)) && x > 0 && y > 0) {
    result.resolution_x = static_cast<float>(x);
    result.resolution_y = static_cast<float>(y);
    result.resolution_unit = unit_per_inch;
  }
  info = result;
  return success;
}

wic_codec::~wic_codec() = default;

// Repeated calls cost nothing once a factory exists. The new one is held in a local until it is
// checked, so a failed attempt leaves factory_ empty and the next call tries again.
void wic_codec::ensure_factory() {
  if (factory_) return;
  std::shared_ptr<wic::imaging_factory> made;
  if (platform::failed(wic::create_imaging_factory(made)) || !made) throw std::runtime_error("cannot init wic factory");
  factory_ = std::move(made);
}

cutl::io::status wic_codec::decoder_from_stream(platform::com::stream* stream,
                                                std::shared_ptr<wic::bitmap_decoder>& out) {
  out.reset();
  if (stream == nullptr || !factory_) return failure;
  if (platform::failed(stream->seek(0, platform::com::STREAM_SEEK_SET, nullptr))) return failure;
  const auto mutex = environment::wic_mutex();
  if (!mutex) throw std::runtime_error("wic not initialized");
  // Declared outside the block so that the lock covers the creation alone and the result is
  // checked after its release.
  platform::HRESULT hr;
  {
    boost::lock_guard<boost::mutex> hold(*mutex);
    hr =
        factory_->create_decoder_from_stream(stream, &wic::vendor_microsoft, wic::decode_metadata_cache_on_demand, out);
  }
  // A success code with no object counts as a failure too, and out is emptied so that callers
  // never see a leftover decoder.
  if (platform::failed(hr) || !out) {
    out.reset();
    return failure;
  }
  return success;
}

// The factory is not made here; without one the call just fails. Decoder and frame are locals,
// released on return, so nothing made here holds on to the caller's stream and only the plain
// description remains.
cutl::io::status wic_codec::read_info(platform::com::stream* stream, bitmap_info& info) {
  info = {};
  if (stream == nullptr || !factory_) return failure;
  std::shared_ptr<wic::bitmap_decoder> decoder;
  if (decoder_from_stream(stream, decoder).failed()) return failure;
  std::shared_ptr<wic::bitmap_frame_decode> frame;
  if (platform::failed(decoder->get_frame(0, frame)) || !frame) return failure;
  return read_wic_frame_info(frame.get(), info);
}

cutl::io::status wic_codec::decoder_for(platform::com::stream* stream, const mime_record& format,
                                        std::shared_ptr<wic::bitmap_decoder>& out) {
  out.reset();
  if (stream == nullptr || !factory_) return failure;
  // A decoder made by container is not yet tied to any data, so it needs initialize as a second
  // step. The conditions rely on their order: out is dereferenced only once it is known to be set.
  if (const auto container = container_of(format.id)) {
    if (platform::failed(factory_->create_decoder(*container, &wic::vendor_microsoft, out)) || !out ||
        platform::failed(out->initialize(stream, wic::decode_metadata_cache_on_demand))) {
      out.reset();
      return failure;
    }
    return success;
  }
  // Creating from the stream detects the container and initialises in one call. The null vendor
  // states no preference among installed codecs, whereas the known containers ask for Microsoft's.
  if (platform::failed(
          factory_->create_decoder_from_stream(stream, nullptr, wic::decode_metadata_cache_on_demand, out)) ||
      !out) {
    out.reset();
    return failure;
  }
  return success;
}

// A decoder is a precondition for every format, including those with a fixed container, where it
// is not consulted.
cutl::io::status wic_codec::encoder_for(platform::com::stream* stream, const mime_record& format,
                                        const std::shared_ptr<wic::bitmap_decoder>& decoder,
                                        std::shared_ptr<wic::bitmap_encoder>& out) {
  out.reset();
  if (stream == nullptr || !factory_ || !decoder) return failure;
  platform::HRESULT hr;
  if (const auto container = container_of(format.id)) {
    hr = factory_->create_encoder(*container, &wic::vendor_microsoft, out);
  } else {
    // The image is written back in the container it was read from. hr carries a failure of either
    // call to the common check below, where an encoder that cannot be initialised on the stream is
    // dropped as well.
    wic::guid found;
    hr = decoder->get_container_format(found);
    if (platform::succeeded(hr)) hr = factory_->create_encoder(found, nullptr, out);
  }
  if (platform::failed(hr) || !out || platform::failed(out->initialize(stream, wic::encoder_no_cache))) {
    out.reset();
    return failure;
  }
  return success;
}

}  // namespace media
