// The settings and the profile as hosts see them, shared between real quillet
// processes of one user and kept from everybody else.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include "tests/e2e/service_fixture.h"
#include "tests/support/json_merge.h"
#include "tests/support/json_text.h"
#include "tests/support/planted_object.h"

using namespace quillet::testing;

namespace {

const std::string kProfile = "velmor_ozn_profile_xzwYpB0Kv0TvjBjpHCWSRj-wKIQ";

std::string result(const std::optional<std::string>& reply) {
  if (!reply) return "no reply";
  const std::string head = R"("result":)";
  auto at = reply->find(head);
  return at == std::string::npos ? *reply : reply->substr(at + head.size(), reply->size() - at - head.size() - 1);
}

// Each test's own member names in the profile, which every installation shares.
std::string profileKey(const char* name) { return std::string(name) + "_" + std::to_string(getpid()); }

// Where the kernel object of a document's name lives: in this user's namespace.
std::string objectPath(const std::string& name) { return "/dev/shm/local." + std::to_string(geteuid()) + "." + name; }

// The application settings' name, from the debugger output of a service.
std::string settingsName(const std::string& debugOutput) {
  std::string text = readTextFile(debugOutput);
  const std::string prefix = "quillet:main name:";
  auto at = text.find(prefix);
  return at == std::string::npos ? "(no name)" : text.substr(at + prefix.size(), 35);
}

// The lines of /proc/locks on the object at `path`, of whatever process.
std::string locksOn(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  char id[64];
  std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::istringstream locks(readTextFile("/proc/locks"));
  std::string found;
  for (std::string line; std::getline(locks, line);)
    if (line.find(id) != std::string::npos) found += line + "\n";
  return found;
}

// Starts a service of the installation once to learn its settings' name.
std::string settingsNameOf(const Installation& installation) {
  TempFolder debug;
  Service service({"QUILLET_DEBUG_OUTPUT=" + debug.file("out")}, {}, installation.path());
  service.call("ping", "1");
  service.shutdown();
  return settingsName(debug.file("out"));
}

// Another program of the user that takes the named mutex of a document whose
// objects exist (an exclusive lock on the second byte of the mutex object) and lets
// go when told, or when it goes.
class MutexHolder {
 public:
  explicit MutexHolder(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~MutexHolder() {
    if (fd_ >= 0) close(fd_);
  }
  MutexHolder(const MutexHolder&) = delete;
  MutexHolder& operator=(const MutexHolder&) = delete;

  bool lock() { return command(F_WRLCK); }
  bool unlock() { return command(F_UNLCK); }

 private:
  bool command(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 1;
    lock.l_len = 1;
    return fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  int fd_;
};

// What another program of the user does to the data of a document: `bytes` written
// at its start, then, unless negative, the data cut or grown to `size` bytes.
struct SectionWrite {
  std::string bytes;
  off_t size = -1;
};

bool writeSection(const std::string& path, const SectionWrite& write) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = pwrite(fd, write.bytes.data(), write.bytes.size(), 0) == static_cast<ssize_t>(write.bytes.size());
  if (write.size >= 0) ok = ftruncate(fd, write.size) == 0 && ok;
  close(fd);
  return ok;
}

// The text of a document and its terminating zero byte.
SectionWrite text(const std::string& json) { return {json + '\0'}; }

struct ForeignWrite {
  const char* name;
  SectionWrite write;
  // The document every process then answers, when the data holds one to take in;
  // otherwise why it is reported as damaged ("" for data that nobody saved into,
  // which receives a process's document without a word).
  std::optional<std::string> takenIn;
  const char* reason;
};

void PrintTo(const ForeignWrite& w, std::ostream* os) { *os << w.name; }

std::string numbersOf(const char* number, int count) {
  std::string text = R"({"n":[)";
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::string(number);
  return text + "]}";
}

const std::vector<ForeignWrite>& foreignWrites() {
  static const std::vector<ForeignWrite> writes = {
      {"FilledWithFF", {std::string(4096, '\xff')}, std::nullopt, "it holds no terminating zero byte"},
      {"NoTerminator", {std::string(4096, 'x')}, std::nullopt, "it holds no terminating zero byte"},
      {"InvalidUtf8", text("{\"a\":\"\xff\"}"), std::nullopt, "its text is not valid UTF-8"},
      {"SurrogateBytes", text("{\"a\":\"\xed\xb0\x80\"}"), std::nullopt, "its text is not valid UTF-8"},
      // Read as a request's text is: a lone surrogate stands for U+FFFD.
      {"EscapedLoneSurrogate", text(R"({"a":"\udc00"})"), std::string("{\"a\":\"\xEF\xBF\xBD\"}"), ""},
      {"NumberTooLarge", text(R"({"a":1e400})"), std::nullopt, "its text is not JSON"},
      {"NotJson", text("{broken"), std::nullopt, "its text is not JSON"},
      {"NoObject", text("[1]"), std::nullopt, "its text is no JSON object"},
      {"TextOver4080", text(R"({"v":")" + std::string(4084, 'x') + "\"}"), std::nullopt,
       "its text is longer than 4080 bytes"},
      // 1E9 is written back as 1000000000.0.
      {"CompactOver4080", text(numbersOf("1E9", 900)), std::nullopt, "its text is longer than 4080 bytes"},
      {"CutTo0", {"", 0}, std::nullopt, "it is not 4096 bytes long"},
      {"CutTo10", {"", 10}, std::nullopt, "it is not 4096 bytes long"},
      {"Grown", {"", 8192}, std::nullopt, "it is not 4096 bytes long"},
      {"ZeroedOut", {std::string(4096, '\0')}, std::nullopt, ""},
      {"JsonWithBlanks", text(R"( { "lang" : "pt", "x" : [ 1, 2 ], "€" : "\u00e9" } )"),
       std::string(R"({"lang":"pt","x":[1,2],"€":"é"})"), ""},
      {"RepeatedNames", text(R"({"a":1,"b":{"c":1,"c":2},"a":3})"), std::string(R"({"a":1,"b":{"c":1,"c":2},"a":3})"),
       ""},
  };
  return writes;
}

const std::string kReportStart = "The shared document ";

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(Settings, AFreshDocumentHoldsTheUserLanguage) {
  Installation installation;
  Service service({"QUILLET_LANG=de-CH"}, {}, installation.path());
  EXPECT_EQ(result(service.call("getSettings", "1")), R"({"lang":"de-CH"})");
  EXPECT_EQ(service.shutdown(), 0);
}

TEST(Settings, MergesAsTheHostExpects) {
  Installation installation;
  Service service({"QUILLET_LANG="}, {}, installation.path());
  EXPECT_EQ(result(service.call("setSettings", "1", R"({"lang":"fr","x":{"y":1}})")), R"({"lang":"fr","x":{"y":1}})");
  EXPECT_EQ(result(service.call("setSettings", "2", R"({"x":{"z":2}})")), R"({"lang":"fr","x":{"y":1,"z":2}})");
  EXPECT_EQ(result(service.call("setSettings", "3", R"({"lang":"de"})")), R"({"x":{"y":1,"z":2},"lang":"de"})");
  EXPECT_EQ(service.call("setSettings", "4"), R"({"jsonrpc":"2.0","id":4,"error":{"code":500,"message":"source"}})");
  EXPECT_EQ(result(service.call("setSettings", "5", R"({"a":[1,2],"lang":null})")),
            R"({"x":{"y":1,"z":2},"a":[1,2],"lang":null})");
  EXPECT_EQ(service.shutdown(), 0);
}

TEST(Settings, ProcessesOfOneInstallationShareThemAndOthersShareOnlyTheProfile) {
  Installation one, other;
  Service first({}, {}, one.path());
  Service second({}, {}, one.path());
  Service elsewhere({}, {}, other.path());
  const std::string key = profileKey("shared");

  ASSERT_NE(result(first.call("setSettings", "1", R"({"x":1})")).find(R"("x":1)"), std::string::npos);
  ASSERT_NE(result(first.call("setAppProfile", "2", "{\"" + key + "\":true}")).find(key), std::string::npos);

  EXPECT_NE(result(second.call("getSettings", "3")).find(R"("x":1)"), std::string::npos);
  EXPECT_EQ(result(elsewhere.call("getSettings", "4")).find(R"("x")"), std::string::npos);
  EXPECT_NE(result(elsewhere.call("getAppProfile", "5")).find("\"" + key + "\":true"), std::string::npos);

  // An update from a process that never loaded the other's change loses nothing.
  result(second.call("setSettings", "6", R"({"y":2})"));
  std::string merged = result(first.call("getSettings", "7"));
  EXPECT_NE(merged.find(R"("x":1)"), std::string::npos) << merged;
  EXPECT_NE(merged.find(R"("y":2)"), std::string::npos) << merged;

  EXPECT_EQ(first.shutdown(), 0);
  EXPECT_EQ(second.shutdown(), 0);
  EXPECT_EQ(elsewhere.shutdown(), 0);
}

TEST(Settings, ADocumentTooLargeToShareIsRefused) {
  Installation installation;
  Service first({}, {}, installation.path());
  Service second({}, {}, installation.path());
  std::string big(4100, 'x');
  EXPECT_EQ(
      first.call("setSettings", "1", R"({"big":")" + big + "\"}"),
      R"({"jsonrpc":"2.0","id":1,"error":{"code":500,"message":"The document exceeds the 4080 bytes that can be shared."}})");
  EXPECT_EQ(result(second.call("getSettings", "2")).find("big"), std::string::npos);
  EXPECT_EQ(result(first.call("getSettings", "3")).find("big"), std::string::npos);
  EXPECT_EQ(first.shutdown(), 0);
  EXPECT_EQ(second.shutdown(), 0);
}

