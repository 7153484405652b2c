// The WIC decoder.

#include "media/wic_decoder.h"

#include <stdexcept>

namespace media {

namespace {

// Decodes the first frame of an image through WIC into rows of bgr24, bgra32 or cmyk32. Both
// decode calls meet in run and differ only in the size: fitted into the box, or the codec's own
// reduction if that still covers it. run describes the frame, fixes the output layout and then
// stacks converter and scaler on the frame as needed. The last loop pulls the pixels through that
// chain band by band, and a WIC step that fails in run ends in the one exception thrown here.
[[noreturn]] void fail() { throw std::runtime_error("wic decoder failed"); }

// The most bytes of rows pulled through the chain at once.
constexpr std::uint32_t kBandBytes = 1u << 20;

// Colours of the palette made for an indexed source of that depth.
std::uint32_t palette_size(std::uint32_t bits_per_pixel) {
  // The count is two to the power of the depth, so 4 bits give 16 colours; every depth not listed
  // gets 256.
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

bool wic_decoder::supports(const mime_record& format) const { return is_codec_format(format.id); }

void wic_decoder::read_info(cutl::io::random_stream* input) {
  start_reading(input);
  ensure_factory();
  cutl::io::windows::com_stream stream(input);
  // The qualified name is needed because this class's own read_info hides the base's.
  if (wic_codec::read_info(&stream, info_).failed()) fail();
}

void wic_decoder::decode(const decoding_params& params, cutl::io::random_stream* input,
                         cutl::io::sequential_stream* output) {
  run(params, input, output, false);
}

void wic_decoder::decode_covering(const decoding_params& params, cutl::io::random_stream* input,
                                  cutl::io::sequential_stream* output) {
  run(params, input, output, true);
}

void wic_decoder::run(const decoding_params& params, cutl::io::random_stream* input,
                      cutl::io::sequential_stream* output, bool covering) {
  start_decoding(input, output);
  check_box(params);
  ensure_factory();

  // Declared before the decoder, frame and chain, so it is destroyed after them; they read through
  // it until the last band.
  cutl::io::windows::com_stream stream(input);
  std::shared_ptr<wic::bitmap_decoder> decoder;
  if (decoder_from_stream(&stream, decoder).failed()) fail();
  std::shared_ptr<wic::bitmap_frame_decode> frame;
  if (platform::failed(decoder->get_frame(0, frame)) || !frame) fail();
  if (read_wic_frame_info(frame.get(), info_).failed()) fail();
  wic::guid frame_format;
  if (platform::failed(frame->get_pixel_format(frame_format))) fail();

  // The output: size, format and stride. Covering a box, the codec's own reduction
  // takes the place of the frame; otherwise a box is fitted into.
  std::shared_ptr<wic::bitmap_source> chain = frame;
  // Covering starts from the full frame size, which stands when no reduction is offered or
  // accepted.
  auto [width, height] = covering ? size{info_.width, info_.height} : decoded_size(params, info_);
  if (covering && params.width >= 1 && params.height >= 1) {
    if (auto smaller = frame->reduced(params.width, params.height)) {
      std::uint32_t w = 0, h = 0;
      // For a 300 by 200 box a reduction to 500 by 375 is taken, but one to 250 by 188 is refused
      // because it no longer covers the box.
      if (platform::succeeded(smaller->get_size(w, h)) && w >= params.width && h >= params.height && w > 0 && h > 0) {
        chain = smaller;
        width = w;
        height = h;
      }
    }
  }
  const pixel_format& source = info_.format;
  pixel_format format = bgra32;
  wic::guid target = wic::pixel_format_32bpp_bgra;
  // The channel count decides first: gray, indexed and three-channel sources become bgr24. The
  // rest become bgra32, except four-channel CMYK, which stays CMYK and is not turned into RGB.
  if (source.channels < 4) {
    format = bgr24;
    target = wic::pixel_format_24bpp_bgr;
  } else if (source.kind == kind_cmyk && source.code == 26 && source.channels == 4) {
    format = cmyk32;
    target = wic::pixel_format_32bpp_cmyk;
  }
  const std::uint32_t stride = compute_stride(width, format.bits_per_pixel, 4);
  const std::uint64_t bytes = static_cast<std::uint64_t>(stride) * height;
  // Later sizes are held in 32 bits, so a larger picture is refused here. At 40000 by 40000,
  // bgra32 would need 6.4 billion bytes.
  if (bytes > 0xFFFFFFFFu) fail();
  output_ = {
      width, height, format, stride, info_.resolution_x, info_.resolution_y, info_.resolution_unit, info_.orientation,
      0};

  // The chain: frame (or its reduction), converter, scaler.
  if (frame_format != target) {
    std::shared_ptr<wic::palette> palette;
    // The palette is taken from the full frame even when the chain starts at a reduction; sources
    // that are not indexed pass a null one.
    if (source.kind == kind_indexed && source.code == 3 && source.channels == 1) {
      if (platform::failed(factory()->create_palette(palette)) ||
          platform::failed(palette->initialize_from_bitmap(frame.get(), palette_size(source.bits_per_pixel), false)))
        fail();
    }
    std::shared_ptr<wic::format_converter> converter;
    if (platform::failed(factory()->create_format_converter(converter)) ||
        platform::failed(
            converter->initialize(chain, target, wic::dither_type_none, palette, 0.0, wic::palette_type_custom)))
      fail();
    chain = converter;
  }
  // The converter was chosen by the frame's format, so this also catches a reduction that delivers
  // another one.
  wic::guid chain_format;
  if (platform::failed(chain->get_pixel_format(chain_format)) || chain_format != target) fail();
  std::uint32_t chain_width = 0, chain_height = 0;
  if (platform::failed(chain->get_size(chain_width, chain_height))) fail();
  // Scaling follows conversion, so it blends colours and not palette indices. A covering run took
  // its size from the start of the chain and normally skips this.
  if (width != chain_width || height != chain_height) {
    std::shared_ptr<wic::bitmap_scaler> scaler;
    if (platform::failed(factory()->create_bitmap_scaler(scaler)) ||
        platform::failed(scaler->initialize(chain, width, height, wic::interpolation_mode::fant)))
      fail();
    std::uint32_t w = 0, h = 0;
    if (platform::failed(scaler->get_size(w, h)) || w != width || h != height) fail();
    chain = scaler;
  }

  // The rows go out a band at a time, pulled through the chain, so that the picture
  // is held once: in the output.
  if (output->reserve(bytes).failed()) fail();
  // With a stride of 16000 a band is 1048576 / 16000 = 65 rows. A stride above 1 MiB would give 0
  // and the loop would never advance, hence the minimum of 1.
  const std::uint32_t band = std::max<std::uint32_t>(1, std::min<std::uint32_t>(height, kBandBytes / stride));
  pixels_.allocate(static_cast<std::uint64_t>(stride) * band);
  for (std::uint32_t y = 0; y < height; y += band) {
    // The last band holds what is left: 100 rows in bands of 65 go out as 65 and 35.
    const std::uint32_t rows = std::min(band, height - y);
    const wic::rect area{0, static_cast<std::int32_t>(y), static_cast<std::int32_t>(width),
                         static_cast<std::int32_t>(rows)};
    const std::uint32_t size = stride * rows;
    if (platform::failed(chain->copy_pixels(&area, stride, size, pixels_.bytes()))) fail();
    std::uint64_t written = 0;
    // A write that succeeds but takes fewer bytes is a failure too, since the missing bytes would
    // shift all later rows.
    if (output->write(pixels_.bytes(), size, written).failed() || written != size) fail();
  }
}

}  // namespace media
