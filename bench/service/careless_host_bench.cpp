// quillet under a careless host, its memory against the bound on what it holds for
// the host (64 MiB) and its pace beside a host that reads everything:
//
//   unread standard error   20,000 requests, every other one not JSON (a line on
//                           standard error each), to a quillet whose standard error
//                           is a pipe that nobody reads, beside the same requests to
//                           a quillet whose standard error is the null device: the
//                           time until every ping is answered, and the ratio
//   paused host             256 MiB of 64 KiB echoes written by a host that reads no
//                           answer until quillet has stopped reading (it takes
//                           nothing for half a second), then reads them all: what
//                           quillet was given when it stopped, its peak memory then
//                           and after, against its resting size and the bound
//   large echoes            4 pipelined echoes of 40 MiB: the peak, and the memory
//                           quillet holds a while after the last answer
//   frozen print server     3,000 receipts waiting on a print server that takes
//                           connections and never answers (each wait 1 s): the
//                           threads of quillet, the first ping behind them and
//                           20 pings among them (the median and the slowest),
//                           beside its threads at rest,
//                           20 pings with nothing waiting and 20 pings to a
//                           one-thread C ping responder (ping_responder.c; the
//                           ratios); then the time until every receipt is answered
//                           once the server goes
//
//   [QUILLET_BENCH_SERVICE=<quillet binary>] bench_careless_host

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/support/process.h"
#include "tests/support/child_process.h"
#include "tests/support/wait.h"

namespace {

using quillet::bench::piped_process;
using quillet::bench::process_options;
using namespace std::chrono_literals;

constexpr double kBoundMib = 64;

std::string request(const std::string& method, const std::string& id, const std::string& params = "") {
  std::string text = R"({"jsonrpc":"2.0","method":")" + method + R"(","id":)" + id;
  if (!params.empty()) text += R"(,"params":)" + params;
  return text + "}\r\n\r\n";
}

// A line of /proc/<pid>/status in MiB ("VmRSS", "VmHWM").
double statusMib(pid_t pid, const std::string& name) {
  std::istringstream status(quillet::testing::readTextFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1)) / 1024.0;
  return -1;
}

process_options serviceOptions(const quillet::testing::TempFolder& folder, const std::string& error) {
  process_options options;
  options.environment = {"QUILLET_HOME=" + folder.path(), "QUILLET_LOG=" + folder.path(),
                         "QUILLET_CACHE=" + folder.file("cache")};
  options.error = error;
  return options;
}

// The resident size of a service, run apart from the benchmark, once it has
// answered its first ping.
double restingMib(piped_process& service) {
  quillet::bench::run_apart({service.pid()});
  service.write(request("ping", R"("rest")"));
  if (!service.read_line()) throw std::runtime_error("the first ping went unanswered");
  return statusMib(service.pid(), "VmRSS");
}

void shutdown(piped_process& service) {
  service.write(request("shutdown", "\"end\""));
  service.read_line();
  service.finish();
}

