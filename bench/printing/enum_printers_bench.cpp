// enumPrinters on private CUPS servers of 50 and of 200 queues, beside `lpstat -l -p`
// listing the same queues at length: ours is a request to a quillet child over its
// standard streams (request written to reply read), the peer the server's own tool
// started without a shell, its output on the null device. Warm: the child has
// answered enumPrinters before; cold: the first enumPrinters of a child just started
// (after its first ping, so that its start is not counted). Target: within 1x of
// lpstat in every case.
//
//   printing_bench [--rounds=N] [--filter=TEXT]

#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/support/comparison.h"
#include "tests/printing/support/cups_server.h"
#include "tests/support/child_process.h"

namespace {

namespace bench = quillet::bench;
using quillet::testing::CupsServer;
using quillet::testing::TempFolder;

std::string request(const std::string& method, int id) {
  return R"({"jsonrpc":"2.0","method":")" + method + R"(","id":)" + std::to_string(id) + "}\r\n\r\n";
}

// A print server with `queues` queues (the fixture's two, then photo and receipt
// queues in turn).
std::unique_ptr<CupsServer> serverWith(int queues) {
  auto server = std::make_unique<CupsServer>();
  for (int i = 2; i < queues; ++i)
    server->addQueue("Bench" + std::to_string(i), "file:/dev/null", server->ppd(i % 2 ? "receipt" : "photo"));
  const std::string listed = server->check("lpstat -p");
  int lines = 0;
  for (char c : listed) lines += c == '\n';
  if (lines < queues) throw std::runtime_error("the server lists " + std::to_string(lines) + " queues");
  return server;
}

// A quillet child on the server, with folders of its own.
class service {
 public:
  explicit service(const CupsServer& server) : quillet_({QUILLET_BINARY}, options(server, folder_)) {
    call("ping");
  }
  ~service() {
    quillet_.write(request("shutdown", ++id_));
    quillet_.read_line();
    quillet_.finish();
  }

  // enumPrinters, checked: its time.
  bench::sample enumerate(std::size_t queues) {
    return bench::time_of([&] {
      rapidjson::Document answer = call("enumPrinters");
      if (!answer.HasMember("result") || !answer["result"]["items"].IsArray() ||
          answer["result"]["items"].Size() != queues)
        throw std::runtime_error("enumPrinters did not list every queue");
    });
  }

 private:
  static bench::process_options options(const CupsServer& server, const TempFolder& folder) {
    bench::process_options options;
    options.environment = {"CUPS_SERVER=" + server.server(), "QUILLET_HOME=" + folder.path(),
                           "QUILLET_LOG=" + folder.path(), "QUILLET_CACHE=" + folder.file("cache")};
    return options;
  }
  rapidjson::Document call(const std::string& method) {
    quillet_.write(request(method, ++id_));
    auto line = quillet_.read_line(std::chrono::seconds(60));
    if (!line) throw std::runtime_error(method + ": no reply");
    rapidjson::Document answer;
    answer.Parse(line->c_str());
    if (!answer.IsObject()) throw std::runtime_error(method + ": " + *line);
    return answer;
  }

  TempFolder folder_;
  bench::piped_process quillet_;
  int id_ = 0;
};

bench::sample lpstat(const CupsServer& server) {
  bench::process_options options;
  options.environment = {"CUPS_SERVER=" + server.server()};
  return bench::sample_of(bench::run_process({PRINTING_BENCH_LPSTAT, "-l", "-p"}, options), "lpstat");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    bench::comparison comparison("enumPrinters against lpstat -l -p");
    std::vector<std::unique_ptr<CupsServer>> servers;
    std::vector<std::unique_ptr<service>> warm;
    for (int queues : {50, 200}) {
      std::printf("making a print server with %d queues\n", queues);
      servers.push_back(serverWith(queues));
      const CupsServer& server = *servers.back();
      warm.push_back(std::make_unique<service>(server));
      service& running = *warm.back();
      const std::string name = std::to_string(queues) + " queues";
      comparison.add(
          name + " warm", [&running, queues] { return running.enumerate(queues); },
          [&server] { return lpstat(server); }, 1.0);
      comparison.add(
          name + " cold",
          [&server, queues] {
            service fresh(server);
            return fresh.enumerate(queues);
          },
          [&server] { return lpstat(server); }, 1.0);
    }
    return comparison.run(argc, argv, 15);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "printing_bench: %s\n", e.what());
    return 1;
  }
}
