#pragma once
// A server process started by a test that reports where it listens on a pipe
// (Xvfb -displayfd, dbus-daemon --print-address): its descriptor 3 is the write end,
// and the first line written there is its address, so nothing waits on a clock.
// The destructor stops it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/wait.h"

extern char** environ;

namespace quillet::testing {

class ReportingServer {
 public:
  ReportingServer(std::vector<std::string> arguments, const std::string& logFile) {
    // A server that does not report in time (a loaded machine) is tried once more.
    if (start(arguments, logFile) || start(arguments, logFile)) return;
    throw std::runtime_error(arguments[0] + " reported no address, twice; its log:\n" + readTextFile(logFile));
  }
  ~ReportingServer() { stop(); }
  ReportingServer(const ReportingServer&) = delete;
  ReportingServer& operator=(const ReportingServer&) = delete;

  const std::string& address() const { return address_; }
  void signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // Ends the server now (the destructor does it otherwise).
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!waitUntil([this] { return ::waitpid(pid_, nullptr, WNOHANG) != 0; }, 10s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  // Starts the server and reads its address; false (with the server stopped) when
  // it reports none in time.
  bool start(std::vector<std::string>& arguments, const std::string& logFile) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Above 3, so that the dup2 onto 3 below always clears close-on-exec.
    int readEnd = ::fcntl(report[0], F_DUPFD_CLOEXEC, 10), writeEnd = ::fcntl(report[1], F_DUPFD_CLOEXEC, 10);
    ::close(report[0]);
    ::close(report[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, 3);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(writeEnd);
    if (rc != 0) {
      ::close(readEnd);
      pid_ = -1;
      throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(rc));
    }

    address_.clear();
    auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    for (char c; address_.empty() || address_.back() != '\n';) {
      pollfd watched{readEnd, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0 || ::read(readEnd, &c, 1) != 1)
        break;
      address_ += c;
    }
    ::close(readEnd);
    if (address_.empty() || address_.back() != '\n') {
      stop();
      return false;
    }
    address_.pop_back();
    return true;
  }

  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace quillet::testing
