/*
 * Builds the picture folders and the window that the file picker's suites run on. Pictures are
 * made once per palette colour with an external tool and then copied, and a folder of them is
 * handed to the media pane as a shell item. MediaHost puts the media and action panes into a
 * recording frame, which notes each command and posts it on to the panes routed for it. Animations
 * move only when a test advances the shared manual clock, which settle() does while it also pumps
 * messages and waits for the loader.
 */
#include "tests/pickers/filepicker/support/pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pickers/filepicker/commands.h"
#include "platform/controls/controls.h"
#include "platform/process.h"
#include "platform/shell/shell.h"
#include "tests/platform/ui/ui_support.h"
#include "tests/shell/support/machine.h"

namespace quillet::testing {

namespace fs = std::filesystem;
namespace pui = platform::ui;
using namespace std::chrono_literals;

// The pictures come in two stages: one plain JPEG per palette colour, then `count` copies of them.
// The palette needs at least one colour whenever a readable picture is wanted, because the index
// is taken modulo its size.
PictureFolder::PictureFolder(int count, int width, int height, std::vector<std::uint32_t> colours, int brokenAt)
    : palette(std::move(colours)), width(width), height(height) {
  std::vector<std::string> sources;
  for (std::size_t c = 0; c < palette.size(); ++c) {
    char colour[16];
    // Six padded digits keep the leading zeros: 0x0000FF becomes #0000ff.
    std::snprintf(colour, sizeof colour, "#%06x", palette[c]);
    const std::string source = folder_.file("source" + std::to_string(c) + ".jpeg.src");
    // The JPG: prefix sets the output format, as the .src ending would not. The quotes keep the
    // shell from reading # as the start of a comment.
    runTool("convert-im6.q16 -size " + std::to_string(width) + "x" + std::to_string(height) + " xc:'" + colour +
            "' -sampling-factor 1x1 -quality 95 JPG:" + source);
    sources.push_back(source);
  }
  const fs::path pictures = fs::path(folder_.path()) / "pictures";
  fs::create_directories(pictures);
  for (int i = 0; i < count; ++i) {
    const fs::path target = pictures / name(i);
    // The broken file takes up its index, so the colours after it do not shift. With three colours
    // and brokenAt 1, picture 4 still gets source 4 % 3 = 1.
    if (i == brokenAt) {
      std::ofstream(target) << "this is no picture, only its name says so";
      continue;
    }
    fs::copy_file(sources[static_cast<std::size_t>(i) % sources.size()], target);
  }
  for (const auto& source : sources) fs::remove(source);
}

// Padding to four digits makes the order by name the order by index up to p9999.jpg.
std::string PictureFolder::name(int index) {
  char text[32];
  std::snprintf(text, sizeof text, "p%04d.jpg", index);
  return text;
}

// The identity is "fs" followed by the path's parts without the root, so /tmp/x gives fs, tmp, x,
// pictures.
std::shared_ptr<ozn::shell::model::ShellItem> PictureFolder::item() const {
  platform::shell::id_list identity{{"fs"}};
  for (const auto& part : fs::path(folder_.path()) / "pictures")
    if (part != "/") identity.segments.push_back(part.string());
  std::shared_ptr<platform::shell::item> shell;
  EXPECT_EQ(platform::shell::create_item_from_id_list(identity, shell), platform::S_OK);
  return std::make_shared<ozn::shell::model::ShellItem>(shell);
}

// Runs on the caller's thread and blocks it at the gate, so the test has to open the gate from
// another thread or beforehand. The kinds asked for are ignored; the filter alone decides.
ozn::shell::model::Result<ozn::shell::model::ItemRange> GatedFolder::findChildren(
    const ozn::shell::model::KindSet&, const ozn::shell::model::Filter& filter) {
  auto accepted = std::make_shared<ozn::shell::model::ItemRange::Items>();
  struct Returned {
    GatedFolder& folder;
    // A destructor sets the flag, so waitUntilReturned() also wakes when the filter throws.
    ~Returned() {
      std::lock_guard lock(folder.mutex_);
      folder.returned_ = true;
      folder.changed_.notify_all();
    }
  } returned{*this};
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A gateAt_ at or past the number of items is never reached, and the listing runs straight
    // through.
    if (i == gateAt_) {
      std::unique_lock lock(mutex_);
      atGate_ = true;
      changed_.notify_all();
      // The wait gives the mutex up, which lets openGate() take it. It has no time limit, and a
      // gate that is already open lets the listing pass at once.
      changed_.wait(lock, [&] { return open_; });
    }
    // Counted before the filter runs, so a child that it rejects or throws on is included.
    ++offered_;
    if (filter(items[i])) accepted->push_back(items[i]);
  }
  return {platform::S_OK, ozn::shell::model::ItemRange(accepted)};
}

