#pragma once
// The WIC decoder ("wic_decoder"): JPEG, TIFF, PNG and BMP through the Windows
// Imaging Component.
//
// read_info describes frame 0 as its header states it. decode converts frame 0 to
// bgr24 (sources with fewer than four channels), cmyk32 (CMYK sources) or bgra32
// (anything else with four or more channels; indexed sources through their
// palette), shrinks it into the box of the params with WIC's Fant scaler (never
// enlarging), and writes the rows, 4-byte aligned, to the output in one write.
// Failures throw std::runtime_error "wic decoder failed" ("wic not initialized"
// without the imaging environment).

#include "cutl/memory_buffer.h"
#include "media/imaging.h"
#include "media/wic_codec.h"

namespace media {

class wic_decoder : public wic_codec, public image_decoder {
 public:
  wic_decoder(std::string name, boost::shared_ptr<imaging_context> context);

  // Ids 1, 2, 3 and 5.
  bool supports(const mime_record& format) const override;
  void read_info(cutl::io::random_stream* input) override;
  void decode(const decoding_params& params, cutl::io::random_stream* input,
              cutl::io::sequential_stream* output) override;

 private:
  cutl::memory_buffer pixels_;
};

}  // namespace media
