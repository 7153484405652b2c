/*
 * Waits for the file that a started test program leaves behind, cuts it at its NUL bytes and fills
 * a LaunchRecord from the pieces in the order they were written. The counts of arguments and
 * environment entries are fields themselves, so each says how many of the following fields belong
 * to its list.
 */
#include "tests/starter/launch_record.h"

#include <filesystem>
#include <thread>

#include "tests/support/child_process.h"

namespace quillet::testing {

std::optional<std::string> LaunchRecord::variable(const std::string& name) const {
  // The '=' takes part in the comparison, so asking for A does not match "AB=1"; of duplicate
  // names the first entry answers.
  for (const auto& entry : environment)
    if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
  return std::nullopt;
}

std::optional<LaunchRecord> wait_for_record(const std::string& path, std::chrono::milliseconds timeout) {
  if (!waitUntil([&] { return std::filesystem::exists(path); }, timeout, 5ms)) return std::nullopt;
  std::string text = readTextFile(path);
  std::vector<std::string> fields;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\0', begin);
    if (end == std::string::npos) return std::nullopt;
    fields.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  // The fields up to and including the argument count are read without further checks.
  if (fields.size() < 7) return std::nullopt;
  LaunchRecord record;
  std::size_t i = 0;
  record.started = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(std::stoll(fields[i++])));
  record.pid = std::stol(fields[i++]);
  record.parent = std::stol(fields[i++]);
  record.session = std::stol(fields[i++]);
  record.cwd = fields[i++];
  record.descriptors = fields[i++];
  std::size_t argc = std::stoul(fields[i++]);
  for (std::size_t n = 0; n < argc && i < fields.size(); ++n) record.argv.push_back(fields[i++]);
  if (i >= fields.size()) return std::nullopt;
  std::size_t envc = std::stoul(fields[i++]);
  for (std::size_t n = 0; n < envc && i < fields.size(); ++n) record.environment.push_back(fields[i++]);
  return record;
}

}  // namespace quillet::testing
