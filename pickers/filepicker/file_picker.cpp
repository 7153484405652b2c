/*
 * Takes one request from its parameters to its answer through a chain of posted messages. run
 * builds the window and its panes and posts shown, which leads through searchStarting and a timer
 * to a search job; OK leads through accept, copyStarting and a second timer to a copy job. The
 * jobs run on pool threads, leave their results under mutex_ and post a message, and the window's
 * thread then takes the results out. Cancel and a finished copy both answer, stop the loaders and
 * start the close timer. The destruction of the window releases the request's task.
 */
#include "pickers/filepicker/file_picker.h"

#include <stdexcept>

#include "cutl/encoding.h"
#include "pickers/filepicker/action_pane.h"
#include "pickers/filepicker/carousel_pane.h"
#include "pickers/filepicker/media_pane.h"
#include "pickers/filepicker/message_panes.h"
#include "pickers/filepicker/toolbar_pane.h"
#include "platform/debug.h"
#include "platform/process.h"
#include "service/app.h"
#include "service/settings.h"
#include "service/util.h"
#include "shell/assets.h"
#include "shell/util/image_loaders.h"
#include "shell/util/wic_factory.h"

namespace ozn::filepicker {

namespace pui = platform::ui;
using platform::E_POINTER;
using platform::S_OK;

namespace {

// Broadcast to end the download pane's busy state; no pane sends it.
constexpr std::uint16_t kCopyEnded = 119;

// The open picker (touched on the window thread only).
std::weak_ptr<FilePickerFrame> g_open;

// Turns a failed HRESULT into an exception, so that every failing step of run ends in its one
// catch block.
void check(HRESULT hr) {
  if (platform::failed(hr)) throw ui::windowsError(hr);
}

// "maxFiles" as a 64-bit integer: integers that fit, doubles truncated toward zero;
// 0 for anything else.
std::int64_t readInteger(const rapidjson::Value* value) {
  if (!value) return 0;
  if (value->IsInt64()) return value->GetInt64();
  if (value->IsUint64()) return 0;  // too large for 64 signed bits
  if (value->IsDouble()) {
    const double d = value->GetDouble();
    // The upper bound is exclusive because 2^63 itself does not fit, and a cast out of range would
    // be undefined. 3.9 gives 3 and -3.9 gives -3; NaN fails both comparisons and ends as 0.
    if (d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) return static_cast<std::int64_t>(d);
  }
  return 0;
}

}  // namespace

// The first initializer copies the pointer and the second moves it away. This relies on context
// being declared before frame in the class, since members are initialized in the order of
// declaration.
FilePicker::FilePicker(std::shared_ptr<Context> context)
    : context(context), frame(std::make_shared<FilePickerFrame>(std::move(context))) {}

FilePickerFrame::FilePickerFrame(std::shared_ptr<Context> context)
    : context(std::move(context)),
      factory(std::make_shared<ui::WindowFactory>(platform::process::module_handle(), ui::kWindowClassName)),
      layout(std::make_shared<FilepickerLayout>()) {}

FilePickerFrame::~FilePickerFrame() = default;

// --- Start -------------------------------------------------------------------------------

void FilePickerFrame::run(std::shared_ptr<Task> runTask, std::shared_ptr<Message> request) {
  // One picker at a time: a second one would share the process's pictures and
  // stack a second full-screen window over the first.
  if (task || g_open.lock()) throw std::logic_error("The filepicker is already running.");
  // A held task also marks this frame as used, which the test above relies on.
  task = std::move(runTask);
  message = std::move(request);
  // Must exist before createPanes, which hands this same collection to the carousel and the media
  // pane.
  results = std::make_shared<shell::model::Collection>();
  try {
    // Comes first because the language it sets is used for the window title and the panes' texts,
    // and owner and topmost are used by setFullScreen below.
    check(readParams());
    platform::output_debug_string("quillet:filepicker:run lang:" + lang + " maxFiles:" + std::to_string(maxFiles) +
                                  " filter:" + filter);
    check(shell::util::WicFactory::initialize());
    check(loadAssets(factory->instance));
    check(createWindow());
    window->setFullScreen(true, topmost, owner);
    layout->layout();
    window->show(pui::SW_SHOW);
    // A picker that cannot be shown (no display to show it on) fails its request
    // rather than wait for a customer who never sees it.
    check(ui::shownResult(*window));
  } catch (...) {
    // The request fails with this error; the window made so far goes without
    // answering a second time.
    startFailed_ = true;
    if (window && window->handle()) pui::destroy_window(window->handle());
    throw;
  }
  // Registered only after everything succeeded, so a failed start does not block the next picker.
  // The pointer is weak and does not keep the frame alive.
  g_open = shared_from_this();
  post(command::shown);
}

// A parameter that is missing or of the wrong type is no error: the member keeps its default, such
// as topmost true or an empty filter, and maxFiles becomes 0. Only a missing message or request
// fails.
HRESULT FilePickerFrame::readParams() {
  if (!message || !message->request) return E_POINTER;
  const Request& request = *message->request;
  const rapidjson::Value* value = request.param("lang");
  // An empty string counts as no language and falls through to the settings, just as a missing or
  // non-string value does.
  if (value && value->IsString() && value->GetStringLength() > 0) {
    lang.assign(value->GetString(), value->GetStringLength());
  } else if (context && context->settings) {
    context->settings->load();
    lang = context->settings->getString("/lang").value_or("");
  }
  if (context && context->localization) context->localization->setLanguage(lang);
  maxFiles = readInteger(request.param("maxFiles"));
  if ((value = request.param("filter")) && value->IsString())
    filter.assign(value->GetString(), value->GetStringLength());
  if ((value = request.param("owner")) && value->IsString())
    owner = util::parseWindowHandle(std::string(value->GetString(), value->GetStringLength()));
  if ((value = request.param("topmost")) && value->IsBool()) topmost = value->GetBool();
  return S_OK;
}

HRESULT FilePickerFrame::loadAssets(ui::HINSTANCE instance) {
  auto assets = shell::Assets::instance();
  HRESULT hr = S_OK;
  const std::pair<std::uint32_t, std::shared_ptr<shell::util::WicBitmap>*> slots[] = {
      {203, &assets->folder}, {206, &assets->portableDevice}, {207, &assets->photoStack}, {205, &assets->document}};
  for (const auto& [id, slot] : slots) {
    std::shared_ptr<shell::util::WicBitmap> bitmap;
    hr = shell::util::loadWicBitmapFromResource(instance, id, bitmap);
    // A slot is replaced only by a picture that loaded; otherwise it keeps what it held.
    if (platform::succeeded(hr)) *slot = std::move(bitmap);
  }
  return hr;
}

HRESULT FilePickerFrame::createWindow() {
  auto self = shared_from_this();
  auto [hr, made] = factory->create({pui::CW_USEDEFAULT, pui::CW_USEDEFAULT}, {pui::CW_USEDEFAULT, pui::CW_USEDEFAULT},
                                    self, nullptr, pui::WS_OVERLAPPEDWINDOW, 0);
  if (platform::failed(hr)) return hr;
  // Set before createPanes runs, because every pane is created as a child of this window's handle.
  window = made;
  layout->frame = window;
  window->setTitle(
      cutl::encoding::to_utf16(ui::translate(context ? context->localization.get() : nullptr, "Select Files")));
  ui::setIconsFromResource(*window, factory->instance, 102);
  return createPanes();
}

HRESULT FilePickerFrame::createPanes() {
  const auto localization = context ? context->localization : nullptr;
  // Creates one pane window at a starting size given in dips, 1/96 inch each, so 64 dips are 96
  // pixels at 150 percent scaling. The window goes into the caller's layout slot, which is how
  // broadcast and postTo later reach the pane.
  const auto make = [this](const std::shared_ptr<ui::MessageHandler>& pane, float w, float h, platform::DWORD style,
                           platform::DWORD exStyle, ui::WindowPtr& out) {
    auto [hr, made] =
        factory->create({0, 0}, {ui::dipsToPixelsX(w), ui::dipsToPixelsY(h)}, pane, window->handle(), style, exStyle);
    out = made;
    return hr;
  };
  // Toolbar, home and action bar start visible. Carousel, media grid and download pane are created
  // without WS_VISIBLE and stay hidden until something shows them.
  const platform::DWORD shownChild = pui::WS_CHILD | pui::WS_VISIBLE;

  toolbar = std::make_shared<ToolbarPane>(localization);
  HRESULT hr = make(toolbar, 800, 64, shownChild, pui::WS_EX_CONTROLPARENT, layout->toolbar);
  if (platform::failed(hr)) return hr;
  toolbar->createControls();
  toolbar->setLayout(layout);
  layout->toolbarHeight = ui::dipsToPixelsY(64);

  carousel = std::make_shared<CarouselPane>(localization);
  // The pane's window has to exist before its device resources, since a Direct2D window render
  // target is bound to a window handle.
  if (platform::failed(hr = make(carousel, 800, 300, pui::WS_CHILD, 0, layout->carousel))) return hr;
  if (platform::failed(hr = carousel->initializeLoader())) return hr;
  if (platform::failed(hr = carousel->createIndependentResources())) return hr;
  if (platform::failed(hr = carousel->createDeviceResources())) return hr;
  carousel->setLayout(layout);
  layout->carouselHeight = ui::dipsToPixelsY(300);

  media = std::make_shared<MediaPane>(context);
  if (platform::failed(hr = make(media, 800, 300, pui::WS_CHILD, 0, layout->media))) return hr;
  if (platform::failed(hr = media->setUp())) return hr;
  media->setLayout(layout);

  home = std::make_shared<HomePane>(localization);
  if (platform::failed(hr = make(home, 800, 600, shownChild, pui::WS_EX_CONTROLPARENT, layout->home))) return hr;
  home->createControls();
  home->setLayout(layout);

  download = std::make_shared<DownloadPane>(localization);
  if (platform::failed(hr = make(download, 800, 600, pui::WS_CHILD, pui::WS_EX_CONTROLPARENT, layout->download)))
    return hr;
  download->createControls();
  download->setLayout(layout);

  action = std::make_shared<ActionPane>(localization);
  if (platform::failed(hr = make(action, 800, 80, shownChild, pui::WS_EX_CONTROLPARENT, layout->action))) return hr;
  action->createControls();
  action->setLayout(layout);
  layout->actionHeight = ui::dipsToPixelsY(80);

  // The links are made last, when all the panes exist. Carousel, media grid and frame share one
  // collection, so takeSources can refill it in place without handing out a new pointer.
  toolbar->linkedPane = carousel;
  home->linkedPane = carousel;
  action->linkedPane = media;
  carousel->mediaPane = media;
  carousel->results = results;
  media->results = results;
  return S_OK;
}

// --- Commands ----------------------------------------------------------------------------

void FilePickerFrame::post(std::uint32_t id, ui::LPARAM lParam) {
  // Without a window the command is dropped, which is what happens after onDispose. The search and
  // copy callbacks use this too, so their work continues on the window's thread.
  if (window) window->post(pui::WM_COMMAND, id, lParam);
}

void FilePickerFrame::postTo(const ui::WindowPtr& pane, std::uint32_t id, ui::LPARAM lParam) {
  if (pane) pane->post(pui::WM_COMMAND, id, lParam);
}

// Sends to the panes only, not to the frame. The frame can therefore broadcast the very id it is
// handling, such as searchStarting, without receiving it again.
void FilePickerFrame::broadcast(std::uint32_t id, ui::LPARAM lParam) {
  if (!layout) return;
  for (const auto* pane :
       {&layout->toolbar, &layout->home, &layout->download, &layout->carousel, &layout->media, &layout->action})
    postTo(*pane, id, lParam);
}

HRESULT FilePickerFrame::onCommand(ui::WPARAM wParam, ui::LPARAM lParam) {
  // onDispose clears the layout, so commands that arrive after it are ignored.
  if (!layout) return S_OK;
  const auto& l = *layout;
  switch (pui::loword(wParam)) {
    case command::ok: post(command::accept); break;
    case command::cancel:
    case command::close: cancel(); break;
    case command::back: postTo(l.carousel, command::back); break;
    case command::home: postTo(l.carousel, command::home); break;
    case command::levelChanged:
      postTo(l.toolbar, command::levelChanged);
      postTo(l.action, command::levelChanged);
      break;
    case command::selectionChanged: postTo(l.action, command::selectionChanged); break;
    case command::shown: post(command::searchStarting); break;
    case command::searchStarting:
      broadcast(command::searchStarting);
      // The panes get searchStarting before the search begins, as Windows delivers timer messages
      // only after posted ones. Setting the timer again under the same id restarts it, so a second
      // retry within the half second does not start a second search.
      if (window) pui::set_timer(window->handle(), kSearchTimer, kTimerMs);
      break;
    case command::startSearch: startSearch(); break;
    case command::searchProgress: postTo(l.home, command::searchProgress, lParam); break;
    case command::searchError:
      postTo(l.home, command::searchError);
      postTo(l.toolbar, command::searchError);
      postTo(l.action, command::searchError);
      break;
    case command::searchFinished:
      // The sources must be in the collection before the panes hear of them. levelChanged is
      // posted after the broadcast, so toolbar and action bar receive it once searchFinished is
      // already queued for every pane.
      takeSources();
      broadcast(command::searchFinished);
      post(command::levelChanged);
      break;
    case command::retrySearch: post(command::searchStarting); break;
    case command::accept: post(command::copyStarting); break;
    case command::copyStarting:
      broadcast(command::copyStarting);
      if (window) pui::set_timer(window->handle(), kCopyTimer, kTimerMs);
      break;
    case command::startCopy: startDownload(); break;
    case command::copyProgress: postTo(l.download, command::copyProgress, lParam); break;
    case command::copyFailed:
      postTo(l.download, command::copyFailed);
      postTo(l.toolbar, command::copyFailed);
      postTo(l.action, command::copyFailed);
      break;
    case kCopyEnded: broadcast(kCopyEnded); break;
    case command::retryCopy: post(command::copyStarting); break;
    case command::zoomOut: postTo(l.media, command::zoomOut); break;
    case command::zoomIn: postTo(l.media, command::zoomIn); break;
    case command::all: postTo(l.media, command::all); break;
    case command::none: postTo(l.media, command::none); break;
    default: break;
  }
  return S_OK;
}

HRESULT FilePickerFrame::onSysCommand(ui::WPARAM wParam, ui::LPARAM) {
  // Windows uses the low four bits of a system command itself, so they are masked off: 0xF063
  // becomes 0xF060, which is SC_CLOSE. Other commands return E_NOTIMPL as not handled here.
  // Closing takes the same path as the Cancel button.
  if ((wParam & 0xFFF0) != pui::SC_CLOSE) return platform::E_NOTIMPL;
  post(command::cancel);
  return S_OK;
}

HRESULT FilePickerFrame::onTimer(ui::WPARAM timerId, ui::LPARAM) {
  if (!window) return S_OK;
  // A Windows timer repeats until it is killed; without this the search or the copy would start
  // again every half second.
  pui::kill_timer(window->handle(), timerId);
  switch (timerId) {
    case kCloseTimer: window->post(pui::WM_CLOSE, 0, 0); break;
    case kSearchTimer: post(command::startSearch); break;
    case kCopyTimer: post(command::startCopy); break;
    default: break;
  }
  return S_OK;
}

ui::HandlerResult FilePickerFrame::handleMessage(ui::Window* w, ui::UINT id, ui::WPARAM wParam, ui::LPARAM lParam) {
  // This message is not a WM_COMMAND, so it does not pass through onCommand and is picked out
  // before the base class sees it.
  if (id == kCopyDone) {
    finishCopy();
    return {S_OK, 0};
  }
  return ui::Frame::handleMessage(w, id, wParam, lParam);
}

HRESULT FilePickerFrame::onSize(int, int) {
  if (layout) layout->layout();
  return S_OK;
}

// --- Answer and close --------------------------------------------------------------------

void FilePickerFrame::answer(const std::vector<std::string>& paths) {
  // The first answer stands. After a finished copy has answered with its paths, onNcDestroy calls
  // this again with an empty list and nothing happens.
  if (answered_ || !message) return;
  answered_ = true;
  auto response = Response::forMessage(message);
  Response::setResult(*response, paths);
}

void FilePickerFrame::cancel() {
  // Set before anything else, so that callbacks on the pool threads see ending() at once: progress
  // callbacks then cancel their records and finish callbacks post nothing.
  closing = true;
  answer({});
  stopLoaders();
  if (window) pui::set_timer(window->handle(), kCloseTimer, kTimerMs);
}

void FilePickerFrame::takeSources() {
  // Empty means that no search has delivered since the last call, and the collection stays as it
  // is. A present but empty list, as a failed search leaves, clears it. The swap keeps the lock
  // short and marks the result as taken.
  std::optional<Items> found;
  {
    std::lock_guard lock(mutex_);
    found.swap(foundSources_);
  }
  if (found && results) results->items.assign(found->begin(), found->end());
}

void FilePickerFrame::finishCopy() {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(mutex_);
    paths.swap(copiedPaths_);
  }
  // Cancel or Close came first: the request has its answer already.
  if (ending() || answered_) return;
  answer(paths);
  stopLoaders();
  if (window) pui::set_timer(window->handle(), kCloseTimer, kTimerMs);
}

