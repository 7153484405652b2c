#pragma once
// Waiting on a condition: every suite that waits for something another thread or
// process does (a window shown, a job printed, a file written) asks for it again and
// again until it holds, within a bound generous enough for a machine loaded by other
// work. A test never waits a fixed time instead.

#include <chrono>
#include <thread>
#include <type_traits>
#include <utility>

namespace quillet::testing {

using namespace std::chrono_literals;

// How long a wait for something that must happen may take before the test fails.
inline constexpr std::chrono::milliseconds kWaitBound = 60s;

// Asks `probe` until what it gives counts as true (a bool, an optional, a pointer)
// or the bound has passed, doing `between` between two questions; what it gave
// last. It is asked at least once, and once more after the bound has passed.
template <class Probe, class Between>
auto waitForBetween(Probe&& probe, std::chrono::milliseconds bound, Between&& between)
    -> std::decay_t<decltype(probe())> {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    auto value = probe();
    if (static_cast<bool>(value) || late) return value;
    between();
  }
}

// The same, resting `step` between two questions.
template <class Probe>
auto waitFor(Probe&& probe, std::chrono::milliseconds bound = kWaitBound, std::chrono::milliseconds step = 10ms) {
  return waitForBetween(std::forward<Probe>(probe), bound, [step] { std::this_thread::sleep_for(step); });
}

// Whether `done` came true within the bound.
template <class Done>
bool waitUntil(Done&& done, std::chrono::milliseconds bound = kWaitBound, std::chrono::milliseconds step = 10ms) {
  return static_cast<bool>(waitFor([&] { return static_cast<bool>(done()); }, bound, step));
}

}  // namespace quillet::testing
