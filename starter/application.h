#pragma once
// Tovrin's application: the start-up that finds and loads the configuration, and the
// timed sequence that starts the configured program and ends Tovrin.
//
// Start-up (init_instance): the first command-line argument that does not begin with
// '-' names the configuration file, else "tovrin.config.json" in the executable's
// folder, which must exist; the file is loaded into the document. Every failure is
// reported and ends start-up, so no window ever waits without a task.
//
// The sequence, driven by the shell's commands once its window is up:
//   view_initial_update  posts UI_READY and sets UI_LOADED to one second;
//   UI_LOADED            sets START_MAIN_TASK to the wait before (at least 100 ms);
//   START_MAIN_TASK      starts the program and waits for its first window (at most
//                        start_window_wait; a program that ends, or one without a
//                        display, ends the wait at once); a failed start is reported
//                        and posts the exit command;
//   MAIN_TASK_SHOWN      sets CLOSE_AFTER_START to the wait after (at least 100 ms);
//   CLOSE_AFTER_START    posts the exit command; the program runs on by itself.
// The exit command (File > Exit, at any time) ends Tovrin the same way. The About
// command shows the About box: the program's name and version, read from its version
// block.
//
// Start-up failure texts (UTF-8), besides the document's:
//   "The Tovrin configuration file was not specified nor found at:\r\n" + path
//   "The Tovrin configuration file was not specified and Tovrin's folder is
//    unknown:\r\n" + system text
//   "Cannot start the main task:\r\n" + reason        (a template or text failure)

#include <chrono>
#include <string>
#include <vector>

#include "starter/document.h"
#include "starter/shell.h"

namespace Tovrin {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds ui_loaded_delay = 1000ms;
inline constexpr std::chrono::milliseconds minimum_wait = 100ms;
// The longest wait for the started program's first window before the wait after.
inline constexpr std::chrono::milliseconds start_window_wait = 10000ms;
// The application id by which desktops group Tovrin's windows (their WM_CLASS).
inline constexpr const char* app_user_model_id = "Velmor.Tovrin.1";

// The About box's line: "<ProductName>, Version <FileVersion>" of the executable's
// version block; "Tovrin" alone when it has none.
std::string about_text();

// "tovrin.config.json" in the executable's folder; empty, with the last error set,
// when the executable's path is unknown.
std::string default_configuration_path();

// Runs the sequence on the document's settings.
class Controller {
 public:
  Controller(Host& host, FailureReporter& failures, const MainDocument& document)
      : host_(host), failures_(failures), document_(document) {}

  void on_ui_ready() {}
  void on_ui_loaded();
  void on_start_main_task();
  void on_main_task_shown();
  void on_close_after_start();

 private:
  void fail(const std::string& text);

  Host& host_;
  FailureReporter& failures_;
  const MainDocument& document_;
};

class Application : private FailureReporter {
 public:
  // Names the process's application id (app_user_model_id).
  Application(Host& host, FailureReporter& failures);

  // The start-up after the command-line arguments (the program's name not among
  // them). True: the shell shows its window and calls view_initial_update; false:
  // the program ends with exit_code().
  bool init_instance(const std::vector<std::string>& arguments);

  const MainDocument& document() const { return document_; }

  void view_initial_update();
  // Handles the commands of the sequence and the About command; false for any other
  // (the shell's own exit, and the commands nothing handles).
  bool on_command(Command command);
  // Whether a command has a handler here or in the shell (the exit): menu items of
  // the others are grayed.
  static bool has_handler(std::uint32_t command);

  // 0, or 1 once a failure was reported.
  int exit_code() const { return failed_ ? 1 : 0; }

 private:
  void report_failure(const std::string& text) override;

  Host& host_;
  FailureReporter& failures_;
  MainDocument document_;
  Controller controller_;
  bool failed_ = false;
};

}  // namespace Tovrin
