// A program started by the starter tests: writes what it received to the file named by
// TOVRIN_TEST_RECORD and ends. The record is a list of NUL-terminated fields: the
// monotonic time of the start in nanoseconds, the process id, its parent's id, its
// session's id, the working folder, the targets of the open descriptors (in order of
// their numbers, separated by '\n'), the number of arguments and the arguments, the
// number of environment entries and the entries. It is written beside the file and
// renamed, so a reader sees all or nothing.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fields 4 (parent) and 6 (session) of /proc/self/stat, after the name in parentheses.
std::vector<std::string> process_ids() {
  std::ifstream file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string state, parent, group, session;
  rest >> state >> parent >> group >> session;
  std::string pid = stat.substr(0, stat.find(' '));
  return {pid, parent, session};
}

std::string descriptors() {
  std::map<int, std::string> targets;
  const fs::path own = fs::path("/proc") / process_ids()[0] / "fd";
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    fs::path target = fs::read_symlink(entry.path(), error);
    if (error || target == own) continue;  // the listing's own descriptor
    targets[std::stoi(entry.path().filename().string())] = target.string();
  }
  std::string text;
  for (const auto& [fd, target] : targets) text += std::to_string(fd) + " " + target + "\n";
  return text;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  const auto started = std::chrono::steady_clock::now().time_since_epoch();
  const char* record = std::getenv("TOVRIN_TEST_RECORD");
  if (record == nullptr) return 2;

  std::vector<std::string> fields{std::to_string(std::chrono::nanoseconds(started).count())};
  for (auto& id : process_ids()) fields.push_back(id);
  fields.push_back(fs::current_path().string());
  fields.push_back(descriptors());
  fields.push_back(std::to_string(argc));
  fields.insert(fields.end(), argv, argv + argc);
  std::vector<std::string> environment;
  for (char** entry = envp; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  fields.push_back(std::to_string(environment.size()));
  fields.insert(fields.end(), environment.begin(), environment.end());

  const std::string part = std::string(record) + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    for (const auto& field : fields) out << field << '\0';
    if (!out) return 3;
  }
  fs::rename(part, record);
  return 0;
}
