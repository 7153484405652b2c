#pragma once
// Helpers of the imaging suites: files, the reference tools, test pictures and PNM
// reading, and a context for components made outside the registry.

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cutl/io/memory_stream.h"
#include "cutl/log_channel.h"
#include "cutl/memory_buffer.h"
#include "media/environment.h"
#include "media/imaging.h"
#include "platform/gdiplus/gdiplus.h"
#include "tests/support/child_process.h"

namespace media_test {

using bytes = std::vector<unsigned char>;

inline const std::string convert_tool = MEDIA_TEST_CONVERT;
inline const std::string cjpeg_tool = MEDIA_TEST_CJPEG;
inline const std::string djpeg_tool = MEDIA_TEST_DJPEG;
inline const std::string exiftool_tool = MEDIA_TEST_EXIFTOOL;
inline const std::string tiffcp_tool = MEDIA_TEST_TIFFCP;

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command (its output thrown away unless redirected); true on exit 0.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a command and returns its standard output.
inline std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    ::pclose(p);
  }
  return out;
}

inline bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const bytes& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline bytes to_bytes(const cutl::memory_buffer& b) { return bytes(b.bytes(), b.bytes() + b.size()); }

// The process's imaging environment as start-up makes it: GDI+ running, then the
// environment with a log channel on "media.log" in a temporary folder. Made once;
// tests that release the environment bring it up again with the same channel.
struct shared_environment {
  quillet::testing::TempFolder folder;
  std::shared_ptr<cutl::log_channel> log;
  std::uintptr_t gdiplus_token = 0;
  shared_environment() {
    platform::gdiplus::startup(gdiplus_token);
    const std::string path = folder.path();
    log = std::make_shared<cutl::log_channel>(std::u16string(path.begin(), path.end()), "media.log", "main");
    media::environment::initialize(log);
  }
  // The log's lines without their time stamps.
  std::vector<std::string> lines() const {
    std::ifstream in(folder.file("media.log"), std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto at = line.find(" [");
      out.push_back(at == std::string::npos ? line : line.substr(at + 1));
    }
    return out;
  }
};

inline shared_environment& environment() {
  static shared_environment e;
  if (!media::imaging::instance()) media::environment::initialize(e.log);
  return e;
}

// A factory of the registry.
inline boost::shared_ptr<media::imaging_factory> registry_factory() {
  environment();
  return media::imaging::instance()->create_factory();
}

inline media::mime_record mime(int id) { return media::mime_types::create()->find_by_id(id); }

// What ImageMagick decodes: `convert file <format>:-` with 8-bit samples.
inline bytes magick_pixels(const std::string& path, const std::string& format) {
  const std::string out = output_of(convert_tool + " " + quote(path + "[0]") + " -depth 8 " + format + ":-");
  return bytes(out.begin(), out.end());
}

// Width and height as identify states them.
inline std::pair<unsigned, unsigned> magick_size(const std::string& path) {
  std::istringstream in(output_of(convert_tool + " " + quote(path + "[0]") + " -format '%w %h' info:"));
  unsigned w = 0, h = 0;
  in >> w >> h;
  return {w, h};
}

// Decodes a file with a decoder of the registry; the rows in `rows`.
inline void decode_file(media::image_decoder& decoder, const std::string& path, cutl::memory_buffer& rows,
                        std::uint32_t box_width = 0, std::uint32_t box_height = 0) {
  const bytes data = read_file(path);
  cutl::io::memory_reader input(data.data(), data.size());
  cutl::io::memory_writer output(rows);
  media::decoding_params params;
  params.width = box_width;
  params.height = box_height;
  decoder.decode(params, &input, &output);
}

inline boost::shared_ptr<media::imaging_context> make_context() {
  return boost::make_shared<media::imaging_context>(nullptr, media::mime_types::create());
}

// A deterministic picture with smooth areas, edges and noise: width x height pixels of
// `channels` bytes each, rows packed.
inline bytes test_pattern(unsigned width, unsigned height, unsigned channels, unsigned seed = 1) {
  bytes out(static_cast<std::size_t>(width) * height * channels);
  std::uint32_t state = seed * 2654435761u + 1;
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      for (unsigned c = 0; c < channels; ++c) {
        unsigned v = (x * 255 / (width ? width : 1) * (c + 1) + y * 255 / (height ? height : 1) * (3 - c % 3)) / 3;
        if (((x / 16) + (y / 16)) % 2 == 0) v = 255 - v;
        v = (v + ((state >> (8 * c)) & 15)) & 255;
        out[(static_cast<std::size_t>(y) * width + x) * channels + c] = static_cast<unsigned char>(v);
      }
    }
  }
  return out;
}

// Writes packed rows as binary PGM (1 channel) or PPM (3 channels).
inline void write_pnm(const std::string& path, unsigned width, unsigned height, unsigned channels,
                      const bytes& pixels) {
  std::ofstream out(path, std::ios::binary);
  out << (channels == 1 ? "P5" : "P6") << "\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
}

struct pnm {
  unsigned width = 0;
  unsigned height = 0;
  unsigned channels = 0;
  bytes pixels;  // rows packed
};

inline pnm read_pnm(const std::string& path) {
  pnm result;
  const bytes data = read_file(path);
  std::size_t i = 0;
  auto token = [&]() {
    while (i < data.size() && (std::isspace(data[i]) || data[i] == '#')) {
      if (data[i] == '#')
        while (i < data.size() && data[i] != '\n') ++i;
      else
        ++i;
    }
    std::string t;
    while (i < data.size() && !std::isspace(data[i])) t.push_back(static_cast<char>(data[i++]));
    return t;
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return result;
  result.channels = magic == "P5" ? 1 : 3;
  result.width = static_cast<unsigned>(std::stoul(token()));
  result.height = static_cast<unsigned>(std::stoul(token()));
  token();  // maximum value
  ++i;      // the single blank after it
  result.pixels.assign(data.begin() + static_cast<std::ptrdiff_t>(i), data.end());
  return result;
}

// Packed rows of a bitmap written with `stride`.
inline bytes unpad(const cutl::memory_buffer& rows, unsigned width, unsigned height, unsigned bytes_per_pixel,
                   unsigned stride) {
  bytes out;
  out.reserve(static_cast<std::size_t>(width) * height * bytes_per_pixel);
  for (unsigned y = 0; y < height; ++y) {
    const unsigned char* row = rows.bytes() + static_cast<std::size_t>(y) * stride;
    out.insert(out.end(), row, row + static_cast<std::size_t>(width) * bytes_per_pixel);
  }
  return out;
}

}  // namespace media_test
