#pragma once
// The real quillet binary, started with pipes on its standard streams and its
// folders (home, log, cache) in a temporary folder of the test, and the requests
// that the end-to-end suites send it.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace quillet::testing {

inline std::string request(const std::string& method, const std::string& id, const std::string& params = "") {
  std::string text = R"({"jsonrpc":"2.0","method":")" + method + R"(","id":)" + id;
  if (!params.empty()) text += R"(,"params":)" + params;
  return text + "}\r\n\r\n";
}

// A copy of the quillet binary in a folder of its own: an installation whose
// settings section no other test shares.
class Installation {
 public:
  Installation() {
    std::filesystem::copy_file(QUILLET_BINARY, path());
    std::filesystem::permissions(path(), std::filesystem::perms::owner_all);
  }
  std::string path() const { return folder_.file("quillet"); }

 private:
  TempFolder folder_;
};

class Service {
 public:
  explicit Service(std::vector<std::string> environment = {}, ChildProcess::Options options = {},
                   const std::string& binary = QUILLET_BINARY)
      : process_(binary, withFolders(std::move(environment), std::move(options))) {}

  ChildProcess& process() { return process_; }
  const TempFolder& folder() const { return folder_; }

  // The reply line to one request, or nothing when none comes in time.
  std::optional<std::string> call(const std::string& method, const std::string& id, const std::string& params = "",
                                  std::chrono::milliseconds timeout = kWaitBound) {
    process_.write(request(method, id, params));
    return process_.readLine(timeout);
  }

  // The reply to one request (id 7) as a JSON document; a reply that does not come or
  // is not a JSON object fails the test.
  rapidjson::Document callJson(const std::string& method, const std::string& params = "") {
    auto line = call(method, "7", params);
    rapidjson::Document document;
    EXPECT_TRUE(line) << method;
    if (line) document.Parse(line->c_str());
    EXPECT_TRUE(document.IsObject()) << (line ? *line : "");
    return document;
  }

  // Ends the service through the shutdown method; its exit code.
  std::optional<int> shutdown() {
    process_.write(request("shutdown", "\"bye\""));
    process_.readLine();
    return process_.wait();
  }

 private:
  ChildProcess::Options withFolders(std::vector<std::string> environment, ChildProcess::Options options) {
    options.environment = {"QUILLET_HOME=" + folder_.path(), "QUILLET_LOG=" + folder_.file("log"),
                           "QUILLET_CACHE=" + folder_.file("cache")};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return options;
  }

  TempFolder folder_;
  ChildProcess process_;
};

}  // namespace quillet::testing
