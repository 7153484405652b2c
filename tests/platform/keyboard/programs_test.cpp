// Program lookup in the program folders and detached starts.

#include "platform/keyboard/programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

#include "platform/error.h"
#include "platform/process.h"
#include "tests/support/child_process.h"

using namespace quillet::testing;
namespace programs = platform::programs;

namespace {

// PATH set for the length of a test, restored afterwards.
class ProgramFolders : public ::testing::Test {
 protected:
  ProgramFolders()
      : saved_(platform::process::get_environment_variable("PATH")), workingFolder_(std::filesystem::current_path()) {}
  ~ProgramFolders() override {
    // saved_ is empty when PATH was unset, and PATH is then unset again.
    platform::process::set_environment_variable("PATH", saved_);
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time folder_ goes.
    std::filesystem::current_path(workingFolder_);
  }

  std::string folder(const std::string& name) {
    std::string path = folder_.file(name);
    std::filesystem::create_directories(path);
    return path;
  }
  void file(const std::string& path, mode_t mode) {
    writeTextFile(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), mode);
  }

  TempFolder folder_;
  std::optional<std::string> saved_;
  std::filesystem::path workingFolder_;
};

// Each absolute folder ahead of the match holds a kbd that must be passed over: first one without
// execute permission, then a directory. The one in later would do but comes too late.
TEST_F(ProgramFolders, TakeTheFirstExecutableFileOfAbsoluteFolders) {
  std::string notExecutable = folder("plain"), directory = folder("dir"), found = folder("found"),
              later = folder("later");
  file(notExecutable + "/kbd", 0644);
  std::filesystem::create_directory(directory + "/kbd");
  file(found + "/kbd", 0755);
  file(later + "/kbd", 0755);
  // A relative folder that holds the program as seen from the working folder.
  std::filesystem::current_path(folder_.path());
  folder("relative");
  file(folder_.file("relative/kbd"), 0755);

  // The relative entry and the empty one, which by custom means the working folder, are both
  // dropped. The slash after found stays in the folder list but is not doubled in the program's
  // path.
  platform::process::set_environment_variable(
      "PATH", "relative::" + notExecutable + ":" + directory + ":" + found + "/:" + later);
  EXPECT_EQ(programs::folders(), (std::vector<std::string>{notExecutable, directory, found + "/", later}));
  EXPECT_EQ(programs::find_program("kbd"), found + "/kbd");
  // found/kbd could be run from the working folder, yet a name with a slash is refused, not tried
  // as a path.
  for (const char* name : {"", "found/kbd", "/kbd", "missing"}) {
    platform::set_last_error(platform::ERROR_SUCCESS);
    EXPECT_EQ(programs::find_program(name), std::nullopt) << name;
    EXPECT_EQ(platform::last_error(), platform::ERROR_FILE_NOT_FOUND) << name;
  }

  platform::process::set_environment_variable("PATH", std::nullopt);
  auto shell = programs::find_program("sh");
  ASSERT_TRUE(shell) << "the system's default path";
  EXPECT_TRUE(*shell == "/bin/sh" || *shell == "/usr/bin/sh") << *shell;
}

TEST(DetachedStart, RunsTheProgramAndLeavesNoChild) {
  TempFolder folder;
  std::string marker = folder.file("ran");
  std::string script = folder.file("program");
  writeTextFile(script, "#!/bin/sh\necho \"$DETACHED_MARK\" > " + marker + "\n");
  ::chmod(script.c_str(), 0755);
  platform::process::set_environment_variable("DETACHED_MARK", "ours");

  ASSERT_TRUE(programs::start_detached(script));
  errno = 0;
  // With WNOHANG a child still running would give 0 and a finished one its pid; -1 with ECHILD
  // means there is no child at all.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "nothing left to reap";
  EXPECT_EQ(errno, ECHILD);
  // The script runs on its own after the start returns, and the shell creates the file before echo
  // fills it, so the wait is for content, not existence.
  waitUntil([&] { return !readTextFile(marker).empty(); });
  EXPECT_EQ(readTextFile(marker), "ours\n") << "with our environment";
  platform::process::set_environment_variable("DETACHED_MARK", std::nullopt);
}

TEST(DetachedStart, FailsForFilesThatAreNoPrograms) {
  TempFolder folder;
  std::string garbage = folder.file("garbage"), plain = folder.file("plain");
  // The literal is split because E is a hex digit and would join the \x7f escape; 12 counts that
  // byte and the 11 characters after it.
  writeTextFile(garbage, std::string("\x7f"
                                     "ELF garbage",
                                     12));
  ::chmod(garbage.c_str(), 0755);
  writeTextFile(plain, "#!/bin/sh\n");
  // The last file has execute permission and fails only when the system tries to run it, so that
  // failure has to reach the caller too.
  struct {
    std::string path;
    platform::DWORD error;
  } cases[] = {{folder.file("missing"), platform::ERROR_FILE_NOT_FOUND},
               {folder.path(), platform::ERROR_ACCESS_DENIED},
               {plain, platform::ERROR_ACCESS_DENIED},
               {garbage, platform::error_from_errno(ENOEXEC)}};
  for (const auto& c : cases) {
    platform::set_last_error(platform::ERROR_SUCCESS);
    EXPECT_FALSE(programs::start_detached(c.path)) << c.path;
    EXPECT_EQ(platform::last_error(), c.error) << c.path;
  }
  // Failed starts leave no child behind either.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
