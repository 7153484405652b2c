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

#include "bench/printing/quillet_child.h"
#include "bench/support/comparison.h"
#include "tests/printing/support/cups_server.h"

namespace {

namespace bench = quillet::bench;
using quillet::testing::CupsServer;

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

// enumPrinters of a child, checked: its time.
bench::sample enumerate(bench::quillet_child& quillet, std::size_t queues) {
  return bench::time_of([&] {
    rapidjson::Document answer = quillet.call("enumPrinters", "", std::chrono::seconds(60));
    if (!answer.HasMember("result") || !answer["result"]["items"].IsArray() ||
        answer["result"]["items"].Size() != queues)
      throw std::runtime_error("enumPrinters did not list every queue");
  });
}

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
    std::vector<std::unique_ptr<bench::quillet_child>> warm;
    for (int queues : {50, 200}) {
      std::printf("making a print server with %d queues\n", queues);
      servers.push_back(serverWith(queues));
      const CupsServer& server = *servers.back();
      warm.push_back(std::make_unique<bench::quillet_child>(server));
      bench::quillet_child& running = *warm.back();
      const std::string name = std::to_string(queues) + " queues";
      comparison.add(
          name + " warm", [&running, queues] { return enumerate(running, queues); },
          [&server] { return lpstat(server); }, 1.0);
      comparison.add(
          name + " cold",
          [&server, queues] {
            bench::quillet_child fresh(server);
            return enumerate(fresh, queues);
          },
          [&server] { return lpstat(server); }, 1.0);
    }
    return comparison.run(argc, argv, 15);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "printing_bench: %s\n", e.what());
    return 1;
  }
}
