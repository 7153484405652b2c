// quillet under a host that does not read what quillet writes: a standard error
// that nobody drains, and an output that the host stops reading for a while.
// Here the test holds the raw pipes and decides when each is read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/service_fixture.h"
#include "tests/support/memory_bound.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

using namespace quillet::testing;
using namespace std::chrono_literals;

// quillet with a pipe on each standard stream; none is read unless the test reads it.
class RawService {
 public:
  RawService() {
    ::signal(SIGPIPE, SIG_IGN);  // a write to a service that ended fails instead
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("QUILLET_", 0) != 0) environment.push_back(entry);
    }
    environment.push_back("QUILLET_HOME=" + folder_.path());
    environment.push_back("QUILLET_LOG=" + folder_.file("log"));
    environment.push_back("QUILLET_CACHE=" + folder_.file("cache"));
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(QUILLET_BINARY), nullptr};
    const int spawned = posix_spawn(&pid_, QUILLET_BINARY, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input = in[1];
    output = out[0];
    error = err[0];
    if (spawned != 0) throw std::runtime_error("posix_spawn");
  }
  // Ends the service through the shutdown method, so that its shared documents go
  // with it; one that does not end is killed.
  ~RawService() {
    if (pid_ > 0 && !exitCode_) {
      write(request("shutdown", R"("end")"));
      while (!wait(100ms) && readLine(100ms)) {
      }
      if (!wait()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    for (int fd : {input, output, error})
      if (fd >= 0) ::close(fd);
  }

  pid_t pid() const { return pid_; }
  const TempFolder& folder() const { return folder_; }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(input, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      written += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Ends the service at once (a thread of the test blocked writing to it returns).
  void kill() {
    if (pid_ > 0 && !exitCode_) ::kill(pid_, SIGKILL);
  }

  // The next line of the output (without CR LF), or nothing within the bound.
  std::optional<std::string> readLine(std::chrono::milliseconds bound = kWaitBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      // Searched from where the last search stopped: a line may be very long.
      const std::size_t end = outputText_.find("\r\n", scanned_);
      if (end != std::string::npos) {
        std::string line = outputText_.substr(0, end);
        outputText_.erase(0, end + 2);
        scanned_ = 0;
        return line;
      }
      scanned_ = outputText_.empty() ? 0 : outputText_.size() - 1;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !readSome(output, outputText_, left)) return std::nullopt;
    }
  }

  // Everything standard error holds now, read without waiting.
  std::string drainError() {
    std::string text;
    while (readSome(error, text, 0ms)) {
    }
    return text;
  }

  // Standard error read until it holds `text`, or what came within the bound.
  std::string readErrorUntil(std::string_view text, std::chrono::milliseconds bound = kWaitBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string got;
    while (got.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !readSome(error, got, left)) break;
    }
    return got;
  }

  std::optional<int> wait(std::chrono::milliseconds bound = kWaitBound) {
    if (exitCode_) return exitCode_;
    const bool ended = waitUntil(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        bound);
    return ended ? exitCode_ : std::nullopt;
  }

  int input = -1, output = -1, error = -1;
  std::atomic<std::size_t> written{0};  // the bytes written to standard input so far

 private:
  // One read of what the descriptor has, waiting at most `bound`; false when
  // nothing came.
  static bool readSome(int fd, std::string& into, std::chrono::milliseconds bound) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return false;
    char block[65536];
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n <= 0) return false;
    into.append(block, static_cast<std::size_t>(n));
    return true;
  }

  TempFolder folder_;
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  std::string outputText_;
  std::size_t scanned_ = 0;  // the bytes of outputText_ known to hold no line end
};

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t found = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++found;
  return found;
}

constexpr std::string_view kParseError = "The request body does not contains a valid JSON document.";

// How many times the log tells of the line `text`: its lines, and the repeats that
// the "last message repeated N times" lines after them count.
std::size_t logged(const std::string& log, std::string_view text) {
  static const std::regex repeats(R"(\] last message repeated (\d+) times\r?$)");
  std::size_t found = 0;
  bool last = false;  // the line before was `text`
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, repeats)) {
      if (last) found += std::stoul(m[1]);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    last = line.ends_with(text);
    if (last) ++found;
  }
  return found;
}

