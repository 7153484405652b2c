// Request round trips through a running quillet beside the same traffic through a
// pipe echo (cat), both started the same way (bench/support: from an argument
// vector, pipes on their standard streams) and measured in interleaved rounds:
//
//   sequential ping     one request written, its reply read, then the next
//                       (the time of one, from 200 in a row)
//   1000 pipelined      1,000 requests in one write, then their 1,000 replies
//
// The echo gets the same request text as one line and sends it back; quillet
// answers each with its reply line.
//
//   bench_round_trip [--rounds=N] [--filter=TEXT]

#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench/support/comparison.h"
#include "bench/support/process.h"
#include "tests/support/child_process.h"

namespace {

using quillet::bench::comparison;
using quillet::bench::piped_process;
using quillet::bench::sample;
using quillet::bench::time_of;

constexpr int kSequential = 200;
constexpr int kPipelined = 1000;
const std::string kPing = R"({"jsonrpc":"2.0","method":"ping","id":1})";

// Writes the text, then reads `lines` lines back.
void exchange(piped_process& process, const std::string& text, int lines) {
  if (!process.write(text)) throw std::runtime_error("the program closed its input");
  for (int i = 0; i < lines; ++i)
    if (!process.read_line()) throw std::runtime_error("a reply is missing");
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  all.reserve(text.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

sample sequential(piped_process& process, const std::string& request) {
  sample s = time_of([&] {
    for (int i = 0; i < kSequential; ++i) exchange(process, request, 1);
  });
  s.seconds /= kSequential;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  quillet::testing::TempFolder folder;
  quillet::bench::process_options options;
  options.environment = {"QUILLET_HOME=" + folder.path(), "QUILLET_LOG=" + folder.path(),
                         "QUILLET_CACHE=" + folder.file("cache")};
  piped_process service({QUILLET_BINARY}, options);
  piped_process echo({"/bin/cat"});

  const std::string request = kPing + "\r\n\r\n", line = kPing + "\r\n";
  const std::string requests = repeated(request, kPipelined), lines = repeated(line, kPipelined);

  comparison rounds("quillet round trips / pipe echo (cat)");
  rounds.add(
      "sequential ping", [&] { return sequential(service, request); }, [&] { return sequential(echo, line); }, 2.5);
  rounds.add(
      "1000 pipelined pings", [&] { return time_of([&] { exchange(service, requests, kPipelined); }); },
      [&] { return time_of([&] { exchange(echo, lines, kPipelined); }); }, 4.0);
  const int code = rounds.run(argc, argv, 31);

  service.write(R"({"jsonrpc":"2.0","method":"shutdown","id":2})" "\r\n\r\n");
  service.read_line();
  const auto ours = service.finish();
  const auto peer = echo.finish();
  std::printf("peak memory: quillet %.1f MiB, cat %.1f MiB; quillet's exit code %d\n", ours.peak_kib / 1024.0,
              peer.peak_kib / 1024.0, ours.exit_code);
  return code != 0 ? code : ours.exit_code;
}
