// The GDI+ decoder, encoder and scaled copy.

#include "media/gdi_codec.h"

#include <cmath>
#include <stdexcept>

#include "cutl/io/com_stream.h"
#include "media/environment.h"

namespace media {

namespace gdiplus = platform::gdiplus;

namespace {

// GDI+ takes sizes and strides as signed 32-bit integers, so unsigned values are checked against
// this before they are cast for a bitmap.
constexpr std::uint32_t int_max = 0x7FFFFFFFu;

[[noreturn]] void decoder_failed() { throw std::runtime_error("gdi decoder failed"); }

struct gdiplus_format_row {
  gdiplus::pixel_format gdiplus;
  pixel_format format;
};

// Each GDI+ format has one row, so the search order doesn't matter. A picture whose format has no
// row is refused by load.
constexpr gdiplus_format_row gdiplus_formats[] = {
    {gdiplus::PixelFormat1bppIndexed, {3, 3, 1, 1, 1}},     {gdiplus::PixelFormat4bppIndexed, {3, 3, 4, 1, 4}},
    {gdiplus::PixelFormat8bppIndexed, {3, 3, 8, 1, 8}},     {gdiplus::PixelFormat16bppGrayScale, {4, 4, 16, 1, 16}},
    {gdiplus::PixelFormat16bppRGB555, {5, 23, 16, 3, 5}},   {gdiplus::PixelFormat16bppRGB565, {5, 24, 16, 3, 5}},
    {gdiplus::PixelFormat16bppARGB1555, {6, 25, 16, 4, 5}}, {gdiplus::PixelFormat24bppRGB, {5, 8, 24, 3, 8}},
    {gdiplus::PixelFormat32bppRGB, {5, 9, 32, 3, 8}},       {gdiplus::PixelFormat32bppARGB, {6, 9, 32, 4, 8}},
    {gdiplus::PixelFormat32bppPARGB, {7, 9, 32, 4, 8}},     {gdiplus::PixelFormat48bppRGB, {5, 9, 48, 3, 16}},
    {gdiplus::PixelFormat64bppARGB, {6, 9, 64, 4, 16}},     {gdiplus::PixelFormat64bppPARGB, {7, 9, 64, 4, 16}},
    {gdiplus::PixelFormat32bppCMYK, {9, 26, 32, 4, 8}},
};

// The picture of the stream, with its description; throws "gdi decoder failed".
std::unique_ptr<gdiplus::bitmap> load(cutl::io::random_stream* input, bitmap_info& info) {
  cutl::io::windows::com_stream stream(input);
  auto image = gdiplus::bitmap::from_stream(&stream);
  if (!image) decoder_failed();
  pixel_format format;
  if (!from_gdiplus_pixel_format(image->get_pixel_format(), format)) decoder_failed();
  const std::uint32_t width = image->get_width();
  const std::uint32_t height = image->get_height();
  // Describes the picture as stored, before any scaling; decode works out its output size and
  // format from this.
  info = {width, height, format, compute_stride(width, format.bits_per_pixel, 4), 0, 0, 0, 0, 0};
  return image;
}

std::int32_t quality_percent(double quality) {
  // NaN has to be caught before the cast, which is undefined for it. The product is truncated, not
  // rounded: 0.29 * 100 is slightly below 29 in binary floating point and gives 28.
  return std::isnan(quality) ? 0 : static_cast<std::int32_t>(std::trunc(quality * 100));
}

}  // namespace

bool from_gdiplus_pixel_format(gdiplus::pixel_format format, pixel_format& out) {
  for (const auto& row : gdiplus_formats) {
    if (row.gdiplus == format) {
      out = row.format;
      return true;
    }
  }
  // A failed lookup still overwrites the result, so the caller can't go on with an earlier format
  // by mistake.
  out = {};
  return false;
}

// Whenever this returns false, `out` is empty: it is reset first, and the failures after the new
// bitmap has been stored in it reset it again.
bool gdiplus_scaled_copy(gdiplus::image* image, const size& target, std::unique_ptr<gdiplus::bitmap>& out) {
  out.reset();
  if (image == nullptr || target.width == 0 || target.height == 0) return false;
  const std::uint32_t width = image->get_width();
  const std::uint32_t height = image->get_height();
  const auto as_int = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
  // A picture that fits the target, upright or turned, is cloned at its own size. It is neither
  // enlarged nor redrawn.
  if (std::max(as_int(width), as_int(height)) <= std::max(as_int(target.width), as_int(target.height)) &&
      std::min(as_int(width), as_int(height)) <= std::min(as_int(target.width), as_int(target.height))) {
    std::unique_ptr<gdiplus::image> clone = image->clone();
    // clone() returns the base type, while the caller needs a bitmap. If the cast fails, `clone`
    // still owns the object and frees it on return.
    auto* copy = dynamic_cast<gdiplus::bitmap*>(clone.get());
    if (copy == nullptr) return false;
    // Ownership moves only after the cast has succeeded; `copy` points to the same object, so
    // releasing it here prevents a double delete.
    clone.release();
    out.reset(copy);
    return true;
  }
  // The turned orientation counts only in the test above; the target itself is not turned. A 400 x
  // 300 picture with a 200 x 300 target becomes 200 x 150.
  const auto [w, h] = shrink_into(target, {width, height});
  if (w > int_max || h > int_max) return false;
  auto bitmap = std::make_unique<gdiplus::bitmap>(as_int(w), as_int(h), gdiplus::PixelFormat32bppARGB);
  if (bitmap->get_last_status() != gdiplus::Ok) return false;
  out = std::move(bitmap);
  auto graphics = gdiplus::graphics::from_image(out.get());
  if (!graphics) {
    out.reset();
    return false;
  }
  const gdiplus::status mode = graphics->set_interpolation_mode(gdiplus::InterpolationModeHighQuality);
  if (width > int_max || height > int_max) throw std::out_of_range("bitmap size out of range");
  // The source rectangle covers the whole picture and is given in pixels, so the resolution stored
  // in the image has no influence on the scale.
  const gdiplus::status drawn = graphics->draw_image(image, gdiplus::rect{0, 0, as_int(w), as_int(h)}, 0, 0,
                                                     as_int(width), as_int(height), gdiplus::UnitPixel);
  if (mode != gdiplus::Ok || drawn != gdiplus::Ok) {
    out.reset();
    return false;
  }
  return true;
}

// ---- decoder ----

gdi_decoder::gdi_decoder(std::string name, boost::shared_ptr<imaging_context> context)
    : image_decoder(std::move(name), std::move(context)) {}

bool gdi_decoder::supports(const mime_record& format) const { return is_codec_format(format.id); }

void gdi_decoder::read_info(cutl::io::random_stream* input) {
  start_reading(input);
  // The loaded picture is dropped at once; only the description in info_ is kept.
  load(input, info_);
}

// Draws the picture onto a bitmap laid over pixels_, which makes GDI+ convert the format and scale
// in one step, then writes that memory to the output in a single call.
void gdi_decoder::decode(const decoding_params& params, cutl::io::random_stream* input,
                         cutl::io::sequential_stream* output) {
  start_decoding(input, output);
  check_box(params);
  auto image = load(input, info_);

  // Needs info_, so the picture has to be loaded first.
  const auto [width, height] = decoded_size(params, info_);
  if (width > int_max || height > int_max) throw std::out_of_range("bitmap size out of range");
  // Sources with fewer than four channels, indexed and grey ones included, come out as 24-bit
  // colour. Four-channel sources, CMYK among them, come out as 32-bit with alpha.
  const bool opaque = info_.format.channels < 4;
  const pixel_format format = opaque ? bgr24 : bgra32;
  const gdiplus::pixel_format drawn_as = opaque ? gdiplus::PixelFormat24bppRGB : gdiplus::PixelFormat32bppARGB;
  // GDI+ requires the stride of a caller's buffer to be a multiple of 4, hence the last argument.
  const std::uint32_t stride = compute_stride(width, format.bits_per_pixel, 4);
  // Widened before multiplying, because the product can pass 32 bits: a stride of 40,000 and
  // 120,000 rows make 4.8 billion bytes.
  const std::uint64_t bytes = static_cast<std::uint64_t>(stride) * height;
  if (stride > int_max) decoder_failed();
  pixels_.allocate(bytes, true);
  output_ = {width, height, format, stride, 0, 0, 0, 0, 0};

  // This constructor borrows the pixel memory instead of copying it, so drawing on `target` fills
  // pixels_ directly. The buffer must not be reallocated while `target` exists.
  gdiplus::bitmap target(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                         static_cast<std::int32_t>(stride), drawn_as, pixels_.bytes());
  if (target.get_last_status() != gdiplus::Ok) decoder_failed();
  auto graphics = gdiplus::graphics::from_image(&target);
  if (!graphics) decoder_failed();
  // Drawing blends over what is already there by default. A background with alpha 0 lets the
  // source's own transparency through to the result.
  if (info_.format.kind == kind_color_alpha || info_.format.kind == kind_color_premultiplied) {
    if (graphics->clear(gdiplus::color(0, 255, 255, 255)) != gdiplus::Ok) decoder_failed();
  }
  graphics->set_interpolation_mode(gdiplus::InterpolationModeHighQualityBicubic);
  // Runs even when no scaling is needed, since it also does the conversion to the output format.
  if (graphics->draw_image(image.get(),
                           gdiplus::rect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)}, 0,
                           0, static_cast<std::int32_t>(info_.width), static_cast<std::int32_t>(info_.height),
                           gdiplus::UnitPixel) != gdiplus::Ok)
    decoder_failed();
  pixels_.set_size(bytes);
  std::uint64_t written = 0;
  // A short write counts as a failure even when the stream reports success.
  if (output->write(pixels_.bytes(), bytes, written).failed() || written != bytes) decoder_failed();
}

