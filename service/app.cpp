/*
 * Keeps the process's one App and its main window, whose end also ends the message loop.
 * initialize creates the App under a mutex that instance and release share, then installs the
 * console handler and makes the window. A console event leads to shutdown, which signals the
 * server's tasks and transport to stop and posts WM_CLOSE. windowProc answers that by destroying
 * the window, and WM_NCDESTROY clears `window` and posts the quit message. The exit code stays in
 * the App, since the quit message carries 0.
 */
#include "service/app.h"

#include <mutex>
#include <stdexcept>

#include "platform/console.h"
#include "platform/event.h"
#include "platform/process.h"
#include "service/context.h"
#include "service/server.h"
#include "service/tasks.h"
#include "service/transport.h"

namespace ozn {
namespace {
std::mutex g_appMutex;
std::shared_ptr<App> g_app;
}  // namespace

void Disposable::dispose() {
  // `disposed` becomes true even when onDispose throws, and the exception still reaches the
  // caller.
  try {
    onDispose();
  } catch (...) {
    disposed = true;
    throw;
  }
  disposed = true;
}

App::App() : moduleHandle(platform::process::module_handle()), moduleInfo(ModuleInfo::fromModule(moduleHandle, {})) {}

std::shared_ptr<App> App::initialize() {
  using namespace platform::ui;
  std::shared_ptr<App> app;
  {
    std::lock_guard lock(g_appMutex);
    if (g_app) return g_app;
    g_app = std::make_shared<App>();
    app = g_app;
  }
  platform::console::set_ctrl_handler(&App::consoleCtrlHandler, true);
  // The end of the host that started the service closes it as the console's close would.
  platform::console::watch_parent_process();
  // No error boxes exist on this platform, so there is no error mode to set.
  if (app->classAtom == 0)
    app->classAtom = register_class(WNDCLASS{app->className, &App::windowProc, app->moduleHandle});
  // The raw App pointer goes along as the creation parameter, from which windowProc gets its
  // `self`; it holds no reference, so the App must outlive the window.
  HWND created = create_window(WS_EX_NOACTIVATE, app->className, app->windowName, WS_OVERLAPPED, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, app->moduleHandle, app.get());
  if (created == nullptr) throw std::runtime_error("Cannot create the main frame window");
  app->window = created;
  return app;
}

std::shared_ptr<App> App::instance() {
  std::lock_guard lock(g_appMutex);
  if (!g_app) throw std::runtime_error("The application instance has not been initialized.");
  return g_app;
}

void App::release() noexcept {
  std::lock_guard lock(g_appMutex);
  g_app.reset();
}

void App::shutdown(int code) {
  exitCode = code;
  auto server = Server::instance();
  if (server) {
    if (auto context = server->context()) {
      if (context->taskGroup) context->taskGroup->cancelled = true;
      if (context->transportReader) context->transportReader->stop();
      if (context->transportWriter) context->transportWriter->stopEvent.set();
      // A fixed wait, not a join: it gives the tasks and the transport time to notice the stop.
      platform::sleep_ms(500);
    }
  }
  // Posted, not destroyed directly, because the console handler can run on another thread and a
  // window has to be destroyed by the thread that owns it.
  if (auto hwnd = window.load()) platform::ui::post_message(hwnd, platform::ui::WM_CLOSE, 0, 0);
}

bool App::consoleCtrlHandler(platform::DWORD event) {
  using namespace platform::console;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: try { instance()->shutdown(static_cast<int>(event));
      } catch (const std::exception&) {
        return false;  // the App is already gone: let the event end the process
      }
      return true;
    default: return false;
  }
}

platform::ui::LRESULT App::windowProc(platform::ui::HWND hwnd, platform::ui::UINT message, platform::ui::WPARAM wparam,
                                      platform::ui::LPARAM lparam) {
  using namespace platform::ui;
  auto* self = attached_object<App>(hwnd, message, lparam);
  // A nonzero answer lets the creation go on; zero would make create_window fail.
  if (message == WM_NCCREATE) return 1;
  if (self != nullptr && message == WM_CLOSE) {
    destroy_window(hwnd);
    return 0;
  }
  if (self != nullptr && message == WM_NCDESTROY) {
    self->window = nullptr;
    post_quit_message(0);
    return 0;
  }
  return def_window_proc(hwnd, message, wparam, lparam);
}

}  // namespace ozn
