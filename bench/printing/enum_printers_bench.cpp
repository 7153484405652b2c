// enumPrinters on private CUPS servers of 50 and of 200 queues, beside two peers:
//
//   lpstat    `lpstat -l -p` listing the same queues at length, the server's own
//             tool started without a shell, its output on the null device (its
//             start-up is counted, quillet's is not);
//   libcups   a libcups client in this process, on a connection it keeps, sending
//             the same CUPS-Get-Printers (the attributes quillet asks for) and
//             reading the response whole before parsing it.
//
// Ours is a request to a quillet child over its standard streams (request written
// to reply read). Warm: the child has answered enumPrinters before; cold: the first
// enumPrinters of a child just started (after its first ping, so that its start is
// not counted). Targets: within 1x of lpstat, within 1.2x of the warm libcups
// client.
//
//   [QUILLET_BENCH_SERVICE=<quillet binary>] printing_bench [--rounds=N] [--filter=TEXT]

#include <cups/cups.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/printing/quillet_child.h"
#include "bench/support/comparison.h"
#include "platform/spooler/linux/cups_connection.h"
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

// A libcups client of one server that keeps its connection.
class cups_client {
 public:
  explicit cups_client(const CupsServer& server)
      : http_(httpConnect2(server.server().c_str(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                           30000, nullptr)) {
    if (!http_) throw std::runtime_error("cannot connect to " + server.server());
  }
  ~cups_client() { httpClose(http_); }
  cups_client(const cups_client&) = delete;
  cups_client& operator=(const cups_client&) = delete;

  // CUPS-Get-Printers, its response read whole and parsed; checked: its time.
  bench::sample list(std::size_t queues) {
    return bench::time_of([&] {
      ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
      ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                    platform::spooler::kQueueAttributeCount, nullptr, platform::spooler::kQueueAttributes);
      const bool sent = cupsSendRequest(http_, request, "/", ippLength(request)) == HTTP_STATUS_CONTINUE;
      ippDelete(request);
      http_status_t status = HTTP_STATUS_ERROR;
      if (sent) do
          status = httpUpdate(http_);
        while (status == HTTP_STATUS_CONTINUE);
      if (status != HTTP_STATUS_OK) throw std::runtime_error("CUPS-Get-Printers failed");
      body_.clear();
      char piece[65536];
      ssize_t n;
      while ((n = httpRead2(http_, piece, sizeof piece)) > 0) body_.append(piece, static_cast<std::size_t>(n));
      std::size_t at = 0;
      auto read = [](void* context, ipp_uchar_t* buffer, size_t wanted) -> ssize_t {
        auto* self = static_cast<std::pair<const std::string*, std::size_t*>*>(context);
        const std::size_t left = self->first->size() - *self->second, count = std::min(wanted, left);
        std::memcpy(buffer, self->first->data() + *self->second, count);
        *self->second += count;
        return static_cast<ssize_t>(count);
      };
      std::pair<const std::string*, std::size_t*> source{&body_, &at};
      ipp_t* response = ippNew();
      const bool parsed = ippReadIO(&source, read, 1, nullptr, response) == IPP_STATE_DATA;
      std::size_t printers = 0;
      for (ipp_attribute_t* attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response))
        if (ippGetGroupTag(attr) == IPP_TAG_PRINTER &&
            std::strcmp(ippGetName(attr) ? ippGetName(attr) : "", "printer-name") == 0)
          ++printers;
      ippDelete(response);
      if (!parsed || printers != queues) throw std::runtime_error("CUPS-Get-Printers did not list every queue");
    });
  }

 private:
  http_t* http_;
  std::string body_;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    bench::comparison comparison("enumPrinters against lpstat -l -p, and a libcups client");
    std::vector<std::unique_ptr<CupsServer>> servers;
    std::vector<std::unique_ptr<bench::quillet_child>> warm;
    std::vector<std::unique_ptr<cups_client>> clients;
    for (int queues : {50, 200}) {
      std::printf("making a print server with %d queues\n", queues);
      servers.push_back(serverWith(queues));
      const CupsServer& server = *servers.back();
      warm.push_back(std::make_unique<bench::quillet_child>(server));
      bench::quillet_child& running = *warm.back();
      clients.push_back(std::make_unique<cups_client>(server));
      cups_client& client = *clients.back();
      const std::string name = std::to_string(queues) + " queues";
      comparison.add(
          name + " warm / lpstat", [&running, queues] { return enumerate(running, queues); },
          [&server] { return lpstat(server); }, 1.0);
      comparison.add(
          name + " cold / lpstat",
          [&server, queues] {
            bench::quillet_child fresh(server);
            return enumerate(fresh, queues);
          },
          [&server] { return lpstat(server); }, 1.0);
      comparison.add(
          name + " warm / libcups", [&running, queues] { return enumerate(running, queues); },
          [&client, queues] { return client.list(queues); }, 1.2);
    }
    return comparison.run(argc, argv, 15);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "printing_bench: %s\n", e.what());
    return 1;
  }
}
