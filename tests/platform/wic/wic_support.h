/*
 * Carries a test picture from a file or a source to plain bytes that can be compared. Bytes from
 * read_file go into open_image, and the resulting frame, like any other source, can be pulled by
 * to_bgr or written by `encode`. magick_bgr gives ImageMagick's view of the same file, and the two
 * difference functions compare such pictures. Failures come back as an HRESULT, an empty optional
 * or an incomplete picture instead of gtest assertions, so each test decides what a failure means.
 */
#pragma once
// Helpers of the imaging layer's tests: fixtures made at test time with
// ImageMagick and exiftool, files read into memory streams, and pictures pulled
// through the imaging layer as 24bppBGR rows.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cutl/io/com_stream.h"
#include "cutl/io/memory_stream.h"
#include "cutl/memory_buffer.h"
#include "platform/wic/imaging.h"
#include "tests/support/child_process.h"

namespace wic_test {

namespace wic = platform::wic;
using platform::HRESULT;

// A file that can't be opened yields an empty vector, the same as an empty file.
inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening for output truncates, so an existing file is replaced as a whole.
inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ImageMagick's convert: the Debian binary, not a wrapper that may stand before it.
inline std::string convert_tool() { return std::ifstream("/usr/bin/convert").good() ? "/usr/bin/convert" : "convert"; }

// Runs a shell command; its standard output, or nothing when it fails.
inline std::optional<std::string> run(const std::string& command) {
  // The redirection is appended to the text, so in a pipeline it silences only the last command.
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  const int status = ::pclose(pipe);
  // Any nonzero status discards the output already collected. A command that succeeds silently
  // returns an empty string, which still tests as true, and that is why callers can assert on the
  // optional itself.
  if (status != 0) return std::nullopt;
  return out;
}

// Single quotes keep the shell from expanding characters such as the brackets of `[0]`. The text
// itself must not contain a single quote.
inline std::string quote(const std::string& text) { return "'" + text + "'"; }

// A picture as 24bppBGR rows without padding.
struct picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Holds width * 3 * height bytes when complete: 200 x 150 makes 90,000.
  std::vector<std::uint8_t> bgr;
};

// What ImageMagick decodes: `convert file bgr:-`.
inline picture magick_bgr(const std::string& path) {
  picture p;
  // `[0]` picks the first image of a file with several. If this fails the picture stays 0 x 0; if
  // only the conversion below fails, it has a size but no bytes.
  auto size = run("identify -format '%w %h' " + quote(path + "[0]"));
  if (!size) return p;
  std::istringstream(*size) >> p.width >> p.height;
  auto bytes = run(convert_tool() + " " + quote(path + "[0]") + " -depth 8 bgr:-");
  if (bytes) p.bgr.assign(bytes->begin(), bytes->end());
  return p;
}

// A decoder over its own copy of the bytes.
struct decoded {
  // The order of the members matters. `input` points to `stream`, which points into `bytes`, and
  // destruction runs from the last member up, so frame and decoder go before the streams they were
  // opened on, and the bytes go last.
  std::shared_ptr<std::vector<std::uint8_t>> bytes;
  std::shared_ptr<wic::imaging_factory> factory;
  std::unique_ptr<cutl::io::memory_reader> stream;
  std::unique_ptr<cutl::io::windows::com_stream> input;
  std::shared_ptr<wic::bitmap_decoder> decoder;
  std::shared_ptr<wic::bitmap_frame_decode> frame;
  // Stays a failure until open_image has stored a real result.
  HRESULT result = platform::E_FAIL;
};

inline decoded open_image(std::vector<std::uint8_t> bytes) {
  decoded d;
  d.bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  wic::create_imaging_factory(d.factory);
  // Everything pointed to lives on the heap, so these raw pointers stay valid when `d` is moved to
  // the caller.
  d.stream = std::make_unique<cutl::io::memory_reader>(d.bytes->data(), d.bytes->size());
  d.input = std::make_unique<cutl::io::windows::com_stream>(d.stream.get());
  d.result = d.factory->create_decoder_from_stream(d.input.get(), &wic::vendor_microsoft,
                                                   wic::decode_metadata_cache_on_demand, d.decoder);
  // `result` keeps the first failure. The frame is requested only from a decoder that was created,
  // so callers must check `result` before using `frame`.
  if (platform::succeeded(d.result)) d.result = d.decoder->get_frame(0, d.frame);
  return d;
}

// Pulls a source through a converter to 24bppBGR, in bands of `band` rows.
inline HRESULT to_bgr(const std::shared_ptr<wic::bitmap_source>& source, picture& out, std::uint32_t band = 7) {
  std::shared_ptr<wic::format_converter> converter;
  std::shared_ptr<wic::imaging_factory> factory;
  wic::create_imaging_factory(factory);
  factory->create_format_converter(converter);
  if (HRESULT hr = converter->initialize(source, wic::pixel_format_24bpp_bgr, wic::dither_type_none, nullptr, 0,
                                         wic::palette_type_custom);
      platform::failed(hr))
    return hr;
  converter->get_size(out.width, out.height);
  const std::uint32_t stride = out.width * 3;
  // The product is taken in size_t, since stride * height can exceed 32 bits for a large picture.
  out.bgr.assign(std::size_t{stride} * out.height, 0);
  for (std::uint32_t y = 0; y < out.height; y += band) {
    const std::uint32_t n = std::min(band, out.height - y);
    wic::rect r{0, static_cast<std::int32_t>(y), static_cast<std::int32_t>(out.width), static_cast<std::int32_t>(n)};
    if (HRESULT hr = converter->copy_pixels(&r, stride, stride * n, out.bgr.data() + std::size_t{stride} * y);
        platform::failed(hr))
      return hr;
  }
  return platform::S_OK;
}

