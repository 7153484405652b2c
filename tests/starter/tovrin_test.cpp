// The Tovrin program end to end: it reads its configuration, waits, starts the
// recording program with exactly what the templates give, waits again and ends; its
// failures come out on standard error until its window shell shows them.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/starter/launch_record.h"
#include "tests/support/child_process.h"

using namespace quillet::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string configuration(const std::string& main_members, const std::string& variables = "{}") {
  return R"({"tasks": {"main": {"executable": ")" RECORD_LAUNCH "\"" + main_members + R"(}}, "variables": )" +
         variables + "}";
}

TEST(TovrinProgram, StartsTheProgramWithWhatTheTemplatesGiveBetweenItsWaits) {
  TempFolder folder;
  fs::create_directories(folder.file("work dir"));
  const std::string config = folder.file("tovrin.json");
  writeTextFile(config, configuration(R"(,
      "cwd": "${BASE_DIR}/work dir",
      "args": ["${greeting}, world", "say \"hi\"", "C:\\trailing\\", "", "${nothing}", "%HOME%", "${USER_LOCALE}"],
      "env": {"TOVRIN_TEST_RECORD": "${CWD}/record", "NESTED": "${inner}", "EMPTY": ""},
      "wait": {"before": 0.3, "after": 0.4})",
                                      R"({"greeting": "hello", "inner": "${greeting} from ${BASE_DIR}"})"));

  const auto started = std::chrono::steady_clock::now();
  ChildProcess::Options options;
  options.arguments = {config};
  options.environment = {"HOME=/home/station", "LANG=de_DE.UTF-8", "LC_ALL="};
  ChildProcess tovrin(TOVRIN, options);
  auto record = wait_for_record(folder.file("work dir/record"));
  ASSERT_TRUE(record) << tovrin.errorOutput();
  EXPECT_EQ(tovrin.wait(), 0);
  const auto ended = std::chrono::steady_clock::now();

  EXPECT_EQ(record->argv, (std::vector<std::string>{RECORD_LAUNCH, "hello, world", "say \"hi\"", "C:\\trailing\\",
                                                    "/home/station", "de-DE"}));
  EXPECT_EQ(record->cwd, folder.file("work dir"));
  EXPECT_EQ(record->variable("NESTED"), "hello from " + folder.path());
  EXPECT_EQ(record->variable("EMPTY"), "");
  EXPECT_EQ(record->variable("USER_LOCALE"), "de-DE");
  EXPECT_EQ(record->variable("HOME"), "/home/station") << "Tovrin's environment is inherited";
  EXPECT_EQ(record->session, record->pid);
  EXPECT_GE(record->started - started, 1300ms) << "one second for the window and the wait before";
  // The wait after runs from the start's return; the recorder notes its time a little
  // later, once it is loaded.
  EXPECT_GE(ended - record->started, 300ms) << "the wait after (400 ms), not the minimum (100 ms)";
  EXPECT_LT(ended - started, 10s);
  EXPECT_EQ(tovrin.errorOutput(), "");
}

TEST(TovrinProgram, ReadsTheConfigurationBesideItselfWhenNoneIsNamed) {
  TempFolder temp;
  // A folder deeper than 1016 characters, so that no fixed buffer can hold its path.
  std::string deep = temp.path();
  while (deep.size() <= 1100) deep += "/" + std::string(200, 'd');
  fs::create_directories(deep + "/bin");
  struct {
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
  } folder{deep};
  const std::string tovrin_copy = folder.file("bin/Tovrin");
  fs::copy_file(TOVRIN, tovrin_copy);

  {
    ChildProcess tovrin(tovrin_copy, {});
    EXPECT_EQ(tovrin.wait(), 1);
    EXPECT_EQ(tovrin.errorOutput(), "The Tovrin configuration file was not specified nor found at:\r\n" +
                                        folder.file("bin/tovrin.config.json") + "\n");
  }
  writeTextFile(folder.file("bin/tovrin.config.json"),
                configuration(R"(, "args": ["${BASE_DIR}"], "env": {"TOVRIN_TEST_RECORD": "${BASE_DIR}/record"})"));
  ChildProcess tovrin(tovrin_copy, {});
  auto record = wait_for_record(folder.file("bin/record"));
  ASSERT_TRUE(record) << tovrin.errorOutput();
  EXPECT_EQ(record->argv, (std::vector<std::string>{RECORD_LAUNCH, folder.file("bin")}));
  EXPECT_EQ(tovrin.wait(), 0);
}

struct Failure {
  const char* name;
  std::string configuration;  // written to "tovrin.json"; empty: no file
  std::string text;           // "<file>" stands for the file's path
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class TovrinFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(TovrinFailures, AreReportedAndEndTheProgram) {
  TempFolder folder;
  const std::string config = folder.file("tovrin.json");
  if (!GetParam().configuration.empty()) writeTextFile(config, GetParam().configuration);
  std::string text = GetParam().text;
  if (auto at = text.find("<file>"); at != std::string::npos) text.replace(at, 6, config);

  ChildProcess::Options options;
  options.arguments = {config};
  ChildProcess tovrin(TOVRIN, options);
  EXPECT_EQ(tovrin.wait(), 1);
  EXPECT_EQ(tovrin.errorOutput(), text + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TovrinFailures,
    ::testing::Values(
        Failure{
            "MissingFile", "",
            "Cannot open the Tovrin configuration file:\r\n<file>\r\nThe system cannot find the file specified.\r\n"},
        Failure{"InvalidConfiguration", R"({"tasks": {"main": {"executable": "x", "wait": {"before": 3e6}}}})",
                "Invalid Tovrin configuration file:\r\n<file>\r\nInvalid value: [tasks.main.wait.before]"},
        Failure{"ProgramNotFound",
                R"({"tasks": {"main": {"executable": "no-such-program-${x}"}}, "variables": {"x": "1"}})",
                "Cannot start the executable:\r\nno-such-program-1\r\nThe system cannot find the file specified.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
