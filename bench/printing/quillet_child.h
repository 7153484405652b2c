#pragma once
// The quillet child of the printing benchmarks: started without a shell on a private
// print server, with folders of its own, answering requests over its standard
// streams; it is asked to shut down at the end.

#include <rapidjson/document.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "bench/support/process.h"
#include "tests/printing/support/cups_server.h"
#include "tests/support/child_process.h"
#include "tests/support/json_text.h"

namespace quillet::bench {

using quillet::testing::compact;

class quillet_child {
 public:
  // Started, and ready once it has answered a ping.
  explicit quillet_child(const quillet::testing::CupsServer& server)
      : process_({service_binary(QUILLET_BINARY)}, options(server, folder_)) {
    call("ping");
  }
  ~quillet_child() {
    process_.write(request("shutdown", ""));
    process_.read_line();
    process_.finish();
  }
  quillet_child(const quillet_child&) = delete;
  quillet_child& operator=(const quillet_child&) = delete;

  pid_t pid() const { return process_.pid(); }

  // The reply to a request; throws when none comes or it is no JSON object.
  rapidjson::Document call(const std::string& method, const std::string& params = "",
                           std::chrono::milliseconds timeout = std::chrono::minutes(5)) {
    process_.write(request(method, params));
    auto line = process_.read_line(timeout);
    if (!line) throw std::runtime_error(method + ": no reply");
    rapidjson::Document answer;
    answer.Parse(line->c_str());
    if (!answer.IsObject()) throw std::runtime_error(method + ": " + *line);
    return answer;
  }

 private:
  static process_options options(const quillet::testing::CupsServer& server,
                                 const quillet::testing::TempFolder& folder) {
    process_options options;
    options.environment = {"CUPS_SERVER=" + server.server(), "QUILLET_HOME=" + folder.path(),
                           "QUILLET_LOG=" + folder.path(), "QUILLET_CACHE=" + folder.file("cache")};
    return options;
  }
  std::string request(const std::string& method, const std::string& params) {
    std::string text = R"({"jsonrpc":"2.0","method":")" + method + R"(","id":)" + std::to_string(++id_);
    if (!params.empty()) text += R"(,"params":)" + params;
    return text + "}\r\n\r\n";
  }

  quillet::testing::TempFolder folder_;
  piped_process process_;
  int id_ = 0;
};

}  // namespace quillet::bench
