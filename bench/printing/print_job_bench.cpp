// printJob of 24-megapixel photos (6000 x 4000 JPEG, "fill", turned to the paper, one
// copy each) to a capture queue of a private CUPS server, beside `djpeg` decoding the
// same photo in full as many times: the floor, since every photo must be decoded.
// Ours is a request to a quillet child that runs for the whole benchmark, over its
// standard streams (request written to reply read); the peer is djpeg started without
// a shell for each photo, its output on the null device. Jobs of 1, 10 and 30 photos
// (target: within 1.2 times djpeg's time). The peak memory of ours is the quillet
// process's own during the job (its peak is reset before each), to be compared with
// one decoded photo (68.7 MiB of 24-bit rows).
//
//   printing_photo_bench [--rounds=N] [--filter=TEXT]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/printing/quillet_child.h"
#include "bench/support/comparison.h"
#include "tests/printing/support/cups_server.h"

namespace {

namespace bench = quillet::bench;
namespace fs = std::filesystem;
using quillet::testing::CupsServer;

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kMostPhotos = 30;

// A folder for the photos, removed at the end.
class fixture_folder {
 public:
  fixture_folder() {
    std::string pattern = (fs::temp_directory_path() / "quillet-photo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
  }
  ~fixture_folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The quillet child, its printer JSON and the jobs it prints.
class printing_service {
 public:
  printing_service(const CupsServer& server, const fixture_folder& folder) : folder_(folder), quillet_(server) {
    rapidjson::Document settings = quillet_.call("getPrinterSettings", R"({"printer_name":"Capture"})");
    if (!settings.HasMember("result")) throw std::runtime_error("getPrinterSettings failed");
    printer_ = R"({"printer_name":"Capture","settings":{"devmode":)" +
               bench::compact(settings["result"]["settings"]["devmode"]) + "}}";
  }

  // printJob of the first `photos` photos; its time and the process's peak memory.
  bench::sample print(int photos) {
    std::string job = R"({"name":"Bench )" + std::to_string(++jobs_) + R"(","resources":[)";
    for (int i = 0; i < photos; ++i) {
      if (i) job += ",";
      job += R"({"url":")" + folder_.file("photo" + std::to_string(i) + ".jpg") +
             R"(","print_count":1,"fit_mode":"fill","auto_rotate":true})";
    }
    job += "]}";
    const std::string params = R"({"printer":)" + printer_ + R"(,"job":)" + job + "}";
    resetPeak();
    bench::sample sample = bench::time_of([&] {
      rapidjson::Document answer = quillet_.call("printJob", params);
      if (!answer.HasMember("result") || !answer["result"]["success"].GetBool())
        throw std::runtime_error("printJob failed: " + bench::compact(answer));
    });
    sample.peak_kib = peakKib();
    return sample;
  }

 private:
  void resetPeak() { std::ofstream("/proc/" + std::to_string(quillet_.pid()) + "/clear_refs") << "5"; }
  long peakKib() {
    std::ifstream status("/proc/" + std::to_string(quillet_.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }

  const fixture_folder& folder_;
  bench::quillet_child quillet_;
  std::string printer_;
  int jobs_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    CupsServer server;
    server.addCaptureQueue("Capture", server.ppd("photo"));
    fixture_folder folder;
    const std::string photo = folder.file("photo0.jpg");
    std::printf("making a %d x %d photo in %s\n", kWidth, kHeight, folder.path().c_str());
    if (!bench::run_process({PRINTING_BENCH_CONVERT, "-size", std::to_string(kWidth) + "x" + std::to_string(kHeight),
                             "gradient:#3060a0-#e0c080", "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "92",
                             photo})
             .ok())
      throw std::runtime_error("cannot make the photo");
    // The same photo under every name: the jobs' files and djpeg's stay in the cache.
    for (int i = 1; i < kMostPhotos; ++i)
      fs::create_hard_link(photo, folder.file("photo" + std::to_string(i) + ".jpg"));

    printing_service service(server, folder);
    bench::comparison comparison("printJob of 24 MP photos against djpeg's full decode of each");
    for (int photos : {1, 10, 30}) {
      comparison.add(
          std::to_string(photos) + (photos == 1 ? " photo" : " photos"),
          [&service, photos] { return service.print(photos); },
          [&folder, photos] {
            bench::sample total{0, 0};
            for (int i = 0; i < photos; ++i) {
              const std::string file = folder.file("photo" + std::to_string(i) + ".jpg");
              const bench::sample one = bench::sample_of(bench::run_process({PRINTING_BENCH_DJPEG, file}), "djpeg");
              total.seconds += one.seconds;
              total.peak_kib = std::max(total.peak_kib, one.peak_kib);
            }
            return total;
          },
          1.2);
    }
    return comparison.run(argc, argv, 5);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "printing_photo_bench: %s\n", e.what());
    return 1;
  }
}
