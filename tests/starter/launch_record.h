#pragma once
// What the record_launch program wrote about its start (see record_launch.cpp).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/wait.h"

namespace quillet::testing {

struct LaunchRecord {
  std::chrono::steady_clock::time_point started;
  long pid = 0, parent = 0, session = 0;
  std::string cwd;
  std::string descriptors;  // "0 /dev/null\n1 /dev/null\n..."
  std::vector<std::string> argv;
  std::vector<std::string> environment;  // NAME=value

  // The value of an environment variable, nothing when it is not set.
  std::optional<std::string> variable(const std::string& name) const;
};

// The record at `path`, once it is there (waiting up to `timeout`).
std::optional<LaunchRecord> wait_for_record(const std::string& path, std::chrono::milliseconds timeout = kWaitBound);

}  // namespace quillet::testing
