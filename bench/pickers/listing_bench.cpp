// The media grid opening a folder of 200,000 files (hard links to one small JPEG,
// so that the folder costs directory entries only) on a private Xvfb: ours is the
// longest time the window's thread spends on one step (setItems, or one message)
// from setItems until the folder is listed and shown; the peer is the listing of
// the same folder done in one go on the window's thread, as a grid that lists
// before it returns does. Target: the window never waits a twentieth of that.
// Resident memory is printed before the folder, with it shown and after the grid
// let it go.
//
//   pickers_listing_bench [--rounds=N]   (default 3 rounds)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/support/comparison.h"
#include "media/environment.h"
#include "pickers/filepicker/media_pane.h"
#include "pickers/ui/pane.h"
#include "platform/animation/animation.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/process.h"
#include "platform/shell/shell.h"
#include "shell/environment.h"
#include "shell/model/shell_item.h"
#include "shell/util/wic_factory.h"
#include "tests/support/x_display.h"

namespace {

namespace fs = std::filesystem;
namespace pui = platform::ui;
using Clock = std::chrono::steady_clock;
using ozn::filepicker::MediaPane;

constexpr int kFiles = 200000;

// Handles messages until done(), ten minutes at most; the longest single step.
template <class Done>
double pumpUntil(Done&& done) {
  const auto deadline = Clock::now() + std::chrono::minutes(10);
  double longest = 0;
  pui::MSG msg;
  while (!done()) {
    if (Clock::now() > deadline) throw std::runtime_error("timed out");
    while (pui::peek_message(msg, nullptr, 0, 0, pui::PM_REMOVE)) {
      const auto start = Clock::now();
      pui::translate_message(msg);
      pui::dispatch_message(msg);
      longest = std::max(longest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (!done()) pui::msg_wait_for_multiple_objects({}, false, 1, pui::QS_ALLINPUT);
  }
  return longest;
}

long residentKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::shared_ptr<ozn::shell::model::ShellItem> folderItem(const std::string& path) {
  platform::shell::id_list identity{{"fs"}};
  for (const auto& part : fs::path(path))
    if (part != "/") identity.segments.push_back(part.string());
  std::shared_ptr<platform::shell::item> shell;
  if (platform::failed(platform::shell::create_item_from_id_list(identity, shell)))
    throw std::runtime_error("cannot open the folder " + path);
  return std::make_shared<ozn::shell::model::ShellItem>(shell);
}

}  // namespace

int main(int argc, char** argv) {
  namespace bench = quillet::bench;
  char folder_template[] = "/tmp/pickers_listing_bench_XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) return 1;
  const std::string folder = folder_template;
  const std::string files = folder + "/files";
  fs::create_directories(files);
  int result = 1;
  std::uintptr_t token = 0;
  try {
    std::printf("making a folder of %d files in %s\n", kFiles, files.c_str());
    std::fflush(stdout);
    const std::string source = folder + "/source.jpg";
    if (!bench::run_process({PICKERS_BENCH_CONVERT, "-size", "64x48", "xc:#3060a0", source}).ok())
      throw std::runtime_error("cannot make the picture");
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/p%06d.jpg", i);
      fs::create_hard_link(source, files + name);
    }

    platform::gdiplus::startup(token);
    ozn::shell::util::WicFactory::initialize();
    media::environment::initialize(nullptr);
    ozn::shell::Environment::instance();
    auto clock = std::make_shared<platform::animation::manual_clock>(0);
    ozn::filepicker::AnimationContext::useClock(clock);

    quillet::testing::XDisplay display;
    ozn::ui::WindowFactory factory(platform::process::module_handle(), ozn::ui::kWindowClassName);
    auto frame = std::make_shared<ozn::ui::Frame>();
    auto frameWindow = factory.create({0, 0}, {1280, 800}, frame, nullptr, pui::WS_POPUP | pui::WS_VISIBLE, 0).second;
    auto media = std::make_shared<MediaPane>(nullptr);
    auto mediaWindow =
        factory.create({0, 0}, {1280, 600}, media, frameWindow->handle(), pui::WS_CHILD | pui::WS_VISIBLE, 0).second;
    if (!frameWindow || !mediaWindow) throw std::runtime_error("cannot open the windows");
    media->setUp();
    pumpUntil([&] { return pui::window_from_point({640, 300}) == mediaWindow->handle(); });

    const auto item = folderItem(files);
    long before = -1, shown = -1, after = -1;
    const auto open = [&] {
      before = residentKib();
      const auto start = Clock::now();
      if (platform::failed(media->setItems(item))) throw std::runtime_error("setItems failed");
      double longest = std::chrono::duration<double>(Clock::now() - start).count();
      longest = std::max(longest, pumpUntil([&] { return media->listingShown; }));
      clock->advance(10);  // the fly-in lands at once
      longest = std::max(longest, pumpUntil([&] { return media->listingDone() && !media->layoutAnimating; }));
      if (media->thumbnails.size() != static_cast<std::size_t>(kFiles)) throw std::runtime_error("not all listed");
      shown = residentKib();
      media->clear();
      pumpUntil([] { return true; });
      after = residentKib();
      return bench::sample{longest};
    };
    const auto listAtOnce = [&] {
      return bench::time_of([&] {
        auto children = item->findChildren({ozn::shell::model::Picture, ozn::shell::model::Document},
                                           [](const std::shared_ptr<ozn::shell::model::Item>&) { return true; });
        if (children.value.size() != static_cast<std::size_t>(kFiles)) throw std::runtime_error("not all listed");
      });
    };

    bench::comparison comparison("the window's longest step while a large folder is listed");
    comparison.add("200,000 files: longest step of the window's thread against listing them at once", open, listAtOnce,
                   0.05);
    result = comparison.run(argc, argv, 3);
    std::printf("resident memory: %ld MiB before the folder, %ld MiB with it shown, %ld MiB after the grid let it go\n",
                before / 1024, shown / 1024, after / 1024);
    frameWindow->post(pui::WM_CLOSE, 0, 0);
    pumpUntil([&] { return frameWindow->handle() == nullptr; });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pickers_listing_bench: %s\n", e.what());
    result = 1;
  }
  ozn::shell::Environment::release();
  media::environment::release();
  ozn::shell::util::WicFactory::release();
  if (token) platform::gdiplus::shutdown(token);
  fs::remove_all(folder);
  return result;
}
