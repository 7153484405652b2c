#pragma once
// A program started by a test with pipes on its standard streams (or a file or the
// null device on its input), read in the background so that a test can wait for
// whole lines of standard output and collect standard error. Temporary folders
// for what such programs read and write come with it (tests/support/temp_folder.h).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace quillet::testing {

class ChildProcess {
 public:
  struct Options {
    // Every member has a default, so that a test names only the ones it sets.
    std::vector<std::string> arguments{};         // after the program path
    std::vector<std::string> environment{};       // "NAME=value" added to (or replacing in) ours
    std::vector<std::string> unsetEnvironment{};  // names removed from ours
    std::optional<std::string> stdinFile{};       // a file instead of a pipe on standard input
    std::string workingDirectory{};
    // Standard descriptors (0, 1, 2) that the program starts without, as a launcher
    // that never opened them leaves it; what it writes there is not read.
    std::vector<int> closedDescriptors{};
  };

  ChildProcess(const std::string& program, Options options);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Writes to standard input (false once the child closed it).
  bool write(std::string_view bytes);
  void closeInput();

  // The next line of standard output without its line end (CR LF or LF), or
  // nothing when none arrives in time or the output ended.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = kWaitBound);
  // Everything read from standard output that no readLine took yet.
  std::string pendingOutput();
  // Standard error so far; waitForError waits until it holds `text`.
  std::string errorOutput();
  bool waitForError(std::string_view text, std::chrono::milliseconds timeout = kWaitBound);

  // The exit code (128 + n after signal n), or nothing when it does not end in time;
  // once it has ended, what it wrote last has been read.
  std::optional<int> wait(std::chrono::milliseconds timeout = kWaitBound);
  void signal(int number);

 private:
  void readLoop(int fd, std::string& into, bool& ended);

  pid_t pid_ = -1;
  int input_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_, error_;
  bool outputEnded_ = false, errorEnded_ = false;
  std::thread outputReader_, errorReader_;
  std::optional<int> exitCode_;
};

}  // namespace quillet::testing