void FilePickerFrame::stopLoaders() {
  // Copes with panes that were never made and with managers without a loader. The state is set
  // before the event, so that a loader woken by it finds that it has to stop.
  for (const auto* manager : {carousel ? &carousel->loaderManager : nullptr, media ? &media->loaderManager : nullptr}) {
    if (!manager || !*manager || !(*manager)->loader) continue;
    (*manager)->loader->state = AsyncLoader::stopping;
    (*manager)->loader->wakeEvent.set();
  }
  if (media) media->stopListing();
  shell::Assets::release();
}

HRESULT FilePickerFrame::onDestroy() {
  // The owner's handle came with the request and its window may have closed since. The zeros for
  // position and size are ignored because of the NOMOVE and NOSIZE flags.
  if (owner && pui::is_window(owner)) {
    pui::set_window_pos(owner, pui::HWND_TOP, 0, 0, 0, 0, pui::SWP_SHOWWINDOW | pui::SWP_NOMOVE | pui::SWP_NOSIZE);
    pui::set_foreground_window(owner);
  }
  return S_OK;
}

HRESULT FilePickerFrame::onNcDestroy() {
  gone_ = true;
  // Clears the registration only if it is this frame's own; a frame whose start failed was never
  // registered.
  if (g_open.lock().get() == this) g_open.reset();
  // run passes the error on to its caller, so neither an answer nor a task outcome is given here.
  if (startFailed_) return S_OK;
  // A window that goes without an answer because its display went away fails the
  // request, as one made while the display is gone does; one closed or destroyed by
  // another program answers as Cancel does.
  const HRESULT lost = window ? ui::destroyedResult(*window) : S_OK;
  if (!answered_ && platform::failed(lost)) {
    answered_ = true;
    releaseTask(lost);
    return S_OK;
  }
  // The answer comes before the task is released, because completing the task ends the request.
  answer({});
  releaseTask(S_OK);
  return S_OK;
}

