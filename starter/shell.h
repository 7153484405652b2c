#pragma once
// What Tovrin's application logic needs of the window shell around it.
//
// The shell owns the windows and the message loop. It reports failures to the user
// (a message box with the error icon) and delivers commands: posted ones in order,
// after the handler that posted them has returned, and timed ones once when their
// one-shot timer fires. Every command it receives goes to Application::on_command
// first; the exit command, which the application never handles, ends the program.

#include <chrono>
#include <cstdint>
#include <string>

namespace Tovrin {

enum class Command : std::uint32_t {
  ui_ready = 32771,           // the view is up
  ui_loaded = 32772,          // one second after the view came up
  start_main_task = 32773,    // the wait before the start is over
  close_after_start = 32774,  // the wait after the start is over
  app_about = 57664,
  app_exit = 57665,
};

class FailureReporter {
 public:
  virtual ~FailureReporter() = default;
  // Shows the UTF-8 text: a heading line that ends with ':' and a line break ("\r\n"),
  // then the details. Returns once the user has seen it.
  virtual void report_failure(const std::string& text) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // Delivers the command once, `delay` from now; setting the timer of a command that
  // is still pending starts it anew.
  virtual void set_timer(Command command, std::chrono::milliseconds delay) = 0;
  // Delivers the command after everything posted before it.
  virtual void post_command(Command command) = 0;
};

}  // namespace Tovrin
