#pragma once
// Pixel-format conversion as a cursor.
//
// media::raster_projector reads a source cursor band by band and hands out each band
// run through a projection (a function filling an output band from a source band).
// media::raster_converter picks the projection from the conversion tables by the
// source's and the target's pixel formats: targets rgb24, bgr24, rgba32, bgra32,
// argb32 (from each of the twelve named formats) and cmyk32 (from the nine straight
// ones). A target without a table or a source without a row leaves the converter
// detached: it then yields nothing. Output rows are aligned to 4 bytes.

#include <boost/function.hpp>

#include "cutl/memory_buffer.h"
#include "media/raster.h"

namespace media {

using band_projection = boost::function<void(const bitmap_band&, bitmap_band&)>;

// A cursor over another cursor whose bands pass through a function: the state the
// converter and the resizer share (the source, both descriptions, the band handed
// out). It is detached, yielding nothing, until attach succeeds.
class raster_transform : public raster_cursor {
 public:
  void reset();
  bool attached() const noexcept { return attached_; }

  bitmap_info info() const override { return output_info_; }
  void rewind() override;
  bitmap_band band() const override { return band_; }
  bool has_bitmap() const override { return false; }
  bitmap_band bitmap() override { return {}; }

 protected:
  // Attaches when the source is given, both descriptions are valid and the function
  // is not empty; otherwise resets.
  void attach(raster_cursor* source, const bitmap_info& source_info, const bitmap_info& output_info,
              band_projection function);

  raster_cursor* source_ = nullptr;
  bool attached_ = false;
  bitmap_band band_;
  bitmap_info source_info_;
  bitmap_info output_info_;
  band_projection function_;
};

class raster_projector : public raster_transform {
 public:
  raster_projector() = default;
  using raster_transform::attach;
  bool next() override;

 private:
  cutl::memory_buffer buffer_;
};

class raster_converter : public raster_projector {
 public:
  // Converts the source's bands to `target`.
  void attach(raster_cursor* source, const pixel_format& target);
  using raster_projector::attach;
};

// The projection from `source` to `target`, empty when the tables have none.
band_projection find_projection(const pixel_format& source, const pixel_format& target);

}  // namespace media
