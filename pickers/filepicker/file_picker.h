#pragma once
// The file picker: the full-screen window that selectFiles opens. The customer sees
// the picture sources found on an attached phone, memory card or USB drive, walks
// their folders in the carousel, selects pictures in the media grid and presses
// OK; the pictures are copied into the file cache and the host receives their
// local paths.
//
// FilePickerFrame is the top-level window with its six panes (toolbar, home,
// download, carousel, media grid, action bar). The panes, the frame and the
// background tasks (pickers/filepicker/search_tasks.h) talk only through WM_COMMAND
// messages posted to each other's windows, the command id in the low word of
// wParam; the frame routes each command to the panes that need it and keeps the
// picker's timers: 2 starts the search, 3 the copy and 1 closes the window half a
// second after the answer.
//
// The request is answered exactly once, on the window's thread: OK (after the
// copy), Cancel, Close and Alt+F4 answer, and a window that goes without an answer
// answers as it goes: an empty list when it was closed or destroyed by another
// program, and the error "The device is not connected." when its display went
// away, as for a request made while the display is gone.
// The waiting request is released when the window is gone (WM_NCDESTROY), so the
// response reaches the host only after the picker has disappeared.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pickers/filepicker/commands.h"
#include "pickers/filepicker/layout.h"
#include "pickers/filepicker/search_tasks.h"
#include "pickers/ui/pane.h"
#include "pickers/ui/window.h"
#include "service/context.h"
#include "service/protocol.h"
#include "service/tasks.h"
#include "shell/model/item.h"

namespace ozn::filepicker {

class ToolbarPane;
class HomePane;
class DownloadPane;
class CarouselPane;
class MediaPane;
class ActionPane;

class FilePickerFrame : public ui::Frame, public std::enable_shared_from_this<FilePickerFrame> {
 public:
  static constexpr std::uintptr_t kCloseTimer = 1;
  static constexpr std::uintptr_t kSearchTimer = 2;
  static constexpr std::uintptr_t kCopyTimer = 3;
  static constexpr ui::UINT kTimerMs = 500;
  // Posted by a finished copy so that its answer is given on the window's thread.
  static constexpr ui::UINT kCopyDone = platform::ui::WM_APP + 0x51;

  explicit FilePickerFrame(std::shared_ptr<Context> context);
  ~FilePickerFrame() override;

  // Opens the picker for the request; the task stays running until the window is
  // gone. std::logic_error "The filepicker is already running." for a second run
  // (of this frame, or while another picker is open); std::system_error when the
  // picker cannot start.
  void run(std::shared_ptr<Task> task, std::shared_ptr<Message> message);
  HRESULT readParams();
  HRESULT loadAssets(ui::HINSTANCE instance);
  HRESULT createWindow();
  void startSearch();
  void startDownload();
  // Stops both loaders and the media grid's listing (without waiting) and
  // releases the shared pictures.
  void stopLoaders();
  // The request's answer, given once.
  void answer(const std::vector<std::string>& paths);
  bool answered() const { return answered_; }
  // Closing (cancelled or closed) or gone; read from any thread.
  bool ending() const { return closing || gone_; }

  // Called on the search's or the copy's pool thread.
  void onSearchProgress(const std::shared_ptr<shell::catalog::Context>& record);
  void onSearchFinished(HRESULT hr, const Items& sources);
  void onDownloadProgress(const std::shared_ptr<shell::download::Context>& record);
  void onDownloadFinished(HRESULT hr, const Entries& entries);

  ui::HandlerResult handleMessage(ui::Window* window, ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
  HRESULT onSize(int width, int height) override;
  HRESULT onDestroy() override;
  HRESULT onNcDestroy() override;
  HRESULT onCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
  HRESULT onSysCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
  HRESULT onTimer(ui::WPARAM timerId, ui::LPARAM lParam) override;

  std::string lang;
  ui::HWND owner = nullptr;
  bool topmost = true;
  std::int64_t maxFiles = 0;
  std::string filter;
  std::atomic<bool> closing{false};
  std::shared_ptr<Context> context;
  std::shared_ptr<ui::WindowFactory> factory;
  std::shared_ptr<FilepickerLayout> layout;
  std::shared_ptr<Task> task;
  std::shared_ptr<Message> message;
  ui::WindowPtr window;
  std::shared_ptr<shell::model::Collection> results;
  std::shared_ptr<ToolbarPane> toolbar;
  std::shared_ptr<HomePane> home;
  std::shared_ptr<DownloadPane> download;
  std::shared_ptr<CarouselPane> carousel;
  std::shared_ptr<MediaPane> media;
  std::shared_ptr<ActionPane> action;

 protected:
  void onDispose() override;

 private:
  void post(std::uint32_t id, ui::LPARAM lParam = 0);
  void broadcast(std::uint32_t id, ui::LPARAM lParam = 0);
  void postTo(const ui::WindowPtr& pane, std::uint32_t id, ui::LPARAM lParam = 0);
  void cancel();
  void takeSources();
  void finishCopy();
  HRESULT createPanes();
  // Completes the request's task, or fails it with a failed outcome.
  void releaseTask(HRESULT outcome);

  bool answered_ = false;
  bool startFailed_ = false;
  std::atomic<bool> gone_{false};
  // What the search and copy threads hand to the window's thread.
  std::mutex mutex_;
  std::optional<Items> foundSources_;
  std::vector<std::string> copiedPaths_;
};

// One selectFiles request: the context and the picker's frame.
class FilePicker {
 public:
  explicit FilePicker(std::shared_ptr<Context> context);
  virtual ~FilePicker() = default;

  std::shared_ptr<Context> context;
  std::shared_ptr<FilePickerFrame> frame;
};

}  // namespace ozn::filepicker
