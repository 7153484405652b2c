// Detached starts of a command: argument vector, working folder, environment and
// session reach the program exactly; failures are told through the last error.

#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/error.h"
#include "platform/process.h"
#include "tests/starter/launch_record.h"
#include "tests/support/child_process.h"

using namespace quillet::testing;
namespace spawn = platform::spawn;
namespace fs = std::filesystem;

namespace {

TEST(DetachedSpawn, TheProgramReceivesExactlyItsCommand) {
  TempFolder folder;
  const std::string work = folder.file("work folder");
  fs::create_directories(work + "/bin");
  fs::create_symlink(RECORD_LAUNCH, work + "/bin/recorder");
  const std::string record = folder.file("record");

  spawn::Command command;
  command.program = "bin/recorder";  // taken from the working folder
  // The first element differs from the program's path on purpose: the program must see what is
  // given here. The others would be changed by a shell or by splitting and quoting, including the
  // empty one, which must not vanish.
  command.argv = {"recorder",     "two words", "\"quoted\" \"\"", "trailing\\",
                  "\\\\server\\", "",          "$HOME * ;|&",     "ünï\tcode"};
  command.working_folder = work;
  // This is the whole environment, with nothing inherited from the test, so the record's path has
  // to be in it for the program to write at all.
  command.environment = {"TOVRIN_TEST_RECORD=" + record, "EMPTY=", "EQUALS=a=b", "SPACE= x "};
  ASSERT_TRUE(spawn::start_detached(command)) << platform::last_error();

  auto seen = wait_for_record(record);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->argv, command.argv);
  EXPECT_EQ(seen->cwd, work);
  EXPECT_EQ(seen->environment, command.environment);
  // A process whose session id equals its own id leads that session.
  EXPECT_EQ(seen->session, seen->pid) << "a session of its own";
  EXPECT_NE(seen->parent, static_cast<long>(platform::process::current_process_id())) << "no child of ours";
  // Exactly three descriptors also means that no file open in the test process has leaked into the
  // program.
  EXPECT_EQ(seen->descriptors, "0 /dev/null\n1 /dev/null\n2 /dev/null\n");
}

TEST(DetachedSpawn, FailuresAreToldThroughTheLastError) {
  TempFolder folder;
  const std::string file = folder.file("file");
  writeTextFile(file, "text");
  // Each case spoils one part of an otherwise usable command, so the error can be traced to it. An
  // empty working folder is no fault: the first two cases have one and still report the program.
  struct Case {
    const char* what;
    spawn::Command command;
    platform::DWORD error;
  } cases[] = {
      {"missing program", {folder.file("missing"), {"missing"}, "", {}}, platform::ERROR_FILE_NOT_FOUND},
      {"folder as program", {folder.path(), {"x"}, "", {}}, platform::ERROR_ACCESS_DENIED},
      {"missing working folder", {RECORD_LAUNCH, {"x"}, folder.file("none"), {}}, platform::ERROR_DIRECTORY},
      {"file as working folder", {RECORD_LAUNCH, {"x"}, file, {}}, platform::ERROR_DIRECTORY},
      {"NUL in an argument", {RECORD_LAUNCH, {"x", std::string("a\0b", 3)}, "", {}}, platform::ERROR_INVALID_PARAMETER},
      {"NUL in the environment",
       {RECORD_LAUNCH, {"x"}, "", {std::string("A=a\0b", 5)}},
       platform::ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Cases next to each other expect the same error, such as the two about the working folder.
    // Without the reset, a start that failed without setting an error would pass on the value left
    // by the previous case.
    platform::set_last_error(platform::ERROR_SUCCESS);
    EXPECT_FALSE(spawn::start_detached(c.command)) << c.what;
    EXPECT_EQ(platform::last_error(), c.error) << c.what;
  }
}

TEST(ProgramLookup, SearchesTheAbsoluteFoldersOfTheGivenPath) {
  TempFolder folder;
  fs::create_directories(folder.file("a"));
  fs::create_directories(folder.file("b"));
  fs::copy_file(RECORD_LAUNCH, folder.file("b/tool"));
  // The list holds "relative", a, an empty entry and b. Only the absolute folders remain, in their
  // order, so neither a relative nor an empty entry makes the search depend on the current folder.
  const std::string path = "relative:" + folder.file("a") + "::" + folder.file("b");
  EXPECT_EQ(spawn::program_folders(path), (std::vector<std::string>{folder.file("a"), folder.file("b")}));
  EXPECT_EQ(spawn::find_program("tool", path), folder.file("b/tool"));
  // The folder a exists but holds no such file, so the lookup returns nothing and leaves the
  // reason in the last error.
  EXPECT_EQ(spawn::find_program("tool", folder.file("a")), std::nullopt);
  EXPECT_EQ(platform::last_error(), platform::ERROR_FILE_NOT_FOUND);
}

}  // namespace
