#pragma once
// The JPEG decoder and encoder on libjpeg (the IJG API).
//
// media::jpeg_decoder reads through its own source manager over the input stream in
// pieces of up to 1 MiB. It decodes to rgb24 (gray, YCbCr and RGB files) or cmyk32
// (CMYK files), rows 8-byte aligned with FF padding. Into a memory writer whose
// position is at its end, libjpeg decodes the rows in place; any other output gets
// them written as libjpeg delivers them, through a buffer of up to 200 rows. Given a box it lets libjpeg's DCT scaling
// shrink the image by 1/2, 1/4, 1/8 (or 1/16, which this libjpeg serves as 1/8), never below the box, with the fast
// integer DCT and without fancy upsampling. A truncated file decodes with the missing part filled in by libjpeg; fatal
// libjpeg errors throw std::runtime_error "jpeg decoder failed".
//
// media::jpeg_encoder writes rgb24 or cmyk32 rows (converting and shrinking the source
// into the target box through a media::raster_adapter) through its own destination
// manager over an 8 KiB buffer, with the standard quality scaling and baseline tables,
// and a JFIF header carrying the resolution when the source has one. Failures throw
// std::runtime_error "jpeg compress failed".

#include <boost/shared_ptr.hpp>

#include "cutl/memory_buffer.h"
#include "media/imaging.h"
#include "media/raster_resizer.h"

namespace media {

class jpeg_decoder : public image_decoder {
 public:
  static constexpr std::uint32_t input_chunk = 1 << 20;

  jpeg_decoder(std::string name, boost::shared_ptr<imaging_context> context);
  ~jpeg_decoder() override;

  // Id 1 (jpeg).
  bool supports(const mime_record& format) const override;
  // Throws std::invalid_argument "undefined argument" for a null input and
  // std::runtime_error "jpeg decoder failed" for an unreadable header.
  void read_info(cutl::io::random_stream* input) override;
  void decode(const decoding_params& params, cutl::io::random_stream* input,
              cutl::io::sequential_stream* output) override;

  struct state;  // the libjpeg objects of one call

 private:
  cutl::memory_buffer input_buffer_;
  cutl::memory_buffer scanlines_;
  cutl::memory_buffer row_pointers_;
  std::uint32_t rows_ = 0;
};

class jpeg_encoder : public image_encoder {
 public:
  static constexpr std::uint32_t output_chunk = 8192;

  jpeg_encoder(std::string name, boost::shared_ptr<imaging_context> context);
  ~jpeg_encoder() override;

  // Id 1 (jpeg).
  bool supports(const encoding_params& params) const override;
  // Throws std::invalid_argument "undefined argument", "unsupported format" or
  // "invalid bitmap" before writing anything, std::logic_error "Unknown resolution
  // unit", and std::runtime_error "jpeg compress failed".
  void encode(const encoding_params& params, raster_cursor* pixels, cutl::io::sequential_stream* output) override;

  struct state;

 private:
  mime_record format_;
  raster_adapter adapter_;
  cutl::memory_buffer output_buffer_;
  cutl::memory_buffer row_pointers_;
};

}  // namespace media
