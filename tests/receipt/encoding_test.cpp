// The code-page list: its order of trial and where characters are found.

#include "receipt/encoding.h"

#include <gtest/gtest.h>

namespace ozn::receipt {
namespace {

TEST(Encoding, TablesInTheOrderOfTrial) {
  // The numbers are in order of trial, not sorted, and the order decides which table a character
  // is taken from. A number is not an index: table 16 stands at index 5.
  const int numbers[] = {0,  2,  3,  4,  5,  16, 17, 18, 19, 11, 13, 14, 15, 32, 33, 34,
                         35, 36, 37, 38, 39, 40, 41, 44, 45, 46, 47, 48, 49, 51, 52};
  auto encoding = Encoding::instance();
  // The sizes must agree before the loop indexes both lists.
  ASSERT_EQ(encoding->pages.size(), std::size(numbers));
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    EXPECT_EQ(encoding->pages[i]->number, numbers[i]) << i;
    EXPECT_NE(encoding->pages[i]->converter(), nullptr) << encoding->pages[i]->converterName;
  }
  EXPECT_EQ(encoding->defaultPage, encoding->pages.front());
  EXPECT_EQ(encoding->defaultPage->name, "PC437");
  EXPECT_EQ(encoding->pages[5]->name, "WPC1252");
  EXPECT_EQ(encoding->pages[5]->converterName, "windows-1252");
  EXPECT_EQ(Encoding::instance(), encoding) << "one list for the process";
}

TEST(Encoding, FirstTableHoldingACharacter) {
  struct Case {
    const char* label;
    UChar32 codePoint;
    int page;  // -1: no table
    std::string bytes;
  };
  // Where several tables hold a character, the earliest in the list wins. De is expected from
  // table 17 because that stands before 34 and 46, and its byte is the one of that table.
  const Case cases[] = {
      {"e acute in PC437", 0x00E9, 0, "\x82"},
      {"euro sign in WPC1252", 0x20AC, 16, "\x80"},
      {"Cyrillic De in PC866, before PC855 and WPC1251", 0x0414, 17, "\x84"},
      {"Greek alpha in PC437", 0x03B1, 0, "\xE0"},
      {"Greek Omega with tonos first in PC851", 0x038F, 11, "\x98"},
      {"a box drawing line in PC437", 0x2500, 0, "\xC4"},
      {"Hebrew alef in PC862", 0x05D0, 36, "\x80"},
      {"a CJK ideograph nowhere", 0x4E2D, -1, ""},
      {"a character outside the BMP nowhere", 0x1F600, -1, ""},
  };
  auto encoding = Encoding::instance();
  for (const Case& c : cases) {
    auto match = encoding->find(c.codePoint);
    if (c.page < 0) {
      EXPECT_FALSE(match) << c.label;
      // A miss in find must mean that no table can encode the character, so each is asked directly
      // as well.
      for (const auto& page : encoding->pages) EXPECT_FALSE(page->encode(c.codePoint)) << c.label << page->name;
      continue;
    }
    ASSERT_TRUE(match) << c.label;
    EXPECT_EQ(match->page->number, c.page) << c.label;
    EXPECT_EQ(match->bytes, c.bytes) << c.label;
  }
  // The euro sign is in none of the tables tried before WPC1252.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(encoding->pages[i]->encode(0x20AC)) << encoding->pages[i]->name;
}

// The page is built directly and is not part of the list. With no converter, encode must report no
// match rather than use the null pointer, and asking again after that must still give null.
TEST(Encoding, UnknownConverterHoldsNothingAndIsTriedAgain) {
  CodePage page(99, "PC999", "no-such-converter");
  EXPECT_EQ(page.converter(), nullptr);
  EXPECT_FALSE(page.encode(0x00E9));
  EXPECT_EQ(page.converter(), nullptr);
}

}  // namespace
}  // namespace ozn::receipt
