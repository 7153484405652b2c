// The bitmap scaler of the imaging layer: a separable resampler that pulls source
// rows in bands, filters each one horizontally once, and keeps only the rows the
// vertical taps of the next output rows need.
//
// Modes: nearest neighbour; linear and cubic (Catmull-Rom) interpolation without a
// prefilter, as WIC does; Fant, an area (box) filter whose weights are the overlap
// of each source pixel with the output pixel's footprint; high-quality cubic, the
// cubic kernel widened by the reduction factor. For Fant and high-quality cubic the
// scaler first asks its source for a codec-reduced view (a JPEG decoded at 1/8 to 7/8)
// no smaller than the output, and filters from that.

#include <algorithm>
#include <cmath>
#include <deque>

#include "platform/linux/cubic.h"
#include "platform/wic/linux/internal.h"

namespace platform::wic::detail {

namespace {

// The source pixels that make up one output coordinate: weights[k] belongs to source index first +
// k. make_taps keeps the run inside the source and divides by the sum, so the filter loops need
// neither bounds checks nor a normalising step.
struct taps {
  std::int32_t first = 0;
  std::vector<float> weights;
};

// The taps of each output coordinate along one axis.
std::vector<taps> make_taps(std::uint32_t source, std::uint32_t target, interpolation_mode mode) {
  std::vector<taps> out(target);
  const double scale = static_cast<double>(source) / target;
  const auto last = static_cast<std::int32_t>(source) - 1;
  for (std::uint32_t i = 0; i < target; ++i) {
    taps& t = out[i];
    std::vector<std::pair<std::int32_t, double>> raw;
    // Pixel centres lie at half-integers. Reducing 4 pixels to 2 gives a scale of 2 and centres 1
    // and 3, so nearest neighbour picks pixels 1 and 3.
    const double center = (i + 0.5) * scale;
    switch (mode) {
      case interpolation_mode::nearest_neighbor:
        raw.emplace_back(std::clamp(static_cast<std::int32_t>(std::floor(center)), 0, last), 1.0);
        break;
      case interpolation_mode::fant: {
        // The output pixel's footprint in source pixels. Going from 3 to 2, output 0 covers 0 to
        // 1.5 and ends up with weights 2/3 and 1/3, while output 1 covers 1.5 to 3 and gets 1/3
        // and 2/3.
        const double from = i * scale, to = (i + 1) * scale;
        for (auto s = static_cast<std::int32_t>(std::floor(from)); s < to && s <= last; ++s) {
          const double overlap = std::min<double>(s + 1, to) - std::max<double>(s, from);
          // Rounding in the footprint's ends can leave a sliver of a neighbouring pixel, which is
          // not worth a tap.
          if (overlap > 1e-9) raw.emplace_back(s, overlap);
        }
        break;
      }
      case interpolation_mode::linear: {
        // Subtracting 0.5 turns a centre into a pixel index. Enlarging 2 to 4, output 1 has c =
        // 0.25 and mixes pixels 0 and 1 at 0.75 and 0.25. Output 0 has c = -0.25, so its taps fall
        // on -1 and 0 and are folded onto pixel 0 further down.
        const double c = center - 0.5;
        const auto s = static_cast<std::int32_t>(std::floor(c));
        const double f = c - s;
        raw.emplace_back(s, 1 - f);
        raw.emplace_back(s + 1, f);
        break;
      }
      case interpolation_mode::cubic:
      case interpolation_mode::high_quality_cubic: {
        // The lower bound of 1 keeps the kernel at its natural width when enlarging, where both
        // cubic modes therefore give the same taps.
        const double support = mode == interpolation_mode::cubic ? 1.0 : std::max(1.0, scale);
        const double c = center - 0.5;
        const auto lo = static_cast<std::int32_t>(std::floor(c - platform::detail::cubic_support * support));
        const auto hi = static_cast<std::int32_t>(std::ceil(c + platform::detail::cubic_support * support));
        for (std::int32_t s = lo; s <= hi; ++s) {
          const double w = platform::detail::cubic_kernel(static_cast<float>((s - c) / support));
          if (w != 0) raw.emplace_back(s, w);
        }
        break;
      }
    }
    // Edges repeat the border pixel; weights add up to 1.
    double sum = 0;
    for (auto& [s, w] : raw) {
      s = std::clamp(s, 0, last);
      sum += w;
    }
    // Without a usable tap the nearest pixel stands in, which also keeps the division by sum below
    // from dividing by zero.
    if (raw.empty() || sum == 0) raw.assign(1, {std::clamp(static_cast<std::int32_t>(center), 0, last), 1.0}), sum = 1;
    std::int32_t lo = raw.front().first, hi = raw.front().first;
    for (const auto& [s, w] : raw) lo = std::min(lo, s), hi = std::max(hi, s);
    t.first = lo;
    t.weights.assign(static_cast<std::size_t>(hi - lo + 1), 0.0f);
    // Adding rather than assigning matters here: several taps clamped to the same border pixel
    // must pool their weights, or the total would drop below 1 at the edges.
    for (const auto& [s, w] : raw) t.weights[static_cast<std::size_t>(s - lo)] += static_cast<float>(w / sum);
  }
  return out;
}

// Output rows are made in ascending order with next_row_ as the cursor. copy_pixels has pull_until
// fetch and horizontally filter the source rows it lacks, then blends the cached rows vertically.
// Reading downwards continues where the last call stopped; going back starts over from the first
// source row.
class scaler final : public bitmap_scaler {
 public:
  HRESULT initialize(std::shared_ptr<bitmap_source> source, std::uint32_t width, std::uint32_t height,
                     interpolation_mode mode) override {
    if (!source || width == 0 || height == 0 || width > max_side || height > max_side) return E_INVALIDARG;
    if (source_) return WINCODEC_ERR_WRONGSTATE;
    if (static_cast<std::uint32_t>(mode) > 4) return E_INVALIDARG;
    guid format;
    if (HRESULT hr = source->get_pixel_format(format); failed(hr)) return hr;
    const auto* info = find_pixel_format(format);
    // The filters address whole 8- or 16-bit unsigned samples, so packed pixels whose size is not
    // a multiple of the sample size are turned away.
    if (!info || info->numeric != numeric_representation::unsigned_integer ||
        (info->bits_per_channel != 8 && info->bits_per_channel != 16) ||
        info->bits_per_pixel % info->bits_per_channel != 0)
      return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    std::uint32_t sw = 0, sh = 0;
    if (HRESULT hr = source->get_size(sw, sh); failed(hr)) return hr;
    if (sw == 0 || sh == 0) return E_INVALIDARG;
    double dx = 0, dy = 0;
    source->get_resolution(dx, dy);
    // A reduced view is asked for only when both sides shrink. If there is none, or it is smaller
    // than the output on either side, the full source stays in use. The pixel format is not asked
    // again, so the view must deliver the same layout as the full source.
    if ((mode == interpolation_mode::fant || mode == interpolation_mode::high_quality_cubic) && width < sw &&
        height < sh) {
      if (auto smaller = source->reduced(width, height)) {
        std::uint32_t rw = 0, rh = 0;
        if (succeeded(smaller->get_size(rw, rh)) && rw >= width && rh >= height) {
          source = smaller;
          sw = rw;
          sh = rh;
        }
      }
    }
    format_ = format;
    samples_ = info->bits_per_pixel / info->bits_per_channel;
    wide_ = info->bits_per_channel == 16;
    // A non-null source_ doubles as the initialised flag. It is set after the last check, so a
    // refused call leaves the scaler ready for another try.
    source_ = std::move(source);
    source_width_ = sw;
    source_height_ = sh;
    width_ = width;
    height_ = height;
    dpi_x_ = dx;
    dpi_y_ = dy;
    // The taps use the size of the source actually read, which may be the reduced view's.
    columns_ = make_taps(sw, width, mode);
    rows_ = make_taps(sh, height, mode);
    return S_OK;
  }

