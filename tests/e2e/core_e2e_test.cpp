// quillet over its standard streams: framing, the simple methods, protocol
// errors, bad input, and the ways a run ends; and the resources it carries.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

#include "pickers/ui/resources.h"
#include "platform/resources.h"
#include "tests/e2e/service_fixture.h"
#include "tests/support/memory_bound.h"
#include "tests/support/wait.h"

using namespace quillet::testing;

// Each reply is compared as a whole line, so the order of the members, the spacing and the form of
// the id are all part of what is tested. The id comes back as it was sent: a number, a string or
// 1.5. Error replies belong on standard output alone, which is why standard error must be empty at
// the end although three of these calls fail.
TEST(Service, AnswersTheSimpleMethodsExactly) {
  Service service;
  EXPECT_EQ(service.call("ping", "1", R"({"any":"thing"})"), R"({"jsonrpc":"2.0","id":1,"result":"OK"})");
  EXPECT_EQ(service.call("echo", "\"e\"", R"({"text":"grüße \"x\""})"),
            R"({"jsonrpc":"2.0","id":"e","result":"grüße \"x\""})");
  EXPECT_EQ(service.call("echo", "3", R"({"text":""})"), R"({"jsonrpc":"2.0","id":3,"result":""})");
  EXPECT_EQ(service.call("echo", "4"),
            R"({"jsonrpc":"2.0","id":4,"error":{"code":400,"message":"Missing argument:text"}})");
  EXPECT_EQ(service.call("echo", "5", R"({"text":123})"),
            R"({"jsonrpc":"2.0","id":5,"error":{"code":400,"message":"Invalid argument type:text"}})");
  // The version and the path come from macros built into the test, so the test and the service it
  // starts must come from the same build. The executable's path must also hold no character that
  // JSON would escape.
  EXPECT_EQ(service.call("getVersion", "1.5"), std::string(R"({"jsonrpc":"2.0","id":1.5,"result":{"version":")") +
                                                   QUILLET_VERSION + R"(","architecture":"x64","executable":")" +
                                                   QUILLET_BINARY + R"("}})");
  // Method names are matched with their case: "Ping" is unknown although "ping" exists.
  EXPECT_EQ(
      service.call("Ping", "6"),
      R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"The method being requested is not available."}})");
  EXPECT_EQ(service.shutdown(), 0);
  EXPECT_EQ(service.process().errorOutput(), "");
}

TEST(Service, FramesRequestsWhateverTheWritesLookLike) {
  Service service;
  auto& process = service.process();
  // Several requests in one write, blank chunks between them.
  process.write(request("ping", "1") + "\r\n\r\n" + request("ping", "2") + request("ping", "3"));
  // A set, because the three replies may come in any order. A reply that does not come adds
  // "none", which makes the sets differ instead of leaving the gap unnoticed.
  std::set<std::string> replies;
  for (int i = 0; i < 3; ++i) replies.insert(process.readLine().value_or("none"));
  EXPECT_EQ(replies, (std::set<std::string>{R"({"jsonrpc":"2.0","id":1,"result":"OK"})",
                                            R"({"jsonrpc":"2.0","id":2,"result":"OK"})",
                                            R"({"jsonrpc":"2.0","id":3,"result":"OK"})"}));
  // One request in pieces, its delimiter split between writes, with line breaks inside.
  std::string text = "{\"jsonrpc\":\"2.0\",\r\n\"method\":\"echo\",\n\"id\":7,\"params\":{\"text\":\"a\"}}\r\n\r\n";
  // Five bytes at a time, with a pause after each write so that the service has a chance to read
  // the pieces one by one; without it they could gather in the pipe and arrive as one. The single
  // CR LF and the lone LF inside the text must not end the request: the delimiter is CR LF twice.
  for (std::size_t at = 0; at < text.size(); at += 5) {
    process.write(text.substr(at, 5));
    usleep(1000);
  }
  EXPECT_EQ(process.readLine(), R"({"jsonrpc":"2.0","id":7,"result":"a"})");
  EXPECT_EQ(service.shutdown(), 0);
  EXPECT_EQ(process.errorOutput(), "") << "blank chunks are no requests";
}

TEST(Service, LargeRequestsAreCollectedAcrossReads) {
  Service service;
  for (std::size_t size : {std::size_t(3) << 20, std::size_t(50) << 20}) {
    std::string text(size, 'x');
    // A busy machine (the suites run side by side) can take a while over 50 MiB.
    auto reply = service.call("echo", "1", R"({"text":")" + text + "\"}", std::chrono::seconds(120));
    ASSERT_TRUE(reply);
    // The reply adds 36 bytes to the text: 34 for {"jsonrpc":"2.0","id":1,"result":" and 2 for the
    // closing quote and brace. An id of more than one digit would change the sum.
    EXPECT_EQ(reply->size(), size + 36);
    // The last ten bytes are eight of the text and the two that close the reply, so a text cut
    // short or closed wrongly shows here without printing 50 MiB.
    EXPECT_EQ(reply->substr(reply->size() - 10), "xxxxxxxx\"}");
  }
  EXPECT_EQ(service.shutdown(), 0);
}

