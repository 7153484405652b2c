// The settings and the profile as hosts see them, shared between real quillet
// processes.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "tests/e2e/service_fixture.h"

using namespace quillet::testing;

namespace {

std::string result(const std::optional<std::string>& reply) {
  if (!reply) return "no reply";
  const std::string head = R"("result":)";
  auto at = reply->find(head);
  return at == std::string::npos ? *reply : reply->substr(at + head.size(), reply->size() - at - head.size() - 1);
}

// Each test's own member names in the profile, which every installation shares.
std::string profileKey(const char* name) { return std::string(name) + "_" + std::to_string(getpid()); }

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
  EXPECT_EQ(first.call("setSettings", "1", R"({"big":")" + big + "\"}"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":500,"message":"The document exceeds the 4080 bytes that can be shared."}})");
  EXPECT_EQ(result(second.call("getSettings", "2")).find("big"), std::string::npos);
  EXPECT_EQ(result(first.call("getSettings", "3")).find("big"), std::string::npos);
  EXPECT_EQ(first.shutdown(), 0);
  EXPECT_EQ(second.shutdown(), 0);
}

TEST(Settings, TheDocumentEndsWithTheLastProcessThatHeldIt) {
  Installation installation;
  {
    Service first({"QUILLET_LANG=it"}, {}, installation.path());
    result(first.call("setSettings", "1", R"({"x":1})"));
    EXPECT_EQ(first.shutdown(), 0);
  }
  Service later({"QUILLET_LANG=it"}, {}, installation.path());
  EXPECT_EQ(result(later.call("getSettings", "2")), R"({"lang":"it"})");
  EXPECT_EQ(later.shutdown(), 0);
}

TEST(Settings, TextThatIsNoJsonInTheSectionIsIgnored) {
  Installation installation;
  TempFolder debug;
  Service service({"QUILLET_LANG=pt", "QUILLET_DEBUG_OUTPUT=" + debug.file("out")}, {}, installation.path());
  ASSERT_EQ(result(service.call("getSettings", "1")), R"({"lang":"pt"})");
  // The name of the section is on the debugger output.
  std::string line = readTextFile(debug.file("out"));
  const std::string prefix = "quillet:main name:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  std::string name = "/" + line.substr(prefix.size(), 35) + ".data";
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0) << name;
  void* view = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  std::memcpy(view, "{broken\0", 8);
  EXPECT_EQ(result(service.call("getSettings", "2")), R"({"lang":"pt"})");
  munmap(view, 4096);
  close(fd);
  EXPECT_EQ(service.shutdown(), 0);
}
