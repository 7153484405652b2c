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

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/support/comparison.h"
#include "tests/printing/support/cups_server.h"
#include "tests/support/temp_folder.h"

namespace {

namespace bench = quillet::bench;
namespace fs = std::filesystem;
using quillet::testing::CupsServer;

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kMostPhotos = 30;

std::string request(const std::string& method, int id, const std::string& params = "") {
  std::string text = R"({"jsonrpc":"2.0","method":")" + method + R"(","id":)" + std::to_string(id);
  if (!params.empty()) text += R"(,"params":)" + params;
  return text + "}\r\n\r\n";
}

std::string compact(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return buffer.GetString();
}

// A folder for the photos and quillet's own files, removed at the end.
// The quillet child, its printer JSON and the jobs it prints.
class printing_service {
 public:
  printing_service(const CupsServer& server, const quillet::testing::TempFolder& folder)
      : folder_(folder),
        quillet_({QUILLET_BINARY}, options(server, folder)) {
    rapidjson::Document settings = call("getPrinterSettings", R"({"printer_name":"Capture"})");
    if (!settings.HasMember("result")) throw std::runtime_error("getPrinterSettings failed");
    printer_ = R"({"printer_name":"Capture","settings":{"devmode":)" +
               compact(settings["result"]["settings"]["devmode"]) + "}}";
  }
  ~printing_service() {
    quillet_.write(request("shutdown", ++id_));
    quillet_.read_line();
    quillet_.finish();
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
      rapidjson::Document answer = call("printJob", params);
      if (!answer.HasMember("result") || !answer["result"]["success"].GetBool())
        throw std::runtime_error("printJob failed: " + compact(answer));
    });
    sample.peak_kib = peakKib();
    return sample;
  }

 private:
  static bench::process_options options(const CupsServer& server, const quillet::testing::TempFolder& folder) {
    bench::process_options options;
    options.environment = {"CUPS_SERVER=" + server.server(), "QUILLET_HOME=" + folder.path(),
                           "QUILLET_LOG=" + folder.path(), "QUILLET_CACHE=" + folder.file("cache")};
    return options;
  }
  rapidjson::Document call(const std::string& method, const std::string& params) {
    quillet_.write(request(method, ++id_, params));
    auto line = quillet_.read_line(std::chrono::minutes(5));
    if (!line) throw std::runtime_error(method + ": no reply");
    rapidjson::Document answer;
    answer.Parse(line->c_str());
    if (!answer.IsObject()) throw std::runtime_error(method + ": " + *line);
    return answer;
  }
  void resetPeak() {
    std::ofstream("/proc/" + std::to_string(quillet_.pid()) + "/clear_refs") << "5";
  }
  long peakKib() {
    std::ifstream status("/proc/" + std::to_string(quillet_.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }

  const quillet::testing::TempFolder& folder_;
  bench::piped_process quillet_;
  std::string printer_;
  int id_ = 0, jobs_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    CupsServer server;
    server.addCaptureQueue("Capture", server.ppd("photo"));
    quillet::testing::TempFolder folder;
    const std::string photo = folder.file("photo0.jpg");
    std::printf("making a %d x %d photo in %s\n", kWidth, kHeight, folder.path().c_str());
    if (!bench::run_process({PRINTING_BENCH_CONVERT, "-size", std::to_string(kWidth) + "x" + std::to_string(kHeight),
                             "gradient:#3060a0-#e0c080", "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "92",
                             photo})
             .ok())
      throw std::runtime_error("cannot make the photo");
    // The same photo under every name: the jobs' files and djpeg's stay in the cache.
    for (int i = 1; i < kMostPhotos; ++i) fs::create_hard_link(photo, folder.file("photo" + std::to_string(i) + ".jpg"));

    printing_service service(server, folder);
    bench::comparison comparison("printJob of 24 MP photos against djpeg's full decode of each");
    for (int photos : {1, 10, 30}) {
      comparison.add(
          std::to_string(photos) + (photos == 1 ? " photo" : " photos"), [&service, photos] { return service.print(photos); },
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
