// Our PO catalogue reader beside GNU gettext, in one run.
//
// Loading: reading and parsing a catalogue of 5,000 entries, against GNU msgfmt
// compiling the same file. Lookups: 100,000 plural lookups in that catalogue, against
// glibc's dcngettext on msgfmt's output. The ratios are printed at the end; the
// targets are a load faster than msgfmt's compile, and lookups at least as fast as
// glibc's.

#include "i18n/po/catalog.h"
#include "tests/i18n/support/gnu_gettext.h"
#include "tests/i18n/support/po_samples.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quillet::i18n_test;

constexpr int catalogue_entries = 5000;
constexpr int lookups_per_iteration = 100000;

struct Lookup {
  std::string id;
  std::string plural;
  std::uint32_t n;
};

// The catalogue, its file, msgfmt's build of it and the lookups, made once.
struct Fixture {
  Fixture() {
    const PluralRule polish{"pl", 3, "(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2)"};
    text = poHeader(polish.language, polish.forms, polish.expression);
    std::vector<std::pair<std::string, std::string>> plural_ids;
    for (int i = 0; i < catalogue_entries; ++i) {
      const std::string number = std::to_string(i);
      SampleEntry e;
      e.comments = "#: pickers/pane_" + std::to_string(i % 40) + ".cpp:" + number + "\n";
      if (i % 5 == 0) e.context = "dialog";
      e.id = "Message " + number + " of the touch picker";
      if (i % 2 == 0) {
        e.plural = "Messages " + number + " of the touch picker";
        e.strings = {"Komunikat " + number, "Komunikaty " + number, "Komunikatów " + number};
        if (!e.context) plural_ids.emplace_back(e.id, e.plural);
      } else {
        e.strings = {"Tłumaczenie komunikatu " + number + " wyboru zdjęć"};
      }
      text += poEntry(e);
    }
    po = folder.path() / "messages.po";
    writeFile(po, text);
    gnu = std::make_unique<GnuCatalog>(folder.path(), "bench", text);
    ours.parse(text.data(), text.data() + text.size());

    for (int i = 0; i < lookups_per_iteration; ++i) {
      const auto& [id, plural] = plural_ids[static_cast<std::size_t>(i * 7919) % plural_ids.size()];
      lookups.push_back({id, plural, static_cast<std::uint32_t>(i % 250)});
    }
  }

  TempDir folder;
  std::string text;
  std::filesystem::path po;
  std::unique_ptr<GnuCatalog> gnu;
  pocat::catalog ours;
  std::vector<Lookup> lookups;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_PocatLoad(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    const std::string text = readFile(f.po);
    pocat::catalog po;
    po.parse(text.data(), text.data() + text.size());
    benchmark::DoNotOptimize(po.entries.size());
  }
}
BENCHMARK(BM_PocatLoad)->Unit(benchmark::kMillisecond);

void BM_MsgfmtCompile(benchmark::State& state) {
  auto& f = fixture();
  const auto mo = f.folder.path() / "compiled.mo";
  for (auto _ : state) runMsgfmt(f.po, mo);
}
BENCHMARK(BM_MsgfmtCompile)->Unit(benchmark::kMillisecond);

void BM_PocatLookups(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    for (const auto& lookup : f.lookups)
      benchmark::DoNotOptimize(f.ours.ngettext(lookup.id.c_str(), lookup.plural.c_str(), lookup.n));
  }
}
BENCHMARK(BM_PocatLookups)->Unit(benchmark::kMillisecond);

void BM_GlibcLookups(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    for (const auto& lookup : f.lookups)
      benchmark::DoNotOptimize(f.gnu->ngettext(lookup.id.c_str(), lookup.plural.c_str(), lookup.n));
  }
}
BENCHMARK(BM_GlibcLookups)->Unit(benchmark::kMillisecond);

// The console report, keeping the real time per iteration of every benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
  }

  std::map<std::string, double> times;
};

void printRatio(const RatioReporter& reporter, const char* what, const char* gnu, const char* ours,
                const char* target) {
  const auto g = reporter.times.find(gnu);
  const auto o = reporter.times.find(ours);
  if (g == reporter.times.end() || o == reporter.times.end() || o->second <= 0) return;
  std::printf("%s: GNU %.3f ms, ours %.3f ms, ratio GNU / ours = %.2f (target %s)\n", what, g->second, o->second,
              g->second / o->second, target);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatio(reporter, "load of 5,000 entries", "BM_MsgfmtCompile", "BM_PocatLoad", "> 1");
  printRatio(reporter, "100,000 plural lookups", "BM_GlibcLookups", "BM_PocatLookups", ">= 1");
  return 0;
}
