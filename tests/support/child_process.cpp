#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace quillet::testing {

ChildProcess::ChildProcess(const std::string& program, Options options) {
  // A child that died takes its input with it: writing to it fails instead of
  // ending the test with SIGPIPE.
  static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeSignalIgnored;
  int in[2] = {-1, -1}, out[2], err[2];
  if ((!options.stdinFile && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdinFile)
    posix_spawn_file_actions_addopen(&actions, 0, options.stdinFile->c_str(), O_RDONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The pipes' ends are not inherited, so a closed descriptor leaves the child
  // without them: its output and error read as ended at once.
  for (int fd : options.closedDescriptors) posix_spawn_file_actions_addclose(&actions, fd);
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : options.unsetEnvironment) env.erase(name);
  for (const auto& entry : options.environment) {
    auto eq = entry.find('=');
    env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> args{program};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A fresh signal state: the test runner may block or ignore signals.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  int rc = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (in[0] >= 0) ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  input_ = in[1];
  outputReader_ = std::thread([this, fd = out[0]] { readLoop(fd, output_, outputEnded_); });
  errorReader_ = std::thread([this, fd = err[0]] { readLoop(fd, error_, errorEnded_); });
}

ChildProcess::~ChildProcess() {
  closeInput();
  // A process still running is asked to end first, so that it can release what it
  // shares on the machine, and killed only when it does not.
  if (!wait(0ms)) {
    ::kill(pid_, SIGTERM);
    if (!wait(5s)) {
      ::kill(pid_, SIGKILL);
      wait(10s);
    }
  }
  if (outputReader_.joinable()) outputReader_.join();
  if (errorReader_.joinable()) errorReader_.join();
}

void ChildProcess::readLoop(int fd, std::string& into, bool& ended) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (n <= 0) {
      ended = true;
      changed_.notify_all();
      break;
    }
    into.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
}

bool ChildProcess::write(std::string_view bytes) {
  if (input_ < 0) return false;
  while (!bytes.empty()) {
    ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ChildProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::size_t end = std::string::npos;
  std::size_t searched = 0;  // output only grows while we wait: look at each byte once
  changed_.wait_for(lock, timeout, [&] {
    end = output_.find('\n', searched);
    searched = output_.size();
    return end != std::string::npos || outputEnded_;
  });
  if (end == std::string::npos) {
    // The output ended: its last line may lack a line end.
    if (!outputEnded_ || output_.empty()) return std::nullopt;
    end = output_.size();
  }
  std::string line = output_.substr(0, end);
  output_.erase(0, std::min(end + 1, output_.size()));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string ChildProcess::pendingOutput() {
  std::lock_guard lock(mutex_);
  return output_;
}

std::string ChildProcess::errorOutput() {
  std::lock_guard lock(mutex_);
  return error_;
}

bool ChildProcess::waitForError(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return error_.find(text) != std::string::npos || errorEnded_; }) &&
         error_.find(text) != std::string::npos;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (exitCode_) return exitCode_;
  int status = 0;
  pid_t ended = 0;
  waitFor([&] { return (ended = ::waitpid(pid_, &status, WNOHANG)) != 0; }, timeout, 5ms);
  if (ended != pid_) return std::nullopt;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Let the readers take in what the child wrote last (unless a program it started
  // holds the streams open).
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, 5s, [this] { return outputEnded_ && errorEnded_; });
  return exitCode_;
}

void ChildProcess::signal(int number) { ::kill(pid_, number); }

}  // namespace quillet::testing
