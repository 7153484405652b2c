// Our PO catalogue reader beside GNU gettext, at 5,000 and 50,000 entries.
//
// Lookups: 100,000 plural lookups in our catalogue against glibc's dcngettext on
// msgfmt's build of the same catalogue, both in this process, since both are
// libraries that a host calls. Target: at least as fast as glibc (ratio at most 1).
//
// Loading beside msgfmt: both sides as processes, since msgfmt can only be run as
// one. Ours is this program started with --load: it reads the PO file and parses it
// into a catalogue. The peer is `msgfmt -o /dev/null` on the same file: it reads and
// parses the file and builds its MO image, which goes to the null device, so neither
// side writes a file. (--check is left out: it adds format-string checks that our
// reader does not make.) Target: a load faster than msgfmt's (ratio at most 1).
//
// Loading beside libgettextpo: the library's po_file_read of the file against ours
// reading the file and parsing it, each timed inside a fresh process of this program
// (--measure), which also reports how far the load raised the process's peak
// resident memory above what it held before. Targets: a load faster than
// po_file_read's (ratio at most 1); at the end the growth of our load time from 5,000
// to 50,000 entries (10 for linear growth) and our peak against the file's size
// (below 2) are printed.
//
//   bench_i18n_catalog [--rounds=N] [--filter=TEXT]
//   bench_i18n_catalog --load FILE                    one load (the child)
//   bench_i18n_catalog --measure ours|gettextpo FILE  one load, printing its seconds
//                                                     and peak growth in KiB

#include <gettext-po.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/comparison.h"
#include "i18n/po/catalog.h"
#include "tests/i18n/support/gnu_gettext.h"
#include "tests/i18n/support/po_samples.h"