// Seconds until every ping of the stream is answered.
double stream(piped_process& service) {
  constexpr int kPairs = 10000;
  std::string text;
  for (int i = 0; i < kPairs; ++i) text += "not json\r\n\r\n" + request("ping", std::to_string(i + 1));
  const auto start = std::chrono::steady_clock::now();
  std::thread host([&] { service.write(text); });
  int answered = 0;
  while (answered < kPairs && service.read_line()) ++answered;
  host.join();
  if (answered < kPairs) throw std::runtime_error("a ping went unanswered");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void unreadStandardError() {
  quillet::testing::TempFolder folder;
  // A pipe that nobody reads: this end stays open so that quillet may open the other.
  const std::string fifo = folder.file("stderr");
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  const int unread = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  double seconds[2];
  double peak = 0;
  for (int drained = 0; drained < 2; ++drained) {
    piped_process service({quillet::bench::service_binary(QUILLET_BINARY)},
                          serviceOptions(folder, drained ? "/dev/null" : fifo));
    quillet::bench::run_apart({service.pid()});
    seconds[drained] = stream(service);
    if (!drained) peak = statusMib(service.pid(), "VmHWM");
    shutdown(service);
  }
  ::close(unread);
  std::printf("unread standard error: 10000 pings among 10000 lines for it in %.3f s, beside %.3f s with it on the "
              "null device (ratio %.2f); peak memory %.1f MiB\n",
              seconds[0], seconds[1], seconds[0] / seconds[1], peak);
}

void pausedHost() {
  quillet::testing::TempFolder folder;
  piped_process service({quillet::bench::service_binary(QUILLET_BINARY)}, serviceOptions(folder, "/dev/null"));
  const double resting = restingMib(service);

  constexpr int kEchoes = 4096;
  const std::string echo = R"({"text":")" + std::string(65536, 'x') + R"("})";
  std::atomic<int> written{0};
  std::thread host([&] {
    for (int i = 1; i <= kEchoes; ++i) {
      if (!service.write(request("echo", std::to_string(i), echo))) return;
      ++written;
    }
    service.write(request("ping", "\"last\""));
  });
  // The host's pause: until quillet takes nothing for half a second.
  for (int before = -1; before != written && written < kEchoes;) {
    before = written;
    std::this_thread::sleep_for(500ms);
  }
  const int given = written;
  const double pausedPeak = statusMib(service.pid(), "VmHWM");
  const auto resumed = std::chrono::steady_clock::now();
  double pingSeconds = 0;
  for (int answered = 0; answered <= kEchoes;) {
    auto line = service.read_line();
    if (!line) throw std::runtime_error("an answer is missing");
    ++answered;
    if (line->find("\"last\"") != std::string::npos)
      pingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed).count();
  }
  host.join();
  const double peak = statusMib(service.pid(), "VmHWM");
  std::printf("paused host: quillet stopped reading after %d of %d echoes (%.0f MiB); resting %.1f MiB, peak %.1f MiB "
              "while paused, %.1f MiB in all: %.2f times the bound of %.0f MiB above its resting size; the ping "
              "behind them answered %.2f s after the host read on\n",
              given, kEchoes, given * 64.0 / 1024, resting, pausedPeak, peak, (peak - resting) / kBoundMib, kBoundMib,
              pingSeconds);
  shutdown(service);
}

void largeEchoes() {
  quillet::testing::TempFolder folder;
  piped_process service({quillet::bench::service_binary(QUILLET_BINARY)}, serviceOptions(folder, "/dev/null"));
  const double resting = restingMib(service);
  const std::string echo = R"({"text":")" + std::string(std::size_t{40} << 20, 'y') + R"("})";
  std::thread host([&] {
    for (int i = 1; i <= 4; ++i) service.write(request("echo", std::to_string(i), echo));
  });
  for (int i = 0; i < 4; ++i)
    if (!service.read_line(120s)) throw std::runtime_error("an echo went unanswered");
  host.join();
  const double peak = statusMib(service.pid(), "VmHWM");
  // What it holds once done, asked for a few seconds.
  double after = statusMib(service.pid(), "VmRSS");
  for (int i = 0; i < 30 && after > resting + 16; ++i) {
    std::this_thread::sleep_for(100ms);
    after = statusMib(service.pid(), "VmRSS");
  }
  std::printf("large echoes: 4 pipelined echoes of 40 MiB: resting %.1f MiB, peak %.1f MiB, %.1f MiB afterwards\n",
              resting, peak, after);
  shutdown(service);
}

// A print server that takes every connection and never answers, as a frozen one;
// thaw() closes every connection and the socket, after which jobs fail at once.
class FrozenPrintServer {
 public:
  explicit FrozenPrintServer(std::string path) : path_(std::move(path)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 256) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
      throw std::runtime_error("cannot listen on " + path_);
    thread_ = std::thread([this] { serve(); });
  }
  ~FrozenPrintServer() { thaw(); }
  int accepted() const { return accepted_.load(); }
  void thaw() {
    if (!thread_.joinable()) return;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) ::close(fd);
    ::unlink(path_.c_str());
  }

 private:
  void serve() {
    std::vector<int> clients;
    for (;;) {
      pollfd fds[2] = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents) break;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        clients.push_back(client);
        ++accepted_;
      }
    }
    for (int fd : clients) ::close(fd);
  }

  std::string path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// The threads of a running program.
