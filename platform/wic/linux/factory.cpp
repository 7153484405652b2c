// The imaging layer's factory: codecs by content or container, converters,
// scalers, palettes, colour contexts and bitmaps over caller memory.

#include <cstring>

#include "platform/wic/linux/internal.h"

namespace platform::wic {

namespace {

using namespace detail;

// Picks the codec for an image and hands out the other imaging objects. For a stream it compares
// the first bytes with known signatures, goes back to where the image starts and lets the chosen
// decoder initialize itself; given a container it only creates the codec, which the caller must
// still initialize. Caller memory is checked against its stated size once, at creation, and then
// served by a bitmap that reads it in place.
class memory_bitmap final : public bitmap {
 public:
  memory_bitmap(std::uint32_t width, std::uint32_t height, const guid& format, std::uint32_t stride,
                const std::uint8_t* pixels)
      : width_(width), height_(height), format_(format), stride_(stride), pixels_(pixels) {}

  HRESULT get_size(std::uint32_t& width, std::uint32_t& height) override {
    width = width_;
    height = height_;
    return S_OK;
  }
  HRESULT get_pixel_format(guid& format) override {
    format = format_;
    return S_OK;
  }
  HRESULT get_resolution(double& dpi_x, double& dpi_y) override {
    dpi_x = dpi_x_;
    dpi_y = dpi_y_;
    return S_OK;
  }
  // There is a palette only after set_palette was given a non-empty one; until then callers get
  // the error, even for an indexed format.
  HRESULT copy_palette(palette& target) override {
    if (colors_.empty()) return WINCODEC_ERR_PALETTEUNAVAILABLE;
    return target.initialize_custom(colors_);
  }
  HRESULT copy_pixels(const rect* area, std::uint32_t stride, std::uint32_t buffer_size,
                      std::uint8_t* buffer) override {
    const std::uint32_t bpp = bits_per_pixel(format_);
    rect r;
    if (HRESULT hr = check_copy(area, width_, height_, bpp, stride, buffer_size, buffer, r); failed(hr)) return hr;
    for (std::int32_t y = 0; y < r.height; ++y) {
      // Offsets and lengths are in bits, so a rectangle may begin inside a byte when pixels are
      // narrower than 8 bits. The product is formed in 64 bits to keep wide rows from overflowing.
      copy_bits(pixels_ + std::size_t{stride_} * static_cast<std::size_t>(r.y + y), std::uint64_t(r.x) * bpp,
                buffer + std::size_t{stride} * static_cast<std::size_t>(y), std::uint64_t(r.width) * bpp);
    }
    return S_OK;
  }
  HRESULT set_resolution(double dpi_x, double dpi_y) override {
    // Written as a negated comparison so that NaN is refused along with negative values; zero is
    // accepted.
    if (!(dpi_x >= 0) || !(dpi_y >= 0)) return E_INVALIDARG;
    dpi_x_ = dpi_x;
    dpi_y_ = dpi_y;
    return S_OK;
  }
  HRESULT set_palette(const palette& colors) override {
    colors_ = colors.colors();
    return S_OK;
  }

 private:
  std::uint32_t width_, height_;
  guid format_;
  std::uint32_t stride_;
  // Borrowed, neither copied nor freed: the memory must outlive the bitmap, and changes to it show
  // up in later copies.
  const std::uint8_t* pixels_;
  double dpi_x_ = 0, dpi_y_ = 0;
  std::vector<color> colors_;
};

// No vendor means no preference; otherwise only the Microsoft identifier is accepted.
bool vendor_ok(const guid* vendor) { return vendor == nullptr || *vendor == vendor_microsoft; }

// Gives a decoder that isn't initialized yet, or null for a container without one.
std::shared_ptr<bitmap_decoder> decoder_for(const guid& container) {
  if (container == container_format_jpeg) return make_jpeg_decoder();
  if (container == container_format_png) return make_png_decoder();
  if (container == container_format_tiff) return make_tiff_decoder();
  if (container == container_format_bmp) return make_bmp_decoder();
  return nullptr;
}

class factory final : public imaging_factory {
 public:
  // Leaves decoder null on every failure, so a caller never receives one that couldn't read its
  // header.
  HRESULT create_decoder_from_stream(com::stream* stream, const guid* vendor, decode_options options,
                                     std::shared_ptr<bitmap_decoder>& decoder) override {
    decoder.reset();
    if (stream == nullptr) return E_INVALIDARG;
    if (!vendor_ok(vendor)) return WINCODEC_ERR_COMPONENTNOTFOUND;
    // The image may begin in the middle of the stream, so signatures are looked for from the
    // current position, not from byte 0.
    const auto start = tell(stream);
    if (!start) return WINCODEC_ERR_STREAMREAD;
    std::uint8_t head[8] = {};
    std::uint64_t count = 0;
    stream_view view(stream, *start);
    if (!view.read_some(head, sizeof head, count)) count = 0;  // an empty stream: nothing to recognise
    // Reading the signature moved the stream. Decoders built on single_frame_decoder take the
    // current position as the image's start, so without this step they would begin after the bytes
    // already read.
    if (!view.seek(0)) return WINCODEC_ERR_STREAMREAD;
    guid container;
    // Each test first checks that enough bytes were read, so a short stream is not matched on the
    // zeros left in head. The TIFF marks contain a zero byte and are therefore compared with
    // memcmp.
    if (count >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
      container = container_format_jpeg;
    else if (count >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0)
      container = container_format_png;
    else if (count >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0))
      container = container_format_tiff;
    else if (count >= 2 && head[0] == 'B' && head[1] == 'M')
      container = container_format_bmp;
    else
      return WINCODEC_ERR_COMPONENTNOTFOUND;
    // Can't be null here, because container was set to one of the four that decoder_for knows.
    auto made = decoder_for(container);
    if (HRESULT hr = made->initialize(stream, options); failed(hr)) return hr;
    decoder = std::move(made);
    return S_OK;
  }

