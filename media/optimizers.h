#pragma once
// The image optimizers: decode, shrink to a target size and encode again, with the
// source's metadata carried over when the format stays; an image that would not
// change is copied byte for byte.
//
// media::wic_optimizer ("wic_optimizer") does it inside WIC in one pull: decoder,
// format converter, scaler (which lets a JPEG decode at a reduced DCT scale) and
// frame encoder, with a metadata block copy and, for JPEG and TIFF, an ICC profile
// from a file. media::generic_optimizer ("generic_optimizer") chains the registry's
// first decoder, the raster resizer, the first encoder and the first metadata
// writer of the format.

#include <boost/unordered_map.hpp>

#include "cutl/memory_buffer.h"
#include "media/imaging.h"
#include "media/raster_resizer.h"
#include "media/wic_codec.h"

namespace media {

class wic_optimizer : public wic_codec, public image_optimizer {
 public:
  wic_optimizer(std::string name, boost::shared_ptr<imaging_context> context);

  // Ids 1, 2, 3 and 5.
  bool supports(const mime_record& format) const override;
  // Throws std::invalid_argument "undefined argument", std::runtime_error "cannot
  // init wic factory", "cannot create bitmap decoder", "cannot decode image",
  // "cannot create bitmap encoder", "cannot optimize frame" or "cannot copy
  // stream".
  void optimize(const optimizer_options& options, const image_source& input, cutl::io::random_stream* output) override;

 private:
  void write_frame(const optimizer_options& options, const image_source& input, const mime_record& format,
                   const std::shared_ptr<wic::bitmap_frame_decode>& decoded, const bitmap_info& source,
                   const size& target, bool shrink, wic::bitmap_encoder& encoder);
  std::shared_ptr<wic::color_context> color_context(const optimizer_options& options);

  boost::unordered_map<std::string, wic::interpolation_mode> interpolations_;
  std::shared_ptr<wic::color_context> profile_;
  std::u16string profile_path_;
  cutl::memory_buffer scratch_;
};

class generic_optimizer : public image_optimizer {
 public:
  generic_optimizer(std::string name, boost::shared_ptr<imaging_context> context);

  // Ids 1, 2 and 3.
  bool supports(const mime_record& format) const override;
  // Throws std::invalid_argument "undefined argument", std::runtime_error "imaging
  // factory not available", "cannot create decoder", "cannot create encoder" or
  // "cannot copy stream"; the components' exceptions pass.
  void optimize(const optimizer_options& options, const image_source& input, cutl::io::random_stream* output) override;

 private:
  cutl::memory_buffer pixels_;
  cutl::memory_buffer encoded_target_;
  boost::unordered_map<std::string, std::uint32_t> methods_;
  raster_resizer resizer_;
};

}  // namespace media
