/*
 * Runs one picker window on the main thread and turns its outcome into the response to a request.
 * run builds the window and posts kShown; commands and a timer lead from there to startSearch,
 * whose pool task fills the shared printers collection and posts kSearchFinished. The answer
 * methods store a response at most once, guarded by answered, and finish arms the closing timer.
 * The task ends only in onNcDestroy, so a response has to be stored before then. The atomic flags
 * stopping and gone tell the search thread to give up.
 */
#include "pickers/printerpicker/printer_picker.h"

#include <stdexcept>

#include "i18n/localization.h"
#include "pickers/printerpicker/panes.h"
#include "platform/debug.h"
#include "platform/gdi/gdi.h"
#include "platform/unicode.h"
#include "service/app.h"
#include "service/settings.h"
#include "service/util.h"
#include "shell/assets.h"
#include "shell/util/image_loaders.h"
#include "shell/util/wic_factory.h"

namespace ozn::printerpicker {

namespace pui = platform::ui;
using platform::E_NOTIMPL;
using platform::E_POINTER;
using platform::S_OK;

namespace {

constexpr pui::UINT kTimerMs = 500;

[[noreturn]] void throwFailure(HRESULT hr) { throw ui::windowsError(hr); }

}  // namespace

// home and media get the same rectangle between the two bars; createWindow makes media without
// WS_VISIBLE, so home is the one that shows at first. With a height of 900 and bars of 64 and 80,
// the middle is 756 high and the action bar starts at 820. A window lower than both bars gives a
// middle of 0 rather than a negative height.
HRESULT PrinterPickerLayout::layout() {
  if (!window || !toolbar || !home || !media || !action) return E_POINTER;
  RECT client = window->clientRect();
  int width = client.right - client.left;
  int height = client.bottom - client.top;
  int middle = std::max(0, height - toolbarHeight - actionHeight);
  toolbar->setBounds({0, 0}, {width, toolbarHeight});
  home->setBounds({0, toolbarHeight}, {width, middle});
  media->setBounds({0, toolbarHeight}, {width, middle});
  action->setBounds({0, height - actionHeight}, {width, actionHeight});
  return S_OK;
}

// --- PrinterPickerFrame -------------------------------------------------------------

PrinterPickerFrame::PrinterPickerFrame(std::shared_ptr<Context> context)
    : context(std::move(context)),
      windowFactory(std::make_shared<ui::WindowFactory>(this->context->app ? this->context->app->moduleHandle : nullptr,
                                                        ui::kWindowClassName)),
      layout(std::make_shared<PrinterPickerLayout>()) {}

void PrinterPickerFrame::run(const std::shared_ptr<Task>& runTask, const std::shared_ptr<Message>& request) {
  if (task) throw std::logic_error("The printer manager is already running.");
  task = runTask;
  message = request;
  printers = std::make_shared<shell::model::Collection>();

  // Each step runs only while hr is a success, so hr ends up as the first failure and no later
  // step works on something that was never made.
  HRESULT hr = readParams();
  if (platform::succeeded(hr)) platform::output_debug_string("quillet:printerpicker:run lang:" + lang);
  if (platform::succeeded(hr)) hr = shell::util::WicFactory::initialize();
  if (platform::succeeded(hr)) hr = loadAssets(windowFactory->instance);
  if (platform::succeeded(hr)) hr = createWindow();
  if (platform::succeeded(hr)) {
    window->setFullScreen(true, topmost, owner);
    // Places the panes before the window appears; size messages that came while panes were still
    // missing placed nothing.
    layout->layout();
    window->show(pui::SW_SHOW);
    // A picker that cannot be shown (no display to show it on) fails its request
    // rather than wait for an operator who never sees it.
    hr = ui::shownResult(*window);
  }
  if (platform::failed(hr)) {
    // The request fails with the task; a window already made goes without
    // completing it.
    task.reset();
    if (window && window->handle()) pui::destroy_window(window->handle());
    throwFailure(hr);
  }
  // Posted, so run returns to its caller before the search sequence begins in onCommand.
  post(window, kShown);
}

HRESULT PrinterPickerFrame::readParams() {
  if (!message || !message->request) return E_POINTER;
  const Request& request = *message->request;
  // An empty tag names no language: the settings' one stands in, as for none.
  lang = request.optionalString("lang").value_or("");
  if (lang.empty() && context->settings) {
    context->settings->load();
    lang = context->settings->getString("/lang").value_or("");
  }
  if (context->localization) context->localization->setLanguage(lang);

  owner = nullptr;
  if (auto text = request.optionalString("owner")) {
    HWND handle = util::parseWindowHandle(*text);
    // A handle that no longer names a window leaves owner null, and the picker opens without one.
    if (handle && pui::is_window(handle)) owner = handle;
  }
  // An absent param means topmost, although the field itself starts as false.
  topmost = request.optionalBool("topmost").value_or(true);
  return readPrinterParam();
}

HRESULT PrinterPickerFrame::readPrinterParam() {
  const rapidjson::Value* value = message->request->param("printer");
  if (value == nullptr || !value->IsObject()) return S_OK;
  try {
    auto printer = std::make_shared<printing::model::Printer>();
    printing::model::readPrinter(*value, *printer);
    // Assigned only after the whole printer has been read, so an exception leaves no half-filled
    // preselection behind.
    requestedPrinter = printer;
  } catch (const std::exception&) {
    // A printer that does not read is no preselection.
  }
  return S_OK;
}

// The folder and portable device pictures are optional: if one fails to load, its asset is left as
// it was. Only the result for the printer picture is returned, so only that one can stop the
// picker.
HRESULT PrinterPickerFrame::loadAssets(ui::HINSTANCE instance) {
  auto assets = shell::Assets::instance();
  std::shared_ptr<shell::util::WicBitmap> bitmap;
  if (platform::succeeded(shell::util::loadWicBitmapFromResource(instance, 203, bitmap))) assets->folder = bitmap;
  if (platform::succeeded(shell::util::loadWicBitmapFromResource(instance, 206, bitmap)))
    assets->portableDevice = bitmap;
  HRESULT hr = shell::util::loadWicBitmapFromResource(instance, 208, bitmap);
  if (platform::succeeded(hr)) assets->printer = bitmap;
  return hr;
}

HRESULT PrinterPickerFrame::createWindow() {
  // shared_from_this needs a frame already owned by a shared_ptr, so this cannot be called from
  // the constructor.
  std::shared_ptr<PrinterPickerFrame> self = shared_from_this();
  constexpr int kDefault = pui::CW_USEDEFAULT;
  auto [hr, created] =
      windowFactory->create({kDefault, kDefault}, {kDefault, kDefault}, self, nullptr, pui::WS_OVERLAPPEDWINDOW, 0);
  if (platform::failed(hr)) return hr;
  window = created;
  windowHandle = window->handle();
  layout->window = window;

  window->setTitle(platform::unicode::to_utf16(ui::translate(context->localization.get(), "Printer configuration")));
  ui::setIconsFromResource(*window, windowFactory->instance, 103);

  auto l10n = context->localization;
  HWND parent = window->handle();
  // Fills slot only on success, so a failed pane leaves its place in the layout empty and layout()
  // keeps returning E_POINTER. The size given here is provisional, as layout() sets the real
  // bounds.
  auto createPane = [&](const std::shared_ptr<ui::MessageHandler>& pane, float height, platform::DWORD style,
                        ui::WindowPtr& slot) -> HRESULT {
    auto [paneHr, paneWindow] = windowFactory->create({0, 0}, {ui::dipsToPixelsX(800), ui::dipsToPixelsY(height)}, pane,
                                                      parent, style, pui::WS_EX_CONTROLPARENT);
    if (platform::failed(paneHr)) return paneHr;
    slot = paneWindow;
    return S_OK;
  };
  constexpr platform::DWORD kVisibleChild = pui::WS_CHILD | pui::WS_VISIBLE;

  toolbar = std::make_shared<ToolbarPane>(l10n);
  // The pane's window has to exist before its controls are made; the other panes follow the same
  // order.
  if (HRESULT paneHr = createPane(toolbar, 64, kVisibleChild, layout->toolbar); platform::failed(paneHr)) return paneHr;
  toolbar->createControls();
  toolbar->setLayout(layout);
  // The layout works in pixels, so the height is converted: 64 units become 96 pixels at 150%
  // scaling. It must match the height given to createPane.
  layout->toolbarHeight = ui::dipsToPixelsY(64);

  media = std::make_shared<MediaPane>(l10n);
  if (HRESULT paneHr = createPane(media, 300, pui::WS_CHILD, layout->media); platform::failed(paneHr)) return paneHr;
  if (HRESULT paneHr = media->createListView(); platform::failed(paneHr)) return paneHr;
  media->setLayout(layout);

  home = std::make_shared<HomePane>(l10n);
  if (HRESULT paneHr = createPane(home, 600, kVisibleChild, layout->home); platform::failed(paneHr)) return paneHr;
  home->createControls();
  home->setLayout(layout);

  action = std::make_shared<ActionPane>(l10n);
  if (HRESULT paneHr = createPane(action, 80, kVisibleChild, layout->action); platform::failed(paneHr)) return paneHr;
  action->createControls();
  action->setLayout(layout);
  layout->actionHeight = ui::dipsToPixelsY(80);

  action->mediaPane = media;
  // The frame, both panes and the search share one Collection. The search refills it in place, so
  // these pointers stay valid over a retry.
  home->printers = printers;
  media->printers = printers;
  media->printer = requestedPrinter;
  if (requestedPrinter && requestedPrinter->settings.valid()) {
    media->settings = requestedPrinter->settings;
  } else {
    media->settings.release();
  }
  return S_OK;
}

bool PrinterPickerFrame::acceptResult(rapidjson::Document& document) {
  std::shared_ptr<printing::model::Printer> printer = media ? media->editedPrinter() : nullptr;
  if (!printer) return false;
  document.SetObject();
  auto& allocator = document.GetAllocator();
  rapidjson::Value written(rapidjson::kObjectType);
  printing::model::writePrinter(*printer, written, allocator);
  document.AddMember("accepted", true, allocator);
  // AddMember moves written into the document, which is why it was built with the document's own
  // allocator.
  document.AddMember("printer", written, allocator);
  return true;
}

// The lambda owns the search and the search owns the frame, so the frame's memory outlasts the
// pool task even if the window goes first. The task completes even when run returns early because
// the picker is stopping.
void PrinterPickerFrame::startSearch() {
  auto search = std::make_shared<SearchDeviceTask>(shared_from_this(), context->localization);
  auto searchTask = Task::create(context->taskGroup, false, [search](const std::shared_ptr<Task>& running) {
    search->run(running);
    running->complete();
  });
  context->threadScheduler->schedule(searchTask);
}

// Thins out the messages to the main thread: counts below 5 are all posted, then only multiples of
// 5, so 7 is dropped and 10 goes through. Errors are posted whatever the count. It uses
// windowHandle because the main thread may reset window at any time.
void PrinterPickerFrame::onSearchProgress(const std::shared_ptr<shell::catalog::Context>& progress) {
  if (isStopping()) {
    progress->cancelled = true;
    return;
  }
  if (progress->error) {
    pui::post_message(windowHandle, pui::WM_COMMAND, kSearchError, 0);
  } else if (progress->count < 5 || progress->count % 5 == 0) {
    pui::post_message(windowHandle, pui::WM_COMMAND, kSearchProgress, progress->count);
  }
}

// An empty target is skipped, which is what commands meet after onDispose has put an empty layout
// in place.
void PrinterPickerFrame::post(const ui::WindowPtr& target, unsigned command, ui::LPARAM lParam) {
  if (target) target->post(pui::WM_COMMAND, command, lParam);
}

HRESULT PrinterPickerFrame::onSize(int, int) {
  // The result is ignored: a size message may arrive while createWindow is still making the panes,
  // and run calls layout() again once they exist.
  layout->layout();
  return S_OK;
}

HRESULT PrinterPickerFrame::onDestroy() {
  // The owner is checked again because it may have been destroyed while the picker was open.
  if (owner && pui::is_window(owner)) {
    pui::set_window_pos(owner, nullptr, 0, 0, 0, 0, pui::SWP_SHOWWINDOW | pui::SWP_NOMOVE | pui::SWP_NOSIZE);
    pui::set_foreground_window(owner);
  }
  return S_OK;
}

// The one place where a started request's task ends. If an answer is stored, setCancelled returns
// at once and the task completes with that response, even if the display has gone since. The
// task's state is tested so that a task already ended is not ended twice.
HRESULT PrinterPickerFrame::onNcDestroy() {
  if (task && task->state() == Task::State::Running) {
    stopping = true;
    // A window that goes without an answer because its display went away fails the
    // request, as one made while the display is gone does; one destroyed by another
    // program answers as Cancel does.
    const HRESULT lost = window ? ui::destroyedResult(*window) : S_OK;
    if (!answered && platform::failed(lost)) {
      answered = true;
      task->fail(ui::windowsError(lost));
    } else {
      setCancelled();
      task->complete();
    }
  }
  return S_OK;
}

HRESULT PrinterPickerFrame::onCommand(ui::WPARAM wParam, ui::LPARAM lParam) {
  switch (pui::loword(wParam)) {
    case kAccept: answerAccept(); break;
    case kCancel:
    case kClose: answerCancel(); break;
    case kDialogFailed: answerFailure(static_cast<platform::DWORD>(lParam)); break;
    case kSelectionChanged: post(layout->action, kSelectionChanged); break;
    // A first start and a retry share this path: kSearchStarted tells the panes, a 500 ms timer
    // follows, and onTimer then posts kStartSearch. The panes can thus show the new state before
    // the search begins.
    case kShown:
    case kRetry: post(window, kSearchStarted); break;
    case kSearchStarted:
      for (const auto* pane : {&layout->toolbar, &layout->home, &layout->media, &layout->action})
        post(*pane, kSearchStarted);
      pui::set_timer(window->handle(), kSearchTimer, kTimerMs);
      break;
    case kStartSearch: startSearch(); break;
    case kSearchProgress: post(layout->home, kSearchProgress, lParam); break;
    case kSearchError:
      for (const auto* pane : {&layout->home, &layout->toolbar, &layout->action}) post(*pane, kSearchError);
      break;
    case kSearchFinished:
      for (const auto* pane : {&layout->toolbar, &layout->home, &layout->media, &layout->action})
        post(*pane, kSearchFinished);
      break;
    case kConfigure: post(layout->media, kConfigure); break;
    case kDialogOpening: post(layout->action, kDialogOpening); break;
    case kDialogClosed: post(layout->action, kDialogClosed, lParam); break;
    default: break;
  }
  return S_OK;
}

// answered is set only once acceptResult has produced a document, so accepting without an edited
// printer changes nothing and the picker stays open for another try.
void PrinterPickerFrame::answerAccept() {
  if (answered) return;
  rapidjson::Document document;
  if (!acceptResult(document)) return;
  answered = true;
  auto response = Response::forMessage(message);
  Response::setResult(*response, document);
  finish();
}

void PrinterPickerFrame::setCancelled() {
  if (answered || !message) return;
  answered = true;
  rapidjson::Document document(rapidjson::kObjectType);
  document.AddMember("cancelled", true, document.GetAllocator());
  auto response = Response::forMessage(message);
  Response::setResult(*response, document);
}

void PrinterPickerFrame::answerCancel() {
  setCancelled();
  // Makes the next progress report cancel a running search, and makes SearchDeviceTask::run return
  // without touching printers or posting.
  stopping = true;
  finish();
}

// Stores an error response but does not fail the task, which still completes in onNcDestroy. An
// error of 0 is no Windows failure code, so the plain sentence is used without a reason.
void PrinterPickerFrame::answerFailure(platform::DWORD error) {
  if (!answered && message) {
    answered = true;
    std::string text = "The printer settings dialog failed.";
    if (error != 0) {
      std::string reason = windowsErrorCategory().message(static_cast<int>(error));
      if (!reason.empty()) text = "The printer settings dialog failed: " + reason;
    }
    message->response = Response::error(message->request, 500, text);
  }
  stopping = true;
  finish();
}

// Does not close the window itself: the timer leads to onTimer, which posts WM_CLOSE. onDispose
// releases the assets too, for a window that goes without passing through here.
void PrinterPickerFrame::finish() {
  shell::Assets::release();
  if (window) pui::set_timer(window->handle(), kCloseTimer, kTimerMs);
}

// Closing from the system menu becomes a cancel, so the request gets its answer before the window
// goes. The closing timer posts WM_CLOSE directly and does not come back through here.
HRESULT PrinterPickerFrame::onSysCommand(ui::WPARAM wParam, ui::LPARAM) {
  if (wParam != pui::SC_CLOSE) return E_NOTIMPL;
  post(window, kCancel);
  return S_OK;
}

HRESULT PrinterPickerFrame::onTimer(ui::WPARAM timerId, ui::LPARAM) {
  // Windows timers repeat until killed, so this makes each one fire once; otherwise a new search
  // would start every 500 ms.
  if (window) pui::kill_timer(window->handle(), timerId);
  if (timerId == kCloseTimer) {
    if (window) window->post(pui::WM_CLOSE, 0, 0);
  } else if (timerId == kSearchTimer) {
    post(window, kStartSearch);
  }
  return S_OK;
}

// gone is set first, so that the search thread stops before the rest is taken apart. The layout is
// replaced by an empty one rather than reset, because onSize and onCommand still dereference it.
// Resetting printers drops only the frame's reference; a running search holds its own.
void PrinterPickerFrame::onDispose() {
  gone = true;
  // The window is going: it shows its icons no longer.
  if (window) ui::releaseIcons(*window);
  window.reset();
  layout = std::make_shared<PrinterPickerLayout>();
  printers.reset();
  requestedPrinter.reset();
  if (toolbar) toolbar->dispose();
  if (home) home->dispose();
  if (media) media->dispose();
  if (action) action->dispose();
  toolbar.reset();
  home.reset();
  media.reset();
  action.reset();
  shell::Assets::release();
}

// --- PrinterPicker and the search ---------------------------------------------------

PrinterPicker::PrinterPicker(std::shared_ptr<Context> context)
    : context(context), frame(std::make_shared<PrinterPickerFrame>(std::move(context))) {}

// frame is declared first in the class and so initialised first. The later initialisers go through
// this->frame because the parameter of the same name has been moved from and is empty.
SearchDeviceTask::SearchDeviceTask(std::shared_ptr<PrinterPickerFrame> frame,
                                   std::shared_ptr<i18n::Localization> localization)
    : frame(std::move(frame)),
      catalog(std::move(localization)),
      printers(this->frame->printers),
      window(this->frame->windowHandle) {}

void SearchDeviceTask::run(const std::shared_ptr<Task>& task) {
  // Held weakly, so the progress slot does not keep the group alive; a group that is gone counts
  // as cancelled.
  std::weak_ptr<TaskGroup> group = task->group;
  auto picker = frame;
  catalog.progress.connect([group, picker](std::shared_ptr<shell::catalog::Context> progress) {
    auto tasks = group.lock();
    if (!tasks || tasks->cancelled) {
      progress->cancelled = true;
    } else {
      picker->onSearchProgress(progress);
    }
  });
  HRESULT hr = catalog.searchPrinters(found);
  // Nobody waits for the result any more, so the collection stays as it is and kSearchFinished is
  // not posted.
  if (frame->isStopping()) return;
  // Written before 112 is posted; the main thread reads it only after that.
  if (printers) {
    // Cleared before the result is checked: a failed search ends with an empty list and the same
    // kSearchFinished, and a retry does not add to the items of the search before.
    printers->items.clear();
    if (platform::succeeded(hr)) printers->items.assign(found.begin(), found.end());
  }
  pui::post_message(window, pui::WM_COMMAND, kSearchFinished, 0);
}

}  // namespace ozn::printerpicker
