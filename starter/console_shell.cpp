/*
 * Holds commands in one unsorted list with a due time and a running order number, and run delivers
 * them one by one on the calling thread, sleeping until each is due.
 */
#include "starter/console_shell.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "platform/ui/first_window.h"
#include "starter/launch.h"

namespace Tovrin {

void ConsoleShell::set_timer(Command command, std::chrono::milliseconds delay) {
  // Setting a timer again replaces the pending one of that command; posted copies stay.
  std::erase_if(pending_, [command](const Pending& p) { return p.timer && p.command == command; });
  pending_.push_back({std::chrono::steady_clock::now() + delay, next_order_++, command, true});
}

void ConsoleShell::post_command(Command command) {
  pending_.push_back({std::chrono::steady_clock::now(), next_order_++, command, false});
}

void ConsoleShell::when_window_shown(const StartedProgram& program, std::chrono::milliseconds bound, Command command) {
  platform::ui::wait_for_first_window(program.pid, program.display, bound, nullptr);
  post_command(command);
}

void ConsoleShell::report_failure(const std::string& text) { std::cerr << text << std::endl; }

void ConsoleShell::run(Application& application) {
  while (!pending_.empty()) {
    auto next = std::min_element(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    // Copied and erased before delivery, because a command added by the handler may reallocate
    // pending_ and leave next dangling.
    Pending due = *next;
    pending_.erase(next);
    std::this_thread::sleep_until(due.due);
    if (due.command == Command::app_exit) return;
    application.on_command(due.command);
  }
}

}  // namespace Tovrin
