// The suites' whole-file reads: what readTextFile gives for files it can read and for
// those it cannot, among them files that open but fail on read, as the files of /proc
// do for a process that ends between the open and the read.

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quillet::testing::readTextFile;
using quillet::testing::TempFolder;

const std::string kText("line 1\r\nline 2\0after a null", 27);

struct ReadCase {
  const char* name;
  std::string (*path)(const TempFolder&);
  std::string text;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTextFile : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTextFile, GivesTheWholeFileOrNothing) {
  TempFolder folder;
  folder.write("text", kText);
  const std::string path = GetParam().path(folder);
  std::string text = "unread";
  ASSERT_NO_THROW(text = readTextFile(path)) << path;
  EXPECT_EQ(text, GetParam().text) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadTextFile,
    ::testing::Values(ReadCase{"File", [](const TempFolder& f) { return f.file("text"); }, kText},
                      ReadCase{"Missing", [](const TempFolder& f) { return f.file("missing"); }, ""},
                      // Opens, and fails on read: EISDIR, EIO.
                      ReadCase{"Folder", [](const TempFolder& f) { return f.path(); }, ""},
                      ReadCase{"UnmappedMemory", [](const TempFolder&) { return std::string("/proc/self/mem"); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