// How the holder of a document ends.
enum class Ending { shutdown, terminate, kill };

struct EndingCase {
  const char* label;
  Ending ending;
  int rounds;  // what a killed holder leaves for a moment is a matter of timing: tried a few times
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.label; }

class LastProcess : public ::testing::TestWithParam<EndingCase> {};

// However the last holder ended, the next process starts from its own defaults,
// even when it starts at once; and once its own last holder is gone, nothing of the
// documents is left in /dev/shm.
TEST_P(LastProcess, TakesTheDocumentWithItHoweverItEnds) {
  Installation installation;
  const std::string name = settingsNameOf(installation);
  for (int round = 0; round < GetParam().rounds; ++round) {
    {
      Service holder({"QUILLET_LANG=it"}, {}, installation.path());
      ASSERT_EQ(result(holder.call("setSettings", "1", R"({"kiosk":"A1"})")), R"({"lang":"it","kiosk":"A1"})");
      switch (GetParam().ending) {
        case Ending::shutdown: ASSERT_EQ(holder.shutdown(), 0); break;
        case Ending::terminate:
          holder.process().signal(SIGTERM);
          ASSERT_TRUE(holder.process().wait().has_value());
          break;
        case Ending::kill:
          holder.process().signal(SIGKILL);
          ASSERT_EQ(holder.process().wait(), 128 + SIGKILL);
          // Nothing of the dead process holds the object any longer.
          EXPECT_EQ(locksOn(objectPath(name + ".data")), "") << round;
          break;
      }
    }
    if (GetParam().ending != Ending::kill) {
      EXPECT_FALSE(fileExists(objectPath(name + ".data"))) << round;
    }
    Service later({"QUILLET_LANG=it"}, {}, installation.path());
    EXPECT_EQ(result(later.call("getSettings", "2")), R"({"lang":"it"})") << round;
    EXPECT_EQ(later.shutdown(), 0);
    EXPECT_FALSE(fileExists(objectPath(name + ".data"))) << round;
    EXPECT_FALSE(fileExists(objectPath(name + ".mutex"))) << round;
  }
}

