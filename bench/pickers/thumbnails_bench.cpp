// The media grid opening a folder of 500 camera-sized JPEGs (4000 x 3000) on a
// private Xvfb: from setItems (whose listing reads each picture's kind and date)
// until the folder is listed and every thumbnail on screen shows its picture,
// the fly-in landed at once on a manual clock. Beside it vipsthumbnail makes the same
// thumbnails (the files on screen, at the edge our loader chose) in one run. The
// files are the same and warm in the page cache for both. Target: within 1.5 times
// vipsthumbnail's time.
//
//   pickers_thumbnails_bench [--rounds=N]   (default 5 rounds)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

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
using ozn::filepicker::MediaPane;

constexpr int kPictures = 500;

void make(const quillet::bench::argv_type& argv) {
  if (!quillet::bench::run_process(argv).ok()) throw std::runtime_error("cannot make the pictures with " + argv[0]);
}

// Handles the queued messages, then waits a little for more, until done() or ten seconds.
template <class Done>
bool pumpUntil(Done&& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pui::MSG msg;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (pui::peek_message(msg, nullptr, 0, 0, pui::PM_REMOVE)) {
      pui::translate_message(msg);
      pui::dispatch_message(msg);
    }
    if (!done()) pui::msg_wait_for_multiple_objects({}, false, 1, pui::QS_ALLINPUT);
  }
  while (pui::peek_message(msg, nullptr, 0, 0, pui::PM_REMOVE)) pui::dispatch_message(msg);
  return true;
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
  char folder_template[] = "/tmp/pickers_bench_XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) return 1;
  const std::string folder = folder_template;
  const std::string pictures = folder + "/pictures";
  const std::string out = folder + "/out";
  fs::create_directories(pictures);
  fs::create_directories(out);
  int result = 1;
  std::uintptr_t token = 0;
  try {
    std::printf("making %d pictures of 4000 x 3000 in %s\n", kPictures, pictures.c_str());
    std::fflush(stdout);
    const std::string source = folder + "/source.jpg";
    make({PICKERS_BENCH_CONVERT, "-size", "4000x3000", "gradient:#3060a0-#e0c080", "-attenuate", "0.4", "+noise",
          "Gaussian", "-quality", "92", "-sampling-factor", "2x2", source});
    std::vector<std::string> names;
    for (int i = 0; i < kPictures; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/p%04d.jpg", i);
      fs::copy_file(source, pictures + name);
      names.push_back(pictures + name);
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

    const auto allVisibleDrawn = [&] {
      auto& grid = media->grid;
      if (grid.first >= grid.last || media->layoutAnimating) return false;
      for (int i = grid.first; i < grid.last; ++i) {
        std::shared_ptr<platform::d2d::bitmap> shown;
        media->thumbnails[static_cast<std::size_t>(i)]->shownBitmap(shown);
        if (!shown || shown == media->placeholderBitmap) return false;
      }
      return true;
    };
    const auto open = [&] {
      return bench::time_of([&] {
        if (platform::failed(media->setItems(folderItem(pictures)))) throw std::runtime_error("setItems failed");
        if (!pumpUntil([&] { return media->listingShown; })) throw std::runtime_error("the folder was not shown");
        clock->advance(10);  // the fly-in lands at once
        if (!pumpUntil([&] { return allVisibleDrawn() && media->listingDone(); }))
          throw std::runtime_error("the visible thumbnails were not drawn");
      });
    };
    open();
    std::uint32_t edge = 0;
    {
      ozn::filepicker::Lock lock(*media->loaderManager->mutex);
      edge = media->loaderManager->memoryManager->edges[1][1];
    }
    bench::argv_type vips = {PICKERS_BENCH_VIPSTHUMBNAIL, "-s", std::to_string(edge), "-o", out + "/%s.jpg"};
    for (int i = media->grid.first; i < media->grid.last; ++i) vips.push_back(names[static_cast<std::size_t>(i)]);
    std::printf("%d thumbnails on screen at an edge of %u pixels\n", media->grid.last - media->grid.first, edge);

    bench::comparison comparison("file picker thumbnails against vipsthumbnail");
    comparison.add(
        "open 500 camera JPEGs until the screen's thumbnails are drawn", open,
        [&] { return bench::sample_of(bench::run_process(vips), "vipsthumbnail"); }, 1.5);
    result = comparison.run(argc, argv, 5);
    frameWindow->post(pui::WM_CLOSE, 0, 0);
    pumpUntil([&] { return frameWindow->handle() == nullptr; });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pickers_thumbnails_bench: %s\n", e.what());
    result = 1;
  }
  ozn::shell::Environment::release();
  media::environment::release();
  ozn::shell::util::WicFactory::release();
  if (token) platform::gdiplus::shutdown(token);
  fs::remove_all(folder);
  return result;
}
