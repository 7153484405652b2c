// Our PO catalogue reader beside GNU gettext, at 5,000 and 50,000 entries.
//
// Lookups: 100,000 plural lookups in our catalogue against glibc's dcngettext on
// msgfmt's build of the same catalogue, both in this process, since both are
// libraries that a host calls. Target: at least as fast as glibc (ratio at most 1).
//
// Loading: both sides as processes, since msgfmt can only be run as one. Ours is this
// program started with --load: it reads the PO file and parses it into a catalogue.
// The peer is `msgfmt -o /dev/null` on the same file: it reads and parses the file
// and builds its MO image, which goes to the null device, so neither side writes a
// file. (--check is left out: it adds format-string checks that our reader does not
// make.) Target: a load faster than msgfmt's (ratio at most 1).
//
//   bench_i18n_catalog [--rounds=N] [--filter=TEXT]
//   bench_i18n_catalog --load FILE          one load (the child)

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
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

int load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 1;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  pocat::catalog catalogue;
  try {
    catalogue.parse(text.data(), text.data() + text.size());
  } catch (const pocat::catalog_exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return catalogue.entries.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--load") return load(argv[2]);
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
        [&f, self] { return bench::sample_of(bench::run_process({self, "--load", f.po}), "our load"); },
        [&f, msgfmt] { return bench::sample_of(bench::run_process({msgfmt, "-o", "/dev/null", f.po}), "msgfmt"); },
        1.0);
  }
  return comparison.run(argc, argv, 15);
}
