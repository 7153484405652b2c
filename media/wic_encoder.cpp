// The WIC encoder.

#include "media/wic_encoder.h"

#include <cmath>
#include <stdexcept>

#include "media/wic_tags.h"

namespace media {

namespace {

[[noreturn]] void fail() { throw std::runtime_error("wic encoder failed"); }

// Turns a failed HRESULT into the exception, so that encode can run its WIC calls one after
// another and stop at the first failure, with the shared pointers released as the stack unwinds.
void check(platform::HRESULT hr) {
  if (platform::failed(hr)) fail();
}

// All three fields must match. A source that misses one of them but has four or more channels is
// treated by encode as having alpha.
bool is_cmyk(const pixel_format& f) { return f.kind == kind_cmyk && f.code == 26 && f.channels == 4; }

}  // namespace

wic_encoder::wic_encoder(std::string name, boost::shared_ptr<imaging_context> context)
    : image_encoder(std::move(name), std::move(context)) {}

bool wic_encoder::supports(const encoding_params& params) const { return is_codec_format(params.format.id); }

// Builds a pull chain (bitmap, then the scaler, then the converter, the last two only when needed)
// and hands its end to one frame. No scaling or conversion is asked for by hand: write_source
// draws the pixels through the chain.
void wic_encoder::encode(const encoding_params& params, raster_cursor* pixels, cutl::io::sequential_stream* output) {
  const bitmap_info source = start_encoding(params, pixels, output);
  ensure_factory();
  const auto source_guid = find_wic_guid(source.format);
  if (!source_guid) throw std::runtime_error("unsupported pixel format");

  const bitmap_band whole = whole_bitmap(pixels, buffer_);

  double dpi_x = 0, dpi_y = 0;
  const bool has_resolution = resolution_in_dpi(source, dpi_x, dpi_y);

  // Declared before the encoder, so it is destroyed after it and the encoder never holds a dead
  // stream.
  cutl::io::windows::com_stream stream(output);
  std::shared_ptr<wic::bitmap_encoder> encoder;
  check(factory()->create_encoder(*container_of(params.format.id), &wic::vendor_microsoft, encoder));
  check(encoder->initialize(&stream, wic::encoder_no_cache));

  // The picture, scaled when it does not fit the box.
  const std::uint64_t bytes = static_cast<std::uint64_t>(whole.stride) * source.height;
  // The product is formed in 64 bits because the call below takes a 32-bit size: a stride of 40000
  // with 120000 rows gives 4800000000, which is over 4294967295 and fails here instead of
  // wrapping.
  if (bytes > 0xFFFFFFFFu) fail();
  std::shared_ptr<wic::bitmap> bitmap;
  check(factory()->create_bitmap_from_memory(source.width, source.height, *source_guid, whole.stride,
                                             static_cast<std::uint32_t>(bytes), whole.data, bitmap));
  if (has_resolution) check(bitmap->set_resolution(dpi_x, dpi_y));
  std::shared_ptr<wic::bitmap_source> picture = bitmap;
  std::uint32_t width = source.width;
  std::uint32_t height = source.height;
  // A zero in either dimension of the box means no limit, and the picture keeps its size.
  if (params.width != 0 && params.height != 0) {
    const size box{params.width, params.height};
    if (!fits_either_way({width, height}, box)) {
      const size fitted = shrink_into(box, {width, height});
      width = fitted.width;
      height = fitted.height;
      std::shared_ptr<wic::bitmap_scaler> scaler;
      check(factory()->create_bitmap_scaler(scaler));
      check(scaler->initialize(picture, width, height, wic::interpolation_mode::fant));
      picture = scaler;
    }
  }

  // The frame with the container's options.
  std::shared_ptr<wic::bitmap_frame_encode> frame;
  std::shared_ptr<wic::property_bag> options;
  // The options are filled between this call and frame->initialize, which takes them in; a later
  // write would have no effect on the frame.
  check(encoder->create_new_frame(frame, &options));
  wic::guid requested = wic::pixel_format_24bpp_bgr;
  const bool alpha = source.format.channels >= 4;
  switch (params.format.id) {
    case 1: {
      // Cut, not rounded, to two decimals: 0.857 becomes 85.7, then 85, then 0.85. NaN becomes 0.
      const double q = std::isnan(params.quality) ? 0 : std::trunc(params.quality * 100) / 100;
      if (options) check(options->write("ImageQuality", wic::prop_variant::r4(static_cast<float>(q))));
      if (is_cmyk(source.format)) requested = wic::pixel_format_32bpp_cmyk;
      break;
    }
    case 2:
      if (options) check(options->write("TiffCompressionMethod", wic::prop_variant::ui1(params.tiff_lzw ? 4 : 1)));
      [[fallthrough]];
    case 3:
      // CMYK is tested before alpha because a CMYK source also has four channels and would
      // otherwise be requested as bgra32.
      if (is_cmyk(source.format))
        requested = wic::pixel_format_32bpp_cmyk;
      else if (alpha)
        requested = wic::pixel_format_32bpp_bgra;
      break;
    case 5:
      if (alpha) requested = wic::pixel_format_32bpp_bgra;
      break;
  }
  check(frame->initialize(options.get()));
  check(frame->set_size(width, height));
  check(frame->set_pixel_format(requested));
  if (has_resolution) check(frame->set_resolution(dpi_x, dpi_y));
  // Compared only after set_pixel_format, since WIC's call may replace the requested format with
  // one that the encoder supports. The converter comes last, so it works on the already scaled
  // rows.
  if (requested != *source_guid) {
    std::shared_ptr<wic::format_converter> converter;
    check(factory()->create_format_converter(converter));
    check(converter->initialize(picture, requested, wic::dither_type_none, nullptr, 0.0, wic::palette_type_custom));
    picture = converter;
  }
  const resolution dpi =
      has_resolution ? resolution{static_cast<float>(dpi_x), static_cast<float>(dpi_y), 1} : resolution{};
  // The tags must be set before the frame is committed, and they state the size after scaling, not
  // the source's.
  if (params.format.id == 1 || params.format.id == 2) {
    std::shared_ptr<wic::metadata_query_writer> tags;
    check(frame->get_metadata_query_writer(tags));
    if (!tags) fail();
    if (params.format.id == 1)
      write_jpeg_tags(*tags, {width, height}, dpi, source.orientation);
    else
      write_tiff_tags(*tags, {width, height}, dpi, source.orientation);
  }
  check(frame->write_source(picture.get(), nullptr));
  // The frame is committed before the encoder; WIC finishes the container only once its frames are
  // complete.
  check(frame->commit());
  check(encoder->commit());

  // The result describes the picture as written: the scaled size and the final format, with rgb24
  // standing in when that format has no counterpart in the table.
  const auto written = find_wic_pixel_format(requested).value_or(rgb24);
  encoded_.info = {width,
                   height,
                   written,
                   compute_stride(width, written.bits_per_pixel, 4),
                   has_resolution ? dpi.x : 0,
                   has_resolution ? dpi.y : 0,
                   has_resolution ? 1u : 0u,
                   source.orientation,
                   0};
  encoded_.format = params.format;
}

}  // namespace media
