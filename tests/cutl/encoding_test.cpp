// the UTF-8 / UTF-16 converters.
#include "cutl/encoding.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using cutl::encoding::to_utf16;
using cutl::encoding::to_utf8;
using cutl::encoding::utf16_to_utf8;
using cutl::encoding::utf8_to_utf16;

// Passes the size along, so a zero character inside the text is converted like the rest instead of
// ending it.
std::u16string u16(const std::string& s) {
  std::u16string out;
  utf8_to_utf16(s.data(), s.size(), out);
  return out;
}

std::string u8(const std::u16string& s) {
  std::string out;
  utf16_to_utf8(s.data(), s.size(), out);
  return out;
}

// Gives the text of the exception f throws, or a marker when it returns normally, so that a call
// which should have thrown fails the comparison. Something thrown that isn't a std::exception
// passes through.
template <class F>
std::string what_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

// Either condition alone is enough: a null pointer with a count of 5 is not read, and a valid
// pointer with a count of 0 gives an empty result. The old text must go in both cases.
TEST(Utf8ToUtf16, NullOrZeroCountClearsTarget) {
  std::u16string target = u"old";
  utf8_to_utf16(nullptr, 5, target);
  EXPECT_TRUE(target.empty());
  target = u"old";
  utf8_to_utf16("abc", 0, target);  // non-null pointer, count 0
  EXPECT_TRUE(target.empty());
}

