// Tovrin's application without windows: the start-up that finds and loads the
// configuration, and the timed sequence around the start, driven through a shell
// that records what it is asked to do.

#include "starter/application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cutl/encoding.h"
#include "platform/process.h"
#include "starter/launch.h"
#include "tests/starter/launch_record.h"
#include "tests/support/child_process.h"

using namespace quillet::testing;
using Tovrin::Command;

namespace {

// These names make up the strings the tests compare. A command without a case turns into "?", so
// an unexpected one shows up as a mismatch.
const char* name_of(Command command) {
  switch (command) {
    case Command::ui_ready: return "UI_READY";
    case Command::ui_loaded: return "UI_LOADED";
    case Command::start_main_task: return "START_MAIN_TASK";
    case Command::close_after_start: return "CLOSE_AFTER_START";
    case Command::main_task_shown: return "MAIN_TASK_SHOWN";
    case Command::app_about: return "about";
    case Command::app_exit: return "exit";
    default: return "?";
  }
}

// Records the shell calls as "post X", "timer X <ms>", "window X <ms>", "about
// <text>" and "failure <text>", and the program whose window it was asked to wait for.
struct RecordingShell : Tovrin::Host, Tovrin::FailureReporter {
  // Nothing is waited for: the program is kept so a test can compare its process id, and the test
  // itself sends the command that would follow.
  void when_window_shown(const Tovrin::StartedProgram& program, std::chrono::milliseconds bound,
                         Command command) override {
    started = program;
    calls.push_back(std::string("window ") + name_of(command) + " " + std::to_string(bound.count()));
  }
  // No timer runs either. The tests play the clock by calling on_command, so a wait of a day costs
  // no time.
  void set_timer(Command command, std::chrono::milliseconds delay) override {
    calls.push_back(std::string("timer ") + name_of(command) + " " + std::to_string(delay.count()));
  }
  void post_command(Command command) override { calls.push_back(std::string("post ") + name_of(command)); }
  void report_failure(const std::string& text) override { calls.push_back("failure " + text); }
  void show_about(const std::string& text) override { calls.push_back("about " + text); }
  // Hands over the calls and leaves the list empty, so each expectation covers just what happened
  // since the last one.
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  Tovrin::StartedProgram started;
};

class TovrinApplication : public ::testing::Test {
 protected:
  // A configuration that starts the recording program with the given "main" members.
  std::string configuration(const std::string& members, const std::string& name = "tovrin.json") {
    // The members are pasted in as raw JSON after "env" and must begin with a comma, as in ,
    // "wait": {"before": 0}. Of the closing braces, the first ends "env" and the last three end
    // "main", "tasks" and the whole. The record's path goes in unescaped, so it must hold no quote
    // or backslash.
    std::string path = folder_.file(name);
    writeTextFile(path, R"({"tasks": {"main": {"executable": ")" RECORD_LAUNCH R"(", "env": {"TOVRIN_TEST_RECORD": ")" +
                            record() + "\"}" + members + "}}}");
    return path;
  }
  std::string record() const { return folder_.file("record"); }

  TempFolder folder_;
  // Declared before the application, which is built with it and so must also be destroyed first.
  // It plays both roles, host and failure reporter, which puts all calls in one list in their
  // order.
  RecordingShell shell_;
  Tovrin::Application application_{shell_, shell_};
};

// The wait is the JSON to paste, in seconds; the two numbers are the milliseconds expected for the
// timers before and after.
struct Waits {
  const char* name;
  const char* wait;
  int before_ms, after_ms;
};

// GoogleTest finds this by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const Waits& waits, std::ostream* out) { *out << waits.name; }

class TovrinSequence : public TovrinApplication, public ::testing::WithParamInterface<Waits> {};

