#pragma once
// Console control events.
//
// The terminal and the session deliver their control events as signals: SIGINT is
// Ctrl+C (event 0), SIGQUIT Ctrl+Break (1), SIGHUP the console's close (2) and
// SIGTERM the system shut-down (6); the end of the parent process can raise the
// close event too. Once a handler is installed, a console thread of the platform
// receives these signals and calls the handlers, newest first, until one returns
// true; when none does, the process ends as it would by default.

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

// Keeps the console signals from the calling thread, as threads started after the
// first handler are kept from them: for a thread that may start before it.
void block_ctrl_signals() noexcept;

// Ignores the signals whose default action ends a process but that mean nothing to
// this one: SIGPIPE (a write to a closed pipe then fails with ERROR_BROKEN_PIPE),
// the user signals, the timer and profiling alarms, asynchronous input, power
// failure and the real-time signals, each unless something already handles it.
// Signals that report a fault of the process itself or a resource limit keep their
// action, and programs started later get the default actions back.
void ignore_unused_signals() noexcept;

// Raises the close event (CTRL_CLOSE_EVENT) once the process that started this one
// has ended, as if its console had been closed: a service whose host went away ends
// rather than linger. A process started by the system's first process has no host
// to watch. False with the last error set when the watch cannot be set up.
bool watch_parent_process();

}  // namespace platform::console