int threads(pid_t pid) {
  std::istringstream status(quillet::testing::readTextFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Pings, one at a time (20 unless told): the median and the slowest, in seconds.
struct Pings {
  double median, slowest;
};

Pings pings(piped_process& service, int first, int count = 20) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    service.write(request("ping", std::to_string(first + i)));
    for (;;) {
      auto line = service.read_line(120s);
      if (!line) throw std::runtime_error("a ping went unanswered");
      if (line->find("\"result\":\"OK\"") != std::string::npos) break;
    }
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

void frozenPrintServer() {
  quillet::testing::TempFolder folder;
  FrozenPrintServer server(folder.file("cups.sock"));
  process_options options = serviceOptions(folder, "/dev/null");
  options.environment.push_back("CUPS_SERVER=" + folder.file("cups.sock"));
  options.environment.push_back("QUILLET_PRINT_SERVER_TIMEOUT=1");
  piped_process service({quillet::bench::service_binary(QUILLET_BINARY)}, options);
  restingMib(service);  // apart, and past its start
  const Pings resting = pings(service, 1);
  const int restingThreads = threads(service.pid());
  piped_process responder({PING_RESPONDER});
  restingMib(responder);  // the same for the peer
  const Pings peer = pings(responder, 1);
  responder.finish();

  constexpr int kReceipts = 3000;
  const std::string receipt =
      R"({"printer":{"printer_name":"QuilletReceipt"},"job":{"name":"r","resources":[{"url":"data:text/html,)"
      R"(<p>x</p>","print_count":1}]},"profile":{"import":"epson_tm88VI_80mm"}})";
  std::string text;
  for (int i = 0; i < kReceipts; ++i) text += request("printReceipt", std::to_string(1000 + i), receipt);
  // Written whole before the pings, so that none of them lands inside a receipt.
  if (!service.write(text)) throw std::runtime_error("quillet closed its input");
  if (!quillet::testing::waitUntil([&] { return server.accepted() > 0; }, 30s))
    throw std::runtime_error("no receipt reached the print server");
  // The first ping waits its turn behind the receipts that quillet has not read
  // through yet; those after it are among receipts that all wait.
  const Pings behind = pings(service, 99, 1);
  const Pings waiting = pings(service, 100);
  const int waitingThreads = threads(service.pid());

  const auto thawed = std::chrono::steady_clock::now();
  server.thaw();
  for (int answered = 0; answered < kReceipts; ++answered)
    if (!service.read_line(120s)) throw std::runtime_error("a receipt went unanswered");
  const double answering = std::chrono::duration<double>(std::chrono::steady_clock::now() - thawed).count();
  std::printf("frozen print server: %d receipts waiting: %d threads beside %d at rest (ratio %.2f); the ping behind "
              "them %.3f ms; 20 pings among them: median %.3f ms, slowest %.3f ms, beside %.3f and %.3f ms at rest "
              "(ratios %.2f and %.2f) and %.3f and %.3f ms to the C ping responder (ratios %.2f and %.2f); every "
              "receipt answered %.2f s after the server went\n",
              kReceipts, waitingThreads, restingThreads, static_cast<double>(waitingThreads) / restingThreads,
              behind.slowest * 1000,
              waiting.median * 1000, waiting.slowest * 1000, resting.median * 1000, resting.slowest * 1000,
              waiting.median / resting.median, waiting.slowest / resting.slowest, peer.median * 1000,
              peer.slowest * 1000, waiting.median / peer.median, waiting.slowest / peer.slowest, answering);
  shutdown(service);
}

}  // namespace

int main() {
  int code = 0;
  for (auto scenario : {&unreadStandardError, &pausedHost, &largeEchoes, &frozenPrintServer}) {
    try {
      scenario();
    } catch (const std::exception& e) {
      std::printf("failed: %s\n", e.what());  // a quillet that hangs under such a host
      code = 1;
    }
  }
  return code;
}
