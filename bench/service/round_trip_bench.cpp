// Request round trips through a running quillet beside the same traffic through
// two peers, all started the same way (bench/support: from an argument vector,
// pipes on their standard streams) and measured in interleaved rounds:
//
//   sequential ping     one request written, its reply read, then the next
//                       (the time of one, from 200 in a row)
//   1000 pipelined      1,000 requests in one write, then their 1,000 replies
//   ..., processor      the processor time the program spent on them, all its
//                       threads together
//
// The peers: a pipe echo (cat), which gets the same request text as one line and
// sends it back; and a one-thread JSON-RPC ping responder in C (ping_responder.c),
// which gets the same requests as quillet and answers each with the same reply
// line. The benchmark runs on a processor of its own, the programs on the others.
//
//   [QUILLET_BENCH_SERVICE=<quillet binary>] bench_round_trip [--rounds=N] [--filter=TEXT]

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

// The processor time of `program` for the work.
template <class Work>
sample cpu_of(const piped_process& program, Work&& work) {
  const double before = quillet::bench::cpu_seconds(program.pid());
  work();
  return {quillet::bench::cpu_seconds(program.pid()) - before};
}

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
  piped_process service({quillet::bench::service_binary(QUILLET_BINARY)}, options);
  piped_process echo({"/bin/cat"});
  piped_process responder({PING_RESPONDER});
  if (!quillet::bench::run_apart({service.pid(), echo.pid(), responder.pid()}))
    std::printf("one processor: the benchmark shares it with the programs\n");

  const std::string request = kPing + "\r\n\r\n", line = kPing + "\r\n";
  const std::string requests = repeated(request, kPipelined), lines = repeated(line, kPipelined);

  auto pipelined = [&](piped_process& program, const std::string& text) {
    return time_of([&] { exchange(program, text, kPipelined); });
  };
  auto pipelinedCpu = [&](piped_process& program, const std::string& text) {
    return cpu_of(program, [&] { exchange(program, text, kPipelined); });
  };
  comparison rounds("quillet round trips / pipe echo (cat), / C ping responder");
  rounds.add(
      "sequential ping / cat", [&] { return sequential(service, request); }, [&] { return sequential(echo, line); },
      2.5);
  rounds.add(
      "1000 pipelined pings / cat", [&] { return pipelined(service, requests); },
      [&] { return pipelined(echo, lines); }, 4.0);
  rounds.add(
      "sequential ping / responder", [&] { return sequential(service, request); },
      [&] { return sequential(responder, request); }, 1.5);
  rounds.add(
      "1000 pipelined pings / responder", [&] { return pipelined(service, requests); },
      [&] { return pipelined(responder, requests); }, 4.0);
  rounds.add(
      "1000 pipelined pings, processor / responder", [&] { return pipelinedCpu(service, requests); },
      [&] { return pipelinedCpu(responder, requests); }, 4.0);
  const int code = rounds.run(argc, argv, 31);

  service.write(R"({"jsonrpc":"2.0","method":"shutdown","id":2})"
                "\r\n\r\n");
  service.read_line();
  const auto ours = service.finish();
  const auto peer = echo.finish();
  const auto other = responder.finish();
  std::printf("peak memory: quillet %.1f MiB, cat %.1f MiB, responder %.1f MiB; quillet's exit code %d\n",
              ours.peak_kib / 1024.0, peer.peak_kib / 1024.0, other.peak_kib / 1024.0, ours.exit_code);
  return code != 0 ? code : ours.exit_code;
}
