// printJob of ten 24-megapixel photos (6000 x 4000 JPEG, "fill", one copy each) to a
// capture queue of a private CUPS server, beside `djpeg` decoding the same photo in
// the same run: the floor, since every photo must be decoded once. The quillet
// binary runs as a child over its standard streams; the job's wall time (request
// written to reply read) is reported per photo, and the child's peak resident memory
// (ru_maxrss from wait4) against the bytes of one decoded photo. djpeg runs as a
// child too, timed alike; the median of its rounds is the floor.
//
//   printing_photo_bench [rounds]   (default 3 rounds of the job, 5 of djpeg)

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/printing/support/cups_server.h"
#include "tests/support/temp_folder.h"

namespace {

using quillet::testing::CupsServer;
using quillet::testing::shellQuote;
using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 10;
constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kDecodedBytes = 3.0 * kWidth * kHeight;  // 24-bit rows

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A child with pipes on its standard input and output.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(1);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      for (const auto& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  void write(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
      ssize_t n = ::write(input_, text.data() + at, text.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

  // The next line of standard output, without its line end; empty at the end.
  std::string readLine() {
    for (;;) {
      if (auto cut = buffer_.find('\n'); cut != std::string::npos) {
        std::string line = buffer_.substr(0, cut);
        buffer_.erase(0, cut + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      char chunk[65536];
      ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The peak resident memory in KiB once the child has ended.
  long wait() {
    ::close(input_);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid_, &status, 0, &usage);
    ::close(output_);
    return usage.ru_maxrss;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::string buffer_;
};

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

double timeDjpeg(const std::string& photo) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(PRINTING_BENCH_DJPEG, "djpeg", "-outfile", "/dev/null", photo.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seconds(start);
}

struct JobRun {
  double seconds = 0;
  long peakKib = 0;
  bool ok = false;
};

JobRun printTenPhotos(const CupsServer& server, const std::string& folder, int round) {
  Child quillet({QUILLET_BINARY}, {"CUPS_SERVER=" + server.server(), "QUILLET_HOME=" + folder,
                                   "QUILLET_LOG=" + folder, "QUILLET_CACHE=" + folder + "/cache"});
  quillet.write(request("getPrinterSettings", 1, R"({"printer_name":"Capture"})"));
  rapidjson::Document settings;
  settings.Parse(quillet.readLine().c_str());
  JobRun run;
  if (!settings.IsObject() || !settings.HasMember("result")) {
    std::fprintf(stderr, "getPrinterSettings failed\n");
    quillet.wait();
    return run;
  }
  std::string job = R"({"name":"Bench )" + std::to_string(round) + R"(","resources":[)";
  for (int i = 0; i < kPhotos; ++i) {
    if (i) job += ",";
    job += R"({"url":")" + folder + "/photo" + std::to_string(i) + R"(.jpg","print_count":1,"fit_mode":"fill","auto_rotate":true})";
  }
  job += "]}";
  const std::string params = R"({"printer":{"printer_name":"Capture","settings":{"devmode":)" +
                             compact(settings["result"]["settings"]["devmode"]) + R"(}},"job":)" + job + "}";
  const auto start = Clock::now();
  quillet.write(request("printJob", 2, params));
  const std::string reply = quillet.readLine();
  run.seconds = seconds(start);
  rapidjson::Document answer;
  answer.Parse(reply.c_str());
  run.ok = answer.IsObject() && answer.HasMember("result") && answer["result"]["success"].GetBool();
  if (!run.ok) std::fprintf(stderr, "printJob failed: %s\n", reply.c_str());
  quillet.write(request("shutdown", 3));
  quillet.readLine();
  run.peakKib = quillet.wait();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  CupsServer server;
  server.addCaptureQueue("Capture", server.ppd("photo"));

  const quillet::testing::TempFolder temporary;
  const std::string& folder = temporary.path();
  const std::string photo = folder + "/photo0.jpg";
  std::printf("making a %d x %d photo in %s\n", kWidth, kHeight, folder.c_str());
  const std::string make = std::string(PRINTING_BENCH_CONVERT) + " -size " + std::to_string(kWidth) + "x" +
                           std::to_string(kHeight) + " gradient:'#3060a0'-'#e0c080' -attenuate 0.4 +noise Gaussian " +
                           "-quality 92 " + shellQuote(photo);
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "cannot make the photo\n");
    return 1;
  }
  for (int i = 1; i < kPhotos; ++i)
    std::filesystem::copy_file(photo, folder + "/photo" + std::to_string(i) + ".jpg");

  std::vector<double> floor, perPhoto;
  long peak = 0;
  timeDjpeg(photo);  // warm the file cache
  for (int i = 0; i < 5; ++i) floor.push_back(timeDjpeg(photo));
  for (int round = 0; round < rounds; ++round) {
    JobRun run = printTenPhotos(server, folder, round);
    if (!run.ok) return 1;
    perPhoto.push_back(run.seconds / kPhotos);
    peak = std::max(peak, run.peakKib);
    std::printf("round %d: printJob %.3f s (%.3f s a photo), peak %.1f MiB\n", round + 1, run.seconds,
                run.seconds / kPhotos, peak / 1024.0);
  }
  const double djpeg = median(floor), job = median(perPhoto);
  const double decodedMiB = kDecodedBytes / (1024.0 * 1024.0);
  std::printf("djpeg of one photo (median of 5): %.3f s\n", djpeg);
  std::printf("printJob a photo (median of %d):  %.3f s = %.2f x djpeg (target below 2)\n", rounds, job, job / djpeg);
  std::printf("peak memory of quillet: %.1f MiB = %.2f x one decoded photo of %.1f MiB (target below 3)\n",
              peak / 1024.0, peak / 1024.0 / decodedMiB, decodedMiB);
  return 0;
}