// Covers sequences of one to four bytes, up to the highest code point, U+10FFFF. A four-byte
// sequence becomes two UTF-16 units, hence the size of 2 below.
TEST(Utf8ToUtf16, ConvertsAsciiAndMultiByteForms) {
  EXPECT_EQ(u16("abc"), u"abc");
  EXPECT_EQ(u16("\xC3\xA9"), u"\u00E9");              // é
  EXPECT_EQ(u16("\xE2\x82\xAC"), u"\u20AC");          // €
  EXPECT_EQ(u16("\xF0\x9F\x98\x80"), u"\U0001F600");  // 😀 as a surrogate pair
  EXPECT_EQ(u16("\xF0\x9F\x98\x80").size(), 2u);
  EXPECT_EQ(u16("\xF4\x8F\xBF\xBF"), u"\U0010FFFF");
  // The lengths are spelled out because a string built from the bare literal would stop at the
  // zero character.
  EXPECT_EQ(u16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(Utf8ToUtf16, ReadsOnlyTheGivenCount) {
  std::u16string target;
  utf8_to_utf16("abcdef", 3, target);
  EXPECT_EQ(target, u"abc");
}

// The start of a valid sequence that breaks off gives one U+FFFD for the bytes that fitted
// together; a byte that fits nowhere gives one of its own. After ED only 80 to 9F may follow, so
// in ED A0 80 the ED stands alone, and so do A0 and 80: three replacements. The same reasoning
// gives three for E0 80 AF and four for F4 90 80 80.
TEST(Utf8ToUtf16, ReplacesIllFormedInputWithFffd) {
  EXPECT_EQ(u16("a\x80z"), u"a\uFFFDz");                            // lone continuation
  EXPECT_EQ(u16("a\xE2\x82z"), u"a\uFFFDz");                        // truncated sequence, one FFFD
  EXPECT_EQ(u16("\xE2\x82"), u"\uFFFD");                            // truncated at the end
  EXPECT_EQ(u16("\xC0\xAF"), u"\uFFFD\uFFFD");                      // overlong: C0 never valid
  EXPECT_EQ(u16("\xE0\x80\xAF"), u"\uFFFD\uFFFD\uFFFD");            // overlong 3-byte form
  EXPECT_EQ(u16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");            // encoded surrogate
  EXPECT_EQ(u16("\xF4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // above U+10FFFF
  EXPECT_EQ(u16("\xFF"), u"\uFFFD");
  EXPECT_EQ(u16("\xF0\x9F\x98"), u"\uFFFD");  // 3 of 4 bytes
  // The byte that breaks a sequence is not swallowed with it: A is still converted. The literal is
  // split because the compiler would otherwise take the A as another digit of the hex escape.
  EXPECT_EQ(u16("\xF0\x9F\x98"
                "A"),
            u"\uFFFDA");
}

TEST(Utf16ToUtf8, NullOrZeroCountClearsTarget) {
  std::string target = "old";
  utf16_to_utf8(nullptr, 3, target);
  EXPECT_TRUE(target.empty());
  target = "old";
  utf16_to_utf8(u"abc", 0, target);
  EXPECT_TRUE(target.empty());
}

TEST(Utf16ToUtf8, ConvertsAllLengths) {
  EXPECT_EQ(u8(u"abc"), "abc");
  EXPECT_EQ(u8(u"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(u8(u"\u20AC"), "\xE2\x82\xAC");
  EXPECT_EQ(u8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(u8(u"\U0010FFFF"), "\xF4\x8F\xBF\xBF");
}

TEST(Utf16ToUtf8, ReplacesLoneSurrogates) {
  EXPECT_EQ(u8(std::u16string{u'a', char16_t(0xD800), u'b'}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(u8(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
  EXPECT_EQ(u8(std::u16string{char16_t(0xD83D)}), "\xEF\xBF\xBD");  // high at the end
  // A low surrogate doesn't wait for a high one after it, so the two units are replaced
  // separately.
  EXPECT_EQ(u8(std::u16string{char16_t(0xDE00), char16_t(0xD83D)}),
            "\xEF\xBF\xBD\xEF\xBF\xBD");  // reversed pair
}

// Starts at 1 and leaves out D800 to DFFF, which are surrogates and not characters, so UTF-8 has
// no valid form for them.
TEST(Converters, RoundTripEveryCodePoint) {
  std::u16string all;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all.push_back(static_cast<char16_t>(cp));
    } else {
      // Splits the 20 bits above 0x10000 into two halves of ten. For U+1F600 the rest is 0xF600:
      // the upper bits are 0x3D, giving D83D, and the lower ones 0x200, giving DE00.
      all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  const std::string utf8 = to_utf8(all);
  EXPECT_EQ(to_utf16(utf8), all);
  EXPECT_EQ(to_utf8(to_utf16(utf8)), utf8);
}

TEST(Converters, ToUtf8UsesTheWholeString) {
  EXPECT_EQ(to_utf8(u""), "");
  EXPECT_EQ(to_utf8(std::u16string(u"x\0y", 3)), std::string("x\0y", 3));
  EXPECT_EQ(to_utf16("gr\xC3\xBC\xC3\x9F"), u"gr\u00FC\u00DF");
}

// The opposite of the null and zero cases, which clear the target: a count above the limit throws
// before the target is changed.
TEST(Converters, FailedConversionLeavesTargetUntouched) {
  std::u16string target = u"keep";
  const char byte = 'a';
  EXPECT_THROW(utf8_to_utf16(&byte, 0x1FFFFFDFu + 1, target), std::out_of_range);
  EXPECT_EQ(target, u"keep");
}

TEST(SizeLimits, Utf8InputAboveTheLimitThrowsWithItsText) {
  std::u16string target;
  const char byte = 'a';
  // The check comes before the input is read, so one real byte is enough.
  EXPECT_EQ(what_of([&] { utf8_to_utf16(&byte, 0x1FFFFFDFu + 1, target); }),
            "The number of charaters exceeds the allowed size");
  EXPECT_THROW(utf8_to_utf16(&byte, 0x1FFFFFDFu + 1, target), std::out_of_range);
}

TEST(SizeLimits, Utf16InputOneAboveTheLimitThrowsWithItsText) {
  std::string target;
  const char16_t unit = u'a';
  // One real unit is enough here as well, since the count is refused before the input is read.
  EXPECT_EQ(what_of([&] { utf16_to_utf8(&unit, 134217712u, target); }),
            "The number of code points exceeds the allowed size");
  EXPECT_THROW(utf16_to_utf8(&unit, 134217712u, target), std::out_of_range);
}

TEST(SizeLimits, Utf16InputAtTheLimitPasses) {
  EXPECT_EQ(cutl::encoding::max_utf16_input, 134217711u);
  // At the limit the input really is read, so it has to exist in full: about 268 MB for the units,
  // and another 134 MB for the result.
  std::u16string big(134217711u, u'a');
  std::string target;
  // A throw must end the test here, because front and back below need a string that isn't empty.
  ASSERT_NO_THROW(utf16_to_utf8(big.data(), big.size(), target));
  EXPECT_EQ(target.size(), big.size());
  EXPECT_EQ(target.front(), 'a');
  EXPECT_EQ(target.back(), 'a');
}

}  // namespace
