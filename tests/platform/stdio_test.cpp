// File types of descriptors and whole writes.

#include "platform/stdio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/child_process.h"

using namespace platform;
using namespace platform::stdio;

// Opens descriptors of several kinds and checks the type reported for each, including one that is
// no longer open. The second test pushes a large block through a pipe that a thread drains, then
// writes to a pipe without a reader and expects an error.
TEST(FileType, FollowsTheKindOfDescriptor) {
  quillet::testing::TempFolder folder;
  quillet::testing::writeTextFile(folder.file("f"), "x");
  int pipes[2], sockets[2];
  ASSERT_EQ(pipe(pipes), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  int file = open(folder.file("f").c_str(), O_RDONLY);
  int dir = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
  int null = open_null_device();

  EXPECT_EQ(get_file_type(pipes[0]), FILE_TYPE_PIPE);
  EXPECT_EQ(get_file_type(sockets[0]), FILE_TYPE_PIPE);
  EXPECT_EQ(get_file_type(file), FILE_TYPE_DISK);
  EXPECT_EQ(get_file_type(dir), FILE_TYPE_DISK);
  EXPECT_EQ(get_file_type(null), FILE_TYPE_CHAR);
  EXPECT_FALSE(is_console(null));

  // Duplicating and closing gives a number that is no longer open, while `file` itself stays valid
  // for the cleanup.
  int closed = dup(file);
  close(closed);
  EXPECT_EQ(get_file_type(closed), FILE_TYPE_UNKNOWN);
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);

  for (int fd : {pipes[0], pipes[1], sockets[0], sockets[1], file, dir, null}) close(fd);
}

TEST(WriteFile, WritesEverythingAndReportsABrokenPipe) {
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  std::string big(1 << 20, 'q');  // larger than the pipe's buffer: several partial writes
  std::string received;
  // Without a thread reading meanwhile, the write would block for good once the pipe is full.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipes[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
  });
  std::size_t written = 0;
  EXPECT_TRUE(write_file(pipes[1], big.data(), big.size(), &written));
  EXPECT_EQ(written, big.size());
  // The reader's loop ends only when the write end is closed, so this has to come before the join.
  close(pipes[1]);
  reader.join();
  EXPECT_EQ(received, big);

  ASSERT_EQ(pipe(pipes), 0);
  close(pipes[0]);
  // By default SIGPIPE would end the whole test program; ignored, the write returns an error
  // instead.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(write_file(pipes[1], "x", 1, &written));
  EXPECT_EQ(last_error(), ERROR_BROKEN_PIPE);
  close(pipes[1]);
}