void FilePickerFrame::releaseTask(HRESULT outcome) {
  // Leaves a task alone that has already ended, so its outcome is set no more than once.
  if (!task || task->state() != Task::State::Running) return;
  if (platform::failed(outcome))
    task->fail(ui::windowsError(outcome));
  else
    task->complete();
}

void FilePickerFrame::onDispose() {
  gone_ = true;
  // The window is going: it shows its icons no longer.
  if (window) ui::releaseIcons(*window);
  // Window and layout go first, so that a command or timer arriving while the panes are disposed
  // finds nothing to act on.
  window.reset();
  layout.reset();
  results.reset();
  if (toolbar) toolbar->dispose();
  if (home) home->dispose();
  if (download) download->dispose();
  if (carousel) carousel->dispose();
  if (media) media->dispose();
  if (action) action->dispose();
  toolbar.reset();
  home.reset();
  download.reset();
  carousel.reset();
  media.reset();
  action.reset();
  shell::Assets::release();
  // The request's task and message hold this frame through the task's body.
  task.reset();
  message.reset();
}

// --- Background tasks --------------------------------------------------------------------

void FilePickerFrame::startSearch() {
  auto self = shared_from_this();
  auto search = std::make_shared<SearchDeviceTask>(context->localization, self);
  // The job has a Task of its own. Completing it ends only the search; the request's task keeps
  // running until the window is gone.
  auto job = Task::create(context->taskGroup, false, [search](const std::shared_ptr<Task>& t) {
    search->run(t);
    t->complete();
  });
  context->threadScheduler->schedule(job);
}