TEST(Service, ProtocolErrorsGoToStandardErrorWithoutAReply) {
  Service service;
  auto& process = service.process();
  process.write("{not json}\r\n\r\n");
  process.write(R"({"jsonrpc":"2.0","method":"ping"})"
                "\r\n\r\n");
  process.write(R"({"jsonrpc":"2.0","method":"ping","id":1,"params":[1]})"
                "\r\n\r\n");
  // The three are processed side by side, so their lines come in any order.
  EXPECT_EQ(service.call("ping", "2"), R"({"jsonrpc":"2.0","id":2,"result":"OK"})");
  // Standard error is compared only after the shutdown. The reply to the ping says nothing about
  // the three bad requests before it, which may still be in work when it comes.
  EXPECT_EQ(service.shutdown(), 0);
  EXPECT_EQ(process.pendingOutput(), "");
  // A multiset keeps duplicates. The request without an id and the one whose params are an array
  // cost the same line, and a plain set would not notice if one of the two were lost.
  std::multiset<std::string> lines;
  std::istringstream errors(process.errorOutput());
  for (std::string line; std::getline(errors, line);) lines.insert(line);
  EXPECT_EQ(lines,
            (std::multiset<std::string>{"The request body does not contains a valid JSON document.",
                                        "The JSON document sent does not contains a valid JSON-RPC Request object.",
                                        "The JSON document sent does not contains a valid JSON-RPC Request object."}));
}

TEST(Service, BadInputNeverStopsTheService) {
  Service service;
  auto& process = service.process();
  // Four ways to fail: arrays opened and not closed, nesting 100,000 deep that is closed properly,
  // bytes after a NUL, and a text that is not valid UTF-8 (0x28 cannot follow 0xC3). The third is
  // built with an explicit length, since a string made from the bare literal would stop at the NUL
  // and leave a valid ping.
  const std::string bad[] = {
      std::string(100000, '['),
      R"({"jsonrpc":"2.0","method":"echo","id":1,"params":{"text":"x","deep":)" + std::string(100000, '[') +
          std::string(100000, ']') + "}}",
      std::string("{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}\0trailing", 48),
      "{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"id\":1,\"params\":{\"text\":\"\xC3\x28\xFF\"}}",
  };
  // A NUL byte or a bad request must not take the next request of the same write with it.
  for (const auto& text : bad) process.write(text + "\r\n\r\n" + request("ping", "2"));
  // All four pings carry the id 2, so their replies are the same and their order does not matter.
  // Four of them show that each bad text left the request behind it whole.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(process.readLine(), R"({"jsonrpc":"2.0","id":2,"result":"OK"})");
  EXPECT_EQ(service.shutdown(), 0);
  std::string errors = process.errorOutput();
  std::size_t count = 0;
  // The step past each match lets the search go on; without it the same match would be found
  // forever. Four matches mean that the deep nesting and the bytes after the NUL count as parse
  // errors too, not as requests that could be answered.
  for (std::size_t at = 0;
       (at = errors.find("The request body does not contains a valid JSON document.", at)) != std::string::npos; ++at)
    ++count;
  EXPECT_EQ(count, 4u) << errors;
}

TEST(Service, ResponsesCanGoToAFile) {
  TempFolder folder;
  std::string out = folder.file("out");
  // After -c and the script, the shell takes the next argument as $0, here the service, and the
  // one after it as $1, the folder. The raw string leaves \r\n as backslashes and letters, and the
  // shell's printf turns them into the bytes of the delimiter.
  ChildProcess shell(
      "/bin/sh",
      {{"-c",
        std::string("printf '") +
            R"({"jsonrpc":"2.0","method":"ping","id":1}\r\n\r\n{"jsonrpc":"2.0","method":"shutdown","id":2}\r\n\r\n)" +
            "' | QUILLET_HOME=\"$1\" QUILLET_CACHE=\"$1/cache\" \"$0\" > \"$1/out\"",
        QUILLET_BINARY, folder.path()}});
  // A pipeline's exit status is that of its last command, so this 0 is the service's and not
  // printf's.
  EXPECT_EQ(shell.wait(), 0);
  std::string text = readTextFile(out);
  EXPECT_NE(text.find("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"OK\"}\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":\"OK\"}\r\n"), std::string::npos) << text;
}

// A regular file is refused as standard input before the request in it is answered, whereas
// InputThatNeverEndsARequestKeepsMemoryFlat runs the service on the character device /dev/zero. A
// closed standard input gets the same line and exit code, as ClosedStandardInput checks.
TEST(Service, StandardInputFromAFileFailsStartUp) {
  TempFolder folder;
  writeTextFile(folder.file("in"), request("ping", "1"));
  ChildProcess::Options options;
  options.stdinFile = folder.file("in");
  options.environment = {"QUILLET_HOME=" + folder.path(), "QUILLET_CACHE=" + folder.file("cache")};
  ChildProcess process(QUILLET_BINARY, options);
  EXPECT_EQ(process.wait(), 1);
  EXPECT_EQ(process.errorOutput(), "error - Invalid standard input handle type.\n");
  EXPECT_EQ(process.pendingOutput(), "");
}

// A signal and the code that the service must end with. The code is not the signal's own number:
// SIGTERM, which is 15 on Linux, ends the service with 6.
struct SignalCase {
  const char* name;
  int signal;
  int exitCode;
};

