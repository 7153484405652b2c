// Resource tables and version blocks, in memory and in executable files.

#include "platform/resources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/process.h"
#include "platform/version_info.h"

using namespace platform;

// Lookups run over tables built in memory, where type and id must both match and damaged tables
// yield nothing, and then over real files, where the absence of a table is an ordinary result. The
// last test builds a version block and queries it by path, reading the answers in place through
// the returned pointer and length.
TEST(ResourceTable, FindsEntriesByTypeAndId) {
  auto table = resources::make_table({{"BINARY", 204, {1, 2, 3}}, {"PNG", 201, {}}, {"PNG", 204, {9}}});
  auto font = resources::find_in_table(table, "BINARY", 204);
  ASSERT_TRUE(font);
  EXPECT_EQ(std::vector<std::uint8_t>(font->begin(), font->end()), (std::vector<std::uint8_t>{1, 2, 3}));
  auto png = resources::find_in_table(table, "PNG", 204);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->size(), 1u);
  // An entry without bytes is still found, so presence is told apart from size.
  EXPECT_TRUE(resources::find_in_table(table, "PNG", 201));
  EXPECT_FALSE(resources::find_in_table(table, "BINARY", 201));
  // "BIN" is only the start of "BINARY": a type has to match as a whole.
  EXPECT_FALSE(resources::find_in_table(table, "BIN", 204));
}

TEST(ResourceTable, RefusesTruncatedOrCorruptTables) {
  auto table = resources::make_table({{"BINARY", 204, std::vector<std::uint8_t>(100, 7)}});
  // The longest piece has 40 bytes, fewer than the entry's 100 bytes of data, so none can hold the
  // entry whole.
  for (std::size_t cut : {0u, 8u, 16u, 40u}) {
    std::vector<std::uint8_t> part(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(resources::find_in_table(part, "BINARY", 204)) << cut;
  }
  auto corrupt = table;
  corrupt[8] = 0xFF;  // an entry count far past the table
  EXPECT_FALSE(resources::find_in_table(corrupt, "BINARY", 204));
  // A data range past the end.
  auto past = table;
  past[28] = 0xFF;
  past[29] = 0xFF;
  EXPECT_FALSE(resources::find_in_table(past, "BINARY", 204));
}

TEST(ResourceTable, AnExecutableWithoutTheSectionHasNone) {
  // This test program is built without resources.
  EXPECT_FALSE(resources::find("VERSION", 1));
  EXPECT_FALSE(resources::read_table_from_file(process::module_file_name()));
  EXPECT_EQ(version::get_file_version_info_size(process::module_file_name()), 0u);
  EXPECT_EQ(version::get_file_version_info_size("/nonexistent/file"), 0u);
  // The size is 0 for the test program above as well; the last error is what names the missing
  // file.
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(resources::read_table_from_file("/etc/hostname"));  // not an executable
}

TEST(VersionBlock, AnswersQueriesByPathWithoutRegardToCase) {
  version::VS_FIXEDFILEINFO fixed;
  fixed.dwFileVersionMS = 0x00020000;
  // The high half 0x0013 is 19 and the low half 0x0457 is 1111, which with 2 and 0 from the line
  // above makes the 2.0.19.1111 of the string below.
  fixed.dwFileVersionLS = 0x00130457;
  auto block =
      version::make_version_block(fixed, 0x0409, 0x04B0, {{"FileVersion", "2.0.19.1111"}, {"CompanyName", ""}});
  const void* value = nullptr;
  unsigned length = 0;
  ASSERT_TRUE(version::ver_query_value(block.data(), u"\\", &value, &length));
  ASSERT_EQ(length, sizeof(version::VS_FIXEDFILEINFO));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(value) % alignof(version::VS_FIXEDFILEINFO), 0u)
      << "the fixed part can be read in place";
  EXPECT_EQ(static_cast<const version::VS_FIXEDFILEINFO*>(value)->dwFileVersionLS, 0x00130457u);

  ASSERT_TRUE(version::ver_query_value(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  auto* translation = static_cast<const std::uint16_t*>(value);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);

  // The middle part of the path is the translation in hexadecimal, 0409 followed by 04B0.
  ASSERT_TRUE(version::ver_query_value(block.data(), u"\\stringfileinfo\\040904B0\\fileversion", &value, &length));
  // The length counts UTF-16 units without a terminator, 11 here, not bytes.
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value), length), u"2.0.19.1111");
  ASSERT_TRUE(version::ver_query_value(block.data(), u"\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
  // A present but empty value succeeds with length 0, while the absent name below fails and leaves
  // a null pointer.
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(version::ver_query_value(block.data(), u"\\StringFileInfo\\040904b0\\ProductName", &value, &length));
  EXPECT_EQ(value, nullptr);
}
