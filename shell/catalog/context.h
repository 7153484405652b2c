#pragma once
// The progress record of one search or one copy, made for each run and passed to
// every report of it. A progress slot stops the run by setting `cancelled`, which
// the run reads after each report; slots run on the searching or copying thread, so
// the record needs no lock.

#include <cstdint>

namespace ozn::shell::catalog {

struct Context {
  std::int32_t state = 1;  // 1 while the run goes on, 3 once it has finished
  bool cancelled = false;
  bool error = false;
  std::int32_t count = 0;
};

inline constexpr std::int32_t kRunning = 1;
inline constexpr std::int32_t kFinished = 3;

}  // namespace ozn::shell::catalog
