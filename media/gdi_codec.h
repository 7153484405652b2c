#pragma once
// The GDI+ decoder ("gdi_decoder") and encoder ("gdi_encoder"), and the GDI+
// helper that gives a fitted copy of an image.
//
// media::gdi_decoder loads an image with GDI+ and draws it with high-quality bicubic
// interpolation into a bitmap over its own buffer: bgr24 for sources with fewer than
// four channels, bgra32 for the others (cleared to white with alpha 0 first when the
// source has alpha), shrunk into the box of the params but never enlarged. The rows
// are written to the output in one write. Failures throw std::runtime_error "gdi
// decoder failed".
//
// media::gdi_encoder saves the whole bitmap of a cursor with GDI+'s encoder of the
// format (the class ids the imaging environment found at start-up), shrunk into the
// target box when it does not fit in either orientation: JPEG with EncoderQuality,
// TIFF with EncoderCompression (LZW or none). GDI+ must be running.

#include <memory>

#include "cutl/memory_buffer.h"
#include "media/fit.h"
#include "media/imaging.h"
#include "platform/gdiplus/gdiplus.h"

namespace media {

// A GDI+ bitmap of `image` that fits `target`: a clone when the image fits it in
// either orientation, else a 32-bit ARGB copy drawn at the fitted size (each side at
// least 1) with high-quality interpolation. False with `out` empty for a null image,
// an empty target or a failed step; std::out_of_range "bitmap size out of range" for
// sides above 2,147,483,647.
bool gdiplus_scaled_copy(platform::gdiplus::image* image, const size& target,
                         std::unique_ptr<platform::gdiplus::bitmap>& out);

class gdi_decoder : public image_decoder {
 public:
  gdi_decoder(std::string name, boost::shared_ptr<imaging_context> context);

  // Ids 1, 2, 3 and 5.
  bool supports(const mime_record& format) const override;
  // Reads from the stream's position, as GDI+ does.
  void read_info(cutl::io::random_stream* input) override;
  void decode(const decoding_params& params, cutl::io::random_stream* input,
              cutl::io::sequential_stream* output) override;

 private:
  cutl::memory_buffer pixels_;
};

class gdi_encoder : public image_encoder {
 public:
  gdi_encoder(std::string name, boost::shared_ptr<imaging_context> context);

  // Ids 1, 2, 3 and 5.
  bool supports(const encoding_params& params) const override;
  // Throws std::invalid_argument "undefined argument", "unsupported format" or
  // "invalid bitmap", std::runtime_error "unsupported pixel format", "cannot fetch
  // bitmap" or "gdi encoder failed".
  void encode(const encoding_params& params, raster_cursor* pixels, cutl::io::sequential_stream* output) override;

 private:
  raster_buffer buffer_;
};

// The GDI+ description of a picture: the library's pixel format of a GDI+ pixel
// format, false for formats the library does not map.
bool from_gdiplus_pixel_format(platform::gdiplus::pixel_format format, pixel_format& out);

}  // namespace media