void FilePickerFrame::startDownload() {
  auto self = shared_from_this();
  // The selection is collected here on the window's thread, so the copy job works on its own list
  // and not on the grid's thumbnails. With maxFiles 3 and five selected, the first three are
  // copied; 0 or a negative number sets no limit.
  Items items;
  if (media)
    for (const auto& thumbnail : media->thumbnails)
      if (thumbnail->selected() && thumbnail->item) items.push_back(thumbnail->item);
  // The host asked for at most maxFiles pictures: the first ones in display order.
  if (maxFiles > 0 && items.size() > static_cast<std::uint64_t>(maxFiles))
    items.resize(static_cast<std::size_t>(maxFiles));
  auto copy = std::make_shared<DownloadTask>(self, std::move(items));
  auto job = Task::create(context->taskGroup, false, [copy](const std::shared_ptr<Task>& t) {
    copy->run(t);
    t->complete();
  });
  context->threadScheduler->schedule(job);
}

void FilePickerFrame::onSearchProgress(const std::shared_ptr<shell::catalog::Context>& record) {
  if (ending()) {
    // This flag on the record is how the running search is told to give up.
    record->cancelled = true;
    return;
  }
  if (record->error)
    post(command::searchError);
  else if (reportsCount(record->count))
    post(command::searchProgress, record->count);
}