class ConsoleEvents : public ::testing::TestWithParam<SignalCase> {};
// GoogleTest finds this function through the type of its argument, so it has to stay in the
// namespace of SignalCase. Without it a failing case would be printed as the raw bytes of the
// struct.
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ConsoleEvents, EndTheServiceWithTheEventsNumber) {
  Service service;
  // The reply shows that the service is up before the signal goes out. A signal sent right after
  // the start could arrive before the service is ready to handle it and end the process by its
  // default action.
  ASSERT_EQ(service.call("ping", "1"), R"({"jsonrpc":"2.0","id":1,"result":"OK"})");
  service.process().signal(GetParam().signal);
  EXPECT_EQ(service.process().wait(), GetParam().exitCode);
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleEvents,
                         ::testing::Values(SignalCase{"Sigint", SIGINT, 0}, SignalCase{"Sigquit", SIGQUIT, 1},
                                           SignalCase{"Sighup", SIGHUP, 2}, SignalCase{"Sigterm", SIGTERM, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Service, EndOfInputLeavesTheServiceIdleUntilItIsStopped) {
  Service service;
  ASSERT_EQ(service.call("ping", "1"), R"({"jsonrpc":"2.0","id":1,"result":"OK"})");
  service.process().closeInput();
  // Idle means asleep: the reader must not spin on the closed input.
  auto cpuTicks = [&] {
    std::ifstream stat("/proc/" + std::to_string(service.process().pid()) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    // The second field of the stat line is the program's name in parentheses, which may itself
    // hold spaces or parentheses. Counting therefore starts after the last ')' and the space
    // behind it, where the third field begins.
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // Fields 14 and 15 are the time spent in user mode and in the kernel, in clock ticks. A reader
    // that spins on read calls would show mostly in the second, so both are added.
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i == 14 || i == 15) ticks += std::stol(field);
    return ticks;
  };
  long before = cpuTicks();
  usleep(1000000);
  // At Linux's usual 100 ticks a second, a thread that spins would use about 100 here. The bound
  // of 20 leaves room for some background work on a busy machine.
  EXPECT_LT(cpuTicks() - before, 20) << "clock ticks used in one idle second";
  // The wait gives an empty value while the process still runs. An exit with code 0 would fail
  // this check too, because what is tested is whether there is a code and not the code itself.
  EXPECT_FALSE(service.process().wait(std::chrono::milliseconds(0)));
  service.process().signal(SIGTERM);
  EXPECT_EQ(service.process().wait(), 6);
}

TEST(Service, LogFileLandsInTheLogFolderElseTheHomeFolder) {
  {
    Service service;
    EXPECT_EQ(service.shutdown(), 0);
    struct stat st;
    EXPECT_EQ(stat(service.folder().file("log/quillet.log").c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits along with the permissions, so the mode must be
    // exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the log is the user's alone";
    EXPECT_NE(stat(service.folder().file("quillet.log").c_str(), &st), 0);
  }
  {
    // An empty QUILLET_LOG replaces the log folder that the fixture sets, and the log then goes
    // straight into the home folder.
    Service service({"QUILLET_LOG="});
    EXPECT_EQ(service.shutdown(), 0);
    struct stat st;
    EXPECT_EQ(stat(service.folder().file("quillet.log").c_str(), &st), 0);
  }
}

TEST(Service, ALogLinkPlantedInASharedLogFolderIsNotFollowed) {
  // A sticky folder that everyone writes to, where someone else put quillet.log as a
  // link to a file of the user's.
  TempFolder shared, home;
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  // The target does not exist yet. Opening the log through the link with permission to create it
  // would make the file, so its absence at the end shows that the link was not followed. The
  // service has to answer and end as usual all the same.
  ASSERT_EQ(::symlink(home.file("victim").c_str(), shared.file("quillet.log").c_str()), 0);
  Service service({"QUILLET_LOG=" + shared.path()});
  EXPECT_EQ(service.call("ping", "1"), R"({"jsonrpc":"2.0","id":1,"result":"OK"})");
  EXPECT_EQ(service.shutdown(), 0);
  EXPECT_FALSE(std::filesystem::exists(home.file("victim"))) << "the log was opened through the link";
  EXPECT_TRUE(std::filesystem::is_symlink(shared.file("quillet.log")));
}

// The lines of the log file that end with `text` (after the time stamp and level).
std::vector<std::string> logLinesEndingWith(const std::string& log, const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The length is checked first: for a line shorter than the text the unsigned subtraction would
    // wrap round, and compare would throw for a position beyond the end.
    if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0)
      lines.push_back(line);
  }
  return lines;
}

// The repeats that the log's "last message repeated N times" lines count.
long long repeatsCounted(const std::string& log) {
  static const std::regex count(R"(\] last message repeated (\d+) times\r?$)");
  long long sum = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // Adds up the counts of all such lines, since one run may be reported in several parts. A line
    // that ends in "last message repeated 399 times" adds 399.
    if (std::regex_search(line, m, count)) sum += std::stoll(m[1]);
  }
  return sum;
}

TEST(Service, ARunOfTheSameLineIsLoggedOnceWithItsCount) {
  // A host caught in a loop: every request the same bad one. Few enough that standard
  // error's pipe holds all their lines, so that none is dropped and all are counted.
  constexpr int kRequests = 400;
  // With its line feed this line takes 58 bytes, so 400 of them take 23,200, well below the 64 KiB
  // that a pipe holds by default on Linux. Raising kRequests past about 1,100 would break that
  // assumption.
  const std::string diagnostic = "The request body does not contains a valid JSON document.";
  Service service;
  auto& process = service.process();
  std::string input;
  for (int i = 0; i < kRequests; ++i) input += "not json\r\n\r\n";
  process.write(input);
  // All 400 lines must be out before the shutdown is sent, so that the counts below describe the
  // whole run.
  ASSERT_TRUE(waitUntil([&] {
    const std::string errors = process.errorOutput();
    return std::count(errors.begin(), errors.end(), '\n') == kRequests;
  })) << process.errorOutput().size() << " bytes of standard error";
  // The log is read only after the service has ended, because the count of a run is not written
  // while the run may still grow.
  EXPECT_EQ(service.shutdown(), 0);
  const std::string log = readTextFile(service.folder().file("log/quillet.log"));
  EXPECT_EQ(logLinesEndingWith(log, "[ERROR] " + diagnostic).size(), 1u) << log.size() << " bytes of log";
  // The first of the 400 lines is written in full and the other 399 only counted. The two checks
  // together account for every request, however many lines the count is spread over.
  EXPECT_EQ(repeatsCounted(log), kRequests - 1);
  // Standard error keeps every line.
  EXPECT_EQ(process.errorOutput().find("repeated"), std::string::npos);
}

TEST(Service, ServicesSharingALogFolderMoveTheFullLogAsideOnce) {
  // The log just below its bound of 16 MiB, and two services writing to it: the one
  // whose lines take it past moves it to quillet.log.1, the other follows to the new
  // quillet.log.
  constexpr std::uintmax_t kBound = 16u << 20;
  TempFolder logs;
  const std::string log = logs.file("quillet.log"), aside = logs.file("quillet.log.1");
  {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing the data: the file is 16,769,024 bytes long, 8 KiB short of
    // the bound, and the first service's lines soon cross it.
    ASSERT_EQ(::ftruncate(fd, kBound - 8192), 0);
    ::close(fd);
  }
  Service first({"QUILLET_LOG=" + logs.path()});
  // The small limit gives the second service a diagnostic of its own, which the first cannot
  // produce, so that its line can be told apart in the shared log. The ping must still fit in the
  // 64 bytes.
  Service second({"QUILLET_LOG=" + logs.path(), "QUILLET_MAX_REQUEST_BYTES=64"});
  // Both services must be running before the log is moved. A second service started later would
  // simply open the new file, and the test would not show that a running one follows the move.
  ASSERT_EQ(first.call("ping", "1"), R"({"jsonrpc":"2.0","id":1,"result":"OK"})");
  ASSERT_EQ(second.call("ping", "1"), R"({"jsonrpc":"2.0","id":1,"result":"OK"})");
  // Lines that differ one from the next, some 40 KiB of them.
  std::string input;
  for (int i = 0; i < 200; ++i) input += "not json\r\n\r\n" R"({"jsonrpc":"2.0","method":"ping"})" "\r\n\r\n";
  first.process().write(input);
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(aside); })) << "the log was not moved aside";
  // The second service's own line, after the move.
  second.process().write(std::string(100, 'x') + "\r\n\r\n");
  const std::string dropped = "The request exceeds the limit of 64 bytes and is dropped.";
  ASSERT_TRUE(second.process().waitForError(dropped));
  EXPECT_EQ(first.shutdown(), 0);
  EXPECT_EQ(second.shutdown(), 0);

  // The file moved aside must have been full. Had the second service moved the log again,
  // quillet.log.1 would now be the small new file and fail here. The next two bounds check that
  // the move came soon after the log was full and that the new file started empty.
  EXPECT_GE(std::filesystem::file_size(aside), kBound);
  EXPECT_LT(std::filesystem::file_size(aside), kBound + 65536);
  EXPECT_LT(std::filesystem::file_size(log), 1u << 20);
  EXPECT_EQ(logLinesEndingWith(readTextFile(log), "[ERROR] " + dropped).size(), 1u)
      << "the second service did not follow the log to its new file";
  for (const std::string& file : {log, aside}) {
    struct stat st {};
    // lstat looks at the name itself, so a link in the log's place would not pass as a regular
    // file.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
  }
}

