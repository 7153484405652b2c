// Console control events from signals, received by one console thread with sigwait.

#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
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

void console_thread() {
  sigset_t set = detail::console_signal_set();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    std::vector<CtrlHandler> handlers;
    {
      std::lock_guard lock(g_mutex);
      handlers.assign(g_handlers.rbegin(), g_handlers.rend());
    }
    bool handled = false;
    for (CtrlHandler handler : handlers) {
      if (handler(event_of(signal))) {
        handled = true;
        break;
      }
    }
    if (!handled) std::_Exit(128 + signal);
  }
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

void ignore_broken_pipe() noexcept { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace console
}  // namespace platform