void FilePickerFrame::onSearchFinished(HRESULT hr, const Items& sources) {
  if (ending()) return;
  // The window's thread puts them into the result collection when 112 arrives, so
  // that nothing it draws changes under it.
  {
    std::lock_guard lock(mutex_);
    // A failed search hands over an empty list, so sources from an earlier search do not remain.
    // searchFinished is posted in both cases, after the lock is released.
    foundSources_ = platform::succeeded(hr) ? sources : Items();
  }
  post(command::searchFinished);
}

void FilePickerFrame::onDownloadProgress(const std::shared_ptr<shell::download::Context>& record) {
  if (ending()) {
    record->cancelled = true;
    return;
  }
  // An error in the record is not reported here; a copy that fails as a whole is reported by
  // onDownloadFinished.
  if (!record->error && reportsCount(record->count)) post(command::copyProgress, record->count);
}

void FilePickerFrame::onDownloadFinished(HRESULT hr, const Entries& entries) {
  if (ending()) return;
  if (platform::failed(hr)) {
    post(command::copyFailed);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Paths from an earlier attempt are dropped before a retry's are stored. Null entries are
    // skipped, so the answer can hold fewer paths than pictures were selected.
    copiedPaths_.clear();
    for (const auto& entry : entries)
      if (entry) copiedPaths_.push_back(cutl::encoding::to_utf8(entry->path));
  }
  // Posted only once the paths are stored and the lock is released, since finishCopy may run
  // immediately and takes the same lock.
  if (window) window->post(kCopyDone, 0, 0);
}

}  // namespace ozn::filepicker
