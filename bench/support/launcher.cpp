// The small parent through which the benchmarks start every program they measure.
//
//   quillet_bench_launcher REPORT_FD PROGRAM [ARGUMENTS...]
//
// A child's peak resident memory (ru_maxrss) never falls below that of the process it
// was forked from, since the kernel carries the parent's high-water mark over at
// exec. A benchmark holding a decoded photo would lend its own memory to every program
// it starts; started from this launcher, a program only inherits the launcher's few
// hundred KiB. The launcher starts PROGRAM without a shell, its standard streams as
// given, passes on the signals a benchmark sends, waits, and writes to REPORT_FD
//
//   pid PID
//   done CODE START_NS END_NS PEAK_KIB
//
// (the exit code, 128 + n after signal n; the monotonic clock before the spawn and
// after the wait; the peak memory), then exits with the program's code.

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace {

constexpr int forwarded_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

volatile sig_atomic_t child_pid = 0;

void forward(int number) {
  if (child_pid > 0) ::kill(child_pid, number);
}

long long now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REPORT_FD PROGRAM [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  const int report = std::atoi(argv[1]);
  FILE* out = ::fdopen(report, "w");
  if (out == nullptr) return 2;

  struct sigaction action {};
  action.sa_handler = forward;
  ::sigemptyset(&action.sa_mask);
  for (const int number : forwarded_signals) ::sigaction(number, &action, nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addclose(&actions, report);
  // The signals above are blocked around the spawn so that none is lost before the
  // child's pid is known; the child gets its dispositions reset and the mask restored.
  sigset_t forwarded, previous;
  ::sigemptyset(&forwarded);
  for (const int number : forwarded_signals) ::sigaddset(&forwarded, number);
  ::sigprocmask(SIG_BLOCK, &forwarded, &previous);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setsigmask(&attributes, &previous);
  ::posix_spawnattr_setsigdefault(&attributes, &forwarded);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const long long start = now_ns();
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[2], &actions, &attributes, argv + 2, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    std::fprintf(stderr, "cannot start %s: errno %d\n", argv[2], spawned);
    std::fprintf(out, "done 127 %lld %lld 0\n", start, now_ns());
    std::fclose(out);
    return 127;
  }
  child_pid = pid;
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  std::fprintf(out, "pid %d\n", static_cast<int>(pid));
  std::fflush(out);

  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 2;
  }
  const long long end = now_ns();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(out, "done %d %lld %lld %ld\n", code, start, end, usage.ru_maxrss);
  std::fclose(out);
  return code;
}
