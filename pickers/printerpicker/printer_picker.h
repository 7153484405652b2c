#pragma once
// The printer picker: the full-screen window of editPrinterSettings, in which the
// operator chooses one of the printers found, edits its settings in the settings
// dialog (settings_dialog.h) and so answers the request with the printer and the
// edited settings, or cancels.
//
// One PrinterPicker per request. Its frame lives on the main thread: `run` reads
// the params, creates the window with its four panes (panes.h) and shows it; the
// panes and the frame talk only through WM_COMMAND messages posted to each other's
// windows, the frame routing each command to the panes that need it. The printer
// search runs on the thread pool (SearchDeviceTask) and hands its result over with
// command 112. The frame answers once, closes its window 500 ms later and completes
// the request's task when the window is destroyed, which releases the waiting
// handler. A window that goes without an answer answers as it goes:
// {"cancelled": true} when it was destroyed by another program, and the error "The
// device is not connected." when its display went away, as a picker that cannot be
// shown (no display answers) fails its request.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "pickers/ui/pane.h"
#include "printing/model/print_order.h"
#include "service/context.h"
#include "service/protocol.h"
#include "service/tasks.h"
#include "shell/catalog/catalog.h"
#include "shell/model/item.h"

namespace ozn::printerpicker {

using platform::HRESULT;
using ui::HWND;
using ui::RECT;

class ToolbarPane;
class HomePane;
class MediaPane;
class ActionPane;

// The commands of the picker (the low word of WM_COMMAND's wParam).
inline constexpr unsigned kAccept = 1;
inline constexpr unsigned kCancel = 2;
inline constexpr unsigned kRetryButton = 4;
inline constexpr unsigned kClose = 100;
inline constexpr unsigned kBack = 101;
inline constexpr unsigned kHome = 102;
inline constexpr unsigned kSelectionChanged = 106;
inline constexpr unsigned kShown = 107;
inline constexpr unsigned kSearchStarted = 108;
inline constexpr unsigned kStartSearch = 109;
inline constexpr unsigned kSearchProgress = 110;
inline constexpr unsigned kSearchError = 111;
inline constexpr unsigned kSearchFinished = 112;
inline constexpr unsigned kRetry = 113;
inline constexpr unsigned kConfigure = 114;
inline constexpr unsigned kConfigureRequested = 115;
inline constexpr unsigned kDialogOpening = 116;
inline constexpr unsigned kDialogClosed = 117;
inline constexpr unsigned kAutomaticDialog = 118;
inline constexpr unsigned kRequestedDialog = 119;
// The automatically opened dialog could not be shown (lParam: the last error).
inline constexpr unsigned kDialogFailed = 120;

// The frame's timers: close the window, start the search.
inline constexpr std::uintptr_t kCloseTimer = 1;
inline constexpr std::uintptr_t kSearchTimer = 2;

struct PrinterPickerLayout {
  ui::WindowPtr window;
  ui::WindowPtr toolbar;
  int toolbarHeight = 0;
  ui::WindowPtr home;
  ui::WindowPtr media;
  ui::WindowPtr action;
  int actionHeight = 0;

  // Places the panes in the window's client area; E_POINTER while a window is missing.
  HRESULT layout();
};

class PrinterPickerLayoutChild {
 public:
  virtual ~PrinterPickerLayoutChild() = default;
  virtual void setLayout(std::shared_ptr<PrinterPickerLayout> layout) = 0;
};

class PrinterPickerFrame : public ui::Frame, public std::enable_shared_from_this<PrinterPickerFrame> {
 public:
  explicit PrinterPickerFrame(std::shared_ptr<Context> context);

  // Starts the picker on the main thread; std::logic_error "The printer manager is
  // already running." on a second start, std::system_error when it cannot start.
  void run(const std::shared_ptr<Task>& task, const std::shared_ptr<Message>& message);
  HRESULT readParams();
  HRESULT readPrinterParam();
  HRESULT loadAssets(ui::HINSTANCE instance);
  HRESULT createWindow();
  // The answer {"accepted": true, "printer": ...} in `document`; false (the document
  // untouched) without a selected printer with edited settings.
  bool acceptResult(rapidjson::Document& document);
  void startSearch();
  // The search's progress slot, on the search thread.
  void onSearchProgress(const std::shared_ptr<shell::catalog::Context>& progress);
  bool isStopping() const { return stopping.load() || gone.load(); }

  HRESULT onSize(int width, int height) override;
  HRESULT onDestroy() override;
  HRESULT onNcDestroy() override;
  HRESULT onCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
  HRESULT onSysCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
  HRESULT onTimer(ui::WPARAM timerId, ui::LPARAM lParam) override;

  std::string lang;
  ui::HWND owner = nullptr;
  bool topmost = false;
  std::shared_ptr<printing::model::Printer> requestedPrinter;
  std::atomic<bool> stopping{false};
  std::shared_ptr<Context> context;
  std::shared_ptr<ui::WindowFactory> windowFactory;
  std::shared_ptr<PrinterPickerLayout> layout;
  std::shared_ptr<Task> task;
  std::shared_ptr<Message> message;
  ui::WindowPtr window;
  // The window's handle, kept for the search thread, which posts to it (posting to a
  // window that is gone does nothing).
  ui::HWND windowHandle = nullptr;
  std::shared_ptr<shell::model::Collection> printers;
  std::shared_ptr<ToolbarPane> toolbar;
  std::shared_ptr<HomePane> home;
  std::shared_ptr<MediaPane> media;
  std::shared_ptr<ActionPane> action;
  // Set once the frame is disposed: read by the search thread.
  std::atomic<bool> gone{false};
  bool answered = false;

 protected:
  void onDispose() override;

 private:
  void post(const ui::WindowPtr& target, unsigned command, ui::LPARAM lParam = 0);
  void answerAccept();
  // The answer {"cancelled": true}, unless the request has its answer.
  void setCancelled();
  void answerCancel();
  void answerFailure(platform::DWORD error);
  void finish();
};

class PrinterPicker {
 public:
  explicit PrinterPicker(std::shared_ptr<Context> context);
  virtual ~PrinterPicker() = default;

  std::shared_ptr<Context> context;
  std::shared_ptr<PrinterPickerFrame> frame;
};

// The printer search of one picker on the thread pool.
class SearchDeviceTask {
 public:
  SearchDeviceTask(std::shared_ptr<PrinterPickerFrame> frame, std::shared_ptr<i18n::Localization> localization);
  void run(const std::shared_ptr<Task>& task);

  std::shared_ptr<PrinterPickerFrame> frame;
  shell::catalog::Catalog catalog;
  shell::catalog::Items found;
  // Taken from the frame on the main thread when the search is made.
  std::shared_ptr<shell::model::Collection> printers;
  ui::HWND window = nullptr;
};

}  // namespace ozn::printerpicker
