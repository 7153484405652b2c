/*
 * Times pairs of measures against each other and prints how their medians compare. Callers
 * register pairs with add and then call run, which reads the options, selects the cases whose
 * names contain the filter, runs each pair once unrecorded and then round by round, and stores an
 * outcome per selected case for reading afterwards. A measure signals failure by throwing, as
 * sample_of does for a failed process, and run turns a std::exception into a message and a return
 * of 1. A missed target is only printed and leaves the return value at 0.
 */
#include "bench/support/comparison.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace quillet::bench {
namespace {

// Takes its own copy because it sorts, and needs at least one value. For 3, 1, 2, 10 the middle
// pair is 2 and 3, giving 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A time in a unit that keeps three or four digits.
std::string format_time(double seconds) {
  char text[32];
  if (seconds < 1e-3)
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
  else if (seconds < 1)
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

std::string format_peak(long kib) {
  if (kib < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024);
  return text;
}

std::string load_average() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

struct series {
  std::vector<double> seconds;
  // -1 stands for no known peak: a real figure replaces it through max, and format_peak prints it
  // as a dash.
  long peak_kib = -1;

  void add(const sample& s) {
    seconds.push_back(s.seconds);
    peak_kib = std::max(peak_kib, s.peak_kib);
  }
  std::string range() const {
    const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
    return format_time(*low) + " .. " + format_time(*high);
  }
};

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

sample sample_of(const process_result& result, const std::string& what) {
  if (!result.ok()) throw std::runtime_error(what + " failed with exit code " + std::to_string(result.exit_code));
  return {result.seconds, result.peak_kib};
}

std::string self_program() { return std::filesystem::canonical("/proc/self/exe").string(); }

void comparison::add(std::string name, measure ours, measure peer, double target) {
  // The measures run later and repeatedly, so whatever they capture by reference must outlive run.
  cases_.push_back({std::move(name), std::move(ours), std::move(peer), target});
}

int comparison::run(int argc, char** argv, int default_rounds) {
  int rounds = default_rounds;
  std::string filter;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (starts_with(arg, "--rounds=")) {
      // atoi gives 0 for text without a leading number, which the check below the loop rejects.
      rounds = std::atoi(argv[i] + 9);
    } else if (starts_with(arg, "--filter=")) {
      filter = arg.substr(9);
    } else {
      std::fprintf(stderr, "unknown argument %s\nusage: %s [--rounds=N] [--filter=TEXT]\n", argv[i], argv[0]);
      return 1;
    }
  }
  if (rounds < 1) {
    std::fprintf(stderr, "--rounds needs a number of at least 1\n");
    return 1;
  }

  std::vector<const entry*> selected;
  std::size_t width = 0;
  for (const auto& c : cases_) {
    // An empty filter is found in every name, so without --filter all cases run.
    if (c.name.find(filter) == std::string::npos) continue;
    selected.push_back(&c);
    width = std::max(width, c.name.size());
  }
  std::printf("%s: %zu case(s), %d interleaved round(s) after one warm-up, medians; load average %s\n", title_.c_str(),
              selected.size(), rounds, load_average().c_str());
  std::fflush(stdout);

  std::vector<series> ours(selected.size()), peer(selected.size());
  try {
    // Warm-up results are dropped, which keeps first-run costs such as cold file caches out of the
    // medians.
    for (const entry* c : selected) {
      c->ours();
      c->peer();
    }
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < selected.size(); ++i) {
        // The side that goes first alternates, so effects of order do not always fall on the same
        // one: with 5 rounds, ours leads in 0, 2 and 4, the peer in 1 and 3.
        if (round % 2 == 0) {
          ours[i].add(selected[i]->ours());
          peer[i].add(selected[i]->peer());
        } else {
          peer[i].add(selected[i]->peer());
          ours[i].add(selected[i]->ours());
        }
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", title_.c_str(), e.what());
    return 1;
  }

  // Reached only after all measures succeeded, so a failed run leaves earlier outcomes in place.
  outcomes_.clear();
  for (std::size_t i = 0; i < selected.size(); ++i) {
    outcome o{selected[i]->name, median(ours[i].seconds), median(peer[i].seconds),
              ours[i].peak_kib,  peer[i].peak_kib,        selected[i]->target};
    const double ratio = o.peer > 0 ? o.ours / o.peer : 0;
    char ratio_text[64];
    // Targets below 1 are also shown as fractions: a ratio of 0.125 against 0.2 reads 1/8.0
    // against 1/5.0.
    if (o.target < 1)
      std::snprintf(ratio_text, sizeof ratio_text, "%.3f (1/%.1f)  target <= %.3f (1/%.1f)", ratio,
                    ratio > 0 ? 1 / ratio : 0.0, o.target, 1 / o.target);
    else
      std::snprintf(ratio_text, sizeof ratio_text, "%.2f  target <= %.2f", ratio, o.target);
    std::printf("%-*s  ours %s [%s]  peer %s [%s]  ours/peer %s  %s", static_cast<int>(width), o.name.c_str(),
                format_time(o.ours).c_str(), ours[i].range().c_str(), format_time(o.peer).c_str(),
                peer[i].range().c_str(), ratio_text, o.met() ? "met" : "NOT MET");
    if (o.ours_peak_kib >= 0 || o.peer_peak_kib >= 0)
      std::printf("  peak ours %s, peer %s", format_peak(o.ours_peak_kib).c_str(),
                  format_peak(o.peer_peak_kib).c_str());
    std::printf("\n");
    outcomes_.push_back(std::move(o));
  }
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}

}  // namespace quillet::bench
