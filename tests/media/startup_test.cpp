// Start-up of the real quillet binary lists every decoder and encoder of the
// imaging registry in its log file, in list order.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using quillet::testing::ChildProcess;
using quillet::testing::TempFolder;

// Runs the binary as a child process, has it shut down at once and then reads the log it left
// behind.
TEST(Startup, LogsEveryDecoderAndEncoder) {
  TempFolder folder;
  ChildProcess::Options options;
  // Home, log and cache all go to the temporary folder, so the log holds this run alone.
  options.environment = {"QUILLET_HOME=" + folder.path(), "QUILLET_LOG=" + folder.file("log"),
                         "QUILLET_CACHE=" + folder.file("cache")};
  ChildProcess service(QUILLET_BINARY, options);
  service.write(R"({"jsonrpc":"2.0","method":"shutdown","id":1})"
                "\r\n\r\n");
  // The reply is taken before waiting for the exit. The log is opened after that, when the process
  // can write no more.
  service.readLine();
  ASSERT_EQ(service.wait(), 0);

  // Binary mode keeps a carriage return on each platform, so the loop strips it itself.
  std::ifstream log(folder.file("log/quillet.log"), std::ios::binary);
  std::vector<std::string> found;
  for (std::string line; std::getline(log, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto at = line.find(" [INFO] found ");
    // Skips the 8 characters of " [INFO] " and whatever precedes them, which leaves the text from
    // "found" on.
    if (at != std::string::npos) found.push_back(line.substr(at + 8));
  }
  const std::vector<std::string> expected = {
      "found decoder for image/jpeg: wic_decoder", "found decoder for image/jpeg: jpeg_decoder",
      "found decoder for image/jpeg: gdi_decoder", "found decoder for image/png: wic_decoder",
      "found decoder for image/png: gdi_decoder",  "found decoder for image/tiff: wic_decoder",
      "found decoder for image/tiff: gdi_decoder", "found decoder for image/bmp: wic_decoder",
      "found decoder for image/bmp: gdi_decoder",  "found decoder for application/octet-stream: raw_decoder",
      "found encoder for image/jpeg: wic_encoder", "found encoder for image/jpeg: jpeg_encoder",
      "found encoder for image/jpeg: gdi_encoder", "found encoder for image/png: wic_encoder",
      "found encoder for image/png: gdi_encoder",  "found encoder for image/tiff: wic_encoder",
      "found encoder for image/tiff: gdi_encoder", "found encoder for image/bmp: wic_encoder",
      "found encoder for image/bmp: gdi_encoder",  "found encoder for application/octet-stream: raw_encoder",
  };
  // Comparing whole lists also catches a missing, repeated or additional entry.
  EXPECT_EQ(found, expected);
}

}  // namespace
