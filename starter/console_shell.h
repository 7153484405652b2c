#pragma once
// A shell without windows for Tovrin: failures are written to standard error, and
// commands and one-shot timers are delivered by a plain loop on the calling thread
// until the exit command. It stands in for the window shell (frame, view with the
// marquee bar, message boxes) and runs the same sequence with the same waits; the wait
// for a started program's window holds the loop (nothing else is waiting then).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "starter/application.h"
#include "starter/shell.h"

namespace Tovrin {

class ConsoleShell final : public Host, public FailureReporter {
 public:
  void set_timer(Command command, std::chrono::milliseconds delay) override;
  void post_command(Command command) override;
  void when_window_shown(const StartedProgram& program, std::chrono::milliseconds bound, Command command) override;
  void report_failure(const std::string& text) override;
  // No About box without windows (nothing sends the command here).
  void show_about(const std::string&) override {}

  // Delivers commands to the application until the exit command, or until nothing is
  // left to deliver.
  void run(Application& application);

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::uint64_t order;
    Command command;
    bool timer;
  };
  std::vector<Pending> pending_;
  std::uint64_t next_order_ = 0;
};

}  // namespace Tovrin
