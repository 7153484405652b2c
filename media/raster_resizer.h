#pragma once
// Resizing as a cursor, and the adapter that the encoders pull their pixels through.
//
// media::raster_interpolator gathers the whole source bitmap (without copying when the
// source can hand it out at once) and hands it out resized, as one band, until it is
// rewound. media::raster_resizer chooses the size (exact, or fitted into a box without
// enlarging), the OpenCV interpolation and element type; cv::resize writes straight
// into the output buffer through cv::Mat headers laid over the bands.
//
// media::raster_adapter chains a source through a converter and a resizer as needed to
// reach a target pixel format and fit a target box (area interpolation); its info() is
// what it really yields.

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "cutl/memory_buffer.h"
#include "media/raster.h"
#include "media/raster_converter.h"

namespace media {

// Resampling methods of media::resize_params.
enum resize_method : std::uint32_t {
  method_fastest = 1,
  method_best = 2,
  method_nearest = 3,
  method_lanczos = 4,
  method_bilinear = 5,
  method_bicubic = 6,
  method_area = 7,
};

struct resize_params {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t method = 0;  // resize_method
  bool fit = false;          // fit into (width, height) keeping the aspect ratio, never enlarging
};

class raster_interpolator : public raster_transform {
 public:
  raster_interpolator() = default;

  // Attaches when the source is given, both descriptions are valid and the function is
  // not empty; otherwise resets (detached, yielding nothing).
  void attach(raster_cursor* source, const bitmap_info& output_info, band_projection resize);
  bool next() override;

 private:
  cutl::memory_buffer output_;
  cutl::memory_buffer gathered_;
};

class raster_resizer : public raster_interpolator {
 public:
  // Throws std::invalid_argument "unknown interpolation method" for a method outside
  // 1..7 and "unknown pixel format" for a source format without an OpenCV element type
  // (the method is checked first). Resets for a null source, a zero width or height or
  // an invalid source description.
  void attach(raster_cursor* source, const resize_params& params);
  using raster_interpolator::attach;
};

namespace raster::projections {

// cv::resize from one band into another. Throws std::out_of_range "bitmap size out of
// range" when a band's size does not fit OpenCV's signed 32-bit sizes or its rows are
// shorter than its width in elements.
template <class Band>
struct basic_cv_resize_projection {
  int element_type = 0;
  int interpolation = 0;
  void operator()(const Band& source, Band& output) const;
};

}  // namespace raster::projections

class raster_adapter : public raster_cursor {
 public:
  raster_adapter();
  ~raster_adapter() override;

  // Builds the chain from `source` to `target` (its size taken as a box).
  void attach(raster_cursor* source, const bitmap_info& target);

  bitmap_info info() const override { return end_ != nullptr ? end_->info() : bitmap_info{}; }
  void rewind() override {
    if (end_ != nullptr) end_->rewind();
  }
  bool next() override { return end_ != nullptr && end_->next(); }
  bitmap_band band() const override { return end_ != nullptr ? end_->band() : bitmap_band{}; }
  bool has_bitmap() const override { return false; }
  bitmap_band bitmap() override { return {}; }

 private:
  raster_cursor* end_ = nullptr;
  boost::shared_ptr<raster_converter> converter_;
  boost::shared_ptr<raster_resizer> resizer_;
};

}  // namespace media
