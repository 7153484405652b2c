// Program lookup on PATH and detached starts through fork and exec.
//
// A detached start forks twice: the first child forks the program's process and
// exits at once, so the program is reparented away from us and never becomes our
// zombie. The program's process makes its own session, puts /dev/null on its
// standard streams, marks every other descriptor close-on-exec, restores the
// default signal handling and mask, and executes the file. Between the forks only
// async-signal-safe calls are made. A close-on-exec pipe carries the errno of a
// failed step back; its end without data means the program runs.

#include "platform/keyboard/programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/process.h"

extern char** environ;

namespace platform::programs {
namespace {

bool is_program(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string default_path() {
  std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

[[noreturn]] void report_and_exit(int report, int error) noexcept {
  ssize_t ignored = ::write(report, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Every descriptor from 3 on is closed at exec, the report pipe included.
void close_on_exec_from_3() noexcept {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  struct rlimit limit;
  int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                 ? static_cast<int>(limit.rlim_cur)
                 : 65536;
  for (int fd = 3; fd < last; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// In the program's process, between fork and exec.
[[noreturn]] void exec_detached(const char* path, char* const* argv, char* const* envp, int report) noexcept {
  if (::setsid() < 0) report_and_exit(report, errno);
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0) report_and_exit(report, errno);
  for (int fd = 0; fd < 3; ++fd)
    if (null != fd && ::dup2(null, fd) < 0) report_and_exit(report, errno);
  if (null > 2) ::close(null);
  close_on_exec_from_3();

  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &fallback, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(path, argv, envp);
  report_and_exit(report, errno);
}

}  // namespace

std::vector<std::string> folders() {
  auto path = process::get_environment_variable("PATH");
  std::string list = path ? *path : default_path();
  std::vector<std::string> result;
  for (std::size_t begin = 0; begin <= list.size();) {
    std::size_t end = list.find(':', begin);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(begin, end - begin);
    if (!folder.empty() && folder.front() == '/') result.push_back(std::move(folder));
    begin = end + 1;
  }
  return result;
}

std::optional<std::string> find_program(std::string_view name) {
  if (!name.empty() && name.find('/') == std::string_view::npos) {
    for (const auto& folder : folders()) {
      std::string path = folder;
      if (path.back() != '/') path += '/';
      path += name;
      if (is_program(path)) return path;
    }
  }
  set_last_error(ERROR_FILE_NOT_FOUND);
  return std::nullopt;
}

bool start_detached(const std::string& path) {
  // Everything the children use is made before the fork.
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = path;
  char* argv[] = {program.data(), nullptr};

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(report[1], errno);
    if (grandchild > 0) ::_exit(0);
    exec_detached(program.c_str(), argv, envp.data(), report[1]);
  }
  int fork_error = errno;
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    set_last_error_from_errno(fork_error);
    return false;
  }

  int status = 0;
  pid_t waited;
  do waited = ::waitpid(child, &status, 0);
  while (waited < 0 && errno == EINTR);
  bool child_ok = waited < 0 ? errno == ECHILD : WIFEXITED(status) && WEXITSTATUS(status) == 0;

  int error = 0;
  ssize_t n;
  do n = ::read(report[0], &error, sizeof error);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    set_last_error_from_errno(error);
    return false;
  }
  if (!child_ok) {
    set_last_error(ERROR_GEN_FAILURE);
    return false;
  }
  return true;
}

}  // namespace platform::programs
