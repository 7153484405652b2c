// The text converter: well-formed text in each form, ill-formed UTF-8 replaced per
// maximal subpart, lone surrogates replaced, the layout's byte offsets and single
// code points; and the case mapping in a named locale.

#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace platform::unicode;

namespace {

// Stands in the expected units and code points wherever the converter has to replace something; in
// the expected UTF-8 the same character, U+FFFD, appears as EF BF BD.
constexpr char16_t R = replacement_character;

// One input and the UTF-16 expected for it. The name becomes the last part of the test's name, so
// it has to be unique in its suite and hold only letters, digits and underscores.
struct FromUtf8 {
  const char* name;
  std::string bytes;
  std::u16string units;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type; without it a failure would print the parameter as raw bytes.
void PrintTo(const FromUtf8& c, std::ostream* out) { *out << c.name; }

class Utf8ToUtf16 : public ::testing::TestWithParam<FromUtf8> {};

TEST_P(Utf8ToUtf16, ReplacesEachMaximalSubpartOnce) {
  const FromUtf8& c = GetParam();
  EXPECT_EQ(to_utf16(c.bytes), c.units);
  // What comes out is well-formed: it survives the way back and forth unchanged.
  EXPECT_EQ(to_utf16(to_utf8(c.units)), c.units);
}

// The number of replacements depends on where a sequence stops being a possible beginning. E2 82
// before '!' is a good start of three bytes, so it gives one R. E0 80 AF breaks at once and gives
// three, as E0 takes no second byte below A0; ED takes none above 9F and F4 none above 8F. The
// embedded NUL needs explicit lengths, or the strings would end after 'a'.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToUtf16,
                         ::testing::Values(FromUtf8{"Ascii", "Photo 1.jpg", u"Photo 1.jpg"},
                                           FromUtf8{"TwoBytes", "caf\xC3\xA9", u"caf\u00E9"},
                                           FromUtf8{"ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
                                           FromUtf8{"FourBytesBecomeAPair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                                           FromUtf8{"HighestCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                                           FromUtf8{"CutLeadKeepsTheNextCharacter", "\xC3\x41", {R, u'A'}},
                                           FromUtf8{"CutThreeByteSequenceIsOneSubpart", "\xE2\x82!", {R, u'!'}},
                                           FromUtf8{"CutAtTheEnd", "a\xF0\x9F\x98", {u'a', R}},
                                           FromUtf8{"EncodedSurrogateIsNoSurrogate", "\xED\xA0\x80", {R, R, R}},
                                           FromUtf8{"OverlongSlashIsNoSlash", "\xC0\xAF", {R, R}},
                                           FromUtf8{"OverlongThreeBytes", "\xE0\x80\xAF", {R, R, R}},
                                           FromUtf8{"AboveTheHighestCodePoint", "\xF4\x90\x80\x80", {R, R, R, R}},
                                           FromUtf8{"NoLeadAtAll", "\x80\xBFx", {R, R, u'x'}},
                                           FromUtf8{"LeadThatNeverStartsASequence", "\xF5\xFF", {R, R}},
                                           FromUtf8{"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FromUtf16 {
  const char* name;
  std::u16string units;
  std::string bytes;
  std::u32string code_points;
  // Holds one entry more than there are units; both halves of a surrogate pair share the offset
  // where their four bytes begin.
  std::vector<std::size_t> offsets;  // of every unit and of the end
};
void PrintTo(const FromUtf16& c, std::ostream* out) { *out << c.name; }

class Utf16ToUtf8 : public ::testing::TestWithParam<FromUtf16> {};

TEST_P(Utf16ToUtf8, ReplacesLoneSurrogatesAndKnowsWhereEachUnitStarts) {
  const FromUtf16& c = GetParam();
  EXPECT_EQ(to_utf8(c.units), c.bytes);
  EXPECT_EQ(to_utf32(c.units), c.code_points);
  // The bytes are compared a second time because the conversion with offsets must lay out the text
  // just as the plain one does.
  const utf8_with_offsets laid_out = to_utf8_with_offsets(c.units);
  EXPECT_EQ(laid_out.bytes, c.bytes);
  EXPECT_EQ(laid_out.offsets, c.offsets);
}

// EachLength adds up 1, 2, 3, 4 and 1 bytes: the units start at 0, 1, 3, 6, 6 and 10, and the end
// is 11. Lone surrogates are spelled as numbers since C++ forbids them as universal character
// names. Some literals are split before a 'b' because the hex escape would swallow it as another
// digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8,
    ::testing::Values(FromUtf16{"Empty", u"", "", U"", {0}},
                      FromUtf16{"EachLength",
                                u"a\u00E9\u20AC\U0001F600b",
                                "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
                                "b",
                                U"a\u00E9\u20AC\U0001F600b",
                                {0, 1, 3, 6, 6, 10, 11}},
                      FromUtf16{"LoneHighSurrogate",
                                {u'a', char16_t(0xD800), u'b'},
                                "a\xEF\xBF\xBD"
                                "b",
                                {U'a', R, U'b'},
                                {0, 1, 4, 5}},
                      FromUtf16{"LoneLowSurrogate", {char16_t(0xDC00)}, "\xEF\xBF\xBD", {R}, {0, 3}},
                      FromUtf16{
                          "HighSurrogateAtTheEnd", {u'x', char16_t(0xDBFF)}, "x\xEF\xBF\xBD", {U'x', R}, {0, 1, 4}},
                      FromUtf16{"PairInTheWrongOrder",
                                {char16_t(0xDE00), char16_t(0xD83D)},
                                "\xEF\xBF\xBD\xEF\xBF\xBD",
                                {R, R},
                                {0, 3, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CodePoint {
  const char* name;
  char32_t code;
  std::u16string units;
  std::string bytes;
};
void PrintTo(const CodePoint& c, std::ostream* out) { *out << c.name; }

class OneCodePoint : public ::testing::TestWithParam<CodePoint> {};

// Scalar values run from 0 to 10FFFF without D800 to DFFF, so D800 and 110000 are the first values
// of the two ranges that get replaced.
TEST_P(OneCodePoint, EncodesAScalarValueAndReplacesTheRest) {
  EXPECT_EQ(code_point_to_utf16(GetParam().code), GetParam().units);
  EXPECT_EQ(code_point_to_utf8(GetParam().code), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneCodePoint,
                         ::testing::Values(CodePoint{"Ascii", U'A', u"A", "A"},
                                           CodePoint{"Glyph", 0xE72B, u"\uE72B", "\xEE\x9C\xAB"},
                                           CodePoint{"AbovePlaneZero", 0x1F600, u"\U0001F600", "\xF0\x9F\x98\x80"},
                                           CodePoint{"Surrogate", 0xD800, {R}, "\xEF\xBF\xBD"},
                                           CodePoint{"AboveTheHighest", 0x110000, {R}, "\xEF\xBF\xBD"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CaseMapping {
  const char* name;
  std::u16string text;
  const char* locale;
  std::u16string upper, lower;
};
void PrintTo(const CaseMapping& c, std::ostream* out) { *out << c.name; }

class TextCase : public ::testing::TestWithParam<CaseMapping> {};

TEST_P(TextCase, FollowsTheRulesOfTheLocaleNamed) {
  const CaseMapping& c = GetParam();
  EXPECT_EQ(to_upper(c.text, c.locale), c.upper);
  EXPECT_EQ(to_lower(c.text, c.locale), c.lower);
  // Upper case may change the length: the six units of SharpSGrows become seven, so neither form
  // can be mapped in place unit by unit.
  EXPECT_EQ(to_upper(to_utf8(c.text), c.locale), to_utf8(c.upper)) << "the UTF-8 form maps alike";
}

// Turkish keeps the dotted and dotless letters as separate pairs: 'i' goes up to U+0130 and 'I'
// down to U+0131. AbovePlaneZero only passes if a surrogate pair is mapped as one code point.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextCase,
    ::testing::Values(CaseMapping{"Ascii", u"Photo.JPG", "en_US", u"PHOTO.JPG", u"photo.jpg"},
                      CaseMapping{"Accents", u"Caf\u00E9", "en_US", u"CAF\u00C9", u"caf\u00E9"},
                      CaseMapping{"SharpSGrows", u"Stra\u00DFe", "en_US", u"STRASSE", u"stra\u00DFe"},
                      CaseMapping{"AbovePlaneZero", u"\U00010428", "en_US", u"\U00010400", u"\U00010428"},
                      CaseMapping{"DottedIInTurkish", u"Ii", "tr", u"I\u0130", u"\u0131i"},
                      CaseMapping{"PlainIInEnglish", u"Ii", "en_US", u"II", u"ii"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