// Enough requests that are not JSON to fill a pipe's 64 KiB many times over with the
// lines they cost on standard error.
std::string junk(int requests) {
  std::string text;
  for (int i = 0; i < requests; ++i) text += "not json " + std::to_string(i) + "\r\n\r\n";
  return text;
}

TEST(UnreadStandardError, HoldsUpNoRequestDropsLinesAndSaysHowManyOnceRead) {
  RawService service;
  constexpr int kFlood = 3000;
  ASSERT_TRUE(service.write(junk(kFlood)));
  ASSERT_TRUE(service.write(request("ping", "1")));
  ASSERT_EQ(service.readLine(), R"({"jsonrpc":"2.0","id":1,"result":"OK"})");

  // Standard error held what fitted, whole lines; once it is read again, the next
  // line is preceded by one that counts the lines dropped meanwhile.
  std::string error = service.drainError();
  ASSERT_TRUE(service.write("again\r\n\r\n"));
  const std::string kNotice = " lines of standard error were dropped while it was not read.\n";
  const bool told = waitUntil([&] {
    error += service.drainError();
    return error.find(kNotice) != std::string::npos && error.ends_with(std::string(kParseError) + "\n") &&
           count(error, kParseError) > count(error.substr(0, error.find(kNotice)), kParseError);
  });
  ASSERT_TRUE(told) << error.substr(error.size() > 300 ? error.size() - 300 : 0);
  const std::size_t noticeEnd = error.find(kNotice);
  const std::size_t noticeStart = error.rfind('\n', noticeEnd) + 1;
  const std::string before = error.substr(0, noticeStart);
  const std::size_t written = count(before, kParseError);
  EXPECT_EQ(before.size(), written * (kParseError.size() + 1)) << "a line of standard error was cut";
  EXPECT_LT(written, static_cast<std::size_t>(kFlood));
  EXPECT_EQ(error.substr(noticeStart, noticeEnd - noticeStart), std::to_string(kFlood - written));
  EXPECT_EQ(error.substr(noticeEnd + kNotice.size()), std::string(kParseError) + "\n");

  // The log has every line, the dropped ones too: written once and counted, the
  // count written when another line comes.
  ASSERT_TRUE(service.write(R"({"jsonrpc":"2.0","method":"ping"})" "\r\n\r\n"));
  const std::string log = service.folder().file("log/quillet.log");
  EXPECT_TRUE(waitUntil([&] { return logged(readTextFile(log), kParseError) == kFlood + 1; }))
      << logged(readTextFile(log), kParseError) << " lines in the log";

  // Shutdown, with standard error full again, ends the service.
  ASSERT_TRUE(service.write(junk(kFlood)));
  ASSERT_TRUE(service.write(request("shutdown", "3")));
  EXPECT_EQ(service.readLine(), R"({"jsonrpc":"2.0","id":3,"result":"OK"})");
  EXPECT_EQ(service.wait(), 0);
}

// A thread of the test that writes as the host, joined when the test ends: a test
// that fails on the way ends the service, and with it the host's write.
struct JoinedHost {
  RawService& service;
  std::thread& host;
  ~JoinedHost() {
    if (!host.joinable()) return;
    service.kill();
    host.join();
  }
};

// The bound on what quillet holds for a host that does not read: the requests it
// has read and not answered and the answers the host has not taken.
constexpr long kHeldBoundKib = 64 * 1024;