// A host or launcher that closed quillet's standard output and error: they must not
// become the first files quillet opens.
TEST(Service, ClosedStandardOutputAndErrorAreTheNullDevice) {
  ChildProcess::Options options;
  // Opening a file takes the lowest free descriptor. With 1 and 2 closed, the first files that the
  // service opens would get those numbers, and answers and diagnostics would be written into them.
  options.closedDescriptors = {1, 2};
  Service service({}, options);
  auto& process = service.process();
  const std::string log = service.folder().file("log/quillet.log");
  const std::string diagnostic = "The request body does not contains a valid JSON document.";
  process.write(request("ping", "1") + "not json\r\n\r\n");
  EXPECT_TRUE(waitUntil([&] { return readTextFile(log).find(diagnostic) != std::string::npos; }))
      << "the log did not get standard error's line";
  const std::string fds = "/proc/" + std::to_string(process.pid()) + "/fd/";
  for (const char* standard : {"1", "2"}) {
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(fds + standard, error), "/dev/null") << "descriptor " << standard;
  }
  // No file that quillet holds (the font's memory file, the settings' mutex and
  // data files, the log) got an answer or a diagnostic in its place.
  std::error_code error;
  // The folder lists the descriptors of a running process, and one may close during the walk; the
  // error code and the failed stat below let such an entry pass. Pipes, sockets and devices are
  // skipped, since reading one could block or take data from the service.
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    const std::string content = readTextFile(entry.path().string());
    EXPECT_EQ(content.find("\"jsonrpc\""), std::string::npos) << target;
    // The log is the one file where the diagnostic belongs. Answers must not be there either, so
    // only this second check is limited to the other files.
    if (target != log) {
      EXPECT_EQ(content.find(diagnostic), std::string::npos) << target;
    }
  }
  // The request is written directly and only the exit is awaited: with standard output closed, no
  // answer can come back.
  process.write(request("shutdown", "2"));
  EXPECT_EQ(process.wait(), 0);
  EXPECT_EQ(readTextFile(log).find("\"jsonrpc\""), std::string::npos) << "an answer went to the log";
}

