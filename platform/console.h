#pragma once
// Console control events.
//
// The terminal and the session deliver their control events as signals: SIGINT is
// Ctrl+C (event 0), SIGQUIT Ctrl+Break (1), SIGHUP the console's close (2) and
// SIGTERM the system shut-down (6). Once a handler is installed, a console thread
// of the platform receives these signals and calls the handlers, newest first,
// until one returns true; when none does, the process ends as it would by default.

#include "platform/error.h"

namespace platform::console {

inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_BREAK_EVENT = 1;
inline constexpr DWORD CTRL_CLOSE_EVENT = 2;
inline constexpr DWORD CTRL_LOGOFF_EVENT = 5;
inline constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

using CtrlHandler = bool (*)(DWORD event);

// Adds or removes a handler; false with the last error set on failure. Threads
// that the process starts after the first call do not receive console signals.
bool set_ctrl_handler(CtrlHandler handler, bool add);

// A write to a closed pipe fails with ERROR_BROKEN_PIPE instead of ending the process.
void ignore_broken_pipe() noexcept;

}  // namespace platform::console
