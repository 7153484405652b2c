#pragma once
// Bounds on the memory a program under test takes: its peak resident memory, and
// whether a bound means anything in this build. In the sanitizer builds the
// sanitizer's allocator stands in for the program's own (red zones around every
// block, freed blocks held back in quarantine, shadow memory), so a program's peak
// measures the sanitizer as much as the program; there the suites skip their bounds
// and say so, and the plain build holds them:
//
//   const long peak = peakResidentKib(pid);
//   ...
//   if (kMemoryIsSanitized) GTEST_SKIP() << kMemoryBoundSkipped;
//   EXPECT_LT(peak, 100 * 1024);

#include <sys/types.h>

#include <sstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace quillet::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryIsSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kMemoryIsSanitized = true;
#else
inline constexpr bool kMemoryIsSanitized = false;
#endif
#else
inline constexpr bool kMemoryIsSanitized = false;
#endif

inline constexpr const char* kMemoryBoundSkipped =
    "the bound on memory holds in the plain build only: the sanitizer's allocator (red zones, "
    "quarantine, shadow memory) makes up much of the peak here";

// A line of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); -1 when it cannot be read.
inline long statusKib(pid_t pid, const std::string& name) {
  std::istringstream status(readTextFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

// The peak resident memory of a running process (VmHWM) in KiB; -1 when it cannot
// be read.
inline long peakResidentKib(pid_t pid) { return statusKib(pid, "VmHWM"); }

// The resident memory of a running process now (VmRSS) in KiB; -1 when it cannot be
// read.
inline long residentKib(pid_t pid) { return statusKib(pid, "VmRSS"); }

// The bytes a running process has read so far (rchar, whatever it read from); -1
// when it cannot be read.
inline long long bytesReadBy(pid_t pid) {
  std::istringstream io(readTextFile("/proc/" + std::to_string(pid) + "/io"));
  for (std::string line; std::getline(io, line);)
    if (line.rfind("rchar:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

}  // namespace quillet::testing