// A closed standard input ends quillet at start-up, as it always has.
class ClosedStandardInput : public ::testing::TestWithParam<std::vector<int>> {};

TEST_P(ClosedStandardInput, FailsStartUp) {
  ChildProcess::Options options;
  options.closedDescriptors = GetParam();
  Service service({}, options);
  EXPECT_EQ(service.process().wait(), 1);
  const std::string line = "error - Invalid standard input handle type.";
  // Only the case that closes standard input alone leaves a standard error to read. With all three
  // closed, the log checked below is the one place where the line can be found.
  if (GetParam().size() == 1) {
    EXPECT_EQ(service.process().errorOutput(), line + "\n");
  }
  EXPECT_EQ(service.process().pendingOutput(), "");
  EXPECT_EQ(logLinesEndingWith(readTextFile(service.folder().file("log/quillet.log")), "[ERROR] " + line).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Service, ClosedStandardInput,
                         ::testing::Values(std::vector<int>{0}, std::vector<int>{0, 1, 2}),
                         [](const auto& info) { return info.param.size() == 1 ? "Alone" : "WithOutputAndError"; });

TEST(Service, CommandLineArgumentsAreIgnored) {
  ChildProcess::Options options;
  options.arguments = {"--help", "x"};
  Service service({}, options);
  // The first line read is the reply to the ping, so --help has printed nothing ahead of it.
  EXPECT_EQ(service.call("ping", "1"), R"({"jsonrpc":"2.0","id":1,"result":"OK"})");
  EXPECT_EQ(service.shutdown(), 0);
}

TEST(Service, AHostThatStoppedReadingDoesNotKillTheService) {
  TempFolder folder;
  // quillet's output pipe is closed before it answers; it must still run the
  // shutdown that follows and end with 0, not with SIGPIPE.
  ChildProcess shell("/bin/bash", {{"-c",
                                    "{ printf '%s' \"$2\"; sleep 0.3; printf '%s' \"$3\"; } | QUILLET_HOME=\"$1\" "
                                    "QUILLET_CACHE=\"$1/cache\" \"$0\" | true; "
                                    "echo \"${PIPESTATUS[1]}\"",
                                    QUILLET_BINARY, folder.path(), request("ping", "1"), request("shutdown", "2")}});
  // PIPESTATUS[1] is the exit code of the middle command, the service; the array belongs to bash,
  // hence bash and not sh. `true` ends without reading, which closes the service's output. A death
  // by SIGPIPE would show as 141, 128 plus the signal's number 13.
  EXPECT_EQ(shell.readLine(), "0");
}

TEST(Service, BrokenOrMissingCataloguesDoNotStopStartUp) {
  TempFolder home;
  std::filesystem::create_directories(home.file("locale/fr/LC_MESSAGES"));
  // The French catalogue ends inside a quoted string and the German one is empty: one fails in the
  // middle of an entry, the other has no entry at all.
  writeTextFile(home.file("locale/fr/LC_MESSAGES/messages.po"), "msgid \"broken");
  std::filesystem::create_directories(home.file("locale/de/LC_MESSAGES"));
  writeTextFile(home.file("locale/de/LC_MESSAGES/messages.po"), "");
  Service service({"QUILLET_HOME=" + home.path()});
  EXPECT_EQ(service.call("ping", "1"), R"({"jsonrpc":"2.0","id":1,"result":"OK"})");
  EXPECT_EQ(service.shutdown(), 0);
}

TEST(Service, TheCacheFolderIsMadeAtStartUp) {
  TempFolder folder;
  {
    Service service({"QUILLET_CACHE=" + folder.file("deep/er/cache")});
    EXPECT_EQ(service.call("ping", "1"), R"({"jsonrpc":"2.0","id":1,"result":"OK"})");
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("deep/er/cache")));
    EXPECT_EQ(service.shutdown(), 0);
  }
  {
    // Unset, and without a folder of the user's own, it is VelmorQuilletCache and the
    // user's name in the temporary folder, the user's alone.
    ChildProcess::Options options;
    // The tester's own values are removed, since any of them could offer a better place than the
    // temporary folder and the cache would then be made outside the test's folder.
    options.unsetEnvironment = {"QUILLET_CACHE", "HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
    options.environment = {"TMPDIR=" + folder.path(), "QUILLET_HOME=" + folder.path()};
    ChildProcess process(QUILLET_BINARY, options);
    process.write(request("shutdown", "1"));
    EXPECT_EQ(process.wait(), 0);
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
      if (entry.path().filename().string().rfind("VelmorQuilletCache-", 0) == 0 && entry.is_directory()) {
        found = true;
        // Exactly read, write and search for the owner; one bit for the group or for others fails,
        // whatever umask the tests run under.
        EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
      }
    EXPECT_TRUE(found);
  }
  {
    // A regular file stands where a parent folder is needed, so making the cache folder fails with
    // "Not a directory" even for root, whom missing permissions would not stop.
    writeTextFile(folder.file("file"), "x");
    Service service({"QUILLET_CACHE=" + folder.file("file/cache")});
    EXPECT_EQ(service.process().wait(), 1);
    std::string errors = service.process().errorOutput();
    EXPECT_EQ(errors.rfind("error - ", 0), 0u) << errors;
    EXPECT_NE(errors.find("Not a directory"), std::string::npos) << errors;
    EXPECT_EQ(service.process().pendingOutput(), "");
  }
}

