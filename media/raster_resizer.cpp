// The resizing cursors on OpenCV, and the encoders' adapter.

#include "media/raster_resizer.h"

#include <boost/make_shared.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <limits>
#include <stdexcept>

#include "media/fit.h"

namespace media {

namespace raster::projections {

// Resizes a bitmap pulled from a row cursor and chains that stage behind a format conversion when
// an encoder needs other pixels. Attaching fixes the output layout and the pixel function. A later
// pull brings the source together as one band, runs the function into a member buffer and
// publishes that buffer as the current band. The adapter only decides which stages stand between
// source and consumer and keeps a raw pointer to the last one, so the source must outlive its use.
template <class Band>
void basic_cv_resize_projection<Band>::operator()(const Band& source, Band& output) const {
  // The sizes are checked before the casts below, since an unsigned width such as 3000000000 would
  // turn negative as an int.
  constexpr std::uint32_t limit = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
  if (source.width > limit || source.rows > limit || output.width > limit || output.rows > limit)
    throw std::out_of_range("bitmap size out of range");
  const std::uint64_t element = CV_ELEM_SIZE(element_type);
  // Multiplying in 64 bits keeps the product from wrapping. A row of 100 CV_8UC3 elements needs
  // 300 bytes, so a stride of 299 is refused.
  if (static_cast<std::uint64_t>(source.width) * element > source.stride ||
      static_cast<std::uint64_t>(output.width) * element > output.stride)
    throw std::out_of_range("bitmap size out of range");
  const cv::Mat in(static_cast<int>(source.rows), static_cast<int>(source.width), element_type, source.data,
                   source.stride);
  cv::Mat out(static_cast<int>(output.rows), static_cast<int>(output.width), element_type, output.data, output.stride);
  // As out already has the requested size and type, cv::resize keeps its memory; with any other it
  // would allocate a new matrix and the band would stay unwritten. The zero factors make OpenCV
  // derive the scale from the two sizes.
  cv::resize(in, out, out.size(), 0, 0, interpolation);
}

// The operator's body is in a .cpp file, so other translation units can link against it only
// through this instantiation.
template struct basic_cv_resize_projection<bitmap_band>;

}  // namespace raster::projections

// ---- raster_interpolator ----

void raster_interpolator::attach(raster_cursor* source, const bitmap_info& output_info, band_projection resize) {
  raster_transform::attach(source, source ? source->info() : bitmap_info{}, output_info, std::move(resize));
}

// A non-empty band_ doubles as the mark that the bitmap was delivered. Failed pulls leave it
// empty, so a later call tries the source again.
bool raster_interpolator::next() {
  if (!attached_) {
    band_ = {};
    return false;
  }
  if (!band_.empty()) return false;  // the resized bitmap was handed out already

  // Rounds up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2.
  const std::uint64_t row_bytes =
      (static_cast<std::uint64_t>(source_info_.width) * source_info_.format.bits_per_pixel + 7) / 8;
  auto usable = [&](const bitmap_band& b) {
    return !b.empty() && b.width == source_info_.width && b.rows <= source_info_.height && b.stride >= row_bytes;
  };

  bitmap_band in;
  if (source_->has_bitmap()) {
    in = source_->bitmap();
    if (!usable(in)) return false;
  } else {
    if (!source_->next()) return false;
    in = source_->band();
    if (!usable(in)) return false;
    // A first band that holds all the rows is used in place; only a partial one costs a copy.
    if (in.rows < source_info_.height) {
      const std::uint64_t bytes = static_cast<std::uint64_t>(source_info_.height) * source_info_.stride;
      auto* data = static_cast<unsigned char*>(gathered_.allocate(bytes));
      gathered_.set_size(bytes);
      // The band already pulled is passed along with the cursor, because next() has moved past its
      // rows.
      const std::uint64_t rows =
          gather_rows(*source_, &in, data, source_info_.width, source_info_.height, source_info_.stride);
      // A source that ends early yields nothing rather than a bitmap with unfilled rows.
      if (rows != source_info_.height) return false;
      in = {data, source_info_.width, source_info_.height, source_info_.stride};
    }
  }
  const std::uint64_t bytes = static_cast<std::uint64_t>(output_info_.height) * output_info_.stride;
  auto* out = static_cast<unsigned char*>(output_.allocate(bytes));
  output_.set_size(bytes);
  bitmap_band result{out, output_info_.width, output_info_.height, output_info_.stride};
  function_(in, result);
  // Published only after the function returns, so an exception from it leaves band_ empty.
  band_ = result;
  return true;
}

// ---- raster_resizer ----

namespace {

// Method 0, the default in resize_params, has no case and throws like any other unknown value.
int interpolation_of(std::uint32_t method) {
  switch (method) {
    case method_fastest: return cv::INTER_NEAREST;
    case method_best: return cv::INTER_AREA;
    case method_nearest: return cv::INTER_NEAREST;
    case method_lanczos: return cv::INTER_LANCZOS4;
    case method_bilinear: return cv::INTER_LINEAR;
    case method_bicubic: return cv::INTER_CUBIC;
    case method_area: return cv::INTER_AREA;
    default: throw std::invalid_argument("unknown interpolation method");
  }
}

// Codes with two depths are told apart by bits per channel. Another depth breaks out to the final
// throw, as 2-bit gray (code 4) does.
int element_type_of(const pixel_format& f) {
  switch (f.code) {
    case 2: return CV_8UC1;
    case 4:
      if (f.bits_per_channel == 8) return CV_8UC1;
      if (f.bits_per_channel == 16) return CV_16UC1;
      break;
    case 8:
    case 11:
      if (f.bits_per_channel == 8) return CV_8UC3;
      if (f.bits_per_channel == 16) return CV_16UC3;
      break;
    case 9:
    case 17:
    case 22:
      if (f.bits_per_channel == 8) return CV_8UC4;
      if (f.bits_per_channel == 16) return CV_16UC4;
      break;
    case 23:
    case 24:
    case 27: return CV_8UC3;
    case 25:
    case 26:
    case 28: return CV_8UC4;
    default: break;
  }
  throw std::invalid_argument("unknown pixel format");
}

}  // namespace

void raster_resizer::attach(raster_cursor* source, const resize_params& params) {
  if (source == nullptr || params.width == 0 || params.height == 0) {
    reset();
    return;
  }
  const bitmap_info in = source->info();
  if (!in.valid()) {
    reset();
    return;
  }
  // Both lookups may throw, and they run before any state changes, so the earlier attachment
  // survives a bad method or format.
  const int interpolation = interpolation_of(params.method);
  const int element_type = element_type_of(in.format);

  std::uint32_t width = params.width;
  std::uint32_t height = params.height;
  // A 4000 by 2000 source in a 1000 by 1000 box becomes 1000 by 500.
  if (params.fit) {
    const size fitted = shrink_into({params.width, params.height}, {in.width, in.height});
    width = fitted.width;
    height = fitted.height;
  }
  // Fitting a very flat picture, say 4000 by 1 into 100 by 100, can bring a side down to nothing;
  // one pixel is kept.
  if (width == 0) width = 1;
  if (height == 0) height = 1;

  bitmap_info out;
  out.width = width;
  out.height = height;
  out.format = in.format;
  out.stride = compute_stride(width, in.format.bits_per_pixel, 4);
  out.resolution_x = in.resolution_x;
  out.resolution_y = in.resolution_y;
  out.resolution_unit = in.resolution_unit;
  out.orientation = in.orientation;
  raster_interpolator::attach(
      source, out, raster::projections::basic_cv_resize_projection<bitmap_band>{element_type, interpolation});
}

// ---- raster_adapter ----

raster_adapter::raster_adapter() = default;
raster_adapter::~raster_adapter() = default;

// Clearing end_ first means that an early return leaves an adapter that yields nothing. The
// converter and resizer are made at first need and kept for later calls.
void raster_adapter::attach(raster_cursor* source, const bitmap_info& target) {
  end_ = nullptr;
  if (source == nullptr || target.width == 0 || target.height == 0 || !target.format.valid() || target.stride == 0)
    return;
  const bitmap_info in = source->info();
  if (!in.valid()) return;
  end_ = source;
  // Converting comes before resizing, so the resizer needs an OpenCV element type for the target
  // format only.
  if (!(in.format == target.format)) {
    if (!converter_) converter_ = boost::make_shared<raster_converter>();
    converter_->attach(end_, target.format);
    end_ = converter_.get();
  }
  if (in.width != target.width || in.height != target.height) {
    if (!resizer_) resizer_ = boost::make_shared<raster_resizer>();
    resizer_->attach(end_, resize_params{target.width, target.height, method_best, true});
    end_ = resizer_.get();
  }
}

}  // namespace media
