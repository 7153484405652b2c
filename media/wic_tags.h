#pragma once
// The size, resolution and orientation tags of JPEG and TIFF frames, written through
// a WIC metadata query writer.
//
// update_size_tags rewrites the size tags of a frame whose metadata blocks were just
// copied from a source of another size; write_jpeg_tags and write_tiff_tags describe
// a freshly encoded frame. JPEG paths lie under "/app1/ifd", TIFF paths under "/ifd".
// A JPEG's IFD0 takes no ImageWidth or ImageLength of its own (Exif does not allow
// them there: the size lives in the Exif IFD and the frame header); copied ones are
// kept in step with the new size. Failed writes of single tags are ignored.

#include <cstdint>

#include "media/fit.h"
#include "media/mime_types.h"
#include "platform/wic/imaging.h"

namespace media {

// A resolution: unit 0 none, 1 dots per inch, 2 dots per centimetre.
struct resolution {
  float x = 0;
  float y = 0;
  std::uint32_t unit = 0;

  // Unit 1: the same; unit 2: x 2.54 rounded half away from zero; unit 0: all zero.
  // Other units throw std::logic_error "Unknown resolution unit".
  resolution to_dots_per_inch() const;
};

// 0, or 1 when the frame has no metadata query writer. Formats other than JPEG (id 1)
// and TIFF (id 2) are left alone (0).
int update_size_tags(platform::wic::bitmap_frame_encode& frame, const mime_record& format, const size& size);

// Size, orientation (when not 0), resolution (when it has a unit; std::logic_error
// "Unknown resolution unit" for an unknown one) and the Exif version and sizes.
int write_jpeg_tags(platform::wic::metadata_query_writer& writer, const size& size, const resolution& r,
                    std::uint32_t orientation);
int write_tiff_tags(platform::wic::metadata_query_writer& writer, const size& size, const resolution& r,
                    std::uint32_t orientation);

}  // namespace media