TEST(PausedHost, QuilletStopsReadingAtTheBoundAndAnswersEveryRequestOnceItReads) {
  RawService service;
  // 4,096 echoes of 64 KiB each, 256 MiB in all, then a ping.
  constexpr int kEchoes = 4096;
  const std::string text(65536, 'x');
  std::atomic<bool> sent{false};
  std::thread host([&] {
    for (int i = 1; i <= kEchoes; ++i)
      if (!service.write(request("echo", std::to_string(i), R"({"text":")" + text + R"("})"))) return;
    service.write(request("ping", R"("last")"));
    sent = true;
  });
  JoinedHost join{service, host};

  // The host reads nothing until quillet has stopped reading (it has taken nothing
  // of standard input for half a second), or until it has written everything, as
  // it does when quillet reads on.
  const bool stalled = waitUntil([&] {
    if (sent) return true;
    const std::size_t before = service.written;
    return !waitUntil([&] { return sent || service.written != before; }, 500ms);
  });
  ASSERT_TRUE(stalled);
  const bool readEverything = sent;
  const long pausedPeak = peakResidentKib(service.pid());

  std::map<std::string, int> answers;
  const std::string echoTail = R"(,"result":")" + text + R"("})";
  while (answers.size() < kEchoes + 1) {
    auto line = service.readLine();
    ASSERT_TRUE(line) << answers.size() << " answers came";
    const std::size_t idStart = std::strlen(R"({"jsonrpc":"2.0","id":)");
    const std::size_t idEnd = line->find(',', idStart);
    const std::string id = line->substr(idStart, idEnd - idStart);
    if (id == R"("last")")
      EXPECT_EQ(line->substr(idEnd), R"(,"result":"OK"})");
    else
      EXPECT_EQ(line->substr(idEnd), echoTail) << id;
    ++answers[id];
  }
  host.join();
  for (const auto& [id, times] : answers) EXPECT_EQ(times, 1) << id;

  if (kMemoryIsSanitized) GTEST_SKIP() << kMemoryBoundSkipped;
  EXPECT_FALSE(readEverything) << "quillet read every request while its answers were not taken";
  // What it holds, twice over for the copies an answer passes through, and its
  // resting size.
  EXPECT_LT(pausedPeak, 2 * kHeldBoundKib + 96 * 1024);
  EXPECT_LT(peakResidentKib(service.pid()), 2 * kHeldBoundKib + 96 * 1024);
}

// The requests of a shutdown case: echoes of one size, a text that is not JSON and
// then the shutdown, in one go.
struct ShutdownCase {
  const char* label;
  int echoes;
  std::size_t bytes;
  // The host takes no answer until quillet has read the shutdown, and then not for
  // two seconds: longer than quillet takes to end once its answers are written.
  bool hostPauses;
};

void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.label; }

class Shutdown : public ::testing::TestWithParam<ShutdownCase> {};