bool GatedFolder::waitAtGate() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, 10s, [&] { return atGate_; });
}

void GatedFolder::openGate() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

bool GatedFolder::waitUntilReturned() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, 10s, [&] { return returned_; });
}

// The first call makes the clock and installs it for the animations; later calls return the same
// one, with the time it has reached.
std::shared_ptr<platform::animation::manual_clock> animationClock() {
  static auto clock = [] {
    auto made = std::make_shared<platform::animation::manual_clock>(0);
    ozn::filepicker::AnimationContext::useClock(made);
    return made;
  }();
  return clock;
}

// The command is recorded before it is passed on. Passing on is by posting, so a pane handles it
// only when messages are next pumped; a command without a route is just recorded.
platform::HRESULT RecordingFrame::onCommand(ozn::ui::WPARAM wParam, ozn::ui::LPARAM lParam) {
  commands.push_back(static_cast<std::uint32_t>(pui::loword(wParam)));
  if (auto route = routes.find(commands.back()); route != routes.end())
    for (ozn::ui::HWND pane : route->second) pui::post_message(pane, pui::WM_COMMAND, wParam, lParam);
  return platform::S_OK;
}

ozn::ui::WindowPtr createPane(ozn::ui::WindowFactory& factory, const ozn::ui::WindowPtr& frame,
                              std::shared_ptr<ozn::ui::MessageHandler> pane, float widthDips, float heightDips,
                              bool visible) {
  auto [hr, window] =
      factory.create({0, 0}, {ozn::ui::dipsToPixelsX(widthDips), ozn::ui::dipsToPixelsY(heightDips)}, std::move(pane),
                     frame->handle(), pui::WS_CHILD | (visible ? pui::WS_VISIBLE : 0), pui::WS_EX_CONTROLPARENT);
  EXPECT_EQ(hr, platform::S_OK);
  return window;
}

int RecordingFrame::count(std::uint32_t command) const {
  return static_cast<int>(std::count(commands.begin(), commands.end(), command));
}

// Compares the blue, green and red bytes in turn and ignores the top byte. At tolerance 16,
// 0xF0FFFF is near 0xFFFFFF (15 apart in red), 0xE0FFFF is not (31 apart).
bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF), y = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(x - y) > tolerance) return false;
  }
  return true;
}