namespace {

using namespace quillet::i18n_test;
namespace bench = quillet::bench;

constexpr int lookups_per_sample = 100000;

struct lookup {
  std::string id;
  std::string plural;
  std::uint32_t n;
};

// A catalogue of Polish plural rules with the given number of entries: every fifth
// one has a context, every second one is a plural entry of three forms.
std::string catalogue_text(int entries, std::vector<std::pair<std::string, std::string>>& plural_ids) {
  const PluralRule polish{"pl", 3, "(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2)"};
  std::string text = poHeader(polish.language, polish.forms, polish.expression);
  for (int i = 0; i < entries; ++i) {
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
  return text;
}

// One catalogue: its PO file, msgfmt's build of it for glibc, ours, and the lookups.
struct fixture {
  fixture(const TempDir& folder, int entries) {
    std::vector<std::pair<std::string, std::string>> plural_ids;
    const std::string text = catalogue_text(entries, plural_ids);
    const std::string domain = "bench" + std::to_string(entries);
    po = (folder.path() / (domain + "-load.po")).string();
    writeFile(po, text);
    gnu = std::make_unique<GnuCatalog>(folder.path(), domain, text);
    ours.parse(text.data(), text.data() + text.size());
    for (int i = 0; i < lookups_per_sample; ++i) {
      const auto& [id, plural] = plural_ids[static_cast<std::size_t>(i) * 7919 % plural_ids.size()];
      lookups.push_back({id, plural, static_cast<std::uint32_t>(i % 250)});
    }
  }

  std::string po;
  std::unique_ptr<GnuCatalog> gnu;
  pocat::catalog ours;
  std::vector<lookup> lookups;
};

// Reads the PO file and parses it into the catalogue; false when either fails.
bool load_into(const char* path, pocat::catalog& catalogue) {
  std::string text;
  {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    text.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return false;
  }
  try {
    catalogue.parse(text.data(), text.data() + text.size());
  } catch (const pocat::catalog_exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
  return !catalogue.entries.empty();
}

int load(const char* path) {
  pocat::catalog catalogue;
  return load_into(path, catalogue) ? 0 : 1;
}

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

void gettextpo_error(int severity, po_message_t, const char* file, size_t line, size_t, int, const char* text) {
  std::fprintf(stderr, "%s:%zu: %s\n", file ? file : "?", line, text);
  if (severity == PO_SEVERITY_FATAL_ERROR) std::exit(1);
}

void gettextpo_error2(int severity, po_message_t, const char*, size_t, size_t, int, const char* text, po_message_t,
                      const char*, size_t, size_t, int, const char*) {
  gettextpo_error(severity, nullptr, nullptr, 0, 0, 0, text);
}

// One load of the file by ours or by libgettextpo, timed from opening the file to the
// catalogue in memory; prints the seconds and the growth of the peak resident memory.
int measure(const std::string& side, const char* path) {
  if (side != "ours" && side != "gettextpo") return 2;
  const long before = status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  auto catalogue = std::make_unique<pocat::catalog>();
  po_file_t file = nullptr;
  bool loaded = false;
  if (side == "ours") {
    loaded = load_into(path, *catalogue);
  } else {
    const po_xerror_handler handler{gettextpo_error, gettextpo_error2};
    file = po_file_read(path, &handler);
    loaded = file != nullptr;
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = status_kib("VmHWM:");
  if (file != nullptr) po_file_free(file);
  if (!loaded) return 1;
  std::printf("%.9f %ld\n", seconds, peak - before);
  return 0;
}

// A --measure run, in a process of its own: it reports the load's time and peak growth.
bench::sample measured(const std::string& self, const std::string& side, const std::string& po) {
  bench::process_options options;
  options.capture_output = true;
  const bench::process_result result = bench::run_process({self, "--measure", side, po}, options);
  if (!result.ok()) throw std::runtime_error("the " + side + " load failed");
  bench::sample s;
  std::istringstream(result.output) >> s.seconds >> s.peak_kib;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--load") return load(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--measure") return measure(argv[2], argv[3]);
  if (msgfmtProgram().empty()) {
    std::fprintf(stderr, "msgfmt was not found on PATH; install the Debian package gettext\n");
    return 1;
  }

  TempDir folder;
  std::vector<std::unique_ptr<fixture>> fixtures;
  const std::string self = bench::self_program();
  const std::string msgfmt = msgfmtProgram().string();
  bench::comparison comparison("catalogue against GNU gettext");
  for (const int entries : {5000, 50000}) {
    fixture& f = *fixtures.emplace_back(std::make_unique<fixture>(folder, entries));
    const std::string size = std::to_string(entries / 1000) + ",000 entries";
    comparison.add(
        "100,000 plural lookups, " + size,
        [&f] {
          return bench::time_of([&f] {
            for (const lookup& l : f.lookups) bench::keep(f.ours.ngettext(l.id.c_str(), l.plural.c_str(), l.n));
          });
        },
        [&f] {
          return bench::time_of([&f] {
            for (const lookup& l : f.lookups) bench::keep(f.gnu->ngettext(l.id.c_str(), l.plural.c_str(), l.n));
          });
        },
        1.0);
    comparison.add(
        "load, " + size,
        [&f, self] {
          return bench::sample_of(bench::run_process({self, "--load", f.po}), "our load");
        },
        [&f, msgfmt] {
          return bench::sample_of(bench::run_process({msgfmt, "-o", "/dev/null", f.po}), "msgfmt");
        },
        1.0);
    comparison.add(
        "load in one process / po_file_read, " + size, [&f, self] { return measured(self, "ours", f.po); },
        [&f, self] { return measured(self, "gettextpo", f.po); }, 1.0);
  }
  const int result = comparison.run(argc, argv, 15);
  const bench::comparison::outcome *small = nullptr, *large = nullptr;
  for (const auto& o : comparison.outcomes()) {
    if (o.name == "load in one process / po_file_read, 5,000 entries") small = &o;
    if (o.name == "load in one process / po_file_read, 50,000 entries") large = &o;
  }
  if (small != nullptr && large != nullptr) {
    const double file_kib = static_cast<double>(std::filesystem::file_size(fixtures.back()->po)) / 1024;
    std::printf("our load, 50,000 against 5,000 entries: %.1f times the time (linear: 10), libgettextpo's %.1f\n",
                large->ours / small->ours, large->peer / small->peer);
    std::printf(
        "peak growth of the 50,000-entry load against the file's %.1f MiB: ours %.2f, libgettextpo %.2f "
        "(target for ours: below 2)\n",
        file_kib / 1024, static_cast<double>(large->ours_peak_kib) / file_kib,
        static_cast<double>(large->peer_peak_kib) / file_kib);
  }
  return result;
}
