/*
 * Creates the frame, view and controller windows, runs the message loop and turns window messages
 * into commands for the Application. Every command takes one path: it is posted to the frame as
 * WM_COMMAND, frame_proc hands it to WindowShell::on_command, and what the Application declines
 * ends there, except the exit command, which destroys the frame. Timers fire in the controller and
 * are posted on to the frame; the window wait runs on its own thread and touches the shell only
 * through its stop event. Destroying the frame posts the quit message that ends the loop, after
 * which run releases the resources and clears the handles.
 */
#include "starter/window_shell.h"

#include <iostream>
#include <utility>

#include "platform/controls/controls.h"
#include "platform/controls/menu.h"
#include "platform/controls/message_box.h"
#include "platform/error.h"
#include "platform/gdi/gdi.h"
#include "platform/process.h"
#include "platform/ui/first_window.h"
#include "platform/ui/icon.h"
#include "starter/launch.h"

namespace Tovrin {
namespace {

namespace ui = platform::ui;
namespace controls = platform::controls;
namespace gdi = platform::gdi;

constexpr const char* kFrameClass = "TovrinFrame";
constexpr const char* kViewClass = "TovrinView";
constexpr const char* kControllerClass = "TovrinController";
constexpr const char* kTitle = "Tovrin";
// Used both to create the frame and to centre it; centre_on_work_area does not ask the frame for
// its real size.
constexpr int kFrameWidth = 400, kFrameHeight = 160;
constexpr int kControllerId = 10101, kViewId = 0xE900, kProgressId = 100;
constexpr std::uint32_t kIcon = 128, kMenu = 128, kAccelerators = 128;
constexpr ui::UINT kMarqueeMs = 50;

// The frame and controller pass `this` as their creation parameter. The result can be null, so the
// window procedures test it before use.
WindowShell* shell_of(ui::HWND window, ui::UINT message, ui::LPARAM lparam) {
  return ui::attached_object<WindowShell>(window, message, lparam);
}

bool register_classes(ui::WNDPROC frame, ui::WNDPROC view, ui::WNDPROC controller) {
  // Runs once per process and keeps its answer: a failure is not tried again, and the procedures
  // of the first call stay registered.
  static const bool registered = [&] {
    if (!controls::init_common_controls()) return false;
    const std::pair<const char*, ui::WNDPROC> classes[] = {
        {kFrameClass, frame}, {kViewClass, view}, {kControllerClass, controller}};
    for (const auto& [name, proc] : classes) {
      ui::WNDCLASS wc;
      wc.className = name;
      wc.lpfnWndProc = proc;
      wc.hCursor = ui::load_cursor(ui::IDC_ARROW);
      // A class that exists already counts as registered; any other failure gives up on the whole
      // set.
      if (ui::register_class(wc) == 0 && platform::last_error() != platform::ERROR_CLASS_ALREADY_EXISTS) return false;
    }
    return true;
  }();
  return registered;
}

// Puts the frame in the middle of the work area of its monitor, without activating it.
void centre_on_work_area(ui::HWND frame) {
  ui::MONITORINFO info;
  if (!ui::get_monitor_info(ui::monitor_from_window(frame, ui::MONITOR_DEFAULTTONEAREST), info)) return;
  const ui::RECT& work = info.rcWork;
  // Adding left and top keeps the frame on its own monitor. A work area of 1920 x 1040 at (0, 0)
  // gives x = (1920 - 400) / 2 = 760 and y = (1040 - 160) / 2 = 440.
  const int x = work.left + (work.right - work.left - kFrameWidth) / 2;
  const int y = work.top + (work.bottom - work.top - kFrameHeight) / 2;
  ui::set_window_pos(frame, nullptr, x, y, 0, 0, ui::SWP_NOSIZE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
}

}  // namespace

bool WindowShell::available() {
  float dpi_x = 0, dpi_y = 0;
  return ui::get_desktop_dpi(dpi_x, dpi_y);
}

WindowShell::~WindowShell() {
  // The thread uses stop_wait_ and must be joined before the members go; destroying a joinable
  // std::thread would terminate the program.
  stop_window_wait();
  if (frame_ && ui::is_window(frame_)) ui::destroy_window(frame_);
  destroy_resources();
}

// Each handle is set to null as it is released, so the call at the end of run and the one in the
// destructor cannot release it twice.
void WindowShell::destroy_resources() {
  if (menu_) controls::destroy_menu(std::exchange(menu_, nullptr));
  if (accelerators_) controls::destroy_accelerator_table(std::exchange(accelerators_, nullptr));
  for (auto& icon : icons_)
    if (icon) ui::destroy_icon(std::exchange(icon, nullptr));
}

void WindowShell::stop_window_wait() {
  if (!window_wait_.joinable()) return;
  stop_wait_.set();
  window_wait_.join();
  // The event is of the manual kind and stays set, so without this the next wait would be
  // cancelled at once. It is reset only after the join, or the running wait could miss it.
  stop_wait_.reset();
}

void WindowShell::when_window_shown(const StartedProgram& program, std::chrono::milliseconds bound, Command command) {
  // Assigning to a thread that is still joinable would terminate the program, so a new wait first
  // ends the one before it.
  stop_window_wait();
  // The thread gets copies of the program and the frame handle, so it never reads frame_, which
  // run changes on its own thread.
  window_wait_ = std::thread([this, program, bound, command, frame = frame_] {
    if (platform::ui::wait_for_first_window(program.pid, program.display, bound, &stop_wait_) !=
        platform::ui::FirstWindow::cancelled)
      ui::post_message(frame, ui::WM_COMMAND, static_cast<ui::WPARAM>(command), 0);
  });
}

void WindowShell::set_timer(Command command, std::chrono::milliseconds delay) {
  if (controller_ == nullptr) return;
  // The command's number serves as the timer's id: setting it again replaces the pending timer,
  // and controller_proc gets the command back from WM_TIMER's wparam.
  ui::set_timer(controller_, static_cast<std::uintptr_t>(command), static_cast<ui::UINT>(delay.count()));
}

void WindowShell::post_command(Command command) {
  if (frame_ != nullptr) ui::post_message(frame_, ui::WM_COMMAND, static_cast<ui::WPARAM>(command), 0);
}

void WindowShell::report_failure(const std::string& text) {
  ui::HWND owner = frame_ && ui::is_window(frame_) ? frame_ : nullptr;
  // A result of 0 means that the box failed; with ERROR_CANCELLED the text is not repeated on
  // standard error.
  if (controls::message_box(owner, text, kTitle, controls::MB_OK | controls::MB_ICONERROR) == 0 &&
      platform::last_error() != platform::ERROR_CANCELLED)
    std::cerr << text << std::endl;  // no box could show it
}

void WindowShell::show_about(const std::string& text) {
  controls::MSGBOXPARAMS params;
  params.hwndOwner = frame_ && ui::is_window(frame_) ? frame_ : nullptr;
  params.hInstance = platform::process::module_handle();
  params.text = text;
  params.caption = "About Tovrin";
  params.style = controls::MB_OK | controls::MB_USERICON;
  params.icon = kIcon;
  controls::message_box_indirect(params);
}

void WindowShell::on_command(Command command) {
  if (application_ && application_->on_command(command)) return;
  if (command == Command::app_exit && frame_) ui::destroy_window(frame_);
}

bool WindowShell::create_windows() {
  if (!register_classes(&frame_proc, &view_proc, &controller_proc)) return false;
  // The frame comes first because the controller and view are its children, as the progress bar is
  // the view's. After a failure the windows already made stay until the destructor destroys the
  // frame.
  frame_ =
      ui::create_window(0, kFrameClass, kTitle, ui::WS_POPUP, 0, 0, kFrameWidth, kFrameHeight, nullptr, nullptr, this);
  if (frame_ == nullptr) return false;
  controller_ = ui::create_window(0, kControllerClass, "Controller", ui::WS_CHILD, 0, 0, 0, 0, frame_, nullptr, this,
                                  kControllerId);
  view_ = ui::create_window(0, kViewClass, "", ui::WS_CHILD | ui::WS_VISIBLE, 0, 0, kFrameWidth, kFrameHeight, frame_,
                            nullptr, this, kViewId);
  if (controller_ == nullptr || view_ == nullptr) return false;
  const ui::HINSTANCE module = platform::process::module_handle();
  for (ui::WPARAM kind : {ui::ICON_SMALL, ui::ICON_BIG}) {
    const int size = ui::get_system_metrics(kind == ui::ICON_BIG ? ui::SM_CXICON : ui::SM_CXSMICON);
    // ICON_SMALL is 0 and ICON_BIG is 1, so the kind is also the index into icons_. A missing
    // icon, menu or accelerator table does not stop the start.
    icons_[kind] = ui::load_icon(module, kIcon, size, size, ui::LR_DEFAULTCOLOR);
    if (icons_[kind]) ui::send_message(frame_, ui::WM_SETICON, kind, reinterpret_cast<ui::LPARAM>(icons_[kind]));
  }
  menu_ = controls::load_menu(module, kMenu);
  if (menu_) bar_ = controls::create_menu_bar(frame_, menu_, true);
  accelerators_ = controls::load_accelerators(module, kAccelerators);
  ui::RECT client{};
  ui::get_client_rect(view_, client);
  // With a view 400 x 160 the bar starts at (160 - 46) / 2 = 57, is 22 high and 400 - 32 = 368
  // wide, which leaves 16 pixels on either side.
  const int top = (client.bottom - 46) / 2;
  progress_ = ui::create_window(0, controls::PROGRESS_CLASS, "",
                                ui::WS_CHILD | ui::WS_VISIBLE | controls::PBS_SMOOTH | controls::PBS_MARQUEE, 16, top,
                                client.right - 32, 22, view_, nullptr, nullptr, kProgressId);
  if (progress_ == nullptr) return false;
  ui::send_message(progress_, controls::PBM_SETMARQUEE, 1, kMarqueeMs);
  centre_on_work_area(frame_);
  return true;
}

bool WindowShell::run(Application& application) {
  // Set before the windows exist, since a command arriving from then on needs the application.
  application_ = &application;
  if (!create_windows()) return false;
  application.view_initial_update();
  ui::show_window(frame_, ui::SW_SHOW);
  if (!ui::is_window_visible(frame_)) return false;
  ui::update_window(frame_);
  ui::MSG msg;
  // Ends on the quit message (0) and on an error (negative). A message taken by the menu bar or
  // the accelerators goes no further, so a key cannot act twice.
  while (ui::get_message(msg, nullptr, 0, 0) > 0) {
    if (bar_ && controls::translate_menu_key(bar_, msg)) continue;
    if (accelerators_ && controls::translate_accelerator(frame_, accelerators_, msg)) continue;
    ui::translate_message(msg);
    ui::dispatch_message(msg);
  }
  stop_window_wait();
  destroy_resources();
  // The children went with the destroyed frame, so the handles are only cleared; from here
  // set_timer and post_command do nothing and message boxes have no owner.
  frame_ = view_ = controller_ = progress_ = bar_ = nullptr;
  application_ = nullptr;
  return true;
}

ui::LRESULT WindowShell::frame_proc(ui::HWND window, ui::UINT message, ui::WPARAM wparam, ui::LPARAM lparam) {
  WindowShell* shell = shell_of(window, message, lparam);
  switch (message) {
    case ui::WM_COMMAND:
      // The command is in the low word; for accelerators the high word carries a flag. The command
      // numbers all fit, the largest being 57665.
      if (shell) shell->on_command(static_cast<Command>(ui::loword(wparam)));
      return 0;
    case ui::WM_CLOSE:
      // Closing the window takes the same way as the exit command, so the application is asked
      // first here too.
      if (shell) shell->on_command(Command::app_exit);
      return 0;
    case controls::WM_INITMENUPOPUP: {
      // Commands without a handler cannot be chosen.
      auto menu = reinterpret_cast<controls::HMENU>(wparam);
      for (int i = 0, n = controls::get_menu_item_count(menu); i < n; ++i) {
        const int id = controls::get_menu_item_id(menu, i);
        // An item that opens a submenu has the id -1 and keeps its state.
        if (id < 0) continue;
        controls::enable_menu_item(
            menu, static_cast<ui::UINT>(i),
            controls::MF_BYPOSITION | (Application::has_handler(static_cast<std::uint32_t>(id)) ? controls::MF_ENABLED
                                                                                                : controls::MF_GRAYED));
      }
      return 0;
    }
    case ui::WM_DESTROY: ui::post_quit_message(0); return 0;
    default: return ui::def_window_proc(window, message, wparam, lparam);
  }
}

ui::LRESULT WindowShell::view_proc(ui::HWND window, ui::UINT message, ui::WPARAM wparam, ui::LPARAM lparam) {
  switch (message) {
    case ui::WM_ERASEBKGND: return 1;  // painted white in WM_PAINT
    case ui::WM_PAINT: {
      gdi::PAINTSTRUCT paint;
      // begin_paint also marks the area as painted; without it WM_PAINT would keep coming.
      if (gdi::HDC dc = gdi::begin_paint(window, paint)) {
        ui::RECT client{};
        ui::get_client_rect(window, client);
        gdi::HBRUSH white = gdi::create_solid_brush(ui::rgb(255, 255, 255));
        gdi::fill_rect(dc, client, white);
        gdi::delete_object(white);
        gdi::end_paint(window, paint);
      }
      return 0;
    }
    default: return ui::def_window_proc(window, message, wparam, lparam);
  }
}

ui::LRESULT WindowShell::controller_proc(ui::HWND window, ui::UINT message, ui::WPARAM wparam, ui::LPARAM lparam) {
  WindowShell* shell = shell_of(window, message, lparam);
  if (message == ui::WM_TIMER) {
    // One-shot: the timer goes, and its command follows everything posted before.
    ui::kill_timer(window, wparam);
    // Posting, rather than calling on_command here, keeps a timed command behind those already in
    // the queue.
    if (shell) shell->post_command(static_cast<Command>(wparam));
    return 0;
  }
  return ui::def_window_proc(window, message, wparam, lparam);
}

}  // namespace Tovrin
