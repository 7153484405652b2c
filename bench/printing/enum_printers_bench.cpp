// enumPrinters on a private CUPS server with 50 queues, beside `lpstat -l -p` on
// the same server: the enumeration with every printer's description and its JSON,
// against the server's own tool listing the same queues at length.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <memory>

#include "printing/model/printer_info.h"
#include "service/json.h"
#include "tests/printing/support/cups_server.h"

namespace {

using quillet::testing::CupsServer;

constexpr int kQueues = 50;

const CupsServer& server() {
  static std::unique_ptr<CupsServer> instance = [] {
    auto s = std::make_unique<CupsServer>();  // QuilletPhoto and QuilletReceipt
    for (int i = 2; i < kQueues; ++i)
      s->addQueue("Bench" + std::to_string(i), "file:/dev/null", s->ppd(i % 2 ? "receipt" : "photo"));
    return s;
  }();
  return *instance;
}

void EnumPrinters(benchmark::State& state) {
  server();
  std::size_t printers = 0, bytes = 0;
  for (auto _ : state) {
    ozn::printing::model::PrinterList list;
    ozn::printing::model::enumeratePrinters(list);
    rapidjson::Document document;
    rapidjson::Value items(rapidjson::kArrayType);
    for (const auto& info : list.printers) {
      rapidjson::Value item;
      ozn::printing::model::writePrinterInfo(*info, item, document.GetAllocator());
      items.PushBack(item, document.GetAllocator());
    }
    std::string text = ozn::json::toString(items);
    printers = list.printers.size();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["printers"] = static_cast<double>(printers);
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(EnumPrinters)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void LpstatLongPrinters(benchmark::State& state) {
  const CupsServer& s = server();
  std::size_t lines = 0;
  for (auto _ : state) {
    auto result = s.run("lpstat -l -p");
    if (result.status != 0) state.SkipWithError("lpstat failed");
    lines = static_cast<std::size_t>(std::count(result.output.begin(), result.output.end(), '\n'));
    benchmark::DoNotOptimize(result);
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(LpstatLongPrinters)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
