// Console control events from signals, received by one console thread with sigwait,
// and from the end of the parent process, watched through a process descriptor.

#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/signals.h"

namespace platform {
namespace detail {

namespace {
sigset_t console_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void block_console_signals() noexcept {
  sigset_t set = console_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace detail

namespace console {
namespace {

std::mutex g_mutex;
std::vector<CtrlHandler> g_handlers;
bool g_thread_started = false;

DWORD event_of(int signal) {
  switch (signal) {
    case SIGINT: return CTRL_C_EVENT;
    case SIGQUIT: return CTRL_BREAK_EVENT;
    case SIGHUP: return CTRL_CLOSE_EVENT;
    default: return CTRL_SHUTDOWN_EVENT;
  }
}

// Calls the handlers, newest first, until one takes the event; when none does, the
// process ends as the signal would have ended it.
void deliver(DWORD event, int signal) {
  std::vector<CtrlHandler> handlers;
  {
    std::lock_guard lock(g_mutex);
    handlers.assign(g_handlers.rbegin(), g_handlers.rend());
  }
  for (CtrlHandler handler : handlers)
    if (handler(event)) return;
  std::_Exit(128 + signal);
}

void console_thread() {
  sigset_t set = detail::console_signal_set();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    deliver(event_of(signal), signal);
  }
}

// Waits until the parent has ended: on its process descriptor, or where the system
// has none, by looking whether this process has been handed to another parent.
void parent_watch_thread(int descriptor, pid_t parent) {
  detail::block_console_signals();
  if (descriptor >= 0) {
    pollfd p{descriptor, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(descriptor);
  } else {
    while (::getppid() == parent) ::sleep(1);
  }
  deliver(CTRL_CLOSE_EVENT, SIGHUP);
}

// The signals that end a process by default and that this one has no use for.
constexpr int kUnusedSignals[] = {SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};

void ignore_if_default(int number) noexcept {
  struct sigaction current {};
  if (::sigaction(number, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(number, &ignore, nullptr);
}

}  // namespace

bool set_ctrl_handler(CtrlHandler handler, bool add) {
  if (handler == nullptr) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard lock(g_mutex);
  if (!add) {
    auto it = std::find(g_handlers.rbegin(), g_handlers.rend(), handler);
    if (it == g_handlers.rend()) {
      set_last_error(ERROR_INVALID_PARAMETER);
      return false;
    }
    g_handlers.erase(std::next(it).base());
    return true;
  }
  g_handlers.push_back(handler);
  if (!g_thread_started) {
    detail::block_console_signals();
    try {
      std::thread(console_thread).detach();
    } catch (...) {
      g_handlers.pop_back();
      set_last_error(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    g_thread_started = true;
  }
  return true;
}

void block_ctrl_signals() noexcept { detail::block_console_signals(); }

void ignore_unused_signals() noexcept {
  for (int number : kUnusedSignals) ignore_if_default(number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) ignore_if_default(number);
}

bool watch_parent_process() {
  const pid_t parent = ::getppid();
  if (parent <= 1) return true;
  int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
  if (descriptor < 0 && errno != ENOSYS && errno != ESRCH) {
    set_last_error_from_errno(errno);
    return false;
  }
  // A parent that ended before its descriptor was taken has handed this process on
  // already (and its number may belong to another process by now).
  if (::getppid() != parent) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
  }
  try {
    std::thread(parent_watch_thread, descriptor, parent).detach();
  } catch (...) {
    if (descriptor >= 0) ::close(descriptor);
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

}  // namespace console
}  // namespace platform