MediaHost::MediaHost(XDisplay& display, int mediaHeight, std::shared_ptr<ozn::i18n::Localization> localization)
    : display(display),
      width(1280),
      height(800),
      factory(platform::process::module_handle(), ozn::ui::kWindowClassName),
      frame(std::make_shared<RecordingFrame>()),
      media(std::make_shared<ozn::filepicker::MediaPane>(nullptr)),
      action(std::make_shared<ozn::filepicker::ActionPane>(std::move(localization))) {
  // The manual clock is installed before any window exists, so no animation starts on another
  // clock.
  animationClock();
  auto [hr, window] = factory.create({0, 0}, {width, height}, frame, nullptr, pui::WS_POPUP | pui::WS_VISIBLE, 0);
  EXPECT_EQ(hr, platform::S_OK);
  frameWindow = window;
  frameWindow->setFocus();
  // As the frame sets its media pane up.
  auto [mediaHr, mediaCreated] =
      factory.create({0, 0}, {width, mediaHeight}, media, frameWindow->handle(), pui::WS_CHILD | pui::WS_VISIBLE, 0);
  EXPECT_EQ(mediaHr, platform::S_OK);
  mediaWindow = mediaCreated;
  EXPECT_EQ(media->setUp(), platform::S_OK);

  // As the frame sets its action pane up: 800 x 80 dips, its controls, then its place.
  EXPECT_TRUE(platform::controls::init_common_controls());
  actionWindow = createPane(factory, frameWindow, action, 800, 80);
  EXPECT_EQ(action->createControls(), platform::S_OK);
  // Made 800 dips wide, the bar is then stretched over the frame's width and moved to its bottom
  // edge, here in pixels.
  actionWindow->setBounds({0, height - 80}, {width, 80});
  action->linkedPane = media;
  namespace command = ozn::filepicker::command;
  // The routes hold window handles, so they can be filled only once both panes have their windows.
  for (std::uint32_t id : {command::levelChanged, command::selectionChanged})
    frame->routes[id] = {actionWindow->handle()};
  for (std::uint32_t id : {command::all, command::none}) frame->routes[id] = {mediaWindow->handle()};
  // Tests read screen pixels, so the constructor waits until the grid is really the window at its
  // own centre.
  EXPECT_TRUE(pumpUntil([&] { return pui::window_from_point({width / 2, mediaHeight / 2}) == mediaWindow->handle(); }));
  pumpFor(50ms);
}

MediaHost::~MediaHost() { close(); }

// A second call returns at once because the handle is gone, so a test may close the host before
// the destructor does.
void MediaHost::close() {
  if (!frameWindow || !frameWindow->handle()) return;
  frameWindow->post(pui::WM_CLOSE, 0, 0);
  pumpUntil([&] { return frameWindow->handle() == nullptr; });
}

// A manager, list, loader or thread that does not exist yet counts as idle. Otherwise the passes
// are compared under the manager's mutex.
bool MediaHost::loaderIdle() const {
  auto& manager = media->loaderManager;
  if (!manager || !manager->itemList || !manager->loader || !manager->loader->hasThread()) return true;
  ozn::filepicker::Lock lock(*manager->mutex);
  return manager->itemList->pass >= manager->itemList->passLimit;
}

bool MediaHost::settle() {
  auto clock = animationClock();
  int quiet = 0;
  const bool settled = waitUntil(
      [&] {
        clock->advance(0.05);
        pumpFor(10ms);
        const bool busy = media->layoutAnimating || media->panAnimating || !media->listingDone() || !loaderIdle();
        // Work can start between two looks, so three quiet rounds in a row are needed. One busy
        // round sets the count back to zero.
        quiet = busy ? 0 : quiet + 1;
        return quiet >= 3;
      },
      kWaitBound, 0ms);
  if (settled) pumpFor(30ms);
  return settled;
}

void MediaHost::show(const std::shared_ptr<ozn::shell::model::Item>& folder) {
  EXPECT_EQ(media->setItems(folder), platform::S_OK);
  EXPECT_TRUE(settle());
}

// The thumbnail's rect is in dips and the result in pixels: a centre at 200 dips is pixel 300 at
// 144 DPI. Frame and grid both start at (0, 0), so this is also a screen position. An index out of
// range throws from at().
ozn::ui::POINT MediaHost::pictureCentre(int i) const {
  const auto fitted = ozn::filepicker::MediaThumbnail::fit(media->thumbnails.at(static_cast<std::size_t>(i))->rect,
                                                           {pictureWidth, pictureHeight});
  const auto [dpiX, dpiY] = ozn::ui::desktopDpi();
  return {static_cast<int>((fitted.left + fitted.right) / 2 * dpiX / 96),
          static_cast<int>((fitted.top + fitted.bottom) / 2 * dpiY / 96)};
}

std::uint32_t MediaHost::pictureColour(int i) {
  const auto at = pictureCentre(i);
  return display.pixel(at.x, at.y);
}

}  // namespace quillet::testing