// Plays the shell's part step by step: each command is sent by hand, then the list shows what the
// application asked for in reply.
TEST_P(TovrinSequence, StartsTheProgramBetweenItsWaitsAndEnds) {
  ASSERT_TRUE(application_.init_instance({configuration(GetParam().wait)}));
  EXPECT_EQ(shell_.take(), std::vector<std::string>{});
  application_.view_initial_update();
  EXPECT_EQ(shell_.take(), (std::vector<std::string>{"post UI_READY", "timer UI_LOADED 1000"}));
  // The two commands together leave a single timer, so the sequence moves on once and not twice.
  EXPECT_TRUE(application_.on_command(Command::ui_ready));
  EXPECT_TRUE(application_.on_command(Command::ui_loaded));
  EXPECT_EQ(shell_.take(), (std::vector<std::string>{"timer START_MAIN_TASK " + std::to_string(GetParam().before_ms)}));
  EXPECT_FALSE(std::filesystem::exists(record())) << "nothing starts before its time";
  EXPECT_TRUE(application_.on_command(Command::start_main_task));
  EXPECT_EQ(shell_.take(), (std::vector<std::string>{"window MAIN_TASK_SHOWN 10000"})) << "the wait for its window";
  // The program is a process of its own and writes its record when it gets to it, so the test has
  // to wait for the file.
  auto launched = wait_for_record(record());
  ASSERT_TRUE(launched);
  EXPECT_EQ(shell_.started.pid, launched->pid) << "the wait is for the program's own process";
  EXPECT_TRUE(application_.on_command(Command::main_task_shown));
  EXPECT_EQ(shell_.take(),
            (std::vector<std::string>{"timer CLOSE_AFTER_START " + std::to_string(GetParam().after_ms)}));
  EXPECT_TRUE(application_.on_command(Command::close_after_start));
  EXPECT_EQ(shell_.take(), (std::vector<std::string>{"post exit"}));
  // False means the application leaves the command to its host; it asked for the exit by posting
  // it but does not carry it out.
  EXPECT_FALSE(application_.on_command(Command::app_exit)) << "the shell's own command";
  EXPECT_EQ(application_.exit_code(), 0);
}

