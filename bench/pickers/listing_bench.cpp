// The media grid opening a folder of 200,000 files (hard links to a few copies of
// a small JPEG, so that the folder costs directory entries only) on a private
// Xvfb: ours is the longest time the window's thread spends on one step
// (setItems, or one message) from setItems until the folder is listed and shown;
// the peer is the listing of the same folder done in one go on the window's
// thread, as a grid that lists before it returns does. Target: the window never
// waits a twentieth of that. Resident memory is printed before the folder, with
// it shown and after the grid let it go, at its first opening (the first thing
// the benchmark runs).
//
//   pickers_listing_bench [--rounds=N]   (default 3 rounds)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "bench/pickers/grid_host.h"
#include "bench/support/comparison.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 200000;

long residentKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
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
  try {
    std::printf("making a folder of %d files in %s\n", kFiles, files.c_str());
    std::fflush(stdout);
    const std::string source = folder + "/source.jpg";
    if (!bench::run_process({PICKERS_BENCH_CONVERT, "-size", "64x48", "xc:#3060a0", source}).ok())
      throw std::runtime_error("cannot make the picture");
    // A file system allows a limited number of links to one file (ext4: 65,000):
    // a copy of the picture for every 50,000.
    std::string target;
    for (int i = 0; i < kFiles; ++i) {
      if (i % 50000 == 0) {
        target = folder + "/source" + std::to_string(i / 50000) + ".jpg";
        fs::copy_file(source, target);
      }
      char name[32];
      std::snprintf(name, sizeof name, "/p%06d.jpg", i);
      fs::create_hard_link(target, files + name);
    }

    bench::GridHost host;
    auto& media = host.media;
    const auto pumpUntil = [&](const std::function<bool()>& done) {
      double longest = 0;
      if (!host.pumpUntil(done, std::chrono::minutes(10), &longest)) throw std::runtime_error("timed out");
      return longest;
    };

    const auto item = bench::GridHost::folderItem(files);
    long before = -1, shown = -1, after = -1;
    const auto open = [&] {
      if (before < 0) before = residentKib();
      const auto start = Clock::now();
      if (platform::failed(media->setItems(item))) throw std::runtime_error("setItems failed");
      double longest = std::chrono::duration<double>(Clock::now() - start).count();
      longest = std::max(longest, pumpUntil([&] { return media->listingShown; }));
      host.clock->advance(10);  // the fly-in lands at once
      longest = std::max(longest, pumpUntil([&] { return media->listingDone() && !media->layoutAnimating; }));
      if (media->thumbnails.size() != static_cast<std::size_t>(kFiles)) throw std::runtime_error("not all listed");
      if (shown < 0) shown = residentKib();
      media->clear();
      pumpUntil([] { return true; });
      if (after < 0) after = residentKib();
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
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pickers_listing_bench: %s\n", e.what());
    result = 1;
  }
  fs::remove_all(folder);
  return result;
}
