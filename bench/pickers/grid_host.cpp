/*
 * Brings up the process-wide environments, a display and two nested windows, then drives them by
 * running the message loop on the calling thread. Construction and teardown both rely on that
 * loop: one waits for the media window to appear, the other for the frame's handle to go. Teardown
 * drops windows, pane and display before releasing the environments in reverse order of their
 * start.
 */
#include "bench/pickers/grid_host.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "media/environment.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/process.h"
#include "platform/shell/shell.h"
#include "shell/environment.h"
#include "shell/util/wic_factory.h"

namespace quillet::bench {

namespace pui = platform::ui;
using Clock = std::chrono::steady_clock;

GridHost::GridHost() {
  platform::gdiplus::startup(token_);
  ozn::shell::util::WicFactory::initialize();
  ::media::environment::initialize(nullptr);
  ozn::shell::Environment::instance();
  clock = std::make_shared<platform::animation::manual_clock>(0);
  ozn::filepicker::AnimationContext::useClock(clock);

  display = std::make_unique<testing::XDisplay>();
  factory = std::make_shared<ozn::ui::WindowFactory>(platform::process::module_handle(), ozn::ui::kWindowClassName);
  frame = std::make_shared<ozn::ui::Frame>();
  frameWindow = factory->create({0, 0}, {1280, 800}, frame, nullptr, pui::WS_POPUP | pui::WS_VISIBLE, 0).second;
  media = std::make_shared<ozn::filepicker::MediaPane>(nullptr);
  if (frameWindow)
    mediaWindow =
        factory->create({0, 0}, {1280, 600}, media, frameWindow->handle(), pui::WS_CHILD | pui::WS_VISIBLE, 0).second;
  if (!frameWindow || !mediaWindow) throw std::runtime_error("cannot open the windows");
  media->setUp();
  // The point is the centre of the 1280 x 600 media window, so the constructor returns only once
  // that window is found there, or after the default ten seconds.
  pumpUntil([&] { return pui::window_from_point({640, 300}) == mediaWindow->handle(); });
}

GridHost::~GridHost() {
  if (frameWindow && frameWindow->handle()) {
    frameWindow->post(pui::WM_CLOSE, 0, 0);
    pumpUntil([&] { return frameWindow->handle() == nullptr; });
  }
  mediaWindow.reset();
  frameWindow.reset();
  media.reset();
  display.reset();
  ozn::shell::Environment::release();
  ::media::environment::release();
  ozn::shell::util::WicFactory::release();
  if (token_) platform::gdiplus::shutdown(token_);
}

// Testing done() before the deadline lets a late success still return true. The deadline is not
// checked while the queue drains, so a slow message can overrun it. `longest` is only ever raised,
// so callers set its starting value.
bool GridHost::pumpUntil(const std::function<bool()>& done, std::chrono::seconds timeout, double* longest) {
  const auto deadline = Clock::now() + timeout;
  pui::MSG msg;
  const auto dispatch = [&] {
    const auto start = Clock::now();
    pui::translate_message(msg);
    pui::dispatch_message(msg);
    if (longest) *longest = std::max(*longest, std::chrono::duration<double>(Clock::now() - start).count());
  };
  while (!done()) {
    if (Clock::now() > deadline) return false;
    while (pui::peek_message(msg, nullptr, 0, 0, pui::PM_REMOVE)) dispatch();
    // Waits at most 1 ms, because done() may turn true without a message arriving.
    if (!done()) pui::msg_wait_for_multiple_objects({}, false, 1, pui::QS_ALLINPUT);
  }
  while (pui::peek_message(msg, nullptr, 0, 0, pui::PM_REMOVE)) dispatch();
  return true;
}

std::shared_ptr<ozn::shell::model::ShellItem> GridHost::folderItem(const std::string& path) {
  platform::shell::id_list identity{{"fs"}};
  // Iterating an absolute path yields "/" first, which is skipped: "/tmp/a" becomes fs, tmp, a.
  for (const auto& part : std::filesystem::path(path))
    if (part != "/") identity.segments.push_back(part.string());
  std::shared_ptr<platform::shell::item> shell;
  if (platform::failed(platform::shell::create_item_from_id_list(identity, shell)))
    throw std::runtime_error("cannot open the folder " + path);
  return std::make_shared<ozn::shell::model::ShellItem>(shell);
}

}  // namespace quillet::bench
