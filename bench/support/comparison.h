#pragma once
// Our code beside a peer, case by case, in interleaved rounds.
//
// A comparison holds cases, each with two measurements (ours and the peer's) and a
// target for the ratio ours / peer. run() first measures every case once on each side
// to warm up (file cache, lazy start-up), then, round after round, measures every case
// on both sides, the two taking turns at going first, so that a change of the
// machine's load during the run falls on both alike. It prints one line per case: the
// medians of ours and of the peer with the range of the rounds, the ratio of the
// medians against its target, and the peak memory of each side where it was measured.
// The load average is printed before and after.
//
// A measurement throws std::runtime_error when its work failed; the comparison stops
// and run() returns 1. A target that is not reached is printed as such; it is no error.
//
//   <benchmark> [--rounds=N] [--filter=TEXT]   (only the cases whose name holds TEXT)

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/process.h"

namespace quillet::bench {

struct sample {
  double seconds = 0;
  long peak_kib = -1;  // -1: not measured
};

// The wall time of work done in this process.
template <class Work>
sample time_of(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// Keeps the compiler from dropping work whose result nothing reads.
template <class T>
inline void keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

// The time and peak memory of a finished program; throws when it failed.
sample sample_of(const process_result& result, const std::string& what);

// This benchmark's own executable, to run a part of it as a child.
std::string self_program();

class comparison {
 public:
  using measure = std::function<sample()>;

  struct outcome {
    std::string name;
    double ours = 0, peer = 0;  // medians, seconds
    long ours_peak_kib = -1, peer_peak_kib = -1;
    double target = 0;
    bool met() const { return ours <= target * peer; }
  };

  explicit comparison(std::string title) : title_(std::move(title)) {}

  // A case whose ratio ours / peer should be at most `target` (1.1: within 1.1 times
  // the peer's time; 0.05: at least 20 times faster).
  void add(std::string name, measure ours, measure peer, double target);

  // Runs the cases selected by the arguments; 0, or 1 when a measurement failed or
  // the arguments are wrong.
  int run(int argc, char** argv, int default_rounds);

  const std::vector<outcome>& outcomes() const { return outcomes_; }

 private:
  struct entry {
    std::string name;
    measure ours, peer;
    double target;
  };

  std::string title_;
  std::vector<entry> cases_;
  std::vector<outcome> outcomes_;
};

}  // namespace quillet::bench
