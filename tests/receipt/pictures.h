#pragma once
// Pictures for the receipt suites: files that ImageMagick writes, as Base64 and as
// data URIs. The imaging library they are decoded with is brought up once per suite
// by imaging_environment.cpp.

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace receipt_test {

inline std::string base64(const std::string& bytes) {
  std::string text;
  CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
  return text;
}

// The bytes of a file that ImageMagick writes from its arguments (the output file
// named last, with the extension that picks the format).
inline std::string magick(const std::vector<std::string>& arguments, const std::string& extension) {
  quillet::testing::TempFolder folder;
  const std::string path = folder.file("picture." + extension);
  quillet::testing::ChildProcess::Options options;
  options.arguments = arguments;
  options.arguments.push_back(path);
  quillet::testing::ChildProcess convert(RECEIPT_TEST_CONVERT, options);
  EXPECT_EQ(convert.wait(), 0) << convert.errorOutput();
  return quillet::testing::readTextFile(path);
}

// A PNG data URI of an ImageMagick picture.
inline std::string pngUri(const std::vector<std::string>& arguments) {
  return "data:image/png;base64," + base64(magick(arguments, "png"));
}

// An 8-bit grey PNG of one shade, its rows compressed one by one (run-length
// deflate), so that it is never held whole: under a megabyte for 900 megapixels.
inline std::string greyPng(std::uint32_t width, std::uint32_t height, unsigned char shade) {
  std::string png("\x89PNG\r\n\x1A\n", 8);
  auto be32 = [](std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  };
  auto chunk = [&](const char* type, const std::string& data) {
    be32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    be32(png, static_cast<std::uint32_t>(
                  ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string header;
  be32(header, width);
  be32(header, height);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, grey, deflate, no filter, not interlaced
  chunk("IHDR", header);

  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE), Z_OK);
  std::string row(width + 1, static_cast<char>(shade));
  row[0] = 0;  // filter None
  std::string data;
  std::vector<unsigned char> out(1 << 16);
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = reinterpret_cast<Bytef*>(last ? nullptr : row.data());
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      data.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && z.avail_in != 0));
  }
  deflateEnd(&z);
  chunk("IDAT", data);
  chunk("IEND", "");
  return png;
}

}  // namespace receipt_test