// The exit code of a process that this one adopted, or nothing when it is not a
// child of this one or does not end in time (it is then killed).
std::optional<int> waitForAdopted(pid_t pid, std::chrono::milliseconds timeout = kWaitBound) {
  int status = 0;
  pid_t ended = 0;
  if (!waitUntil([&] { return (ended = waitpid(pid, &status, WNOHANG)) != 0; }, timeout)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
  }
  if (ended != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The host that started the service ends without a word: the service ends as on
// the console's close, with exit code 2, and takes its documents with it.
TEST(Settings, AServiceWhoseHostEndsClosesAndTakesItsDocuments) {
  Installation installation;
  const std::string name = settingsNameOf(installation);
  // The orphaned service comes to this process, which so learns how it ended.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempFolder home;
  ChildProcess::Options options;
  // A shell gives a command it starts in the background /dev/null for input unless
  // told otherwise: the service reads the host's input through a copy of it.
  options.arguments = {"-c", "exec 3<&0; \"$0\" <&3 3<&- & exec 3<&-; echo $!; wait", installation.path()};
  options.environment = {"QUILLET_HOME=" + home.path(), "QUILLET_CACHE=" + home.file("cache"), "QUILLET_LANG=it"};
  ChildProcess host("/bin/sh", options);
  const auto pid = host.readLine();
  ASSERT_TRUE(pid);
  host.write(request("setSettings", "1", R"({"kiosk":"A1"})"));
  EXPECT_EQ(result(host.readLine()), R"({"lang":"it","kiosk":"A1"})");
  EXPECT_TRUE(fileExists(objectPath(name + ".data")));
  host.signal(SIGKILL);
  // Once the host is gone, the service is this process's child.
  EXPECT_EQ(host.wait(), 128 + SIGKILL);
  EXPECT_EQ(waitForAdopted(std::stoi(*pid)), 2);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_FALSE(fileExists(objectPath(name + ".data")));
  EXPECT_FALSE(fileExists(objectPath(name + ".mutex")));
}

INSTANTIATE_TEST_SUITE_P(Endings, LastProcess,
                         ::testing::Values(EndingCase{"shutdown", Ending::shutdown, 1},
                                           EndingCase{"sigterm", Ending::terminate, 1},
                                           EndingCase{"sigkill", Ending::kill, 5}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Settings, TheDocumentsAreTheUsersAlone) {
  Installation installation;
  TempFolder debug;
  std::string name;
  {
    Service service({"QUILLET_DEBUG_OUTPUT=" + debug.file("first")}, {}, installation.path());
    ASSERT_EQ(result(service.call("ping", "1")), R"("OK")");
    name = settingsName(debug.file("first"));
    for (const std::string& object : {name + ".data", name + ".mutex", kProfile + ".data", kProfile + ".mutex"}) {
      struct stat st;
      ASSERT_EQ(stat(objectPath(object).c_str(), &st), 0) << object;
      EXPECT_EQ(st.st_uid, geteuid()) << object;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << object;
    }
    EXPECT_EQ(service.shutdown(), 0);
  }

  // Another user made the documents first, for everybody to read and write.
  PlantedObject data(objectPath(name + ".data"), kNobody, 0666, R"({"planted":1})" + std::string(8, '\0'));
  PlantedObject mutex(objectPath(name + ".mutex"), kNobody, 0666, "");
  if (!data.ok() || !mutex.ok()) GTEST_SKIP() << "planting as another user needs root";
  Service service({"QUILLET_LANG=fr", "QUILLET_DEBUG_OUTPUT=" + debug.file("second")}, {}, installation.path());
  EXPECT_EQ(result(service.call("getSettings", "2")), R"({"lang":"fr"})");
  EXPECT_EQ(result(service.call("setSettings", "3", R"({"pin":"1234"})")), R"({"lang":"fr","pin":"1234"})");
  EXPECT_EQ(headOfFile(data.path()).find("1234"), std::string::npos) << "nothing of ours reaches their object";
  EXPECT_EQ(headOfFile(data.path()).rfind(R"({"planted":1})", 0), 0u);
  EXPECT_NE(readTextFile(debug.file("second")).find("[ERROR] [0x00000005] Access is denied.\r\n"), std::string::npos);
  EXPECT_EQ(service.shutdown(), 0);
  EXPECT_TRUE(fileExists(data.path())) << "somebody else's object is not ours to remove";
}

TEST(Settings, TextThatIsNoJsonInTheSectionIsIgnored) {
  Installation installation;
  TempFolder debug;
  Service service({"QUILLET_LANG=pt", "QUILLET_DEBUG_OUTPUT=" + debug.file("out")}, {}, installation.path());
  ASSERT_EQ(result(service.call("getSettings", "1")), R"({"lang":"pt"})");
  int fd = open(objectPath(settingsName(debug.file("out")) + ".data").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "{broken\0", 8, 0), 8);
  close(fd);
  EXPECT_EQ(result(service.call("getSettings", "2")), R"({"lang":"pt"})");
  EXPECT_EQ(service.shutdown(), 0);
}

TEST(Settings, ASectionCutShortNeverCrashesTheService) {
  Installation installation;
  TempFolder debug;
  Service service({"QUILLET_LANG=pt", "QUILLET_DEBUG_OUTPUT=" + debug.file("out")}, {}, installation.path());
  ASSERT_EQ(result(service.call("setSettings", "1", R"({"x":1})")), R"({"lang":"pt","x":1})");
  ASSERT_EQ(truncate(objectPath(settingsName(debug.file("out")) + ".data").c_str(), 0), 0);
  EXPECT_EQ(result(service.call("getSettings", "2")), R"({"lang":"pt","x":1})");
  EXPECT_EQ(result(service.call("setSettings", "3", R"({"y":2})")), R"({"lang":"pt","x":1,"y":2})")
      << "the section has its size again";
  EXPECT_EQ(result(service.call("ping", "4")), R"("OK")");
  EXPECT_EQ(service.shutdown(), 0);
}

// Another program of the user takes the named mutex (an exclusive lock on the
// mutex object's second byte) and never lets go.
TEST(Settings, AMutexHeldForEverHoldsCallsForABoundedTimeOnly) {
  Installation installation;
  TempFolder debug;
  Service service({"QUILLET_LANG=pt", "QUILLET_DEBUG_OUTPUT=" + debug.file("out")}, {}, installation.path());
  ASSERT_EQ(result(service.call("ping", "10")), R"("OK")");
  MutexHolder holder(objectPath(settingsName(debug.file("out")) + ".mutex"));
  ASSERT_TRUE(holder.lock());

  // As many calls as the pool has threads for requests, then a ping.
  std::string batch;
  for (int id = 1; id <= 6; ++id)
    batch += id % 2 ? request("getSettings", std::to_string(id)) : request("setSettings", std::to_string(id), "{}");
  service.process().write(batch + request("ping", "7"));
  const auto start = std::chrono::steady_clock::now();
  std::map<std::string, std::string> replies;
  for (int i = 0; i < 7; ++i) {
    auto line = service.process().readLine(15s);
    ASSERT_TRUE(line) << "reply " << i;
    auto id = line->find(R"("id":)");
    replies[line->substr(id + 5, line->find(',', id) - id - 5)] = *line;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_EQ(replies["7"], R"({"jsonrpc":"2.0","id":7,"result":"OK"})");
  for (int id = 1; id <= 6; ++id)
    EXPECT_EQ(replies[std::to_string(id)],
              R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                  R"(,"error":{"code":500,"message":"The shared document is locked by another process."}})");

  holder.unlock();
  EXPECT_EQ(result(service.call("getSettings", "8")), R"({"lang":"pt"})");
  EXPECT_EQ(service.shutdown(), 0);
}

// --- What the host stored stays what it stored ------------------------------------------
//
// A request is parsed inside its own text, which is freed once it is answered; the
// traffic that follows reuses that memory. A stored value that kept a string of the
// request would read back as whatever came later, or crash the service once the
// text's pages are gone (a request padded with 40 MB of blanks is given back to the
// system as soon as it is answered).

namespace {

struct StoredDocument {
  const char* name;
  const char* set;
  const char* get;
};

const StoredDocument kSettingsDocument{"Settings", "setSettings", "getSettings"};
const StoredDocument kProfileDocument{"Profile", "setAppProfile", "getAppProfile"};

struct StoredValue {
  const char* name;
  const char* json;
};

enum class Traffic { sameSize, padded };

struct TrafficCase {
  const char* name;
  Traffic traffic;
};

void PrintTo(const StoredDocument& d, std::ostream* os) { *os << d.name; }
void PrintTo(const StoredValue& v, std::ostream* os) { *os << v.name; }
void PrintTo(const TrafficCase& t, std::ostream* os) { *os << t.name; }

const std::string kPadding(40u << 20, ' ');

// The params that store `value` under `key`, padded with blanks for the padded case.
std::string storing(const std::string& key, const std::string& value, Traffic traffic) {
  return R"({"lang":"fr",")" + key + "\":" + value + (traffic == Traffic::padded ? kPadding : "") + "}";
}

// Echoes and pings of about the size of the request that stored the value (its
// padding left out), then a few of every size: what the allocator hands out next
// lands where its text was.
void sendTraffic(Service& service, std::size_t size) {
  std::string batch;
  // Texts as long as the request: the copies the service makes of them are too.
  for (int i = 0; i < 16; ++i) {
    const std::size_t fill = size + 8 * (i % 4) - 12;
    batch += request("echo", std::to_string(100 + i), R"({"text":")" + std::string(fill, '#') + "\"}");
  }
  for (int i = 0; i < 8; ++i) batch += request("ping", std::to_string(200 + i));
  for (std::size_t fill : {1u, 10u, 100u, 1000u, 10000u, 100000u})
    batch += request("echo", std::to_string(300 + fill), R"({"text":")" + std::string(fill, '#') + "\"}");
  ASSERT_TRUE(service.process().write(batch));
  for (int i = 0; i < 16 + 8 + 6; ++i) ASSERT_TRUE(service.process().readLine()) << "answer " << i << " of the traffic";
}

// The member `key` of an answer's result, as compact JSON, or what went wrong.
std::string memberOf(const std::optional<std::string>& reply, const std::string& key) {
  if (!reply) return "no reply";
  rapidjson::Document document;
  document.Parse(reply->c_str());
  if (document.HasParseError() || !document.IsObject() || !document.HasMember("result") ||
      !document["result"].IsObject())
    return "not a result: " + *reply;
  const auto& result = document["result"];
  auto member = result.FindMember(key.c_str());
  return member == result.MemberEnd() ? "no member " + key + " in " + compact(result) : compact(member->value);
}

std::string compactText(const std::string& json) {
  rapidjson::Document document;
  document.Parse(json.c_str());
  return compact(document);
}

class StoredValues
    : public ::testing::TestWithParam<std::tuple<StoredDocument, StoredValue, TrafficCase>> {};

TEST_P(StoredValues, ReadBackAsStoredAfterTrafficThatReusesTheirMemory) {
  const auto& [document, value, traffic] = GetParam();
  Installation installation;
  // The profile is shared by every installation: each case keeps to a member of its own.
  const std::string key = std::string("x_") + value.name + "_" + std::to_string(getpid());
  const std::string params = storing(key, value.json, traffic.traffic);
  const std::string expected = compactText(value.json);
  {
    Service service({"QUILLET_LANG="}, {}, installation.path());
    // Another process of the installation holds the documents open meanwhile.
    Service other({"QUILLET_LANG="}, {}, installation.path());
    ASSERT_EQ(result(other.call("ping", "1")), R"("OK")");
    ASSERT_EQ(memberOf(service.call(document.set, "2", params), key), expected);
    sendTraffic(service, request(document.set, "2", storing(key, value.json, Traffic::sameSize)).size());
    EXPECT_EQ(memberOf(service.call(document.get, "3"), key), expected) << "read back by the process that stored it";
    EXPECT_EQ(memberOf(service.call(document.get, "4"), "lang"), R"("fr")");
    // A second set merges into what the first stored.
    ASSERT_EQ(memberOf(service.call(document.set, "5", R"({"later":true})"), key), expected);
    EXPECT_EQ(memberOf(other.call(document.get, "6"), key), expected) << "read back from the section";
    EXPECT_EQ(memberOf(other.call(document.get, "7"), "later"), "true");
    EXPECT_EQ(service.shutdown(), 0);
    EXPECT_EQ(other.shutdown(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, StoredValues,
    ::testing::Combine(::testing::Values(kSettingsDocument, kProfileDocument),
                       ::testing::Values(StoredValue{"Flat", R"("Corner shop")"},
                                         StoredValue{"Nested", R"({"shop":{"name":"Corner","tags":["a","bb"]}})"},
                                         StoredValue{"Array", R"(["a","bb",{"c":"d"},[1,"e",null]])"},
                                         StoredValue{"NonAscii", R"({"grüße":"€ für Café ☕","日本":"写真"})"}),
                       ::testing::Values(TrafficCase{"SameSize", Traffic::sameSize},
                                         TrafficCase{"Padded", Traffic::padded})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name +
             std::get<2>(info.param).name;
    });

// The pickers take the language that setSettings stored when the host names none.
struct PickerMethod {
  const char* name;
  const char* method;
  const char* line;  // the start of its debugger line
};

void PrintTo(const PickerMethod& p, std::ostream* os) { *os << p.name; }

class StoredLanguage : public ::testing::TestWithParam<std::tuple<PickerMethod, TrafficCase>> {};

TEST_P(StoredLanguage, IsThePickersLanguageAfterTrafficThatReusesItsMemory) {
  const auto& [picker, traffic] = GetParam();
  Installation installation;
  TempFolder debug;
  // No display: the picker reads its params and says so, then fails to show.
  ChildProcess::Options options;
  options.unsetEnvironment = {"DISPLAY"};
  Service service({"QUILLET_LANG=", "QUILLET_DEBUG_OUTPUT=" + debug.file("out")}, options, installation.path());
  const std::string params = storing("x", "1", traffic.traffic);
  ASSERT_EQ(memberOf(service.call("setSettings", "1", params), "lang"), R"("fr")");
  sendTraffic(service, request("setSettings", "1", storing("x", "1", Traffic::sameSize)).size());
  ASSERT_TRUE(service.call(picker.method, "2", "{}")) << "the picker's request is answered";
  EXPECT_NE(readTextFile(debug.file("out")).find(std::string(picker.line) + "lang:fr"), std::string::npos)
      << readTextFile(debug.file("out"));
  EXPECT_EQ(result(service.call("ping", "3")), R"("OK")");
  EXPECT_EQ(service.shutdown(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pickers, StoredLanguage,
    ::testing::Combine(::testing::Values(PickerMethod{"SelectFiles", "selectFiles", "quillet:filepicker:run "},
                                         PickerMethod{"EditPrinterSettings", "editPrinterSettings",
                                                      "quillet:printerpicker:run "}),
                       ::testing::Values(TrafficCase{"SameSize", Traffic::sameSize},
                                         TrafficCase{"Padded", Traffic::padded})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name; });

}  // namespace

// --- What another program of the user does to the section ---------------------------

namespace {

// Two quillets of one installation that share its settings: a, in Italian, whose
// debugger output tells the settings' name, and b, in German, started once a has
// answered, so that the document holds a's language.
template <class Param>
class TwoQuillets : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override { ASSERT_EQ(aAnswered, R"("OK")"); }

  // a sets `params` and answers `stored`; b then answers the same.
  void share(const std::string& params, const std::string& stored) {
    ASSERT_EQ(result(a.call("setSettings", "2", params)), stored);
    ASSERT_EQ(result(b.call("getSettings", "3")), stored);
  }

  Installation installation;
  TempFolder debug;
  Service a{{"QUILLET_LANG=it", "QUILLET_DEBUG_OUTPUT=" + debug.file("out")}, {}, installation.path()};
  const std::string aAnswered = result(a.call("ping", "1"));
  const std::string name = settingsName(debug.file("out"));
  Service b{{"QUILLET_LANG=de"}, {}, installation.path()};
};

class ForeignWrites : public TwoQuillets<ForeignWrite> {};

}  // namespace

// Two processes share a document; another program writes into its data. A document
// it wrote is taken in by both; anything else is reported once, by the process that
// finds it, and written again from what that one last read; either way both then
// answer the same document, and the next set is saved and seen by both.
TEST_P(ForeignWrites, EndInOneDocumentThatEveryProcessAnswers) {
  const ForeignWrite& write = GetParam();
  const std::string stored = R"({"lang":"it","kiosk":"A1"})";
  ASSERT_NO_FATAL_FAILURE(share(R"({"kiosk":"A1"})", stored));

  ASSERT_TRUE(writeSection(objectPath(name + ".data"), write.write));
  const std::string document = write.takenIn.value_or(stored);
  EXPECT_EQ(result(b.call("getSettings", "4")), document);
  EXPECT_EQ(result(a.call("getSettings", "5")), document);
  std::string more = document;
  more.insert(more.size() - 1, R"(,"y":2)");
  EXPECT_EQ(result(a.call("setSettings", "6", R"({"y":2})")), more);
  EXPECT_EQ(result(b.call("getSettings", "7")), more);
  EXPECT_EQ(result(b.call("getSettings", "8")), more);

  // Once a process has ended, all it wrote has been read.
  EXPECT_EQ(a.shutdown(), 0);
  EXPECT_EQ(b.shutdown(), 0);
  const std::string errors = b.process().errorOutput();
  if (*write.reason) {
    EXPECT_EQ(countOf(errors, kReportStart), 1u) << errors;
    EXPECT_NE(errors.find(write.reason), std::string::npos) << errors;
  } else {
    EXPECT_EQ(errors, "");
  }
  EXPECT_EQ(a.process().errorOutput(), "") << "what b mended, a found sound";
  const std::string logged = readTextFile(b.folder().file("log/quillet.log"));
  EXPECT_EQ(countOf(logged, "[ERROR] " + kReportStart), *write.reason ? 1u : 0u) << logged;
}

INSTANTIATE_TEST_SUITE_P(Writes, ForeignWrites, ::testing::ValuesIn(foreignWrites()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each process takes the section in as it stands, so that all answer its members in
// its order, not each in the order its own merges left them.
TEST(Settings, EveryProcessAnswersTheMembersInOneOrder) {
  Installation installation;
  Service a({"QUILLET_LANG=it"}, {}, installation.path());
  ASSERT_EQ(result(a.call("ping", "1")), R"("OK")");
  Service b({"QUILLET_LANG=it"}, {}, installation.path());
  ASSERT_EQ(result(a.call("setSettings", "2", R"({"x":1,"y":2,"z":3})")), R"({"lang":"it","x":1,"y":2,"z":3})");
  ASSERT_EQ(result(b.call("getSettings", "3")), R"({"lang":"it","x":1,"y":2,"z":3})");
  const std::string after = R"({"lang":"it","z":3,"y":2,"x":9})";
  EXPECT_EQ(result(a.call("setSettings", "4", R"({"x":9})")), after);
  EXPECT_EQ(result(b.call("getSettings", "5")), after);
  EXPECT_EQ(result(b.call("setSettings", "6", R"({"y":8})")), R"({"lang":"it","z":3,"x":9,"y":8})");
  EXPECT_EQ(result(a.call("getSettings", "7")), R"({"lang":"it","z":3,"x":9,"y":8})");
  EXPECT_EQ(a.shutdown(), 0);
  EXPECT_EQ(b.shutdown(), 0);
}

namespace {

// Whether the main thread of a process sleeps (as a wait for a record lock does
// between two tries).
bool sleeps(pid_t pid) {
  const std::string call = readTextFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall");
  return call.rfind("230 ", 0) == 0 || call.rfind("35 ", 0) == 0;  // clock_nanosleep, nanosleep
}

// How many processes hold the object at `path` (a shared lock on its first byte each).
std::size_t holdersOf(const std::string& path) { return countOf(locksOn(path), " READ "); }

}  // namespace

// A quillet that starts while another holds the named mutex checks whether the
// section is untouched only once it holds the mutex: here it waits at start-up while
// A's confirmed update lands in a section that held nothing before, and keeps it.
TEST(Settings, AStartingProcessNeverSavesItsDefaultsOverAConfirmedUpdate) {
  Installation installation;
  TempFolder debug;
  Service a({"QUILLET_LANG=it", "QUILLET_DEBUG_OUTPUT=" + debug.file("out")}, {}, installation.path());
  ASSERT_EQ(result(a.call("ping", "1")), R"("OK")");
  const std::string name = settingsName(debug.file("out"));
  MutexHolder holder(objectPath(name + ".mutex"));
  ASSERT_TRUE(holder.lock());
  // The section as before anybody saved into it.
  ASSERT_TRUE(writeSection(objectPath(name + ".data"), {std::string(4096, '\0')}));
  Service b({"QUILLET_LANG=de"}, {}, installation.path());
  ASSERT_TRUE(waitUntil([&] { return holdersOf(objectPath(name + ".data")) == 2 && sleeps(b.process().pid()); }))
      << "b never waited at start-up";
  const std::string confirmed = R"({"lang":"it","kiosk":"A1"})";
  ASSERT_TRUE(writeSection(objectPath(name + ".data"), text(confirmed)));
  ASSERT_TRUE(holder.unlock());
  EXPECT_EQ(result(b.call("getSettings", "2")), confirmed);
  EXPECT_EQ(result(a.call("getSettings", "3")), confirmed);
  EXPECT_EQ(a.shutdown(), 0);
  EXPECT_EQ(b.shutdown(), 0);
}

// A set far too large for the section (1.5 MB of 100,000 members) is refused before
// it holds the named mutex: another process's sets meanwhile succeed.
TEST(Settings, AHugeSetIsRefusedWithoutHoldingOtherProcesses) {
  Installation installation;
  Service a({"QUILLET_LANG=it"}, {}, installation.path());
  ASSERT_EQ(result(a.call("ping", "1")), R"("OK")");
  Service b({"QUILLET_LANG=it"}, {}, installation.path());
  ASSERT_EQ(result(b.call("ping", "2")), R"("OK")");
  std::string huge = "{";
  for (int i = 0; i < 100000; ++i) huge += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  ASSERT_TRUE(a.process().write(request("setSettings", "3", huge + "}")));
  // B sets, one after the other, until A has answered.
  std::optional<std::string> answer;
  for (int id = 100; !answer; ++id) {
    const std::string member = R"({"b":)" + std::to_string(id) + "}";
    ASSERT_EQ(result(b.call("setSettings", std::to_string(id), member)),
              R"({"lang":"it","b":)" + std::to_string(id) + "}");
    answer = a.process().readLine(0ms);
  }
  EXPECT_EQ(
      *answer,
      R"({"jsonrpc":"2.0","id":3,"error":{"code":500,"message":"The document exceeds the 4080 bytes that can be shared."}})");
  EXPECT_EQ(result(a.call("getSettings", "4")).find("k0"), std::string::npos);
  EXPECT_EQ(a.shutdown(), 0);
  EXPECT_EQ(b.shutdown(), 0);
}

// --- A model of the shared document ---------------------------------------------------
//
// Three quillets of one installation share the settings through a seeded run of
// steps: sets and gets from any of them; another program writing into the data
// (each write of the table above), or removing both objects; that program holding
// the named mutex while a request or a start-up waits for it, and writing meanwhile;
// quillets killed and started anew; and traffic that reuses the memory of what was
// set. Every answer is compared with the model: what the section holds and, for each
// quillet, the document it last read or wrote there, whether it still holds objects
// that were removed, and how much it reported.

namespace {

rapidjson::Document parsedJson(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  return document;
}

rapidjson::Document copyOf(const rapidjson::Value& value) {
  rapidjson::Document document;
  document.CopyFrom(value, document.GetAllocator());
  return document;
}

class DocumentModel {
 public:
  struct Quillet {
    std::unique_ptr<Service> service;
    rapidjson::Document document;  // its defaults until it reads the section
    std::size_t reports = 0;
    bool stale = false;  // it holds objects that were removed since
  };

  // A quillet that started holds the objects that the names lead to.
  void started(Quillet& quillet) {
    quillet.stale = false;
    ++holders_;
    share(quillet);
  }

  // Another program removed the objects: every quillet holds removed ones, and the
  // data that the names lead to next starts all zero.
  template <class Quillets>
  void removed(Quillets& quillets) {
    for (auto& quillet : quillets) quillet.stale = true;
    holders_ = 0;
    section_ = Section::untouched;
    size_ = kSize;
  }

  std::size_t holders() const { return holders_; }

  // Killed: when it was the last to hold the objects, the next to open them starts
  // them anew.
  void killed(const Quillet& quillet) {
    if (quillet.stale || --holders_ > 0) return;
    section_ = Section::untouched;
    size_ = kSize;
  }

  // Another program wrote into the data.
  void written(const ForeignWrite& write) {
    // A write behind the end grows data that was cut short.
    size_ = std::max<off_t>(size_, static_cast<off_t>(write.write.bytes.size()));
    if (write.write.size >= 0) size_ = write.write.size;
    if (size_ != kSize) {
      section_ = Section::damaged;  // whatever it holds
    } else if (write.takenIn) {
      section_ = Section::document;
      shared_ = parsedJson(*write.takenIn);
    } else {
      section_ = *write.reason ? Section::damaged : Section::untouched;
    }
  }

  // A start-up puts the quillet's defaults into data that holds no document (saying
  // so when it is damaged), and leaves a document there alone; so does a request
  // with the document it holds.
  void share(Quillet& quillet) {
    size_ = kSize;
    if (section_ == Section::document) return;
    if (section_ == Section::damaged) ++quillet.reports;
    shared_ = copyOf(quillet.document);
    section_ = Section::document;
  }

  std::string get(Quillet& quillet, int id) {
    takeIn(quillet);
    return answer(id, compact(quillet.document));
  }

  // The params never hold more than one long value: none is refused before it
  // takes the section in.
  std::string set(Quillet& quillet, int id, const std::string& params) {
    takeIn(quillet);
    rapidjson::Document merged = copyOf(quillet.document);
    referenceMerge(merged, parsedJson(params), merged.GetAllocator());
    const std::string text = compact(merged);
    if (text.size() > 4080)
      return head(id) + R"("error":{"code":500,"message":"The document exceeds the 4080 bytes that can be shared."}})";
    quillet.document = copyOf(merged);
    shared_ = std::move(merged);
    return answer(id, text);
  }

 private:
  enum class Section { document, untouched, damaged };

  // A quillet that holds removed objects says so and opens the names again first.
  void takeIn(Quillet& quillet) {
    if (quillet.stale) {
      ++quillet.reports;
      quillet.stale = false;
      ++holders_;
    }
    if (section_ == Section::document) {
      quillet.document = copyOf(shared_);
      size_ = kSize;
    } else {
      share(quillet);
    }
  }

  static std::string head(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ","; }
  static std::string answer(int id, const std::string& document) { return head(id) + R"("result":)" + document + "}"; }

  static constexpr off_t kSize = 4096;
  Section section_ = Section::untouched;
  rapidjson::Document shared_;
  off_t size_ = kSize;
  std::size_t holders_ = 0;  // of the objects that the names lead to
};

// Params of a few members whose names meet and repeat, and one time in four a long
// value, so that two of them do not fit the section together.
std::string randomParams(std::mt19937& random) {
  auto pick = [&](int below) { return std::uniform_int_distribution<int>(0, below - 1)(random); };
  static const char* const names[] = {"lang", "a", "b", "c", "€"};
  std::string text = "{";
  for (int count = 1 + pick(3), i = 0; i < count; ++i) {
    text += std::string(i ? "," : "") + "\"" + names[pick(5)] + "\":";
    switch (pick(6)) {
      case 0: text += std::to_string(pick(1000)); break;
      case 1: text += R"("写真 €")"; break;
      case 2: text += "null"; break;
      case 3: text += R"([1,"x",{"p":2}])"; break;
      case 4: text += "\"" + std::string(pick(12), 'y') + "\""; break;
      default:
        text += std::string(R"({")") + (pick(2) ? "p" : "q") + "\":" + std::to_string(pick(9)) +
                (pick(2) ? R"(,"q":{"r":1}})" : "}");
    }
  }
  if (pick(4) == 0) text += std::string(",\"") + names[pick(5)] + "\":\"" + std::string(2000 + pick(600), 'x') + "\"";
  return text + "}";
}

}  // namespace

TEST(Settings, AnswersFollowAModelOfTheSharedDocumentUnderDamageAndRaces) {
  Installation installation;
  const std::string name = settingsNameOf(installation);
  const std::string data = objectPath(name + ".data");
  const auto& writes = foreignWrites();
  std::mt19937 random(20240611);
  auto pick = [&](std::size_t below) { return std::uniform_int_distribution<std::size_t>(0, below - 1)(random); };
  DocumentModel model;
  std::array<DocumentModel::Quillet, 3> quillets;
  std::vector<std::string> trail;  // the steps so far, for a failure
  auto steps = [&] {
    std::string text;
    for (std::size_t i = trail.size() > 12 ? trail.size() - 12 : 0; i < trail.size(); ++i) text += "\n  " + trail[i];
    return text;
  };

  auto start = [&](DocumentModel::Quillet& quillet) {
    static const char* const languages[] = {"it", "de", "pt"};
    const std::string language = languages[pick(3)];
    quillet.service = std::make_unique<Service>(std::vector<std::string>{"QUILLET_LANG=" + language},
                                                ChildProcess::Options{}, installation.path());
    quillet.document = parsedJson(R"({"lang":")" + language + "\"}");
    quillet.reports = 0;
  };
  // Ends a quillet, through shutdown or killed on the spot.
  auto finish = [&](DocumentModel::Quillet& quillet, bool kill) {
    if (kill) {
      quillet.service->process().signal(SIGKILL);
      EXPECT_EQ(quillet.service->process().wait(), 128 + SIGKILL);
    } else {
      EXPECT_EQ(quillet.service->shutdown(), 0);
    }
    const std::string errors = quillet.service->process().errorOutput();
    EXPECT_EQ(countOf(errors, kReportStart), quillet.reports) << errors << steps();
    quillet.service.reset();
  };
  auto ready = [&](DocumentModel::Quillet& quillet) {
    // Its first answer comes once its start-up is over.
    ASSERT_EQ(result(quillet.service->call("ping", "1")), R"("OK")") << steps();
    model.started(quillet);
  };
  for (auto& quillet : quillets) {
    start(quillet);
    ready(quillet);
  }

  int id = 10;
  std::size_t lastSet = 64;
  for (int step = 0; step < 300 && !HasFatalFailure(); ++step) {
    const std::size_t which = pick(quillets.size());
    auto& quillet = quillets[which];
    const std::size_t kind = pick(100);
    const std::string who = "quillet " + std::to_string(which) + ": ";
    ++id;
    if (kind < 28) {
      const std::string params = randomParams(random);
      trail.push_back(who + "set " + params.substr(0, 80));
      lastSet = request("setSettings", std::to_string(id), params).size();
      const std::string expected = model.set(quillet, id, params);
      ASSERT_EQ(quillet.service->call("setSettings", std::to_string(id), params).value_or("no reply"), expected)
          << steps();
    } else if (kind < 46) {
      trail.push_back(who + "get");
      const std::string expected = model.get(quillet, id);
      ASSERT_EQ(quillet.service->call("getSettings", std::to_string(id)).value_or("no reply"), expected) << steps();
    } else if (kind < 58) {
      const ForeignWrite& write = writes[pick(writes.size())];
      trail.push_back(std::string("another program writes ") + write.name);
      ASSERT_TRUE(writeSection(data, write.write));
      model.written(write);
    } else if (kind < 64) {
      // A request makes the objects again, so that the other program finds them.
      trail.push_back(who + "get once another program removed the objects");
      ASSERT_EQ(unlink(data.c_str()), 0) << steps();
      ASSERT_EQ(unlink(objectPath(name + ".mutex").c_str()), 0) << steps();
      model.removed(quillets);
      const std::string expected = model.get(quillet, id);
      ASSERT_EQ(quillet.service->call("getSettings", std::to_string(id)).value_or("no reply"), expected) << steps();
    } else if (kind < 78) {
      // A request waits for the mutex while the other program writes, or not.
      MutexHolder holder(objectPath(name + ".mutex"));
      ASSERT_TRUE(holder.lock());
      const bool set = pick(2) == 0;
      const std::string params = randomParams(random);
      ASSERT_TRUE(quillet.service->process().write(set ? request("setSettings", std::to_string(id), params)
                                                       : request("getSettings", std::to_string(id))));
      const ForeignWrite* write = pick(3) ? &writes[pick(writes.size())] : nullptr;
      trail.push_back(who + (set ? "set " + params.substr(0, 80) : std::string("get")) + " waits for the mutex" +
                      (write ? std::string(", meanwhile ") + write->name : std::string()));
      if (write) {
        ASSERT_TRUE(writeSection(data, write->write));
        model.written(*write);
      }
      ASSERT_TRUE(holder.unlock());
      const std::string expected = set ? model.set(quillet, id, params) : model.get(quillet, id);
      ASSERT_EQ(quillet.service->process().readLine().value_or("no reply"), expected) << steps();
    } else if (kind < 88) {
      // Ended and started anew, its start-up waiting for the mutex while the other
      // program writes, or not; data cut short or grown is the start-up's to mend.
      const bool held = pick(2) == 0;
      std::vector<const ForeignWrite*> sized;
      for (const auto& write : writes)
        if (write.write.size < 0) sized.push_back(&write);
      const ForeignWrite* write = held && pick(3) ? sized[pick(sized.size())] : nullptr;
      trail.push_back(who + "starts anew" + std::string(held ? " while the mutex is held" : "") +
                      (write ? std::string(", meanwhile ") + write->name : std::string()));
      MutexHolder holder(objectPath(name + ".mutex"));
      if (held) {
        ASSERT_TRUE(holder.lock());
      }
      finish(quillet, true);
      model.killed(quillet);
      start(quillet);
      if (write) {
        // Objects that nobody else holds are started anew as it opens them.
        ASSERT_TRUE(waitUntil([&] { return holdersOf(data) == model.holders() + 1; })) << steps();
        ASSERT_TRUE(writeSection(data, write->write));
        model.written(*write);
      }
      if (held) {
        ASSERT_TRUE(holder.unlock());
      }
      ready(quillet);
    } else {
      trail.push_back(who + "traffic");
      sendTraffic(*quillet.service, lastSet);
    }
  }
  for (auto& quillet : quillets) finish(quillet, false);
}

// --- What is removed from under running quillets ------------------------------------
//
// The login manager may remove the user's IPC objects when the user logs out
// (RemoveIPC), quillets of a lingering session running on; other programs of the user
// may remove or replace them too.

namespace {

struct Removal {
  const char* name;
  std::vector<const char*> objects;  // which of the document's objects go
};

void PrintTo(const Removal& r, std::ostream* os) { *os << r.name; }

class RemovedObjects : public TwoQuillets<Removal> {};

const std::string kReopened = " was removed or replaced; it is opened again.";

}  // namespace

// Two quillets share a document when its objects are removed; one of them sets, and
// a third starts. All three answer one document and hold the lock that the name
// leads to; the two that held the removed objects say so once each.
TEST_P(RemovedObjects, LeaveOneDocumentAndOneLock) {
  ASSERT_NO_FATAL_FAILURE(share(R"({"before":1})", R"({"lang":"it","before":1})"));

  for (const char* object : GetParam().objects) ASSERT_EQ(unlink(objectPath(name + object).c_str()), 0) << object;
  const std::string both = R"({"lang":"it","before":1,"after":1})";
  EXPECT_EQ(result(a.call("setSettings", "4", R"({"after":1})")), both);
  Service c({"QUILLET_LANG=pt"}, {}, installation.path());
  EXPECT_EQ(result(c.call("getSettings", "5")), both);
  EXPECT_EQ(result(b.call("getSettings", "6")), both);
  EXPECT_EQ(result(a.call("getSettings", "7")), both);
  for (const char* object : {".data", ".mutex"})
    EXPECT_EQ(holdersOf(objectPath(name + object)), 3u) << object << " is held by every quillet";

  // Another program holds the lock of the name: b waits for it, and takes in what
  // was written meanwhile.
  MutexHolder holder(objectPath(name + ".mutex"));
  ASSERT_TRUE(holder.lock());
  ASSERT_TRUE(b.process().write(request("getSettings", "8")));
  const std::string written = R"({"lang":"it","written":true})";
  ASSERT_TRUE(writeSection(objectPath(name + ".data"), text(written)));
  ASSERT_TRUE(holder.unlock());
  EXPECT_EQ(result(b.process().readLine()), written);
  EXPECT_EQ(result(c.call("setSettings", "9", R"({"c":3})")), R"({"lang":"it","written":true,"c":3})");
  EXPECT_EQ(result(a.call("getSettings", "10")), R"({"lang":"it","written":true,"c":3})");

  EXPECT_EQ(a.shutdown(), 0);
  EXPECT_EQ(b.shutdown(), 0);
  EXPECT_EQ(c.shutdown(), 0);
  for (Service* service : {&a, &b}) {
    const std::string errors = service->process().errorOutput();
    EXPECT_EQ(errors, kReportStart + name + kReopened + "\n") << errors;
    EXPECT_EQ(countOf(readTextFile(service->folder().file("log/quillet.log")), "[ERROR] " + kReportStart + name + kReopened), 1u);
  }
  EXPECT_EQ(c.process().errorOutput(), "");
  for (const char* object : {".data", ".mutex"}) EXPECT_FALSE(fileExists(objectPath(name + object))) << object;
}

INSTANTIATE_TEST_SUITE_P(Objects, RemovedObjects,
                         ::testing::Values(Removal{"Both", {".data", ".mutex"}}, Removal{"Data", {".data"}},
                                           Removal{"Lock", {".mutex"}}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct Planting {
  const char* name;
  uid_t owner;  // kNobody, or 0 for the user
  mode_t mode;
};

void PrintTo(const Planting& p, std::ostream* os) { *os << p.name; }

class ReplacedObjects : public TwoQuillets<Planting> {};

}  // namespace

// Somebody removes the objects of two quillets and puts objects of the same names in
// their place that are not the user's own: the quillets refuse them, say so once, and
// go on sharing the objects they have, of which nothing reaches the planted ones.
// Once those are gone, the names lead to new objects of the user again, which a
// quillet started then shares.
TEST_P(ReplacedObjects, AreRefusedAndTheQuilletsGoOnWithWhatTheyHave) {
  const Planting& planting = GetParam();
  ASSERT_NO_FATAL_FAILURE(share(R"({"before":1})", R"({"lang":"it","before":1})"));

  const std::string both = R"({"lang":"it","before":1,"after":1})";
  {
    for (const char* object : {".data", ".mutex"}) ASSERT_EQ(unlink(objectPath(name + object).c_str()), 0);
    const uid_t owner = planting.owner == 0 ? geteuid() : planting.owner;
    const std::string planted = R"({"planted":1})" + std::string(8, '\0');
    PlantedObject data(objectPath(name + ".data"), owner, planting.mode, planted);
    PlantedObject mutex(objectPath(name + ".mutex"), owner, planting.mode, "");
    if (!data.ok() || !mutex.ok()) GTEST_SKIP() << "planting as another user needs root";
    EXPECT_EQ(result(a.call("setSettings", "4", R"({"after":1})")), both);
    EXPECT_EQ(result(b.call("getSettings", "5")), both);
    EXPECT_EQ(result(a.call("getSettings", "6")), both);
    EXPECT_EQ(headOfFile(data.path()), planted.substr(0, 64)) << "nothing of ours reaches their object";
    EXPECT_EQ(locksOn(data.path()), "");
    EXPECT_EQ(locksOn(mutex.path()), "");
  }
  EXPECT_EQ(result(b.call("getSettings", "7")), both);
  Service c({"QUILLET_LANG=pt"}, {}, installation.path());
  EXPECT_EQ(result(c.call("getSettings", "8")), both);
  EXPECT_EQ(result(a.call("getSettings", "9")), both);

  EXPECT_EQ(a.shutdown(), 0);
  EXPECT_EQ(b.shutdown(), 0);
  EXPECT_EQ(c.shutdown(), 0);
  const std::string refused = kReportStart + name +
                              " was removed or replaced and cannot be opened again (Access is denied.); this process "
                              "goes on with the one it has.\n";
  for (Service* service : {&a, &b})
    EXPECT_EQ(service->process().errorOutput(), refused + kReportStart + name + kReopened + "\n");
  EXPECT_EQ(c.process().errorOutput(), "");
  for (const char* object : {".data", ".mutex"}) EXPECT_FALSE(fileExists(objectPath(name + object))) << object;
}

INSTANTIATE_TEST_SUITE_P(Plantings, ReplacedObjects,
                         ::testing::Values(Planting{"AnotherUsers", kNobody, 0600},
                                           Planting{"OpenToOthers", 0, 0666}),
                         [](const auto& info) { return std::string(info.param.name); });
