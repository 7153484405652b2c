#pragma once
// The application object: a hidden top-level window on the main thread whose
// destruction ends the message loop, the console control handler, the exit code,
// and the version information of the executable. App::shutdown is the one road by
// which the service stops: the shutdown method and the console control events
// both take it.

#include <atomic>
#include <memory>
#include <string>

#include "platform/ui/window.h"
#include "service/module_info.h"

namespace ozn {

// Base of objects with an explicit dispose step.
class Disposable {
 public:
  virtual ~Disposable() = default;
  // Runs onDispose, then marks the object disposed (also when the hook throws).
  void dispose();
  // Read by the worker threads of some objects (a thumbnail's loader) while the
  // owning thread disposes the object.
  std::atomic<bool> disposed{false};

 protected:
  virtual void onDispose() = 0;
};

class App : public Disposable {
 public:
  // The App singleton, made with its window on the first call.
  static std::shared_ptr<App> initialize();
  // std::runtime_error "The application instance has not been initialized."
  static std::shared_ptr<App> instance();
  // Empties the singleton pointer (the Context keeps its own reference).
  static void release() noexcept;

  // Stores the exit code and stops the service: the reader reads no more, jobs are
  // cancelled, and the App window is closed, which ends the main thread's message
  // loop; the requests read are still answered before the process ends (run).
  void shutdown(int code);
  static bool consoleCtrlHandler(platform::DWORD event);
  static platform::ui::LRESULT windowProc(platform::ui::HWND window, platform::ui::UINT message,
                                          platform::ui::WPARAM wparam, platform::ui::LPARAM lparam);

  const std::string className = "VelmorQuilletAppClass";
  const std::string windowName = "VelmorQuilletApp";
  platform::ui::HINSTANCE moduleHandle;
  platform::ui::ATOM classAtom = 0;
  std::atomic<platform::ui::HWND> window{nullptr};
  std::atomic<int> exitCode{0};
  ModuleInfo moduleInfo;

  App();

 protected:
  void onDispose() override {}
};

}  // namespace ozn