// ---- encoder ----

gdi_encoder::gdi_encoder(std::string name, boost::shared_ptr<imaging_context> context)
    : image_encoder(std::move(name), std::move(context)) {}

bool gdi_encoder::supports(const encoding_params& params) const { return is_codec_format(params.format.id); }

void gdi_encoder::encode(const encoding_params& params, raster_cursor* pixels, cutl::io::sequential_stream* output) {
  const bitmap_info source = start_encoding(params, pixels, output);
  gdiplus::pixel_format format = 0;
  // Refuses a format GDI+ can't take before the pixels are fetched.
  if (!to_gdiplus_pixel_format(source.format, format)) throw std::runtime_error("unsupported pixel format");

  const bitmap_band whole = whole_bitmap(pixels, buffer_);
  if (source.width > int_max || source.height > int_max || whole.stride > int_max)
    throw std::runtime_error("gdi encoder failed");

  // The bitmap reads straight from whole.data, which therefore has to stay in place until the save
  // below is done.
  gdiplus::bitmap picture(static_cast<std::int32_t>(source.width), static_cast<std::int32_t>(source.height),
                          static_cast<std::int32_t>(whole.stride), format, whole.data);
  if (picture.get_last_status() != gdiplus::Ok) throw std::runtime_error("gdi encoder failed");
  gdiplus::image* saved = &picture;
  // Declared outside the block because `saved` may point into it until the end of the function.
  std::unique_ptr<gdiplus::bitmap> fitted;
  // A zero width or height means no size limit. A picture that fits the box in either orientation
  // is saved as it is.
  if (params.width != 0 && params.height != 0 &&
      !fits_either_way({source.width, source.height}, {params.width, params.height})) {
    if (!gdiplus_scaled_copy(&picture, {params.width, params.height}, fitted))
      throw std::runtime_error("gdi encoder failed");
    saved = fitted.get();
  }

  // The options hold the address of this variable, not its value, so it must live until save has
  // returned.
  std::int32_t value = 0;
  gdiplus::encoder_parameters options;
  // Ids 1 (JPEG) and 2 (TIFF) take one option each, for example 85 for a quality of 0.85; for
  // other formats save gets a null pointer.
  if (params.format.id == 1) {
    value = quality_percent(params.quality);
    options.parameter.push_back({gdiplus::EncoderQuality, 1, gdiplus::EncoderParameterValueTypeLong, &value});
  } else if (params.format.id == 2) {
    value = params.tiff_lzw ? gdiplus::EncoderValueCompressionLZW : gdiplus::EncoderValueCompressionNone;
    options.parameter.push_back({gdiplus::EncoderCompression, 1, gdiplus::EncoderParameterValueTypeLong, &value});
  }
  cutl::io::windows::com_stream stream(output);
  const gdiplus::status status = saved->save(&stream, environment::gdiplus_encoder(params.format.id),
                                             options.parameter.empty() ? nullptr : &options);

  const bool alpha_format = params.format.id == 3 || params.format.id == 5;
  // The size comes from the picture saved, which may be the shrunk copy, not from the source.
  encoded_.info.width = saved->get_width();
  encoded_.info.height = saved->get_height();
  // Chosen by the target format alone: an opaque source saved under id 3 or 5 is still reported as
  // bgra32.
  encoded_.info.format = alpha_format ? bgra32 : rgb24;
  encoded_.info.stride =
      encoded_.info.width != 0 ? compute_stride(encoded_.info.width, encoded_.info.format.bits_per_pixel, 4) : 0;
  encoded_.format = params.format;
  // Checked last, so encoded_ is filled in even when the save has failed.
  if (status != gdiplus::Ok) throw std::runtime_error("gdi encoder failed");
}

}  // namespace media
