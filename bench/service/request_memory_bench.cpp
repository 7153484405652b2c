// The memory that quillet takes for a request of many values, beside the memory that
// parsing the same text takes a program that does no more than parse it with
// RapidJSON's DOM (this benchmark itself, run as a child with --rapidjson-dom, its
// standard input on a file of the text):
//
//   126 MB of zeros         a ping whose params hold 63 million zeros, within the
//                           128 MiB that a request may hold and far more values than
//                           it may: quillet refuses it under its id
//   the most values         a ping of 1,048,576 values of 4 bytes each, the most that
//                           a request may hold: quillet parses it whole and answers
//
// For each, the peak memory (VmHWM) of a quillet started for it, against the request's
// size and its resting size (after a first ping), and the peer's: the ratio of the two
// peaks, and of quillet's growth above its resting size to the peer's peak.
//
//   [QUILLET_BENCH_SERVICE=<quillet binary>] bench_request_memory

#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "bench/support/comparison.h"
#include "bench/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using quillet::bench::piped_process;
using quillet::bench::process_options;

// Parses standard input with RapidJSON's DOM, its default rules, and says how many
// members its root has: the peer.
int parseWithRapidJsonDom() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  if (document.HasParseError() || !document.IsObject()) return 1;
  std::printf("%u\n", document.MemberCount());
  return 0;
}

struct Case {
  const char* name;
  const char* element;  // of the params' array
  std::size_t count;
  const char* answer;  // quillet's, after the id
};

// The request: its text until its delimiter, which `framed` adds.
std::string pingOf(const Case& c) {
  std::string text = R"({"jsonrpc":"2.0","method":"ping","id":1,"params":{"a":[)";
  const std::string unit = std::string(c.element) + ",";
  text.reserve(text.size() + c.count * unit.size() + 8);
  for (std::size_t i = 1; i < c.count; ++i) text += unit;
  return text + c.element + "]}}";
}

double statusMib(pid_t pid, const std::string& name) {
  std::istringstream status(quillet::testing::readTextFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1)) / 1024.0;
  return -1;
}

struct Measured {
  double restingMib = 0, peakMib = 0, seconds = 0;
};

Measured ofQuillet(const quillet::testing::TempFolder& folder, const std::string& text, const std::string& answer) {
  process_options options;
  options.environment = {"QUILLET_HOME=" + folder.path(), "QUILLET_LOG=" + folder.path(),
                         "QUILLET_CACHE=" + folder.file("cache")};
  piped_process service({quillet::bench::service_binary(QUILLET_BINARY)}, options);
  quillet::bench::run_apart({service.pid()});
  service.write("{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":2}\r\n\r\n");
  if (!service.read_line()) throw std::runtime_error("quillet did not answer its first ping");
  Measured measured;
  measured.restingMib = statusMib(service.pid(), "VmRSS");
  const auto start = std::chrono::steady_clock::now();
  std::thread host([&] {
    service.write(text);
    service.write("\r\n\r\n");
  });
  auto line = service.read_line(std::chrono::minutes(5));
  host.join();
  measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measured.peakMib = statusMib(service.pid(), "VmHWM");
  if (!line || *line != R"({"jsonrpc":"2.0","id":1,)" + answer)
    throw std::runtime_error("unexpected answer: " + line.value_or("none").substr(0, 200));
  service.write("{\"jsonrpc\":\"2.0\",\"method\":\"shutdown\",\"id\":3}\r\n\r\n");
  service.read_line();
  service.finish();
  return measured;
}

Measured ofPeer(const quillet::testing::TempFolder& folder, const std::string& text) {
  const std::string file = folder.file("request.json");
  std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  process_options options;
  options.input = file;
  const auto sample = quillet::bench::sample_of(
      quillet::bench::run_process({quillet::bench::self_program(), "--rapidjson-dom"}, options), "RapidJSON's DOM");
  std::filesystem::remove(file);
  return {0, sample.peak_kib / 1024.0, sample.seconds};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--rapidjson-dom") return parseWithRapidJsonDom();
  const std::string refused =
      R"("error":{"code":413,"message":"The request holds more than the 1048576 values that a request of its size may hold."}})";
  const Case cases[] = {
      {"126 MB of zeros", "0", 63000000, refused.c_str()},
      {"the most values", "100", 1048576 - 11, R"("result":"OK"})"},
  };
  int code = 0;
  for (const auto& c : cases) {
    try {
      quillet::testing::TempFolder folder;
      const std::string text = pingOf(c);
      const double sizeMib = static_cast<double>(text.size()) / (1 << 20);
      const Measured ours = ofQuillet(folder, text, c.answer);
      const Measured theirs = ofPeer(folder, text);
      std::printf("%s: a ping of %.1f MiB: quillet %.1f MiB at its peak (%.2f times the request, %.1f MiB above its "
                  "resting size), answered in %.2f s; RapidJSON's DOM %.1f MiB (%.2f times the request) in %.2f s; "
                  "ratio %.2f, above quillet's resting size %.2f\n",
                  c.name, sizeMib, ours.peakMib, ours.peakMib / sizeMib, ours.peakMib - ours.restingMib, ours.seconds,
                  theirs.peakMib, theirs.peakMib / sizeMib, theirs.seconds, ours.peakMib / theirs.peakMib,
                  (ours.peakMib - ours.restingMib) / theirs.peakMib);
    } catch (const std::exception& e) {
      std::printf("%s: failed: %s\n", c.name, e.what());
      code = 1;
    }
  }
  return code;
}