// Seconds become milliseconds with a floor of 100: 0.05 would be 50 and 0.0999 just under 100, so
// both are raised, as are zero and a missing wait. 2.5 gives 2500, and a day gives 86400000, which
// still fits an int. The last argument turns the names into test names, so they must be plain
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Waits, TovrinSequence,
    ::testing::Values(Waits{"None", "", 100, 100}, Waits{"Zero", R"(, "wait": {"before": 0, "after": 0})", 100, 100},
                      Waits{"BelowTheMinimum", R"(, "wait": {"before": 0.05, "after": 0.0999})", 100, 100},
                      Waits{"Long", R"(, "wait": {"before": 2.5, "after": 86400})", 2500, 86400000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TovrinApplication, AFailedStartIsReportedAndEndsTheProgram) {
  // The two cases fail at different points. A missing working folder is refused by the system when
  // the process starts, and its text is added to the message; an unclosed ${ fails earlier, while
  // the arguments are expanded.
  struct {
    const char* members;
    std::string failure;
  } cases[] = {
      {R"(, "cwd": "${BASE_DIR}/missing")",
       "Cannot start the executable:\r\n" RECORD_LAUNCH "\r\nThe directory name is invalid.\r\n"},
      {R"(, "args": ["${open"])", "Cannot start the main task:\r\nMissing delimiter in template"},
  };
  for (const auto& c : cases) {
    // New objects for each case, so that neither calls nor exit code carry over.
    RecordingShell shell;
    Tovrin::Application application(shell, shell);
    ASSERT_TRUE(application.init_instance({configuration(c.members)}));
    application.on_command(Command::ui_loaded);
    // Drops the timer that ui_loaded set, leaving the calls of the failed start alone in the list.
    shell.take();
    application.on_command(Command::start_main_task);
    EXPECT_EQ(shell.take(), (std::vector<std::string>{"failure " + c.failure, "post exit"})) << c.members;
    EXPECT_EQ(application.exit_code(), 1);
  }
  // Checked after both cases: the recording program ran in neither.
  EXPECT_FALSE(std::filesystem::exists(record()));
}

// The first argument without a dash is the file; the flag before it and the name after it are
// passed over, and second.json does not even exist.
TEST_F(TovrinApplication, LoadsTheFileNamedOnTheCommandLineWithItsFolder) {
  std::string path = configuration("", "first.json");
  std::filesystem::create_directories(folder_.file("sub"));
  std::filesystem::rename(path, folder_.file("sub/first.json"));
  // The working folder belongs to the whole process. It is put back before the assertion, which
  // would leave the test at once and strand later ones in a folder about to vanish.
  auto working_folder = std::filesystem::current_path();
  std::filesystem::current_path(folder_.path());
  bool loaded = application_.init_instance({"-flag", "sub/first.json", "second.json"});
  std::filesystem::current_path(working_folder);
  ASSERT_TRUE(loaded) << testing::PrintToString(shell_.calls);
  ASSERT_TRUE(application_.document().settings());
  // The base folder is that of the file, made absolute from a relative argument, and not the
  // working folder.
  EXPECT_EQ(application_.document().settings()->base_dir, cutl::encoding::to_utf16(folder_.file("sub")));
}

TEST_F(TovrinApplication, EveryFailureOfTheStartUpIsReportedAndEndsIt) {
  // The place searched when no file is named, so the first two cases need that folder to hold no
  // tovrin.config.json.
  const std::string exe_folder = std::filesystem::path(platform::process::module_file_name()).parent_path().string();
  const std::string large = folder_.file("large.json"), largest = folder_.file("largest.json");
  const std::string valid = configuration(R"(, "cwd": "/nonexistent")");
  std::string text = readTextFile(valid);
  // Blanks after the JSON change its size but not its meaning. With a text of n bytes, max - n
  // blanks give exactly the limit and one more goes over it, so the two files differ in nothing
  // but that byte.
  writeTextFile(largest, text + std::string(Tovrin::max_configuration_size - text.size(), ' '));
  writeTextFile(large, text + std::string(Tovrin::max_configuration_size + 1 - text.size(), ' '));
  writeTextFile(folder_.file("invalid.json"), R"({"tasks": {"main": {"executable": ""}}})");
  writeTextFile(folder_.file("comment.json"), R"({"tasks": {}} // no)");

  // Flags alone count as no file. A folder can be named but not read, so it fails with the
  // system's access error and not as missing; a file that is too large is called invalid without a
  // further reason.
  struct {
    std::vector<std::string> arguments;
    std::string failure;
  } cases[] = {
      {{}, "The Tovrin configuration file was not specified nor found at:\r\n" + exe_folder + "/tovrin.config.json"},
      {{"-only", "--flags"},
       "The Tovrin configuration file was not specified nor found at:\r\n" + exe_folder + "/tovrin.config.json"},
      {{folder_.file("missing.json")},
       "Cannot open the Tovrin configuration file:\r\n" + folder_.file("missing.json") +
           "\r\nThe system cannot find the file specified.\r\n"},
      {{folder_.path()},
       "Cannot open the Tovrin configuration file:\r\n" + folder_.path() + "\r\nAccess is denied.\r\n"},
      {{large}, "Invalid Tovrin configuration file:\r\n" + large},
      {{folder_.file("invalid.json")},
       "Invalid Tovrin configuration file:\r\n" + folder_.file("invalid.json") +
           "\r\nMissing value: [tasks.main.executable]"},
      {{folder_.file("comment.json")},
       "Invalid Tovrin configuration file:\r\n" + folder_.file("comment.json") + "\r\nInvalid configuration file"},
  };
  for (const auto& c : cases) {
    RecordingShell shell;
    Tovrin::Application application(shell, shell);
    EXPECT_FALSE(application.init_instance(c.arguments)) << c.failure;
    EXPECT_EQ(shell.take(), std::vector<std::string>{"failure " + c.failure});
    EXPECT_EQ(application.exit_code(), 1);
    // A failed start-up leaves no settings behind, so the rest of the program can tell by their
    // absence.
    EXPECT_FALSE(application.document().settings());
  }

  EXPECT_TRUE(application_.init_instance({largest})) << "a file of exactly 4 MiB";
  // The missing working folder is no error at loading; it matters when the program is started.
  EXPECT_EQ(application_.document().settings()->main->cwd, "/nonexistent");
}

// Nothing was loaded, so there is no wait to read and no program to start. The exit is posted in
// place of the timer that would normally lead on.
TEST_F(TovrinApplication, WithoutSettingsTheSequenceEndsInsteadOfWaitingForEver) {
  application_.on_command(Command::ui_loaded);
  EXPECT_EQ(shell_.take(), (std::vector<std::string>{"post exit"}));
}

}  // namespace
