// setSettings with ever more members through a running quillet, beside the floor of
// the same request: the same params sent with ping, which quillet reads, parses and
// answers without looking at them. Measured in interleaved rounds:
//
//   10 members                 taken in, merged, saved and answered
//   1,000 members              refused as too large to share
//   100,000 members            the same, 1.5 MB of request
//   100,000 of one name        merged member by member, the last one kept
//
// After the rounds, each case's time per member, ours and the floor's: a merge and
// a size check that cost time in proportion to the members keep it flat, where a
// cost that grows with the square of the members shows as a time per member that
// grows with them.
//
//   [QUILLET_BENCH_SERVICE=<quillet binary>] bench_settings [--rounds=N] [--filter=TEXT]

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/comparison.h"
#include "bench/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using quillet::bench::comparison;
using quillet::bench::piped_process;
using quillet::bench::sample;
using quillet::bench::time_of;

// `count` members "k<i>":<i>, each of its own name or all of one.
std::string members(int count, bool oneName) {
  std::string text = "{";
  for (int i = 0; i < count; ++i)
    text += (i ? ",\"k" : "\"k") + (oneName ? std::string() : std::to_string(i)) + "\":" + std::to_string(i);
  return text + "}";
}

std::string request(const char* method, const std::string& params) {
  return std::string(R"({"jsonrpc":"2.0","method":")") + method + R"(","id":1,"params":)" + params + "}\r\n\r\n";
}

// The time of one request and its answer; throws unless the answer starts as expected.
sample roundTrip(piped_process& service, const std::string& text, const std::string& answer) {
  return time_of([&] {
    if (!service.write(text)) throw std::runtime_error("quillet closed its input");
    auto line = service.read_line(std::chrono::minutes(10));
    if (!line) throw std::runtime_error("an answer is missing");
    if (line->rfind(answer, 0) != 0) throw std::runtime_error("unexpected answer: " + line->substr(0, 200));
  });
}

struct Case {
  const char* name;
  int members;
  bool oneName;
  const char* answer;  // how the answer of setSettings starts
  double target;       // for the time beside the floor's
};

}  // namespace

int main(int argc, char** argv) {
  quillet::testing::TempFolder folder;
  quillet::bench::process_options options;
  options.environment = {"QUILLET_HOME=" + folder.path(), "QUILLET_LOG=" + folder.path(),
                         "QUILLET_CACHE=" + folder.file("cache"), "QUILLET_LANG=en-US"};
  // A copy of its own, so that its settings are shared with no other quillet.
  const std::string binary = folder.file("quillet");
  std::filesystem::copy_file(quillet::bench::service_binary(QUILLET_BINARY), binary);
  piped_process service({binary}, options);
  if (!quillet::bench::run_apart({service.pid()})) std::printf("one processor: the benchmark shares it with quillet\n");

  const std::string refused =
      R"({"jsonrpc":"2.0","id":1,"error":{"code":500,"message":"The document exceeds the 4080 bytes that can be shared."}})";
  // A set runs on a pool thread, takes the lock and reads and writes the section,
  // where a ping is answered on the reading thread: for few members that is most of
  // its time. For many, a set costs the floor's time or little more.
  const std::vector<Case> cases = {
      {"10 members", 10, false, R"({"jsonrpc":"2.0","id":1,"result":{)", 5.0},
      {"1,000 members", 1000, false, refused.c_str(), 2.5},
      {"100,000 members", 100000, false, refused.c_str(), 1.5},
      {"100,000 of one name", 100000, true, R"({"jsonrpc":"2.0","id":1,"result":{)", 1.5},
  };
  std::vector<std::string> sets, pings;
  for (const auto& c : cases) {
    sets.push_back(request("setSettings", members(c.members, c.oneName)));
    pings.push_back(request("ping", members(c.members, c.oneName)));
  }

  comparison rounds("setSettings / the same params with ping");
  for (std::size_t i = 0; i < cases.size(); ++i)
    rounds.add(
        cases[i].name, [&, i] { return roundTrip(service, sets[i], cases[i].answer); },
        [&, i] { return roundTrip(service, pings[i], R"({"jsonrpc":"2.0","id":1,"result":"OK"})"); }, cases[i].target);
  const int code = rounds.run(argc, argv, 9);

  for (const auto& outcome : rounds.outcomes())
    for (const auto& c : cases)
      if (outcome.name == c.name)
        std::printf("%-22s %8.3f us per member (the floor: %8.3f us)\n", c.name, outcome.ours * 1e6 / c.members,
                    outcome.peer * 1e6 / c.members);

  service.write(R"({"jsonrpc":"2.0","method":"shutdown","id":2})"
                "\r\n\r\n");
  service.read_line();
  const auto ours = service.finish();
  std::printf("peak memory: quillet %.1f MiB; its exit code %d\n", ours.peak_kib / 1024.0, ours.exit_code);
  return code != 0 ? code : ours.exit_code;
}
