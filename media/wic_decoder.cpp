// The WIC decoder.

#include "media/wic_decoder.h"

#include <stdexcept>

namespace media {

namespace {

[[noreturn]] void fail() { throw std::runtime_error("wic decoder failed"); }

// Colours of the palette made for an indexed source of that depth.
std::uint32_t palette_size(std::uint32_t bits_per_pixel) {
  switch (bits_per_pixel) {
    case 1: return 2;
    case 2: return 4;
    case 4: return 16;
    default: return 256;
  }
}

}  // namespace

wic_decoder::wic_decoder(std::string name, boost::shared_ptr<imaging_context> context)
    : image_decoder(std::move(name), std::move(context)) {}

bool wic_decoder::supports(const mime_record& format) const {
  return is_codec_format(format.id);
}

void wic_decoder::read_info(cutl::io::random_stream* input) {
  start_reading(input);
  ensure_factory();
  cutl::io::windows::com_stream stream(input);
  if (wic_codec::read_info(&stream, info_).failed()) fail();
}

void wic_decoder::decode(const decoding_params& params, cutl::io::random_stream* input,
                         cutl::io::sequential_stream* output) {
  start_decoding(input, output);
  check_box(params);
  ensure_factory();

  cutl::io::windows::com_stream stream(input);
  std::shared_ptr<wic::bitmap_decoder> decoder;
  if (decoder_from_stream(&stream, decoder).failed()) fail();
  std::shared_ptr<wic::bitmap_frame_decode> frame;
  if (platform::failed(decoder->get_frame(0, frame)) || !frame) fail();
  if (read_wic_frame_info(frame.get(), info_).failed()) fail();
  wic::guid frame_format;
  if (platform::failed(frame->get_pixel_format(frame_format))) fail();

  // The output: size, format and stride.
  const auto [width, height] = decoded_size(params, info_);
  const pixel_format& source = info_.format;
  pixel_format format = bgra32;
  wic::guid target = wic::pixel_format_32bpp_bgra;
  if (source.channels < 4) {
    format = bgr24;
    target = wic::pixel_format_24bpp_bgr;
  } else if (source.kind == kind_cmyk && source.code == 26 && source.channels == 4) {
    format = cmyk32;
    target = wic::pixel_format_32bpp_cmyk;
  }
  const std::uint32_t stride = compute_stride(width, format.bits_per_pixel, 4);
  const std::uint64_t bytes = static_cast<std::uint64_t>(stride) * height;
  if (bytes > 0xFFFFFFFFu) fail();
  pixels_.allocate(bytes);
  output_ = {width, height, format, stride, info_.resolution_x, info_.resolution_y, info_.resolution_unit,
             info_.orientation, 0};

  // The chain: frame, converter, scaler.
  std::shared_ptr<wic::bitmap_source> chain = frame;
  if (frame_format != target) {
    std::shared_ptr<wic::palette> palette;
    if (source.kind == kind_indexed && source.code == 3 && source.channels == 1) {
      if (platform::failed(factory()->create_palette(palette)) ||
          platform::failed(palette->initialize_from_bitmap(frame.get(), palette_size(source.bits_per_pixel), false)))
        fail();
    }
    std::shared_ptr<wic::format_converter> converter;
    if (platform::failed(factory()->create_format_converter(converter)) ||
        platform::failed(converter->initialize(chain, target, wic::dither_type_none, palette, 0.0,
                                               wic::palette_type_custom)))
      fail();
    chain = converter;
  }
  wic::guid chain_format;
  if (platform::failed(chain->get_pixel_format(chain_format)) || chain_format != target) fail();
  if (width != info_.width || height != info_.height) {
    std::shared_ptr<wic::bitmap_scaler> scaler;
    if (platform::failed(factory()->create_bitmap_scaler(scaler)) ||
        platform::failed(scaler->initialize(chain, width, height, wic::interpolation_mode::fant)))
      fail();
    std::uint32_t w = 0, h = 0;
    if (platform::failed(scaler->get_size(w, h)) || w != width || h != height) fail();
    chain = scaler;
  }
  if (platform::failed(chain->copy_pixels(nullptr, stride, static_cast<std::uint32_t>(bytes), pixels_.bytes()))) fail();
  pixels_.set_size(bytes);
  std::uint64_t written = 0;
  if (output->write(pixels_.bytes(), bytes, written).failed() || written != bytes) fail();
}

}  // namespace media