// The largest difference of one sample between two pictures of one size.
inline int max_difference(const picture& a, const picture& b) {
  // 256 is more than two 8-bit samples can differ, so a mismatch fails any sensible limit. Only
  // the byte counts are compared, which leaves checking width and height to the caller.
  if (a.bgr.size() != b.bgr.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.bgr.size(); ++i) worst = std::max(worst, std::abs(int(a.bgr[i]) - int(b.bgr[i])));
  return worst;
}

inline double mean_difference(const picture& a, const picture& b) {
  // The mean is per sample, not per pixel. Unlike max_difference, two empty pictures count as a
  // mismatch, which also avoids dividing by zero.
  if (a.bgr.size() != b.bgr.size() || a.bgr.empty()) return 256;
  double sum = 0;
  for (std::size_t i = 0; i < a.bgr.size(); ++i) sum += std::abs(int(a.bgr[i]) - int(b.bgr[i]));
  return sum / static_cast<double>(a.bgr.size());
}

// Encodes a source into bytes with one frame.
struct encode_options {
  // The defaults mean "don't set": a negative quality or compression is never written to the
  // property bag, a dpi of 0 leaves the resolution alone, and pixel_format_dont_care takes over
  // the source's own format.
  wic::guid container = wic::container_format_png;
  wic::guid format = wic::pixel_format_dont_care;
  float quality = -1;
  int tiff_compression = -1;
  double dpi = 0;
};

// Runs the encoder's fixed sequence and stops at the first failure it tests for. `out` is assigned
// only after both commits, so a failed call leaves it as it was.
inline HRESULT encode(wic::bitmap_source* source, const encode_options& options, std::vector<std::uint8_t>& out,
                      wic::bitmap_frame_decode* metadata_from = nullptr) {
  std::shared_ptr<wic::imaging_factory> factory;
  wic::create_imaging_factory(factory);
  std::shared_ptr<wic::bitmap_encoder> encoder;
  if (HRESULT hr = factory->create_encoder(options.container, &wic::vendor_microsoft, encoder); platform::failed(hr))
    return hr;
  cutl::memory_buffer buffer;
  cutl::io::memory_writer writer(buffer);
  cutl::io::windows::com_stream output(&writer);
  if (HRESULT hr = encoder->initialize(&output, wic::encoder_no_cache); platform::failed(hr)) return hr;
  std::shared_ptr<wic::bitmap_frame_encode> frame;
  std::shared_ptr<wic::property_bag> bag;
  if (HRESULT hr = encoder->create_new_frame(frame, &bag); platform::failed(hr)) return hr;
  if (options.quality >= 0) {
    // Options go into the bag before frame->initialize, because that call is where the frame
    // receives them.
    if (HRESULT hr = bag->write("ImageQuality", wic::prop_variant::r4(options.quality)); platform::failed(hr))
      return hr;
  }
  if (options.tiff_compression >= 0) {
    if (HRESULT hr = bag->write("TiffCompressionMethod",
                                wic::prop_variant::ui1(static_cast<std::uint8_t>(options.tiff_compression)));
        platform::failed(hr))
      return hr;
  }
  if (HRESULT hr = frame->initialize(bag.get()); platform::failed(hr)) return hr;
  std::uint32_t w = 0, h = 0;
  source->get_size(w, h);
  frame->set_size(w, h);
  if (options.dpi > 0) frame->set_resolution(options.dpi, options.dpi);
  wic::guid format = options.format;
  if (format == wic::pixel_format_dont_care) source->get_pixel_format(format);
  frame->set_pixel_format(format);
  if (metadata_from) {
    std::shared_ptr<wic::metadata_block_reader> blocks;
    std::shared_ptr<wic::metadata_block_writer> target;
    metadata_from->get_metadata_block_reader(blocks);
    frame->get_metadata_block_writer(target);
    // Metadata is handed over as whole blocks after the frame is initialized and before its pixels
    // are written.
    if (HRESULT hr = target->initialize_from_block_reader(blocks.get()); platform::failed(hr)) return hr;
  }
  if (HRESULT hr = frame->write_source(source, nullptr); platform::failed(hr)) return hr;
  // The frame is committed before the encoder, which finishes the container. Only then is the
  // buffer complete enough to copy.
  if (HRESULT hr = frame->commit(); platform::failed(hr)) return hr;
  if (HRESULT hr = encoder->commit(); platform::failed(hr)) return hr;
  out.assign(buffer.bytes(), buffer.bytes() + buffer.size());
  return platform::S_OK;
}

}  // namespace wic_test
