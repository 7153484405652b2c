#pragma once
// Pictures for the receipt suites: files that ImageMagick writes, as Base64 and as
// data URIs. The imaging library they are decoded with is brought up once per suite
// by imaging_environment.cpp.

#include <gtest/gtest.h>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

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

}  // namespace receipt_test
