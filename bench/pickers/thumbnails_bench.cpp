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

#include "bench/pickers/grid_host.h"
#include "bench/support/comparison.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPictures = 500;

void make(const quillet::bench::argv_type& argv) {
  if (!quillet::bench::run_process(argv).ok()) throw std::runtime_error("cannot make the pictures with " + argv[0]);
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

    bench::GridHost host;
    auto& media = host.media;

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
        if (platform::failed(media->setItems(bench::GridHost::folderItem(pictures))))
          throw std::runtime_error("setItems failed");
        if (!host.pumpUntil([&] { return media->listingShown; })) throw std::runtime_error("the folder was not shown");
        host.clock->advance(10);  // the fly-in lands at once
        if (!host.pumpUntil([&] { return allVisibleDrawn() && media->listingDone(); }))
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
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pickers_thumbnails_bench: %s\n", e.what());
    result = 1;
  }
  fs::remove_all(folder);
  return result;
}
