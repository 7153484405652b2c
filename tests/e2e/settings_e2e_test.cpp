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

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <tuple>

#include "tests/e2e/service_fixture.h"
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
  EXPECT_EQ(service.call("setSettings", "3", R"({"y":2})"),
            R"({"jsonrpc":"2.0","id":3,"error":{"code":500,"message":"The document could not be saved."}})");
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
  int fd = open(objectPath(settingsName(debug.file("out")) + ".mutex").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 1;
  lock.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);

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

  close(fd);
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
