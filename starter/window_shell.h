#pragma once
// Tovrin's window shell: a borderless frame of 400 x 160 pixels centred on the work
// area of its monitor, its view (white, with a smooth marquee bar running across
// its middle) and a hidden controller window whose one-shot timers deliver the
// application's timed commands; commands are posted to the frame, which routes
// each to the application first and ends the message loop on the exit command.
// The frame carries the program's icon (128) and a menu bar (menu 128) that shows
// only while it has the focus (Alt); its items without a handler are grayed, and the
// accelerators 128 are translated in the message loop. Failures show in a message box
// with the error icon (on standard error when no box can be shown); the About box is
// a message box with the program's icon.

#include <chrono>
#include <string>
#include <thread>

#include "platform/controls/menu.h"
#include "platform/event.h"
#include "platform/ui/window.h"
#include "starter/application.h"
#include "starter/shell.h"

namespace Tovrin {

class WindowShell final : public Host, public FailureReporter {
 public:
  // True when a display answers, so that the shell can show its windows.
  static bool available();

  ~WindowShell() override;

  void set_timer(Command command, std::chrono::milliseconds delay) override;
  void post_command(Command command) override;
  // The wait runs on a thread of its own and posts the command to the frame.
  void when_window_shown(const StartedProgram& program, std::chrono::milliseconds bound, Command command) override;
  void report_failure(const std::string& text) override;
  void show_about(const std::string& text) override;

  // Creates and shows the frame, runs the view's initial update and the message
  // loop until the exit command; false when the windows cannot be made.
  bool run(Application& application);

  platform::ui::HWND frame() const { return frame_; }

 private:
  static platform::ui::LRESULT frame_proc(platform::ui::HWND, platform::ui::UINT, platform::ui::WPARAM,
                                          platform::ui::LPARAM);
  static platform::ui::LRESULT view_proc(platform::ui::HWND, platform::ui::UINT, platform::ui::WPARAM,
                                         platform::ui::LPARAM);
  static platform::ui::LRESULT controller_proc(platform::ui::HWND, platform::ui::UINT, platform::ui::WPARAM,
                                               platform::ui::LPARAM);
  bool create_windows();
  void destroy_resources();
  void on_command(Command command);
  // Ends a wait for a window that still runs.
  void stop_window_wait();

  Application* application_ = nullptr;
  platform::ui::HWND frame_ = nullptr, view_ = nullptr, controller_ = nullptr, progress_ = nullptr, bar_ = nullptr;
  platform::controls::HMENU menu_ = nullptr;
  platform::controls::HACCEL accelerators_ = nullptr;
  platform::ui::HICON icons_[2] = {nullptr, nullptr};  // small, big
  std::thread window_wait_;
  platform::Event stop_wait_{platform::Event::Reset::manual};
};

}  // namespace Tovrin