  HRESULT get_size(std::uint32_t& width, std::uint32_t& height) override {
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    width = width_;
    height = height_;
    return S_OK;
  }

  HRESULT get_pixel_format(guid& format) override {
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    format = format_;
    return S_OK;
  }

  HRESULT get_resolution(double& dpi_x, double& dpi_y) override {
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    dpi_x = dpi_x_;
    dpi_y = dpi_y_;
    return S_OK;
  }

  HRESULT copy_palette(palette&) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }

  HRESULT copy_pixels(const rect* area, std::uint32_t stride, std::uint32_t buffer_size,
                      std::uint8_t* buffer) override {
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    rect r;
    if (HRESULT hr = check_copy(area, width_, height_, bits_per_pixel(format_), stride, buffer_size, buffer, r);
        failed(hr))
      return hr;
    if (r.width == 0 || r.height == 0) return S_OK;
    // Rows before next_row_ may have lost their source rows from the cache, so they need a fresh
    // pass. Asking for the same row twice also restarts, because the cursor has already moved
    // beyond it.
    if (static_cast<std::uint32_t>(r.y) < next_row_) restart();
    std::vector<float> line(std::size_t{width_} * samples_);
    const std::size_t bytes = wide_ ? 2 : 1;
    const float top = wide_ ? 65535.0f : 255.0f;
    while (next_row_ < static_cast<std::uint32_t>(r.y + r.height)) {
      const taps& t = rows_[next_row_];
      const std::int32_t needed_last = t.first + static_cast<std::int32_t>(t.weights.size()) - 1;
      // On failure next_row_ has not moved, so a later call takes up at the same output row.
      if (HRESULT hr = pull_until(needed_last); failed(hr)) return hr;
      // Rows above this output row's first tap leave the cache, and their buffers go to spare_ for
      // pull_until to refill without allocating.
      while (!cache_.empty() && cache_first_ < t.first) {
        spare_.push_back(std::move(cache_.front()));
        cache_.pop_front();
        ++cache_first_;
      }
      std::fill(line.begin(), line.end(), 0.0f);
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float w = t.weights[k];
        const auto& filtered = cache_[static_cast<std::size_t>(t.first - cache_first_) + k];
        for (std::size_t i = 0; i < line.size(); ++i) line[i] += w * filtered[i];
      }
      // Rows above the requested area are computed to move the cursor along but not stored.
      if (next_row_ >= static_cast<std::uint32_t>(r.y)) {
        std::uint8_t* out = buffer + std::size_t{stride} * (next_row_ - static_cast<std::uint32_t>(r.y));
        const std::size_t from = std::size_t(r.x) * samples_, count = std::size_t(r.width) * samples_;
        for (std::size_t i = 0; i < count; ++i) {
          // Adding 0.5 makes the truncating cast round to nearest. The clamp catches cubic
          // overshoot: 258.3 becomes 255 and -3.2 becomes 0, where a bare cast would be undefined.
          const float v = std::clamp(line[from + i] + 0.5f, 0.0f, top);
          if (bytes == 1) {
            out[i] = static_cast<std::uint8_t>(v);
          } else {
            const auto w16 = static_cast<std::uint16_t>(v);
            out[2 * i] = static_cast<std::uint8_t>(w16);
            out[2 * i + 1] = static_cast<std::uint8_t>(w16 >> 8);
          }
        }
      }
      ++next_row_;
    }
    return S_OK;
  }

