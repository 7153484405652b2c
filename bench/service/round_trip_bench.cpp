// Request round trips through quillet beside the same traffic through a raw pipe
// echo (cat), in one run: sequential ping latency and pipelined throughput. The
// ratios at the end compare quillet with the echo.

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include "tests/support/child_process.h"

using quillet::testing::ChildProcess;

namespace {

const std::string kPing = "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}\r\n\r\n";
// The echo gets a line of the same size as quillet's answer.
const std::string kEchoLine = std::string(38, 'x') + "\r\n";

ChildProcess startQuillet() {
  ChildProcess::Options options;
  options.environment = {"QUILLET_LOG=/tmp"};
  return ChildProcess(QUILLET_BINARY, options);
}

void BM_QuilletPing(benchmark::State& state) {
  auto service = startQuillet();
  for (auto _ : state) {
    service.write(kPing);
    if (!service.readLine()) state.SkipWithError("no reply");
  }
  service.signal(SIGTERM);
}

void BM_PipeEcho(benchmark::State& state) {
  ChildProcess echo("/bin/cat", {});
  for (auto _ : state) {
    echo.write(kEchoLine);
    if (!echo.readLine()) state.SkipWithError("no echo");
  }
}

void BM_QuilletPipelined(benchmark::State& state) {
  auto service = startQuillet();
  std::string batch;
  for (int i = 0; i < 1000; ++i) batch += kPing;
  for (auto _ : state) {
    service.write(batch);
    for (int i = 0; i < 1000; ++i)
      if (!service.readLine()) state.SkipWithError("no reply");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  service.signal(SIGTERM);
}

void BM_PipeEchoPipelined(benchmark::State& state) {
  ChildProcess echo("/bin/cat", {});
  std::string batch;
  for (int i = 0; i < 1000; ++i) batch += kEchoLine;
  for (auto _ : state) {
    echo.write(batch);
    for (int i = 0; i < 1000; ++i)
      if (!echo.readLine()) state.SkipWithError("no echo");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_QuilletPing)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PipeEcho)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_QuilletPipelined)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PipeEchoPipelined)->UseRealTime()->MinTime(2.0);

// Prints the usual table, then the ratios of quillet to the echo.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const char* ours, const char* peer) {
      double a = seconds_[ours], b = seconds_[peer];
      return b > 0 ? a / b : 0.0;
    };
    std::printf("\nround trip: quillet / pipe echo = %.2f (target: at most 5)\n",
                ratio("BM_QuilletPing/min_time:2.000/real_time", "BM_PipeEcho/min_time:2.000/real_time"));
    std::printf("pipelined 1000: quillet / pipe echo = %.2f\n",
                ratio("BM_QuilletPipelined/min_time:2.000/real_time", "BM_PipeEchoPipelined/min_time:2.000/real_time"));
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