// Everything quillet writes until its output ends.
std::string readToTheEnd(RawService& service) {
  std::string text;
  std::vector<char> block(65536);
  for (;;) {
    const ssize_t n = ::read(service.output, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(block.data(), static_cast<std::size_t>(n));
  }
}

TEST_P(Shutdown, AnswersEveryRequestItReadAndWritesEveryAnswerBeforeQuilletEnds) {
  const ShutdownCase c = GetParam();
  RawService service;
  std::thread host([&] {
    const std::string params = R"({"text":")" + std::string(c.bytes, 'e') + R"("})";
    std::string text;
    for (int i = 1; i <= c.echoes; ++i) text += request("echo", std::to_string(i), params);
    service.write(text + "not json\r\n\r\n" + request("shutdown", R"("bye")"));
  });
  JoinedHost join{service, host};
  if (c.hostPauses) {
    // The text before the shutdown is refused on standard error once it is read.
    ASSERT_NE(service.readErrorUntil(kParseError).find(kParseError), std::string::npos);
    EXPECT_FALSE(service.wait(2s)) << "quillet ended with answers that the host had not taken";
  }
  const std::string output = readToTheEnd(service);
  host.join();
  EXPECT_EQ(service.wait(), 0);

  std::map<std::string, int> answers;
  const std::string echoed = R"(,"result":")" + std::string(c.bytes, 'e') + R"("})";
  for (std::size_t at = 0, end; (end = output.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string_view line = std::string_view(output).substr(at, end - at);
    const std::size_t idStart = std::strlen(R"({"jsonrpc":"2.0","id":)");
    const std::size_t idEnd = line.find(',', idStart);
    const std::string id(line.substr(idStart, idEnd - idStart));
    EXPECT_TRUE(line.substr(idEnd) == (id == R"("bye")" ? R"(,"result":"OK"})" : echoed)) << id;
    ++answers[id];
  }
  EXPECT_TRUE(output.ends_with("\r\n")) << "an answer was cut";
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(c.echoes + 1)) << "answers lost";
  for (const auto& [id, times] : answers) EXPECT_EQ(times, 1) << id;
}

INSTANTIATE_TEST_SUITE_P(Hosts, Shutdown,
                         ::testing::Values(ShutdownCase{"LargeAnswersAtFullSpeed", 40, std::size_t{4} << 20, false},
                                           ShutdownCase{"ManyAnswersToAHostThatPausesAfterTheShutdown", 4000, 1024,
                                                        true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A host that takes no answer at all does not keep quillet: once nothing has gone
// for ten seconds it ends anyway, and its log counts the answers left behind.
TEST(ShutdownOfAHostThatReadsNothing, EndsAfterTheQuietBoundAndTheLogCountsTheAnswersNotTaken) {
  RawService service;
  constexpr int kEchoes = 200;
  std::string text;
  for (int i = 1; i <= kEchoes; ++i)
    text += request("echo", std::to_string(i), R"({"text":")" + std::string(4096, 'q') + R"("})");
  ASSERT_TRUE(service.write(text + request("shutdown", R"("bye")")));
  // The bound is ten seconds of nothing going, after the second that shutdown takes.
  ASSERT_EQ(service.wait(3 * kWaitBound / 4), 0);

  // The pipe took the first answers and the start of the next; the host took none.
  // quillet counts what it could not write whole: at least what is not in the pipe.
  std::size_t inThePipe = 0;
  while (service.readLine(1s)) ++inThePipe;
  EXPECT_GT(inThePipe, 0u);
  const std::string log = readTextFile(service.folder().file("log/quillet.log"));
  std::smatch line;
  ASSERT_TRUE(std::regex_search(log, line,
                                std::regex("The service ended after 10 s without progress, with ([0-9]+) answers that "
                                           "the host did not take and 0 requests unanswered\\.")))
      << log.substr(log.size() > 500 ? log.size() - 500 : 0);
  const std::size_t notTaken = std::stoul(line[1]);
  EXPECT_LE(notTaken, static_cast<std::size_t>(kEchoes + 1));
  EXPECT_GE(notTaken, kEchoes + 1 - inThePipe);
}

// The memory of a large request and its answer goes back to the system once done.
TEST(LargeRequest, ItsMemoryGoesBackOnceItIsAnswered) {
  if (kMemoryIsSanitized) GTEST_SKIP() << kMemoryBoundSkipped;
  RawService service;
  ASSERT_TRUE(service.write(request("ping", "1")));
  ASSERT_TRUE(service.readLine());
  const auto resident = [&] { return residentKib(service.pid()); };
  const long resting = resident();
  // Pipelined, each well past what the service keeps for the next text. The text is
  // written between the request's own parts rather than copied into each request:
  // on a loaded machine copies of this size take seconds.
  constexpr int kRequests = 3;
  constexpr std::size_t kBytes = std::size_t{40} << 20;
  std::thread host([&] {
    const std::string text(kBytes, 'y');
    for (int i = 0; i < kRequests; ++i) {
      const std::string framed = request("echo", std::to_string(10 + i), R"({"text":"@"})");
      const std::size_t at = framed.find('@');
      if (!service.write(std::string_view(framed).substr(0, at)) || !service.write(text) ||
          !service.write(std::string_view(framed).substr(at + 1)))
        return;
    }
  });
  JoinedHost join{service, host};
  for (int i = 0; i < kRequests; ++i) {
    // Echoing 40 MiB is no matter of speed here: the bound only keeps a service that
    // never answers from holding the suite.
    auto line = service.readLine(3 * kWaitBound);
    ASSERT_TRUE(line) << "answer " << i;
    EXPECT_GT(line->size(), kBytes);
  }
  host.join();
  EXPECT_TRUE(waitUntil([&] { return resident() < resting + 32 * 1024; }))
      << "resting " << resting << " KiB, now " << resident() << " KiB";
}

// Writes a request whose params are `head`, `count` times `unit`, then `tail`: the
// repeated part in blocks between the request's own parts, not copied into one text.
bool writeRepeated(RawService& service, const std::string& method, const std::string& id, const std::string& head,
                   const std::string& unit, std::size_t count, const std::string& tail) {
  const std::string framed = request(method, id, head + "@" + tail);
  const std::size_t at = framed.find('@');
  constexpr std::size_t kPerBlock = 1 << 16;
  std::string block;
  for (std::size_t i = 0; i < std::min(count, kPerBlock); ++i) block += unit;
  if (!service.write(std::string_view(framed).substr(0, at))) return false;
  for (std::size_t left = count; left > 0;) {
    const std::size_t now = std::min(left, kPerBlock);
    if (!service.write(std::string_view(block).substr(0, now * unit.size()))) return false;
    left -= now;
  }
  return service.write(std::string_view(framed).substr(at + 1));
}

const std::string kTooManyValues =
    R"("error":{"code":413,"message":"The request holds more than the 1048576 values that a request of its size may hold."}})";

// Two pings of 63 million zeros each (126 MB, within the 128 MiB that a request may
// hold), one after the other, are each answered under their id with the error of
// too many values, parsed no further than their root members: parsed whole, one
// took some 2.2 GiB and many seconds.
TEST(LargeRequest, OfMoreValuesThanItMayHoldIsRefusedUnderItsIdBeforeItsMemoryIsTaken) {
  RawService service;
  ASSERT_TRUE(service.write(request("ping", "1")));
  ASSERT_TRUE(service.readLine());
  const long resting = residentKib(service.pid());
  // Under the sanitizer, which reads far slower and measures no memory, 8 million.
  const std::size_t zeros = kMemoryIsSanitized ? 8000000 : 63000000;
  std::thread host([&] {
    for (const char* id : {"2", "3"})
      if (!writeRepeated(service, "ping", id, R"({"a":[)", "0,", zeros - 1, "0]}")) return;
  });
  JoinedHost join{service, host};
  std::set<std::string> answers;
  for (int i = 0; i < 2; ++i) {
    auto line = service.readLine(3 * kWaitBound);
    ASSERT_TRUE(line) << "answer " << i;
    answers.insert(*line);
  }
  host.join();
  const long peak = peakResidentKib(service.pid());
  EXPECT_EQ(answers, (std::set<std::string>{R"({"jsonrpc":"2.0","id":2,)" + kTooManyValues,
                                            R"({"jsonrpc":"2.0","id":3,)" + kTooManyValues}));
  if (kMemoryIsSanitized) GTEST_SKIP() << kMemoryBoundSkipped;
  // The text as it is read and once it is joined, and little more.
  const long textKib = static_cast<long>(2 * zeros / 1024);
  EXPECT_LT(peak, resting + 3 * textKib) << "KiB at the peak, resting at " << resting;
}

// What parsing a request takes goes back to the system once it is refused or
// answered: after setSettings of 16 million values, refused, four times (each left
// some 50 MiB that the service did not give back), and after pings of 600,000 values
// each, answered, once an echo has taught the allocator to keep large blocks (they
// left some 170 MiB).
TEST(LargeRequest, TheMemoryOfItsValuesGoesBackWhetherItIsRefusedOrAnswered) {
  if (kMemoryIsSanitized) GTEST_SKIP() << kMemoryBoundSkipped;
  RawService service;
  ASSERT_TRUE(service.write(request("ping", "1")));
  ASSERT_TRUE(service.readLine());
  const long resting = residentKib(service.pid());
  const auto rested = [&] { return residentKib(service.pid()) < resting + 32 * 1024; };
  std::thread host([&] {
    for (int i = 0; i < 4; ++i)
      if (!writeRepeated(service, "setSettings", std::to_string(10 + i), R"({"a":[)", "0,", 16000000 - 1, "0]}"))
        return;
  });
  JoinedHost join{service, host};
  // Large texts are parsed side by side, and answered in the order they are done.
  std::set<std::string> answers, refusals;
  for (int i = 0; i < 4; ++i) {
    auto line = service.readLine(3 * kWaitBound);
    ASSERT_TRUE(line) << "answer " << i;
    answers.insert(*line);
    refusals.insert(R"({"jsonrpc":"2.0","id":)" + std::to_string(10 + i) + "," + kTooManyValues);
  }
  EXPECT_EQ(answers, refusals);
  host.join();
  EXPECT_TRUE(waitUntil(rested)) << "resting " << resting << " KiB, now " << residentKib(service.pid()) << " KiB";

  host = std::thread([&] {
    if (!writeRepeated(service, "echo", "20", R"({"text":")", "y", std::size_t{30} << 20, "\"}")) return;
    for (int i = 0; i < 4; ++i)
      if (!writeRepeated(service, "ping", std::to_string(30 + i), R"({"a":[)", "100,", 600000 - 1, "1]}")) return;
  });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(service.readLine(3 * kWaitBound)) << "answer " << i;
  host.join();
  EXPECT_TRUE(waitUntil(rested)) << "resting " << resting << " KiB, now " << residentKib(service.pid()) << " KiB";
}

}  // namespace
