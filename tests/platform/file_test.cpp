// Files opened for reading: open, read, the file pointer, the size, what kind of
// file it is and the time of the last write; the log's file: its lock, its move
// aside and its size.

#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

using namespace platform;
using quillet::testing::TempFolder;

namespace {

// Runs the calls on real files in a TempFolder that each test makes for itself, and checks the
// returned value together with the error the call leaves behind. Where a test clears the error
// with set_last_error(0) first, a code left by an earlier call cannot pass for the new one.
// Handles that do open are compared with INVALID_HANDLE_VALUE before use and closed by the test.
// The log's part opens one path twice, so that two handles compete for the same file.
TEST(File, OpenRefusesWhatIsNotAnExistingFile) {
  TempFolder folder;
  struct refusal {
    const char* what;
    std::string path;
    DWORD error;
  };
  const refusal refusals[] = {
      {"a missing file", folder.file("missing"), ERROR_FILE_NOT_FOUND},
      {"a folder", folder.path(), ERROR_ACCESS_DENIED},
      {"an empty path", "", ERROR_PATH_NOT_FOUND},
      // Too many links is the system's own error, not a refusal.
      {"a link to itself", folder.file("loop"), error_from_errno(ELOOP)},
  };
  // The link has to exist before the loop runs, as the table only names its path. It points at
  // itself, so following it never ends and the system gives ELOOP.
  std::filesystem::create_symlink(folder.file("loop"), folder.file("loop"));
  for (const refusal& r : refusals) {
    set_last_error(0);
    EXPECT_EQ(file::open_for_reading(r.path.c_str()), file::INVALID_HANDLE_VALUE) << r.what;
    EXPECT_EQ(last_error(), r.error) << r.what;
  }
  EXPECT_EQ(file::open_for_reading(nullptr), file::INVALID_HANDLE_VALUE);
}

TEST(File, APipeNobodyWritesToOpensAtOnceAndIsNoRegularFile) {
  TempFolder folder;
  const std::string pipe = folder.file("pipe"), regular = folder.file("regular");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  quillet::testing::writeTextFile(regular, "data");
  // A plain blocking open of a pipe waits until somebody opens the other end for writing. If this
  // open did so, the test would hang here instead of failing.
  file::Handle handle = file::open_for_reading(pipe.c_str());
  ASSERT_NE(handle, file::INVALID_HANDLE_VALUE) << "no wait for a writer";
  EXPECT_FALSE(file::is_regular_file(handle));
  // Starts at 1 so that the 0 expected below can only come from the call. A pipe without a writer
  // is at its end, which counts as a successful read of no bytes.
  std::uint64_t read = 1;
  char byte;
  EXPECT_TRUE(file::read(handle, &byte, 1, &read)) << "no writer: the pipe's end";
  EXPECT_EQ(read, 0u);
  file::close(handle);
  handle = file::open_for_reading(regular.c_str());
  ASSERT_NE(handle, file::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(file::is_regular_file(handle));
  file::close(handle);
  handle = file::open_for_reading("/dev/null");
  ASSERT_NE(handle, file::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(file::is_regular_file(handle)) << "a device";
  file::close(handle);
}

TEST(File, ReadsMovesThePointerAndTellsTheSize) {
  TempFolder folder;
  quillet::testing::writeTextFile(folder.file("data"), "0123456789");
  const file::Handle handle = file::open_for_reading(folder.file("data").c_str());
  ASSERT_NE(handle, file::INVALID_HANDLE_VALUE);

  std::uint64_t size = 0;
  EXPECT_TRUE(file::get_size(handle, &size));
  EXPECT_EQ(size, 10u);
  char bytes[16] = {};
  std::uint64_t read = 99;
  EXPECT_TRUE(file::read(handle, bytes, 4, &read));
  EXPECT_EQ(std::string(bytes, read), "0123");

  struct move {
    std::int64_t distance;
    DWORD method;
    std::uint64_t position;
  };
  // Each move starts from where the last one ended. The read of 4 bytes left the pointer at 4, so
  // 2 further is 6; 3 back from the end of 10 is 7; 1 from the start is 1.
  for (const move& m : {move{2, file::FILE_CURRENT, 6}, move{-3, file::FILE_END, 7}, move{1, file::FILE_BEGIN, 1}}) {
    std::uint64_t position = 99;
    EXPECT_TRUE(file::set_pointer(handle, m.distance, m.method, &position)) << m.distance << " by " << m.method;
    EXPECT_EQ(position, m.position) << m.distance << " by " << m.method;
  }
  // From position 1 nine of the ten bytes are left, so a request for 16 succeeds with 9. The next
  // read, at the end, succeeds with 0; neither is an error.
  EXPECT_TRUE(file::read(handle, bytes, sizeof bytes, &read));  // the rest, short of the count
  EXPECT_EQ(std::string(bytes, read), "123456789");
  EXPECT_TRUE(file::read(handle, bytes, sizeof bytes, &read));
  EXPECT_EQ(read, 0u);

  set_last_error(0);
  // A method of 3 is none of the three used above, and the move after it would land before the
  // file's start. Both are refused.
  EXPECT_FALSE(file::set_pointer(handle, 0, 3, nullptr));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(file::set_pointer(handle, -1, file::FILE_BEGIN, nullptr));
  file::close(handle);
  EXPECT_FALSE(file::read(file::INVALID_HANDLE_VALUE, bytes, 1, &read));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
}

TEST(File, TheLastWriteTimeIsTheFileSystems) {
  TempFolder folder;
  const std::string path = folder.file("stamped");
  quillet::testing::writeTextFile(path, "x");
  // The file clock's epoch is its own affair, so the stamp is turned into system time before it is
  // counted in nanoseconds.
  const auto stamp = std::filesystem::file_time_type::clock::to_sys(std::filesystem::last_write_time(path));
  file::write_time time;
  ASSERT_TRUE(file::get_last_write_time(path.c_str(), &time));
  const auto expected = std::chrono::duration_cast<std::chrono::nanoseconds>(stamp.time_since_epoch()).count();
  EXPECT_EQ(time.seconds * 1000000000 + time.nanoseconds, expected);

  set_last_error(0);
  EXPECT_FALSE(file::get_last_write_time(folder.file("missing").c_str(), &time));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  // The struct still held the stamp of the successful call, so a zero here shows that a failed
  // call clears it.
  EXPECT_EQ(time.seconds, 0);
}

// The log's file as two processes hold it: each opened it on its own.
TEST(File, TheLockIsOneHoldersAtATimeAndAMovedFileIsNoLongerAtItsPath) {
  TempFolder folder;
  const std::string path = folder.file("shared.log"), aside = folder.file("shared.log.1");
  // The lock must belong to the opening, not to the process: with a lock held per process the
  // second try_lock below would succeed.
  const file::Handle one = file::open_private_for_append(path.c_str());
  const file::Handle other = file::open_private_for_append(path.c_str());
  ASSERT_NE(one, file::INVALID_HANDLE_VALUE);
  ASSERT_NE(other, file::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(file::try_lock(one));
  set_last_error(0);
  EXPECT_FALSE(file::try_lock(other)) << "taken while the other holds it";
  EXPECT_EQ(last_error(), ERROR_LOCK_VIOLATION);
  file::unlock(one);
  EXPECT_TRUE(file::try_lock(other));
  file::unlock(other);

  EXPECT_TRUE(file::is_at_path(one, path.c_str()));
  std::filesystem::create_symlink(path, aside);  // replaced, not followed
  // The rename changes names only; both handles stay on the same file, which is why the one opened
  // under the old path is found at the new one.
  ASSERT_TRUE(file::move_replacing(path.c_str(), aside.c_str()));
  EXPECT_FALSE(std::filesystem::is_symlink(aside));
  EXPECT_FALSE(file::is_at_path(one, path.c_str())) << "nothing there";
  EXPECT_TRUE(file::is_at_path(other, aside.c_str()));
  // Following this link would lead to the very file the handle holds, so the check must look at
  // the link itself to answer no.
  std::filesystem::create_symlink(aside, path);
  EXPECT_FALSE(file::is_at_path(one, path.c_str())) << "a link to it is not it";

  std::size_t written = 0;
  // Three bytes go in through one handle, so the size of 0 read there later can only come from the
  // cut made through the other.
  ASSERT_TRUE(stdio::write_file(one, "abc", 3, &written));
  std::uint64_t size = 0;
  ASSERT_TRUE(file::set_size(other, 0));
  ASSERT_TRUE(file::get_size(one, &size));
  EXPECT_EQ(size, 0u);
  file::close(one);
  file::close(other);
}

}  // namespace
