#pragma once
// Signal masks shared by the platform's own threads.

namespace platform::detail {

// Blocks the console signals (SIGINT, SIGQUIT, SIGHUP, SIGTERM) in the calling thread.
void block_console_signals() noexcept;

}  // namespace platform::detail
