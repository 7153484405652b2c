#pragma once
// Bare pixel rows as a format (application/octet-stream).
//
// media::raw_decoder copies raw rows whose layout the caller states in the decoding
// params to the output, each row padded with zeros (or cut) to a 4-byte-aligned
// stride when the stated stride is not aligned. Its supports() is false for every
// record: it is had only by its name or through the octet-stream type.
//
// media::raw_encoder writes the rows of a cursor as they come, converted to the asked
// pixel format (by default rgba32 for sources with alpha, else rgb24) and shrunk into
// the target box; encoded() is the only description of what it wrote.

#include "media/imaging.h"
#include "media/raster_resizer.h"

namespace media {

class raw_decoder : public image_decoder {
 public:
  raw_decoder(std::string name, boost::shared_ptr<imaging_context> context);

  bool supports(const mime_record& format) const override;
  // Zeroes info() and output(); reads nothing.
  void read_info(cutl::io::random_stream* input) override;
  // Throws std::invalid_argument "undefined argument" for a null stream, "invalid
  // argument" for a zero size, format field or stride, and std::runtime_error "raw
  // decoder failed" for a failed write. Input that ends early ends the copy without
  // error.
  void decode(const decoding_params& params, cutl::io::random_stream* input,
              cutl::io::sequential_stream* output) override;
  // The params' size is the raw layout's, not a box: decode.
  void decode_covering(const decoding_params& params, cutl::io::random_stream* input,
                       cutl::io::sequential_stream* output) override {
    decode(params, input, output);
  }
};

class raw_encoder : public image_encoder {
 public:
  raw_encoder(std::string name, boost::shared_ptr<imaging_context> context);

  // Id 1000 (octet-stream).
  bool supports(const encoding_params& params) const override;
  // Throws std::invalid_argument "undefined argument", "unsupported format" or
  // "invalid bitmap" and std::runtime_error "raw encoder failed" for a failed write.
  void encode(const encoding_params& params, raster_cursor* pixels, cutl::io::sequential_stream* output) override;

 private:
  mime_record format_;
  raster_adapter adapter_;
};

}  // namespace media