// The name of the user who runs the tests.
std::string userName() {
  // A user id need not have an entry in the user database, as often in a container; the number
  // then stands for the name. The result has to agree with the name that the service puts into its
  // folder's name, or the tests look in the wrong place.
  const passwd* entry = ::getpwuid(::geteuid());
  return entry && entry->pw_name ? entry->pw_name : std::to_string(::geteuid());
}

// quillet started without QUILLET_CACHE in a folder of the test's that stands for
// the machine: "home", "xdg", "run" and "tmp" below it serve as HOME,
// XDG_CACHE_HOME, XDG_RUNTIME_DIR and TMPDIR where a case names them. Its exit code
// once shut down.
int runWithoutCacheVariable(const TempFolder& machine, const std::vector<std::string>& names, std::string* errors) {
  ChildProcess::Options options;
  // All four are removed first, so that a variable which the case does not name is really absent
  // and not inherited from the tester's session.
  options.unsetEnvironment = {"QUILLET_CACHE", "HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
  options.environment = {"QUILLET_HOME=" + machine.path(), "QUILLET_LOG=" + machine.file("log"),
                         "TMPDIR=" + machine.file("tmp")};
  for (const auto& name : names) {
    // A name other than HOME and XDG_CACHE_HOME falls through to "run", so a new variable needs
    // its own branch here.
    const std::string folder = name == "HOME" ? "home" : name == "XDG_CACHE_HOME" ? "xdg" : "run";
    options.environment.push_back(name + "=" + machine.file(folder));
  }
  ChildProcess process(QUILLET_BINARY, options);
  process.write(request("ping", "1"));
  const auto pong = process.readLine();
  EXPECT_EQ(pong, R"({"jsonrpc":"2.0","id":1,"result":"OK"})");
  // A service that did not answer gets no shutdown request; the wait below then reports how it
  // ended, or -1 if it still runs. No exit code is negative, so -1 cannot be mistaken for one.
  if (pong) {
    process.write(request("shutdown", "2"));
    process.readLine();
  }
  const auto code = process.wait();
  if (errors) *errors = process.errorOutput();
  return code ? *code : -1;
}

// One set of variables and the folder that must be chosen for it. `prepare` may be empty and is
// then not called. The folder "tmp" is a marker: the test turns it into the name with the user's
// name at its end.
struct CachePlace {
  const char* name;
  std::vector<std::string> variables;
  std::function<void(const TempFolder&)> prepare;
  std::string folder;  // below the machine folder
};

void PrintTo(const CachePlace& c, std::ostream* out) { *out << c.name; }

class CacheFolderChoice : public ::testing::TestWithParam<CachePlace> {};

TEST_P(CacheFolderChoice, PrefersAFolderOfTheUsersOwn) {
  TempFolder machine;
  for (const char* sub : {"home", "xdg", "run", "tmp"})
    ASSERT_TRUE(std::filesystem::create_directory(machine.file(sub)));
  // The mode is set explicitly because that of a new folder depends on the umask, and a runtime
  // folder open to others would not be the case that is meant.
  std::filesystem::permissions(machine.file("run"), std::filesystem::perms::owner_all);
  if (GetParam().prepare) GetParam().prepare(machine);
  std::string errors;
  EXPECT_EQ(runWithoutCacheVariable(machine, GetParam().variables, &errors), 0);
  // Falling back is silent here, even past a home folder that others may write to; CacheNameTaken
  // covers the case where standard error has to say something.
  EXPECT_EQ(errors, "");
  const std::string folder =
      machine.file(GetParam().folder == "tmp" ? "tmp/VelmorQuilletCache-" + userName() : GetParam().folder);
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Counts whatever bears the cache folder's name anywhere below the machine folder. One means
  // that the service did not also leave a folder at a place it tried and rejected.
  std::size_t made = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(machine.path()))
    made += entry.path().filename().string().rfind("VelmorQuilletCache", 0) == 0;
  EXPECT_EQ(made, 1u) << "one cache folder, nowhere else";
}

// The cases give the order of preference: XDG_CACHE_HOME, then .cache in HOME, then
// XDG_RUNTIME_DIR, then TMPDIR. Each of the first three leaves the lower choices available, so the
// winner is shown to be preferred and not merely the only one left.
INSTANTIATE_TEST_SUITE_P(
    Service, CacheFolderChoice,
    ::testing::Values(
        CachePlace{"TheUsersCacheFolder", {"XDG_CACHE_HOME", "HOME", "XDG_RUNTIME_DIR"}, {}, "xdg/VelmorQuilletCache"},
        CachePlace{"DotCacheInTheHomeFolder", {"HOME", "XDG_RUNTIME_DIR"}, {}, "home/.cache/VelmorQuilletCache"},
        CachePlace{"TheRuntimeFolder", {"XDG_RUNTIME_DIR"}, {}, "run/VelmorQuilletCache"},
        CachePlace{
            "AHomeOthersMayWriteTo",
            {"HOME"},
            [](const TempFolder& m) { std::filesystem::permissions(m.file("home"), std::filesystem::perms::all); },
            "tmp"},
        CachePlace{"TheTemporaryFolder", {}, {}, "tmp"}),
    [](const auto& info) { return std::string(info.param.name); });

// What someone else may have put at the usual name in the shared temporary folder.
struct TakenName {
  const char* name;
  std::function<bool(const std::string& usual, const TempFolder& machine)> take;  // false: not here
};