 private:
  void restart() {
    next_row_ = 0;
    next_source_row_ = 0;
    cache_.clear();
    cache_first_ = 0;
  }

  // Pulls and filters source rows up to `last`.
  HRESULT pull_until(std::int32_t last) {
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and get a stride
    // of 16.
    const std::uint32_t line = (row_bytes(source_width_, bits_per_pixel(format_)) + 3) & ~3u;
    // A band is at most 16 rows and about 4 MiB, but at least one row, so very wide sources still
    // advance.
    const std::uint32_t band = std::max<std::uint32_t>(1, std::min<std::uint32_t>(16, (1u << 22) / line));
    while (static_cast<std::int32_t>(next_source_row_) <= last) {
      // Taps are clamped to the source, so `last` is below source_height_ and count cannot be 0
      // inside this loop.
      const std::uint32_t count = std::min(band, source_height_ - next_source_row_);
      band_.resize(std::size_t{line} * count);
      rect piece{0, static_cast<std::int32_t>(next_source_row_), static_cast<std::int32_t>(source_width_),
                 static_cast<std::int32_t>(count)};
      if (HRESULT hr = source_->copy_pixels(&piece, line, static_cast<std::uint32_t>(band_.size()), band_.data());
          failed(hr))
        return hr;
      for (std::uint32_t i = 0; i < count; ++i) {
        std::vector<float> filtered;
        if (!spare_.empty()) {
          filtered = std::move(spare_.back());
          spare_.pop_back();
        }
        filtered.assign(std::size_t{width_} * samples_, 0.0f);
        filter(band_.data() + std::size_t{line} * i, filtered);
        if (cache_.empty()) cache_first_ = static_cast<std::int32_t>(next_source_row_ + i);
        cache_.push_back(std::move(filtered));
      }
      next_source_row_ += count;
    }
    return S_OK;
  }

  // Adds into `out`, so the caller must have zeroed it. Samples are interleaved, and 16-bit ones
  // are read low byte first, matching how copy_pixels stores them.
  void filter(const std::uint8_t* in, std::vector<float>& out) const {
    for (std::uint32_t x = 0; x < width_; ++x) {
      const taps& t = columns_[x];
      float* o = out.data() + std::size_t{x} * samples_;
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float w = t.weights[k];
        const std::size_t s = (static_cast<std::size_t>(t.first) + k) * samples_;
        for (std::uint32_t c = 0; c < samples_; ++c) {
          const float v = wide_ ? static_cast<float>(in[2 * (s + c)] | (in[2 * (s + c) + 1] << 8)) : in[s + c];
          o[c] += w * v;
        }
      }
    }
  }

  std::shared_ptr<bitmap_source> source_;
  guid format_;
  std::uint32_t samples_ = 0;
  bool wide_ = false;
  std::uint32_t source_width_ = 0, source_height_ = 0, width_ = 0, height_ = 0;
  double dpi_x_ = 0, dpi_y_ = 0;
  std::vector<taps> columns_, rows_;
  std::uint32_t next_row_ = 0;
  std::uint32_t next_source_row_ = 0;
  // Horizontally filtered source rows without gaps: cache_[k] is source row cache_first_ + k, and
  // the last one is next_source_row_ - 1.
  std::deque<std::vector<float>> cache_;
  std::vector<std::vector<float>> spare_;
  std::int32_t cache_first_ = 0;
  std::vector<std::uint8_t> band_;
};

}  // namespace

std::shared_ptr<bitmap_scaler> make_bitmap_scaler() { return std::make_shared<scaler>(); }

}  // namespace platform::wic::detail
