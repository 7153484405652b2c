#pragma once
// The WIC encoder ("wic_encoder"): JPEG, TIFF, PNG and BMP through the platform's
// imaging layer (platform/wic).
//
// It wraps the cursor's whole bitmap (gathered once when the cursor has none at
// hand) in a WIC bitmap, shrinks it with the Fant scaler when it does not fit the
// target box in either orientation, converts it to the container's pixel format
// (bgr24, bgra32 where the container keeps alpha, CMYK for CMYK sources) and writes
// one frame: JPEG with "ImageQuality", TIFF with "TiffCompressionMethod", and for
// JPEG and TIFF the size, resolution and orientation tags.

#include "media/imaging.h"
#include "media/wic_codec.h"

namespace media {

class wic_encoder : public wic_codec, public image_encoder {
 public:
  wic_encoder(std::string name, boost::shared_ptr<imaging_context> context);

  // Ids 1, 2, 3 and 5.
  bool supports(const encoding_params& params) const override;
  // Throws std::invalid_argument "undefined argument", "unsupported format" or
  // "invalid bitmap", std::runtime_error "cannot init wic factory", "unsupported
  // pixel format", "cannot fetch bitmap" or "wic encoder failed", and
  // std::logic_error "Unknown resolution unit".
  void encode(const encoding_params& params, raster_cursor* pixels, cutl::io::sequential_stream* output) override;

 private:
  raster_buffer buffer_;
};

}  // namespace media