void PrintTo(const TakenName& t, std::ostream* out) { *out << t.name; }

class CacheNameTaken : public ::testing::TestWithParam<TakenName> {};

TEST_P(CacheNameTaken, AFreshPrivateFolderServesAndStandardErrorSaysSo) {
  TempFolder machine;
  ASSERT_TRUE(std::filesystem::create_directory(machine.file("tmp")));
  const std::string usual = machine.file("tmp/VelmorQuilletCache-" + userName());
  if (!GetParam().take(usual, machine)) GTEST_SKIP() << "needs root to give a folder to another user";
  // The link itself is examined and not what it points to, both here and after the runs, so that
  // replacing the link by a folder would show as a change of type.
  const auto before = std::filesystem::symlink_status(usual);

  std::string fresh;
  // The second run finds both the taken name and the folder that the first run made. It must use
  // that folder again, or each start would leave another one behind and begin with an empty cache.
  for (int run = 0; run < 2; ++run) {
    std::string errors;
    EXPECT_EQ(runWithoutCacheVariable(machine, {}, &errors), 0) << errors;
    std::smatch m;
    // The path goes into a regular expression, so its special characters are escaped first: "a.b"
    // becomes "a\.b", as $& stands for the matched character. The group captures the folder used
    // instead, and the whole of standard error has to match, which rules out further lines.
    const std::regex said("^The cache folder " +
                          std::regex_replace(usual, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                          " is not the user's own; the cache is in (.+) instead\\.\n$");
    ASSERT_TRUE(std::regex_match(errors, m, said)) << errors;
    if (run == 0) fresh = m[1];
    EXPECT_EQ(m[1], fresh) << "a later run finds the same folder";
  }
  EXPECT_EQ(fresh.rfind(usual + "-", 0), 0u) << fresh;
  // Again without following links: the fresh name has to be a real folder and not a link to one.
  ASSERT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(fresh)));
  EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const auto after = std::filesystem::symlink_status(usual);
  EXPECT_EQ(after.type(), before.type()) << "what was there is left alone";
  EXPECT_EQ(after.permissions(), before.permissions());
  // is_empty throws for a path that does not exist, which is why every case makes "target", also
  // those that put no link to it.
  EXPECT_TRUE(std::filesystem::is_empty(machine.file("target"))) << "nothing went through a link";
}

INSTANTIATE_TEST_SUITE_P(
    Service, CacheNameTaken,
    ::testing::Values(TakenName{"ALinkToAFolder",
                                [](const std::string& usual, const TempFolder& m) {
                                  std::filesystem::create_directory(m.file("target"));
                                  // The target is private and the user's own, so that the link is
                                  // the only reason to reject the name.
                                  std::filesystem::permissions(m.file("target"), std::filesystem::perms::owner_all);
                                  std::filesystem::create_directory_symlink(m.file("target"), usual);
                                  return true;
                                }},
                      TakenName{"AFile",
                                [](const std::string& usual, const TempFolder& m) {
                                  std::filesystem::create_directory(m.file("target"));
                                  writeTextFile(usual, "x");
                                  return true;
                                }},
                      TakenName{"AFolderOpenToEveryone",
                                [](const std::string& usual, const TempFolder& m) {
                                  std::filesystem::create_directory(m.file("target"));
                                  std::filesystem::create_directory(usual);
                                  // The folder belongs to the user, but others may write to it:
                                  // ownership alone must not be enough.
                                  std::filesystem::permissions(usual, std::filesystem::perms::all);
                                  return true;
                                }},
                      TakenName{"AnotherUsersFolder",
                                [](const std::string& usual, const TempFolder& m) {
                                  std::filesystem::create_directory(m.file("target"));
                                  std::filesystem::create_directory(usual);
                                  std::filesystem::permissions(usual, std::filesystem::perms::owner_all);
                                  // Only root can give a folder away, so any other user gets false
                                  // and the case is skipped. Root could write to this 0700 folder
                                  // all the same, so the service has to compare the owner; trying
                                  // whether it can write would not tell.
                                  return ::geteuid() == 0 && ::chown(usual.c_str(), 65534, 65534) == 0;
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Service, SignalsItHasNoUseForLeaveItRunning) {
  // On Linux the default action of each of these signals is to end the process, so the service
  // survives only if it ignores, blocks or handles them.
  const std::pair<int, const char*> signals[] = {
      {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},   {SIGALRM, "SIGALRM"},
      {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},   {SIGIO, "SIGIO"},
      {SIGPWR, "SIGPWR"},       {SIGRTMIN, "SIGRTMIN"}, {SIGRTMAX, "SIGRTMAX"},
  };
  Service service;
  ASSERT_EQ(service.call("ping", "\"up\""), R"({"jsonrpc":"2.0","id":"up","result":"OK"})");
  int id = 1;
  for (const auto& [number, name] : signals) {
    service.process().signal(number);
    // Each ping has an id of its own, so a reply left over from an earlier signal cannot pass as
    // the answer to this one.
    const std::string expected = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":"OK"})";
    ASSERT_EQ(service.call("ping", std::to_string(id)), expected) << "after " << name;
    ++id;
  }
  EXPECT_EQ(service.shutdown(), 0);
}

TEST(Service, ARequestBeyondTheBoundIsDroppedAndReadingGoesOn) {
  Service service({"QUILLET_MAX_REQUEST_BYTES=1000000"});
  auto& process = service.process();
  // Beyond the bound, then more of it in several writes, with the next request in
  // the same write as its delimiter.
  process.write(R"({"jsonrpc":"2.0","method":"echo","id":1,"params":{"text":")" + std::string(3000000, 'x'));
  // These writes belong to the request that is already too long. They must be thrown away without
  // another line on standard error: the two lines expected at the end are for two requests, not
  // for several reads of one.
  for (int i = 0; i < 3; ++i) process.write(std::string(500000, 'x'));
  process.write("\"}}\r\n\r\n" + request("ping", "2"));
  EXPECT_EQ(process.readLine(), R"({"jsonrpc":"2.0","id":2,"result":"OK"})");
  // One exactly at the bound is answered.
  const std::string exact = R"({"jsonrpc":"2.0","method":"echo","id":3,"params":{"text":")";
  // The 3 bytes are the quote and two braces that close the request. The opening part has 58, so
  // the text gets 999,939 and the whole is 1,000,000 without its delimiter, which does not count.
  // This relies on service.call framing the request with exactly as many bytes as `exact` has.
  const std::string text(1000000 - exact.size() - 3, 'y');
  auto reply = service.call("echo", "3", R"({"text":")" + text + "\"}");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), text.size() + 36);
  // One byte more is not.
  process.write(exact + text + "y\"}}\r\n\r\n");
  EXPECT_EQ(service.call("ping", "4"), R"({"jsonrpc":"2.0","id":4,"result":"OK"})");
  EXPECT_EQ(service.shutdown(), 0);
  // The dropped requests had ids, but they are reported on standard error alone and get no reply.
  EXPECT_EQ(process.pendingOutput(), "");
  EXPECT_EQ(process.errorOutput(),
            "The request exceeds the limit of 1000000 bytes and is dropped.\n"
            "The request exceeds the limit of 1000000 bytes and is dropped.\n");
}