  HRESULT create_decoder(const guid& container, const guid* vendor, std::shared_ptr<bitmap_decoder>& decoder) override {
    // An unknown vendor and an unknown container end in the same error, and decoder is null in
    // both cases.
    decoder = vendor_ok(vendor) ? decoder_for(container) : nullptr;
    return decoder ? S_OK : WINCODEC_ERR_COMPONENTNOTFOUND;
  }

  HRESULT create_encoder(const guid& container, const guid* vendor, std::shared_ptr<bitmap_encoder>& encoder) override {
    encoder.reset();
    if (vendor_ok(vendor)) {
      if (container == container_format_jpeg)
        encoder = make_jpeg_encoder();
      else if (container == container_format_png)
        encoder = make_png_encoder();
      else if (container == container_format_tiff)
        encoder = make_tiff_encoder();
      else if (container == container_format_bmp)
        encoder = make_bmp_encoder();
    }
    return encoder ? S_OK : WINCODEC_ERR_COMPONENTNOTFOUND;
  }

  // The converter has no source yet; until its initialize succeeds, its size, format and pixel
  // calls report that it isn't initialized.
  HRESULT create_format_converter(std::shared_ptr<format_converter>& converter) override {
    converter = make_format_converter();
    return S_OK;
  }

  HRESULT create_bitmap_scaler(std::shared_ptr<bitmap_scaler>& scaler) override {
    scaler = make_bitmap_scaler();
    return S_OK;
  }

  HRESULT create_palette(std::shared_ptr<palette>& result) override {
    result = std::make_shared<palette>();
    return S_OK;
  }

  HRESULT create_color_context(std::shared_ptr<color_context>& context) override {
    context = std::make_shared<color_context>();
    return S_OK;
  }

  HRESULT create_bitmap_from_memory(std::uint32_t width, std::uint32_t height, const guid& format, std::uint32_t stride,
                                    std::uint32_t buffer_size, const std::uint8_t* buffer,
                                    std::shared_ptr<bitmap>& result) override {
    result.reset();
    const std::uint32_t bpp = bits_per_pixel(format);
    // Rejecting a height of zero here also keeps height - 1 below from wrapping round.
    if (buffer == nullptr || width == 0 || height == 0 || bpp == 0) return E_INVALIDARG;
    if (stride < row_bytes(width, bpp)) return E_INVALIDARG;
    // The last row needs only its pixels, not a full stride: with a stride of 16, rows of 15 bytes
    // and a height of 3, a buffer of 2 x 16 + 15 = 47 bytes is enough. The sum is made in 64 bits
    // so that large values can't wrap and pass the check.
    if (std::uint64_t{stride} * (height - 1) + row_bytes(width, bpp) > buffer_size)
      return WINCODEC_ERR_INSUFFICIENTBUFFER;
    result = std::make_shared<memory_bitmap>(width, height, format, stride, buffer);
    return S_OK;
  }
};

}  // namespace

HRESULT create_imaging_factory(std::shared_ptr<imaging_factory>& result) {
  result = std::make_shared<factory>();
  return S_OK;
}

}  // namespace platform::wic
