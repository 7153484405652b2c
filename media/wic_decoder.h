#pragma once
// The WIC decoder ("wic_decoder"): JPEG, TIFF, PNG and BMP through the platform's
// imaging layer (platform/wic).
//
// read_info describes frame 0 as its header states it. decode converts frame 0 to
// bgr24 (sources with fewer than four channels), cmyk32 (CMYK sources) or bgra32
// (anything else with four or more channels; indexed sources through their
// palette), shrinks it into the box of the params with WIC's Fant scaler (never
// enlarging), and writes the rows, 4-byte aligned, to the output: room for all of
// them is reserved first, then they are pulled through the chain and written a band
// of at most 1 MiB at a time, so that the picture is held once, in the output.
// decode_covering takes the codec's own reduction (a JPEG decoded at 1/8 to 7/8 of
// its size) that still covers the box, and no scaler.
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
  void decode_covering(const decoding_params& params, cutl::io::random_stream* input,
                       cutl::io::sequential_stream* output) override;

 private:
  void run(const decoding_params& params, cutl::io::random_stream* input, cutl::io::sequential_stream* output,
           bool covering);

  cutl::memory_buffer pixels_;  // one band of rows
};

}  // namespace media