TEST(Service, InputThatNeverEndsARequestKeepsMemoryFlat) {
  ChildProcess::Options options;
  options.stdinFile = "/dev/zero";
  Service service({"QUILLET_MAX_REQUEST_BYTES=4000000"}, options);
  // Megabytes of input a millisecond; unbounded, this grew by gigabytes in seconds.
  // The peak is taken once it has read 256 MiB, 64 requests beyond the bound (under
  // the sanitizer, which reads far slower and measures no memory, 16).
  const long long enough = kMemoryIsSanitized ? 1LL << 26 : 1LL << 28;
  ASSERT_TRUE(service.process().waitForError("dropped"));
  ASSERT_TRUE(waitUntil([&] { return bytesReadBy(service.process().pid()) >= enough; }))
      << bytesReadBy(service.process().pid()) << " bytes read";
  // The peak is taken while the process is alive, since its entry in /proc does not outlast it.
  const long peak = peakResidentKib(service.process().pid());
  // Standard input is a device here and cannot carry a shutdown request, so a signal ends the
  // service, with the code that ConsoleEvents expects for SIGTERM.
  service.process().signal(SIGTERM);
  EXPECT_EQ(service.process().wait(), 6);
  // One line for all that was read: the input goes on for many times the limit, but with no
  // delimiter it remains a single request.
  EXPECT_EQ(service.process().errorOutput(), "The request exceeds the limit of 4000000 bytes and is dropped.\n");
  if (kMemoryIsSanitized) GTEST_SKIP() << kMemoryBoundSkipped;
  // A peak of zero would mean that nothing was measured, and it would slip under the upper bound.
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 150 * 1024) << "KiB at the peak";
}

// The code loads the pickers' resources by the names of their ids, the program gets
// them from its resource script: each named one is in the program, of the type it
// is loaded as, where a name and the script that went apart leave a picker without
// its picture, its icon or its symbols.
TEST(Program, CarriesEveryResourceThatTheCodeNames) {
  namespace resource = ozn::ui::resource;
  struct Case {
    const char* name;
    const char* type;
    std::uint32_t id;
  };
  // The list is kept by hand: a new resource is checked only once it has a row here. The type
  // matters as much as the id, since the lookup uses both.
  const Case cases[] = {
      {"arrowButton", "PNG", resource::arrowButton},
      {"placeholder", "PNG", resource::placeholder},
      {"folder", "PNG", resource::folder},
      {"document", "PNG", resource::document},
      {"phone", "PNG", resource::phone},
      {"photoStack", "PNG", resource::photoStack},
      {"printer", "PNG", resource::printer},
      {"filePickerIcon", "ICON", resource::filePickerIcon},
      {"printerPickerIcon", "ICON", resource::printerPickerIcon},
      {"iconFont", "BINARY", resource::iconFont},
  };
  const auto table = platform::resources::read_table_from_file(QUILLET_BINARY);
  // Without a table there is nothing to look up, and the loop below would dereference an empty
  // value.
  ASSERT_TRUE(table);
  for (const Case& c : cases) {
    const auto data = platform::resources::find_in_table(*table, c.type, c.id);
    ASSERT_TRUE(data) << c.name << ": no " << c.type << " " << c.id;
    if (std::string_view(c.type) == "BINARY") {
      EXPECT_FALSE(data->empty()) << c.name;
    } else {
      // A PNG file starts with a signature of eight bytes, so anything shorter is no picture. The
      // check also has to come first because the next line reads bytes 1 to 3.
      ASSERT_GE(data->size(), 8u) << c.name;
      // The signature's first byte is not a letter, and "PNG" follows it, hence the offset of 1.
      // The two ICON entries have to pass as well, so they must hold a PNG picture.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->data()) + 1, 3), "PNG") << c.name;
    }
  }
}
