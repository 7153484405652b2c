// The WIC and generic optimizers.

#include "media/optimizers.h"

#include <stdexcept>

#include "cutl/io/functions.h"
#include "cutl/io/memory_stream.h"
#include "media/wic_tags.h"

namespace media {

namespace {

// What both optimizers do first and decide alike.
struct plan {
  mime_record format;  // written
  // Starts as the source size and is replaced only when the caller supplied a target_size callback
  // and both source sides are at least 1.
  size target;
  bool shrink = false;  // the source is larger than the target on a side
  // False means the source bytes go out untouched, so quality, metadata and profile options have
  // no effect.
  bool reencode = false;
};

void check_arguments(const image_source& input, cutl::io::random_stream* output) {
  if (output == nullptr || input.stream == nullptr || input.format.id == 0)
    throw std::invalid_argument("undefined argument");
}

// Id 0 in the options means "keep the source's format".
mime_record output_format(const optimizer_options& options, const image_source& input) {
  return options.format.id != 0 ? options.format : input.format;
}

// Sides are compared longer with longer and shorter with shorter, so orientation does not count. A
// 4000x3000 source against a 3000x4000 target gives 4000 > 4000 and 3000 > 3000, both false, hence
// no shrink. Against 800x600 both are true. A larger target never sets shrink, and with an
// unchanged format it ends in a plain copy.
plan make_plan(const optimizer_options& options, const image_source& input, const bitmap_info& source) {
  plan p;
  p.format = output_format(options, input);
  p.target = {source.width, source.height};
  if (options.target_size && source.width >= 1 && source.height >= 1) p.target = options.target_size(source);
  p.shrink = std::max(source.width, source.height) > std::max(p.target.width, p.target.height) ||
             std::min(source.width, source.height) > std::min(p.target.width, p.target.height);
  p.reencode = p.shrink || p.format.id != input.format.id;
  return p;
}

// Rewinds first because the callers have already read the header through the same stream. A failed
// seek or copy becomes one exception.
void copy_through(const image_source& input, cutl::io::random_stream* output, cutl::memory_buffer& scratch) {
  std::uint64_t position = 0, total = 0;
  if (input.stream->seek(0, cutl::io::seek_begin, position).failed() ||
      cutl::io::copy(input.stream, output, scratch, total).failed())
    throw std::runtime_error("cannot copy stream");
}

// Only logs: the callers carry on and write the image without metadata.
void warn_formats(const boost::shared_ptr<imaging_context>& context, const mime_record& from, const mime_record& to) {
  cutl::log(context->log(), cutl::log_level::warn)
      << "cannot copy metadata between different formats from: " << from.mime << " to: " << to.mime;
}

}  // namespace

// ---- WIC ----

wic_optimizer::wic_optimizer(std::string name, boost::shared_ptr<imaging_context> context)
    : image_optimizer(std::move(name), std::move(context)) {
  using mode = wic::interpolation_mode;
  // Six names share four modes: "fastest" equals "nearest" and "best" equals "fant". Names missing
  // here, such as "lanczos" or "area", fall back to fant in write_frame.
  interpolations_ = {{"fastest", mode::nearest_neighbor}, {"best", mode::fant},     {"nearest", mode::nearest_neighbor},
                     {"bilinear", mode::linear},          {"bicubic", mode::cubic}, {"fant", mode::fant}};
}

bool wic_optimizer::supports(const mime_record& format) const { return is_codec_format(format.id); }

// Works on members (encoded_, the scratch buffer, the cached profile) without locking, so one
// object must not run two calls at once. encoded_ is cleared first and filled only after success,
// so a call that throws leaves it empty.
void wic_optimizer::optimize(const optimizer_options& options, const image_source& input,
                             cutl::io::random_stream* output) {
  encoded_ = {};
  check_arguments(input, output);
  ensure_factory();
  std::uint64_t position = 0;
  // Declared before the decoder so that it is destroyed after it; the decoder is handed a pointer
  // to this wrapper.
  cutl::io::windows::com_stream in(input.stream);
  std::shared_ptr<wic::bitmap_decoder> decoder;
  if (input.stream->seek(0, cutl::io::seek_begin, position).failed() ||
      decoder_for(&in, input.format, decoder).failed())
    throw std::runtime_error("cannot create bitmap decoder");
  std::uint32_t frames = 0;
  std::shared_ptr<wic::bitmap_frame_decode> frame;
  bitmap_info source;
  // The order of the tests matters: the frame is checked for null before its info is read. Only
  // frame 0 is used, so re-encoding a multi-page TIFF writes its first page, while copy_through
  // keeps them all.
  if (platform::failed(decoder->get_frame_count(frames)) || frames < 1 ||
      platform::failed(decoder->get_frame(0, frame)) || !frame || read_wic_frame_info(frame.get(), source).failed() ||
      !source.valid())
    throw std::runtime_error("cannot decode image");

  const plan p = make_plan(options, input, source);
  if (!p.reencode) {
    copy_through(input, output, scratch_);
    encoded_ = {source, input.format};
    return;
  }
  // As with the input wrapper, this has to outlive the encoder declared after it.
  cutl::io::windows::com_stream out(output);
  std::shared_ptr<wic::bitmap_encoder> encoder;
  if (encoder_for(&out, p.format, decoder, encoder).failed()) throw std::runtime_error("cannot create bitmap encoder");
  write_frame(options, input, p.format, frame, source, p.target, p.shrink, *encoder);
}

void wic_optimizer::write_frame(const optimizer_options& options, const image_source& input, const mime_record& format,
                                const std::shared_ptr<wic::bitmap_frame_decode>& decoded, const bitmap_info& source,
                                const size& target, bool shrink, wic::bitmap_encoder& encoder) {
  // Turns any failed HRESULT into the single exception callers see from this stage.
  auto check = [](platform::HRESULT hr) {
    if (platform::failed(hr)) throw std::runtime_error("cannot optimize frame");
  };
  std::shared_ptr<wic::bitmap_frame_encode> frame;
  std::shared_ptr<wic::property_bag> bag;
  // WIC expects a fixed sequence: create the frame, fill its property bag, initialize, set size,
  // resolution and pixel format, write the pixels, then commit. Encoder options written to the bag
  // after initialize would have no effect.
  check(encoder.create_new_frame(frame, &bag));
  wic::guid source_format;
  check(decoded->get_pixel_format(source_format));
  // The default, and the only layout used for JPEG. TIFF departs from it just for 32-bit CMYK
  // sources. PNG and BMP keep it for 24-bit BGR sources and take 32-bit BGRA for everything else,
  // so an 8-bit gray PNG grows to four bytes per pixel.
  wic::guid wanted = wic::pixel_format_24bpp_bgr;
  switch (format.id) {
    case 1:
      // WIC reads this property as a float from 0 to 1, and the option is passed on unscaled.
      if (bag) check(bag->write("ImageQuality", wic::prop_variant::r4(static_cast<float>(options.quality))));
      break;
    case 2:
      if (source_format == wic::pixel_format_32bpp_cmyk) wanted = wic::pixel_format_32bpp_cmyk;
      // In WIC's TIFF compression enumeration 4 is LZW and 1 is no compression.
      if (bag) check(bag->write("TiffCompressionMethod", wic::prop_variant::ui1(options.tiff_lzw ? 4 : 1)));
      break;
    case 3:
    case 5:
      if (source_format != wic::pixel_format_24bpp_bgr) wanted = wic::pixel_format_32bpp_bgra;
      break;
    default: break;
  }
  check(frame->initialize(bag.get()));
  double x = 0, y = 0;
  // Resolution is optional: if it cannot be read or is not positive, the encoder's default stands.
  if (platform::succeeded(decoded->get_resolution(x, y)) && x > 0 && y > 0) check(frame->set_resolution(x, y));
  check(frame->set_size(target.width, target.height));
  // Each stage wraps the previous one and is skipped when not needed. Building the chain moves no
  // pixels; they are pulled through it by write_source.
  std::shared_ptr<wic::bitmap_source> chain = decoded;
  if (source_format != wanted) {
    std::shared_ptr<wic::format_converter> converter;
    check(factory()->create_format_converter(converter));
    check(converter->initialize(chain, wanted, wic::dither_type_none, nullptr, 0.0, wic::palette_type_custom));
    chain = converter;
  }
  check(frame->set_pixel_format(wanted));
  if (shrink) {
    const auto found = interpolations_.find(options.interpolation);
    const auto mode = found != interpolations_.end() ? found->second : wic::interpolation_mode::fant;
    std::shared_ptr<wic::bitmap_scaler> scaler;
    check(factory()->create_bitmap_scaler(scaler));
    check(scaler->initialize(chain, target.width, target.height, mode));
    chain = scaler;
  }
  if (options.copy_metadata) {
    // Blocks are copied as they are, which works only within one container format. The size tags
    // are updated after the copy, since the copied ones still describe the source's dimensions,
    // and before the commit, which closes the frame.
    if (format.id == input.format.id) {
      std::shared_ptr<wic::metadata_block_reader> blocks;
      std::shared_ptr<wic::metadata_block_writer> copy;
      check(decoded->get_metadata_block_reader(blocks));
      check(frame->get_metadata_block_writer(copy));
      // A call may succeed yet yield nothing; this sends that case down the same failure path.
      if (!blocks || !copy) check(platform::E_FAIL);
      check(copy->initialize_from_block_reader(blocks.get()));
      update_size_tags(*frame, format, target);
    } else {
      warn_formats(context(), input.format, format);
    }
  }
  if ((!options.color_profile.empty() || !options.color_profile_path.empty()) && (format.id == 1 || format.id == 2)) {
    // A profile that cannot be loaded is not fatal: the image is written without it. A loaded one
    // is attached to the frame, and the pixels are not converted to it.
    if (auto profile = color_context(options)) {
      const std::shared_ptr<wic::color_context> contexts[] = {profile};
      check(frame->set_color_contexts(contexts));
    }
  }
  // Runs the whole chain. The frame has to be committed before the encoder that contains it.
  check(frame->write_source(chain.get(), nullptr));
  check(frame->commit());
  check(encoder.commit());

  // Describes the result from the values requested, without reading the output back.
  const auto written = find_wic_pixel_format(wanted).value_or(rgb24);
  encoded_.info = {
      target.width, target.height, written, compute_stride(target.width, written.bits_per_pixel, 4), 0, 0, 0, 0, 0};
  encoded_.format = format;
}

// Keeps one profile, keyed by path. The old entry is dropped before loading, so a failure leaves
// the cache empty and the next call tries again. A file changed under the same path is not
// reloaded.
std::shared_ptr<wic::color_context> wic_optimizer::color_context(const optimizer_options& options) {
  if (profile_ && profile_path_ == options.color_profile_path) return profile_;
  profile_.reset();
  profile_path_.clear();
  std::shared_ptr<wic::color_context> made;
  if (!factory() || platform::failed(factory()->create_color_context(made)) || !made) return nullptr;
  if (platform::failed(made->initialize_from_filename(options.color_profile_path))) {
    cutl::log(context()->log(), cutl::log_level::error) << "cannot load color profile: " << options.color_profile;
    return nullptr;
  }
  profile_ = made;
  profile_path_ = options.color_profile_path;
  return profile_;
}

// ---- generic ----

generic_optimizer::generic_optimizer(std::string name, boost::shared_ptr<imaging_context> context)
    : image_optimizer(std::move(name), std::move(context)) {
  // Differs from the WIC table: "lanczos" and "area" exist only here, while "fant" is unknown and
  // falls back to method_best.
  methods_ = {{"fastest", method_fastest}, {"best", method_best},         {"nearest", method_nearest},
              {"lanczos", method_lanczos}, {"bilinear", method_bilinear}, {"bicubic", method_bicubic},
              {"area", method_area}};
}

// Narrower than is_codec_format: BMP (5) is left out.
bool generic_optimizer::supports(const mime_record& format) const {
  return format.id == 1 || format.id == 2 || format.id == 3;
}

// Reads the header first, so an unchanged image is copied without decoding any pixels. The buffers
// and the resizer are members reused between calls, so calls on one object must not overlap.
void generic_optimizer::optimize(const optimizer_options& options, const image_source& input,
                                 cutl::io::random_stream* output) {
  encoded_ = {};
  check_arguments(input, output);
  const auto registry = imaging::instance();
  if (!registry) throw std::runtime_error("imaging factory not available");
  const auto factory = registry->create_factory();
  if (!factory) throw std::runtime_error("imaging factory not available");

  const auto decoder = factory->create_decoder(input.format);
  if (!decoder) throw std::runtime_error("cannot create decoder");
  std::uint64_t position = 0;
  input.stream->seek(0, cutl::io::seek_begin, position);
  decoder->read_info(input.stream);
  const bitmap_info source = decoder->info();
  const plan p = make_plan(options, input, source);
  if (!p.reencode) {
    copy_through(input, output, pixels_);
    encoded_ = {source, input.format};
    return;
  }

  // The buffer may still hold an earlier call's pixels or copy data.
  pixels_.set_size(0);
  {
    cutl::io::memory_writer rows(pixels_);
    // read_info has moved the stream, so decoding starts again from the beginning.
    input.stream->seek(0, cutl::io::seek_begin, position);
    decoder->decode(decoding_params{}, input.stream, &rows);
  }
  const auto encoder = factory->create_encoder(p.format);
  if (!encoder) throw std::runtime_error("cannot create encoder");

  // Taken after decode, to describe the rows now in pixels_; the earlier info() served only for
  // planning.
  const bitmap_info decoded = decoder->output();
  raster_data_cursor whole({decoded, pixels_.bytes()}, decoded.height);
  raster_cursor* cursor = &whole;
  if (p.shrink) {
    const auto found = methods_.find(options.interpolation);
    resize_params resize;
    resize.width = p.target.width;
    resize.height = p.target.height;
    resize.method = found != methods_.end() ? found->second : method_best;
    resize.fit = false;
    // The resizer is a member but receives a pointer to a local cursor, so it must be attached
    // anew in every call that shrinks.
    resizer_.attach(&whole, resize);
    cursor = &resizer_;
  }
  encoding_params params;
  params.format = p.format;
  params.width = p.target.width;
  params.height = p.target.height;
  params.quality = options.quality;
  params.tiff_lzw = options.tiff_lzw;

  boost::shared_ptr<metadata_writer> writer;
  if (options.copy_metadata) {
    if (p.format.id == input.format.id) {
      writer = factory->create_metadata_writer(p.format);
      // A missing writer costs only the metadata; the image is still encoded, straight to the
      // output.
      if (!writer) cutl::log(context()->log(), cutl::log_level::warn) << "cannot create metadata writer";
    } else {
      warn_formats(context(), input.format, p.format);
    }
  }
  if (!writer) {
    encoder->encode(params, cursor, output);
    encoded_ = encoder->encoded();
    return;
  }
  // With a writer the image is encoded to memory first, because the writer combines two complete
  // streams: metadata from the input and the image from this buffer.
  encoded_target_.set_size(0);
  cutl::io::memory_writer target(encoded_target_);
  encoder->encode(params, cursor, &target);
  encoded_ = encoder->encoded();
  // Encoding and decoding have moved both streams, so each is rewound before the writer reads it.
  target.seek(0, cutl::io::seek_begin, position);
  input.stream->seek(0, cutl::io::seek_begin, position);
  writer->copy(metadata_options{}, input, image_source{&target, p.format}, output);
}

}  // namespace media
