// Short requests stay answered while the window thread works through a queue of
// print jobs: the handlers waiting for their jobs run on a bounded pool of their own,
// and the requests beyond it wait their turn.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/service_fixture.h"

using namespace quillet::testing;

namespace {

// A print server that takes every connection and never answers, as a spooler that
// hangs would: each job waits on it. release() closes every connection and the
// socket, after which the jobs fail at once.
class HangingPrintServer {
 public:
  HangingPrintServer() {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path().c_str(), sizeof address.sun_path - 1);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
      throw std::runtime_error("cannot listen on " + path());
    thread_ = std::thread([this] { serve(); });
  }
  ~HangingPrintServer() { release(); }

  std::string path() const { return folder_.file("cups.sock"); }
  // The connections taken so far.
  int accepted() const { return accepted_.load(); }

  void release() {
    if (!thread_.joinable()) return;
    (void)!write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) close(fd);
    unlink(path().c_str());
  }

 private:
  void serve() {
    std::vector<int> clients;
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (int fd : clients) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) break;
      if (fds[1].revents) {
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          clients.push_back(client);
          ++accepted_;
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        char sink[4096];
        if (read(fds[i].fd, sink, sizeof sink) <= 0) {
          close(fds[i].fd);
          std::erase(clients, fds[i].fd);
        }
      }
    }
    for (int fd : clients) close(fd);
  }

  TempFolder folder_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

std::string printJob(int id) {
  return request("printJob", std::to_string(id),
                 R"({"printer":{"printer_name":"QuilletPhoto"},)"
                 R"("job":{"name":"queued","resources":[{"url":"/nowhere/photo.jpg","print_count":1}]}})");
}

}  // namespace

TEST(Responsiveness, PingAndShutdownAreAnsweredWhileTwentyJobsWait) {
  HangingPrintServer spooler;
  Service service({"CUPS_SERVER=" + spooler.path()});
  auto& process = service.process();
  ASSERT_EQ(service.call("ping", "1"), R"({"jsonrpc":"2.0","id":1,"result":"OK"})");

  std::string jobs;
  for (int id = 100; id < 120; ++id) jobs += printJob(id);
  process.write(jobs);
  // The jobs have reached their handlers once the first of them waits on the spooler.
  ASSERT_TRUE(waitUntil([&] { return spooler.accepted() > 0; })) << "no job reached the spooler";

  // Every request thread of the pool could be waiting for a job by now; when the
  // waits hold the pool, the ping is not answered before the spooler lets go.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(service.call("ping", "2"), R"({"jsonrpc":"2.0","id":2,"result":"OK"})");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  RecordProperty("ping_ms", static_cast<int>(took.count()));
  EXPECT_EQ(service.call("shutdown", "3"), R"({"jsonrpc":"2.0","id":3,"result":"OK"})");

  // Once the spooler lets go, the jobs end at once, each answered before quillet ends.
  spooler.release();
  EXPECT_EQ(process.wait(), 0);
  std::set<std::string> answered;
  while (auto line = process.readLine(std::chrono::seconds(1))) {
    EXPECT_NE(line->find(R"("result":{)"), std::string::npos) << *line;
    answered.insert(line->substr(0, line->find(',', line->find(R"("id":)"))));
  }
  EXPECT_EQ(answered.size(), 20u) << "every job is answered, once";
}

// The threads of the process, from its status.
int threads(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

TEST(Responsiveness, HundredsOfWaitingJobsTakeABoundedNumberOfThreadsAndEachIsAnsweredOnce) {
  HangingPrintServer spooler;
  Service service({"CUPS_SERVER=" + spooler.path()});
  auto& process = service.process();
  ASSERT_EQ(service.call("ping", "1"), R"({"jsonrpc":"2.0","id":1,"result":"OK"})");
  const int resting = threads(process.pid());

  constexpr int kJobs = 300;
  std::string jobs;
  for (int id = 1000; id < 1000 + kJobs; ++id) jobs += printJob(id);
  process.write(jobs);
  ASSERT_TRUE(waitUntil([&] { return spooler.accepted() > 0; })) << "no job reached the spooler";
  // The handler pool has at most 32 threads, one of them there from the start.
  EXPECT_TRUE(waitUntil([&] { return threads(process.pid()) > resting; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(service.call("ping", "2"), R"({"jsonrpc":"2.0","id":2,"result":"OK"})");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  RecordProperty("ping_ms", static_cast<int>(took.count()));
  EXPECT_LE(threads(process.pid()), resting + 31);

  spooler.release();
  std::set<int> answered;
  for (int i = 0; i < kJobs; ++i) {
    auto line = process.readLine();
    ASSERT_TRUE(line) << answered.size() << " jobs answered";
    const std::size_t at = line->find(R"("id":)");
    EXPECT_TRUE(answered.insert(std::stoi(line->substr(at + 5))).second) << "answered twice: " << *line;
  }
  EXPECT_EQ(*answered.begin(), 1000);
  EXPECT_EQ(*answered.rbegin(), 1000 + kJobs - 1);
  EXPECT_LE(threads(process.pid()), resting + 31);
  EXPECT_EQ(service.shutdown(), 0);
}

// A request that waits on a print server that never answers (id 9, getPrinterStatus)
// written together with pings before, after or around it.
struct SlowCase {
  const char* label;
  std::vector<std::string> ids;  // in the order of the one write
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.label; }

class SlowRequest : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowRequest, HoldsUpNoPingOfTheSameWrite) {
  HangingPrintServer spooler;
  Service service({"CUPS_SERVER=" + spooler.path(), "QUILLET_PRINT_SERVER_TIMEOUT=120"});
  auto& process = service.process();
  std::string text;
  std::set<std::string> pings;
  for (const std::string& id : GetParam().ids) {
    if (id == "9") {
      text += request("getPrinterStatus", id);
      continue;
    }
    text += request("ping", id);
    pings.insert(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":"OK"})");
  }
  process.write(text);
  std::set<std::string> answered;
  while (answered.size() < pings.size()) {
    auto line = process.readLine(std::chrono::seconds(20));
    ASSERT_TRUE(line) << answered.size() << " of " << pings.size() << " pings answered";
    answered.insert(*line);
  }
  EXPECT_EQ(answered, pings) << "the pings come before the slow request's answer";

  // Once the server lets go, the slow request fails at once.
  spooler.release();
  auto slow = process.readLine(std::chrono::seconds(30));
  ASSERT_TRUE(slow);
  EXPECT_NE(slow->find(R"("id":9,"error")"), std::string::npos) << *slow;
  EXPECT_EQ(service.shutdown(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowRequest,
                         ::testing::Values(SlowCase{"last", {"1", "2", "9"}}, SlowCase{"between", {"1", "9", "2", "3"}},
                                           SlowCase{"first", {"9", "1", "2"}}),
                         [](const auto& info) { return std::string(info.param.label); });
