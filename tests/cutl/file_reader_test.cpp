// cutl::io::windows::unbuffered::file_reader on a POSIX descriptor.
#include "cutl/io/file_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/error.h"
#include "tests/support/temp_folder.h"

namespace {

using cutl::io::seek_begin;
using cutl::io::seek_current;
using cutl::io::seek_end;
using cutl::io::stream_capabilities;
using cutl::io::windows::unbuffered::file_reader;

// Short names for the two statuses, which the comparisons below use throughout.
const cutl::io::status ok = cutl::io::success;
const cutl::io::status fail = cutl::io::failure;

TEST(FileReader, OpenFailuresLeaveItClosedAndSetTheLastError) {
  quillet::testing::TempFolder dir;
  file_reader r;
  // Starts as true, so the false expected below must have been written by is_open.
  bool open = true;
  // Clears what an earlier call may have left, so the code checked below comes from this open.
  platform::set_last_error(0);
  EXPECT_EQ(r.open(dir.file("missing.bin")), fail);
  EXPECT_EQ(platform::last_error(), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(r.is_open(open), ok);
  EXPECT_FALSE(open);
  EXPECT_EQ(r.open(std::string()), fail);
  EXPECT_EQ(r.open(std::u16string()), fail);
  // POSIX lets a folder be opened for reading, yet the reader must refuse it, with the error code
  // Windows programs expect.
  EXPECT_EQ(r.open(dir.path()), fail);  // a folder
  EXPECT_EQ(platform::last_error(), platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(r.is_open(open), ok);
  EXPECT_FALSE(open);
}

// One reader goes through the whole table, and later lines depend on the position that earlier
// reads left behind.
TEST(FileReader, OperationTable) {
  quillet::testing::TempFolder dir;
  const std::string path = dir.write("data.bin", "0123456789");
  file_reader r;
  ASSERT_EQ(r.open(path), ok);
  bool flag = false;
  EXPECT_EQ(r.is_open(flag), ok);
  EXPECT_TRUE(flag);
  EXPECT_EQ(r.at_begin(flag), ok);
  EXPECT_TRUE(flag);
  EXPECT_EQ(r.at_end(flag), ok);
  EXPECT_FALSE(flag);

  stream_capabilities caps;
  EXPECT_EQ(r.capabilities(caps), ok);
  EXPECT_TRUE(caps.readable);
  EXPECT_FALSE(caps.writable);
  EXPECT_TRUE(caps.seekable);
  EXPECT_FALSE(caps.resizable);
  EXPECT_FALSE(caps.clearable);
  // True for a file as well, because data can load the content into memory and hand out a pointer
  // to it.
  EXPECT_TRUE(caps.direct_data);

  char out[16];
  std::uint64_t count = 0;
  EXPECT_EQ(r.read(out, 4, count), ok);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(out, 4), "0123");
  std::uint64_t pos = 0;
  EXPECT_EQ(r.tell(pos), ok);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(r.read(out, 16, count), ok);  // short at the end of the file
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(r.at_end(flag), ok);
  EXPECT_TRUE(flag);
  // A read at the end is a success with a count of 0, so a loop has to stop on the count and not
  // on the status.
  EXPECT_EQ(r.read(out, 16, count), ok);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(r.read(nullptr, 4, count), fail);
  EXPECT_EQ(r.read(out, 0, count), ok);

  // Set to 7 so that the 0 after the refused write is seen to be written.
  count = 7;
  EXPECT_EQ(r.write("x", 1, count), fail);
  EXPECT_EQ(count, 0u);
  // With nothing to write back, flush and reserve just succeed while the file is open; resize and
  // clear would change the file and fail.
  EXPECT_EQ(r.flush(), ok);
  EXPECT_EQ(r.reserve(100), ok);
  EXPECT_EQ(r.resize(3), fail);
  EXPECT_EQ(r.clear(), fail);

  // Once closed, the reader still answers is_open, while the other calls below fail, flush
  // included, although it succeeded a moment ago.
  r.close();
  EXPECT_EQ(r.is_open(flag), ok);
  EXPECT_FALSE(flag);
  EXPECT_EQ(r.flush(), fail);
  EXPECT_EQ(r.tell(pos), fail);
  EXPECT_EQ(r.at_begin(flag), fail);
  EXPECT_EQ(r.at_end(flag), fail);
  EXPECT_EQ(r.read(out, 1, count), fail);
  EXPECT_EQ(platform::last_error(), platform::ERROR_INVALID_HANDLE);
  EXPECT_EQ(r.seek(0, seek_begin, pos), fail);
}

// The seeks build on each other: 10, then 10 + 5 = 15, then 15 - 15 = 0, then the end at 100.
TEST(FileReader, SeekRules) {
  quillet::testing::TempFolder dir;
  file_reader r;
  ASSERT_EQ(r.open(dir.write("s.bin", std::string(100, 'z'))), ok);
  std::uint64_t pos = 0;
  EXPECT_EQ(r.seek(10, seek_begin, pos), ok);
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(r.seek(5, seek_current, pos), ok);
  EXPECT_EQ(pos, 15u);
  EXPECT_EQ(r.seek(-15, seek_current, pos), ok);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(r.seek(0, seek_end, pos), ok);
  EXPECT_EQ(pos, 100u);
  // 100 - 30 = 70. Widened without its sign, the offset would be 4294967266 and lead far past the
  // end.
  EXPECT_EQ(r.seek(-30, seek_end, pos), ok);  // offset sign-extended
  EXPECT_EQ(pos, 70u);
  // A failed seek reports 0 but leaves the file where it was: the tell after the two failures
  // still gives 70.
  EXPECT_EQ(r.seek(-1, seek_begin, pos), fail);  // before the start
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(r.seek(0, 3, pos), fail);  // another origin
  EXPECT_EQ(r.tell(pos), ok);
  EXPECT_EQ(pos, 70u);
  EXPECT_EQ(r.seek(200, seek_begin, pos), ok);  // past the end is allowed
  EXPECT_EQ(pos, 200u);
  bool end = false;
  // Position 200 in a file of 100 bytes counts as the end, so at_end can't be a plain test for
  // equality with the size.
  EXPECT_EQ(r.at_end(end), ok);
  EXPECT_TRUE(end);
}

TEST(FileReader, DataLoadsTheWholeFileAndKeepsIt) {
  quillet::testing::TempFolder dir;
  std::string content;
  // The letters repeat after 26 bytes, which doesn't divide a power of two, so a block of such a
  // size lost or read twice would shift the letters and show.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 26);
  file_reader r;
  ASSERT_EQ(r.open(dir.write("big.bin", content)), ok);
  const void* p = nullptr;
  std::uint64_t size = 0;
  ASSERT_EQ(r.data(&p, size), ok);
  ASSERT_EQ(size, content.size());
  EXPECT_EQ(std::string(static_cast<const char*>(p), size), content);
  std::uint64_t size_only = 0;
  EXPECT_EQ(r.data(nullptr, size_only), fail);  // already at the end: nothing behind it
  std::uint64_t pos = 0;
  EXPECT_EQ(r.seek(0, seek_begin, pos), ok);
  // From the start again, a null pointer is accepted and the size alone is given, so the failure
  // above was due to the position.
  EXPECT_EQ(r.data(nullptr, size_only), ok);
  EXPECT_EQ(size_only, content.size());
}

TEST(FileReader, DataOnAnEmptyFileOrAClosedReaderFails) {
  quillet::testing::TempFolder dir;
  file_reader r;
  // Points at something real, so that the null expected after the failure must have been stored by
  // data.
  const void* p = &dir;
  std::uint64_t size = 5;
  EXPECT_EQ(r.data(&p, size), fail);  // closed
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(size, 0u);
  // An empty file opens normally; it is data that fails, as there are no bytes to point to.
  ASSERT_EQ(r.open(dir.write("empty.bin", "")), ok);
  p = &dir;
  EXPECT_EQ(r.data(&p, size), fail);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(FileReader, WidePathsAreUtf16) {
  quillet::testing::TempFolder dir;
  const std::string name = "gr\xC3\xBC\xC3\x9F_\xE2\x82\xAC.txt";  // "grüß_€.txt"
  dir.write(name, "wide");
  // The file was created under its UTF-8 name and is opened by the UTF-16 one, so open must
  // convert the path to the same bytes.
  const std::u16string wide = std::filesystem::path(dir.path()).u16string() + u"/gr\u00FC\u00DF_\u20AC.txt";
  file_reader r;
  ASSERT_EQ(r.open(wide), ok);
  char out[4];
  std::uint64_t count = 0;
  EXPECT_EQ(r.read(out, 4, count), ok);
  // The buffer has no terminator and is exactly full, so the string is built with the count.
  EXPECT_EQ(std::string(out, count), "wide");
  // Reopening closes the first file.
  ASSERT_EQ(r.open(dir.write("second.txt", "2")), ok);
  EXPECT_EQ(r.read(out, 4, count), ok);
  EXPECT_EQ(std::string(out, count), "2");
}

}  // namespace
