// showKeyboard through the real quillet binary, on a private desktop (Xvfb and a
// session bus), with stand-in keyboard programs on the service's PATH.
//
// Each case sets up one step of the decision chain: the touch keyboard already up,
// running but hidden, not running but installed (coming up hidden or visible, or not
// coming up at all), only the fallback installed, nothing that runs, no desktop at
// all. What the stand-ins log shows which program was started how, and every toggle.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "tests/e2e/service_fixture.h"
#include "tests/platform/keyboard/desktop.h"

using namespace quillet::testing;

namespace {

using Record = std::map<std::string, std::string>;

// "start role=onboard pid=7" becomes {"event": "start", "role": "onboard", "pid": "7"}.
std::vector<Record> readLog(const std::string& path) {
  std::vector<Record> records;
  std::istringstream lines(readTextFile(path));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Record record;
    words >> record["event"];
    for (std::string word; words >> word;) {
      auto eq = word.find('=');
      record[word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<Record> select(const std::vector<Record>& records, const std::string& event, const std::string& role = "") {
  std::vector<Record> result;
  for (const auto& record : records)
    if (record.at("event") == event && (role.empty() || (record.count("role") && record.at("role") == role)))
      result.push_back(record);
  return result;
}

// The stand-ins that quillet started report themselves once they run, after the
// reply may have left: wait for the line, generously.
std::vector<Record> waitForStart(const std::string& path, const std::string& role) {
  std::vector<Record> starts;
  waitUntil(
      [&] {
        starts = select(readLog(path), "start", role);
        bool byService = false;
        for (const auto& start : starts) byService = byService || start.at("from") == "env";
        return byService;
      },
      kWaitBound, 20ms);
  return starts;
}

bool processGone(const std::string& pid) {
  std::string stat = readTextFile("/proc/" + pid + "/stat");
  auto close = stat.rfind(')');
  return stat.empty() || close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z' ||
         stat[close + 2] == 'X';
}

enum class Program { None, Hidden, Visible, Exits, NotAProgram };
enum class Running { None, Visible, Hidden };

struct Case {
  const char* name;
  bool desktop;      // a display and a session bus for the service
  Running running;   // a touch keyboard that the test starts before the call
  Program onboard;   // what "onboard" on PATH is
  Program fallback;  // what "xvkbd" on PATH is
  const char* result;
  int onboardStarts;  // by the service
  int toggles;
  bool fallbackStarted;  // by the service
  bool viewableAfter;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ShowKeyboard : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    // The stand-ins end with the display and the bus; make sure they did.
    keyboard_.reset();
    desktop_.reset();
    for (const auto& start : select(readLog(log()), "start")) {
      if (!waitUntil([&] { return processGone(start.at("pid")); })) ::kill(std::stoi(start.at("pid")), SIGKILL);
    }
  }

  std::string log() const { return folder_.file("keyboard.log"); }

  void install(const std::string& name, Program program) {
    std::string path = folder_.file("bin/" + name);
    if (program == Program::None) return;
    if (program == Program::NotAProgram) {
      writeTextFile(path, std::string("\x7f"
                                      "ELF garbage",
                                      12));
      ::chmod(path.c_str(), 0755);
      return;
    }
    std::filesystem::create_symlink(STAND_IN_KEYBOARD, path);
    modes_[name] = program == Program::Visible ? "visible" : program == Program::Exits ? "exit" : "hidden";
  }

  TempFolder folder_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<ChildProcess> keyboard_;
  std::map<std::string, std::string> modes_;
};

TEST_P(ShowKeyboard, FollowsTheChain) {
  const Case& c = GetParam();
  std::filesystem::create_directory(folder_.file("bin"));
  install("onboard", c.onboard);
  install("xvkbd", c.fallback);
  ASSERT_TRUE(modes_.size() < 2 || modes_["onboard"] == modes_["xvkbd"]) << "one mode for both stand-ins";

  std::vector<std::string> environment{"PATH=" + folder_.file("bin"), "STAND_IN_LOG=" + log()};
  if (!modes_.empty()) environment.push_back("STAND_IN_START=" + modes_.begin()->second);
  ChildProcess::Options options;
  options.unsetEnvironment = {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
  if (c.desktop) {
    desktop_ = std::make_unique<Desktop>();
    environment.push_back("DISPLAY=" + desktop_->display());
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + desktop_->busAddress());
  }
  if (c.running != Running::None) {
    ChildProcess::Options standIn;
    standIn.arguments = {c.running == Running::Visible ? "visible" : "hidden"};
    standIn.environment = {"DISPLAY=" + desktop_->display(), "DBUS_SESSION_BUS_ADDRESS=" + desktop_->busAddress(),
                           "STAND_IN_LOG=" + log()};
    standIn.stdinFile = "/dev/null";
    // Called "onboard" but not on the service's PATH.
    std::filesystem::create_directory(folder_.file("running"));
    std::filesystem::create_symlink(STAND_IN_KEYBOARD, folder_.file("running/onboard"));
    keyboard_ = std::make_unique<ChildProcess>(folder_.file("running/onboard"), standIn);
    ASSERT_EQ(keyboard_->readLine(), "ready") << keyboard_->errorOutput();
  }

  Service service(environment, options);
  EXPECT_EQ(service.call("showKeyboard", "1", R"({"ignored":true})"),
            std::string(R"({"jsonrpc":"2.0","id":1,"result":")") + c.result + "\"}");
  if (c.fallbackStarted) waitForStart(log(), "xvkbd");
  pid_t serviceSession = ::getsid(service.process().pid());
  EXPECT_EQ(service.process().errorOutput(), "");

  auto records = readLog(log());
  int onboardStarts = 0;
  bool fallbackStarted = false;
  for (const auto& start : select(records, "start")) {
    if (start.at("from") != "env") continue;  // the one the test started
    SCOPED_TRACE(start.at("role"));
    if (start.at("role") == "onboard")
      ++onboardStarts;
    else
      fallbackStarted = true;
    // Started detached: nothing of the service's but its environment.
    EXPECT_EQ(start.at("stdin"), "/dev/null");
    EXPECT_EQ(start.at("stdout"), "/dev/null");
    EXPECT_EQ(start.at("stderr"), "/dev/null");
    EXPECT_EQ(start.at("fds"), "0,1,2");
    EXPECT_EQ(start.at("sid"), start.at("pid")) << "a session of its own";
    EXPECT_NE(start.at("sid"), std::to_string(serviceSession));
  }
  EXPECT_EQ(onboardStarts, c.onboardStarts);
  EXPECT_EQ(select(records, "toggle").size(), static_cast<std::size_t>(c.toggles));
  EXPECT_EQ(fallbackStarted, c.fallbackStarted);
  if (desktop_) {
    EXPECT_EQ(desktop_->touchKeyboardViewable(), c.viewableAfter);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Keyboard, ShowKeyboard, ::testing::Values(
  //    name                   desktop running           onboard on PATH       xvkbd on PATH         result   starts toggles fallback viewable
  Case{"AlreadyVisible",       true,   Running::Visible, Program::Hidden,      Program::Hidden,      "OK",    0,     0,      false,   true},
  Case{"RunningHidden",        true,   Running::Hidden,  Program::Hidden,      Program::Hidden,      "OK",    0,     1,      false,   true},
  Case{"StartedThenToggled",   true,   Running::None,    Program::Hidden,      Program::Hidden,      "OK",    1,     1,      false,   true},
  Case{"StartedVisible",       true,   Running::None,    Program::Visible,     Program::None,        "OK",    1,     0,      false,   true},
  Case{"StartedButSilent",     true,   Running::None,    Program::Exits,       Program::Exits,       "OK",    1,     0,      true,    false},
  Case{"OnlyTheFallback",      true,   Running::None,    Program::None,        Program::Hidden,      "OK",    0,     0,      true,    false},
  Case{"NeitherStarts",        true,   Running::None,    Program::NotAProgram, Program::NotAProgram, "ERROR", 0,     0,      false,   false},
  Case{"NothingInstalled",     true,   Running::None,    Program::None,        Program::None,        "ERROR", 0,     0,      false,   false},
  Case{"NoDesktop",            false,  Running::None,    Program::None,        Program::None,        "ERROR", 0,     0,      false,   false}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
