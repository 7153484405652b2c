#pragma once
// What Tovrin's application logic needs of the window shell around it.
//
// The shell owns the windows and the message loop. It reports failures to the user
// (a message box with the error icon) and delivers commands: posted ones in order,
// after the handler that posted them has returned, timed ones once when their
// one-shot timer fires, and one once a started program shows its first window. Every
// command it receives goes to Application::on_command first; the exit command, which
// the application never handles, ends the program.

#include <chrono>
#include <cstdint>
#include <string>

namespace Tovrin {

enum class Command : std::uint32_t {
  ui_ready = 32771,           // the view is up
  ui_loaded = 32772,          // one second after the view came up
  start_main_task = 32773,    // the wait before the start is over
  close_after_start = 32774,  // the wait after the start is over
  main_task_shown = 32775,    // the started program shows its first window, or the wait for it is over
  app_about = 57664,
  app_exit = 57665,
  // Commands of the menu and its keys that nothing handles.
  edit_copy = 57634,
  edit_cut = 57635,
  edit_paste = 57637,
};

struct StartedProgram;  // starter/launch.h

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
  // Delivers the command once the program shows its first window on its display
  // (platform/ui/first_window.h), once its process has ended, or once `bound` has passed,
  // whichever comes first; at once when no window can show on its display.
  virtual void when_window_shown(const StartedProgram& program, std::chrono::milliseconds bound, Command command) = 0;
  // Shows the About box (modal: returns once it is answered).
  virtual void show_about(const std::string& text) = 0;
};

}  // namespace Tovrin
