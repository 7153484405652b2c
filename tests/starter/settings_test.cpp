// The task configuration: members, defaults, waits and every failure text.

#include "starter/settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Tovrin::parse_settings;

// Catches std::exception because a null text fails with std::invalid_argument while a bad
// configuration gives a std::runtime_error. The text for no failure equals none of the expected
// ones, so a configuration wrongly accepted shows up in the comparison.
std::string failure_of(const char* text) {
  try {
    parse_settings(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// The members are pasted right after the executable, so the text must begin with a comma. The
// returned pointer shares the task, which therefore outlives the settings it was read from.
std::shared_ptr<Tovrin::Task> main_of(const std::string& main_members) {
  return parse_settings((R"({"tasks": {"main": {"executable": "x")" + main_members + "}}}").c_str())->main;
}

TEST(TaskConfiguration, ReadsEveryMember) {
  auto settings = parse_settings(R"({
    "tasks": {
      "other": {"executable": "ignored"},
      "main": {
        "executable": "${BASE_DIR}/app", "cwd": "/work",
        "args": ["-a", 1, "two words", null, {"x": "y"}, [], "a\u0000b", true, ""],
        "env": {"B": "2", "A": "1", "N": 5, "A": "second", "E": ""},
        "wait": {"before": 1.5, "after": 2, "unknown": 1},
        "extra": "ignored"
      }
    },
    "variables": {"v": "1", "w": 2, "v": "again", "": "empty name"},
    "more": []
  })");
  ASSERT_TRUE(settings && settings->main);
  const auto& task = *settings->main;
  // Reading leaves templates as they are; they are expanded when the task is prepared.
  EXPECT_EQ(task.executable, "${BASE_DIR}/app");
  EXPECT_EQ(task.cwd, "/work");
  // Elements that are not strings are skipped without a failure, while the empty string and the
  // one with a NUL inside are kept at full length.
  EXPECT_EQ(task.args, (std::vector<std::string>{"-a", "two words", std::string("a\0b", 3), ""}));
  // Of a repeated name the first value counts, so A is "1" and not "second"; the number under N is
  // dropped. The same holds for v and w among the variables.
  EXPECT_EQ(task.env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}, {"E", ""}}));
  EXPECT_EQ(task.before_ms, 1500);
  EXPECT_EQ(task.after_ms, 2000);
  EXPECT_EQ(settings->variables, (std::map<std::string, std::string>{{"", "empty name"}, {"v", "1"}}));
  EXPECT_TRUE(settings->base_dir.empty()) << "set by the document once the file is loaded";
}

TEST(TaskConfiguration, OptionalMembersOfTheWrongTypeCountAsMissing) {
  auto settings = parse_settings(
      R"({"tasks": {"main": {"executable": "x", "cwd": 3, "args": "a", "env": ["A"], "wait": 5}}, "variables": "v"})");
  const auto& task = *settings->main;
  EXPECT_EQ(task.cwd, "");
  EXPECT_TRUE(task.args.empty());
  EXPECT_TRUE(task.env.empty());
  EXPECT_EQ(task.before_ms, 0);
  EXPECT_EQ(task.after_ms, 0);
  EXPECT_TRUE(settings->variables.empty());
  EXPECT_TRUE(parse_settings(R"({"tasks": {"main": {"executable": "x"}}})")->variables.empty());
}

TEST(TaskConfiguration, TheTextEndsAtItsFirstNul) {
  // The parser gets a plain pointer and so sees the text up to the NUL only. Anything it saw after
  // the closing brace would make the file invalid, as the case with a second object below shows.
  const char text[] = "{\"tasks\": {\"main\": {\"executable\": \"x\"}}}\0 trailing garbage";
  EXPECT_EQ(parse_settings(text)->main->executable, "x");
}

TEST(TaskConfiguration, InvalidConfigurationsNameTheirFault) {
  // Some cases differ by where they fail. 1e400 does not fit a double, so the whole file is
  // invalid; 1e300 does, but is too large as milliseconds, so the member is named. 2147484 seconds
  // would be 2147484000 ms, just above the largest 32-bit value 2147483647. With "main" given
  // twice the first one counts, so the good object after it does not help.
  struct {
    const char* text;
    const char* failure;
  } cases[] = {
      {"", "Invalid configuration file"},
      {"[]", "Invalid configuration file"},
      {"\"text\"", "Invalid configuration file"},
      {R"({"tasks": {}} // comment)", "Invalid configuration file"},
      {R"({"tasks": {"main": {"executable": "x",}}})", "Invalid configuration file"},
      {R"({"tasks": {"main": {"executable": "x"}}} {})", "Invalid configuration file"},
      {R"({"tasks": {"main": {"executable": "x", "wait": {"before": 1e400}}}})", "Invalid configuration file"},
      {R"({})", "Missing object: [tasks]"},
      {R"({"tasks": []})", "Missing object: [tasks]"},
      {R"({"tasks": {"Main": {"executable": "x"}}})", "Missing object: [tasks.main]"},
      {R"({"tasks": {"main": "x"}})", "Missing object: [tasks.main]"},
      {R"({"tasks": {"main": 1, "main": {"executable": "x"}}})", "Missing object: [tasks.main]"},
      {R"({"tasks": {"main": {}}})", "Missing value: [tasks.main.executable]"},
      {R"({"tasks": {"main": {"executable": ""}}})", "Missing value: [tasks.main.executable]"},
      {R"({"tasks": {"main": {"executable": 7}}})", "Missing value: [tasks.main.executable]"},
      {R"({"tasks": {"main": {"executable": "x", "wait": {"before": 2147484}}}})",
       "Invalid value: [tasks.main.wait.before]"},
      {R"({"tasks": {"main": {"executable": "x", "wait": {"after": 1e300}}}})",
       "Invalid value: [tasks.main.wait.after]"},
      {R"({"tasks": {"main": {"executable": "x", "wait": {"after": 18446744073709551615}}}})",
       "Invalid value: [tasks.main.wait.after]"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.text), c.failure) << c.text;
  EXPECT_THROW(parse_settings(nullptr), std::invalid_argument);
  EXPECT_EQ(failure_of(nullptr), "Invalid argument:text");
}

TEST(TaskConfiguration, WaitsAreWholeMillisecondsOfTheirSeconds) {
  // Fractions of a millisecond are cut off, not rounded: 0.0019 s is 1.9 ms and gives 1. This also
  // keeps 2147483.6479 s within range, as 2147483647.9 ms becomes the largest value. Negative
  // waits become 0 however large they are, and so do values that are no numbers.
  struct {
    const char* value;
    std::int32_t ms;
  } cases[] = {
      {"0", 0},
      {"1.5", 1500},
      {"2", 2000},
      {"0.0004", 0},
      {"0.001", 1},
      {"-3", 0},
      {"-1e300", 0},
      {"0.0019", 1},
      {"\"5\"", 0},
      {"null", 0},
      {"2147483.647", 2147483647},
      {"2147483.6479", 2147483647},
  };
  // The same value goes into both members, so each case checks that before and after follow the
  // same rules.
  for (const auto& c : cases) {
    auto task = main_of(std::string(R"(, "wait": {"before": )") + c.value + R"(, "after": )" + c.value + "}");
    EXPECT_EQ(task->before_ms, c.ms) << c.value;
    EXPECT_EQ(task->after_ms, c.ms) << c.value;
  }
}

}  // namespace
