// The declaration languages, the receipt model's lookups, and barcode types and data.

#include <gtest/gtest.h>

#include <cmath>

#include "receipt/grammar/declarations.h"
#include "receipt/model/receipt.h"

namespace ozn::receipt {
namespace {

using model::BarcodeData;

// Checks the parsers for style, class and percentage texts first, then the emptiness tests and
// lookups of the model, and last the barcode type numbers and the bytes encoded for them. The
// style and class tables use a null expectation for a text that must be refused. The two show
// functions print maps and sets in sorted order, so a literal can stand for the whole result. The
// numbers that barcodeType returns are the ones encodeBarcode takes.
std::string show(const std::map<std::string, std::string>& map) {
  std::string text;
  for (const auto& [name, value] : map) text += name + "=[" + value + "] ";
  return text;
}

std::string show(const std::set<std::string>& set) {
  std::string text;
  for (const auto& name : set) text += name + " ";
  return text;
}

TEST(Declarations, Style) {
  struct Case {
    const char* text;
    const char* declarations;  // null: "Invalid style declaration"
  };
  // Digits, underscores, capitals and blanks inside a name are refused, and so is a hyphen at its
  // start. One semicolon may end the text, two may not. A value may hold colons and inner blanks
  // and loses the blanks at its ends. When a name comes twice the first value stays, so "width:
  // 10%; width: 20%" gives 10%.
  const Case cases[] = {
      {"width: 50%; text-align: right;", "text-align=[right] width=[50%] "},
      {"type: EAN13;value:4006381333931", "type=[EAN13] value=[4006381333931] "},
      {"width:50%;", "width=[50%] "},
      {" \t\nwidth \v: \f 50 % \r; x:1 ", "width=[50 %] x=[1] "},
      {"font-family: a:b c", "font-family=[a:b c] "},
      {"x\\y: 1", "x\\y=[1] "},
      {"width: 10%; width: 20%", "width=[10%] "},
      {"Width: 50%", nullptr},
      {"width 50%", nullptr},
      {"text - align: right", nullptr},
      {"width:50%;;", nullptr},
      {"width:", nullptr},
      {"width: ;", nullptr},
      {"font_size: 1", nullptr},
      {"h1: 1", nullptr},
      {"-x: 1", nullptr},
      {";width:1", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  for (const Case& c : cases) {
    auto result = html::parseStyleDeclaration(c.text);
    if (c.declarations == nullptr) {
      EXPECT_EQ(result.error, "Invalid style declaration") << c.text;
      // A fault drops the declarations read before it as well: "width:50%;;" leaves nothing of the
      // width.
      EXPECT_TRUE(result.declarations.empty()) << c.text;
    } else {
      EXPECT_EQ(result.error, "") << c.text;
      EXPECT_EQ(show(result.declarations), c.declarations) << c.text;
    }
  }
}

TEST(Declarations, Class) {
  struct Case {
    const char* text;
    const char* classes;  // null: "Invalid class declaration"
  };
  // Unlike a style, an empty or blank text is valid here and means no classes. Repeated names
  // merge, as in "b a b". One bad name refuses the whole text, so "bold 2x" does not keep bold.
  const Case cases[] = {
      {"font-large", "font-large "},
      {"font-small  bold", "bold font-small "},
      {"  \t ", ""},
      {"", ""},
      {"b a b\n", "a b "},
      {"Font-large", nullptr},
      {"font_large", nullptr},
      {"bold 2x", nullptr},
      {"bold;", nullptr},
  };
  for (const Case& c : cases) {
    auto result = html::parseClassDeclaration(c.text);
    if (c.classes == nullptr) {
      EXPECT_EQ(result.error, "Invalid class declaration") << c.text;
      EXPECT_TRUE(result.classes.empty()) << c.text;
    } else {
      EXPECT_EQ(result.error, "") << c.text;
      EXPECT_EQ(show(result.classes), c.classes) << c.text;
    }
  }
}

TEST(Declarations, Percentage) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // Sign, fraction and exponent are optional and blanks may stand before the percent sign, but
  // that sign must be there, with nothing except blanks after it. Empty braces stand for no value.
  const Case cases[] = {
      {" 50 % ", 50}, {"50%", 50},    {"50.%", 50},    {"12.5%", 12.5}, {".5%", 0.5},
      {"-20%", -20},  {"+1e2%", 100}, {"1E-1 %", 0.1}, {"50", {}},      {"%50", {}},
      {"50%%", {}},   {"50 % x", {}}, {"", {}},        {"%", {}},       {"5 0%", {}},
  };
  for (const Case& c : cases) {
    auto value = html::parsePercentage(c.text);
    // Stops on a mismatch, because the comparison below reads both optionals.
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.text;
    if (value) {
      EXPECT_DOUBLE_EQ(*value, *c.value) << c.text;
    }
  }
  // Infinity and NaN count as numbers, so a caller cannot take a present value to be finite. NaN
  // could not stand in the table, as it is not equal to itself.
  auto infinite = html::parsePercentage("INF%");
  ASSERT_TRUE(infinite);
  EXPECT_TRUE(std::isinf(*infinite));
  auto notANumber = html::parsePercentage("nan %");
  ASSERT_TRUE(notANumber);
  EXPECT_TRUE(std::isnan(*notANumber));
}

TEST(Model, EmptyPartsAndRows) {
  auto text = [](std::string t) { return std::make_shared<model::TextPart>(std::move(t)); };
  auto image = std::make_shared<model::ImagePart>();
  image->alt = "logo";
  auto barcode = std::make_shared<model::BarcodePart>();
  // Builds a row of one column holding the given parts. An empty list still makes the column,
  // unlike model::Row{} below, which has none.
  auto row = [](std::vector<std::shared_ptr<model::Part>> parts) {
    model::Row r;
    auto column = std::make_shared<model::Column>();
    column->parts = std::move(parts);
    r.columns.push_back(column);
    return r;
  };
  EXPECT_TRUE(image->isEmpty()) << "an alt without a src";
  EXPECT_TRUE(barcode->isEmpty());
  EXPECT_TRUE(row({text("")}).isEmpty());
  // A null part counts as empty, like an image without src or a barcode without declarations. A
  // break or a rule counts as content, and one filled part is enough to fill the row.
  EXPECT_TRUE(row({nullptr, image, barcode}).isEmpty());
  EXPECT_TRUE(row({}).isEmpty());
  EXPECT_TRUE(model::Row{}.isEmpty());
  EXPECT_FALSE(row({std::make_shared<model::BreakPart>()}).isEmpty());
  EXPECT_FALSE(row({std::make_shared<model::HLinePart>()}).isEmpty());
  EXPECT_FALSE(row({text(""), text("x")}).isEmpty());

  model::Declarations style{{"width", "50%"}, {"x", "1"}};
  EXPECT_TRUE(model::hasName(style, "width"));
  EXPECT_FALSE(model::hasName(style, "Width"));
  EXPECT_TRUE(model::hasName(model::Classes{"bold"}, "bold"));
  EXPECT_EQ(model::declaration(style, "x"), "1");
  // A missing name gives an empty string here, while the percentage lookup gives no value, both
  // for a missing name and for one such as "1" without a percent sign.
  EXPECT_EQ(model::declaration(style, "y"), "");
  EXPECT_EQ(model::percentDeclaration(style, "width"), 50);
  EXPECT_FALSE(model::percentDeclaration(style, "x"));
  EXPECT_FALSE(model::percentDeclaration(style, "y"));
}

TEST(Barcodes, TypeNames) {
  // Case does not matter, but the spelling must otherwise be exact: a hyphen or a trailing blank
  // gives 0, the number for an unknown name.
  const std::pair<const char*, int> cases[] = {
      {"UPCA", 1},    {"upce", 2}, {"Ean13", 3},   {"ean13", 3}, {"EAN8", 4},   {"code39", 5}, {"CODE93", 6},
      {"code128", 7}, {"ITF", 8},  {"codabar", 9}, {"", 0},      {"EAN-13", 0}, {"QR", 0},     {"EAN13 ", 0},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(model::barcodeType(name), type) << name;
}

TEST(Barcodes, DataChecksAndEncoding) {
  struct Case {
    const char* label;
    int type;
    std::string value;
    bool valid;
    int system;
    std::string prefix;
    std::string data;
  };
  const std::string ascii255(255, 'a'), code39(255, 'A');
  // Types 6 and 7 carry a one-byte length in prefix; the others end data with a NUL, which is why
  // those literals state their length. CODE128 without a code set gets two bytes in front: "12"
  // becomes "{A12" of length 4, and "abc" gets "{B". So 253 characters fill the length byte at
  // 255, and 254 are refused. "{C" with nothing after it is treated as plain data.
  const Case cases[] = {
      {"UPCA 11 digits", 1, "03600029145", true, 0, "", std::string("03600029145\0", 12)},
      {"UPCA 12 digits", 1, "036000291452", true, 0, "", std::string("036000291452\0", 13)},
      {"UPCA 10 digits", 1, "0360002914", false, 0, "", ""},
      {"UPCA with a letter", 1, "03600029145A", false, 0, "", ""},
      {"UPCE 6 digits starting with 1", 2, "123456", true, 1, "", std::string("123456\0", 7)},
      {"UPCE 8 digits starting with 1", 2, "12345670", false, 0, "", ""},
      {"UPCE 8 digits starting with 0", 2, "01234565", true, 1, "", std::string("01234565\0", 9)},
      {"UPCE 7 digits starting with 0", 2, "0123456", true, 1, "", std::string("0123456\0", 8)},
      {"UPCE 9 digits starting with 0", 2, "012345678", false, 0, "", ""},
      {"EAN13 13 digits", 3, "4006381333931", true, 2, "", std::string("4006381333931\0", 14)},
      {"EAN13 11 digits", 3, "40063813339", false, 0, "", ""},
      {"EAN8 7 digits", 4, "9638507", true, 3, "", std::string("9638507\0", 8)},
      {"EAN8 9 digits", 4, "963850740", false, 0, "", ""},
      {"CODE39", 5, "ABC-123", true, 4, "", std::string("ABC-123\0", 8)},
      {"CODE39 with every symbol", 5, "a $%*+-./Z", true, 4, "", std::string("a $%*+-./Z\0", 11)},
      {"CODE39 with an underscore", 5, "ABC_123", false, 0, "", ""},
      {"CODE39 of 255", 5, code39, true, 4, "", code39 + '\0'},
      {"CODE39 of 256", 5, code39 + "A", false, 0, "", ""},
      {"ITF 14 digits", 8, "15400141288763", true, 5, "", std::string("15400141288763\0", 15)},
      {"ITF 13 digits", 8, "1540014128876", false, 0, "", ""},
      {"CODABAR A12345B", 9, "A12345B", true, 6, "", std::string("A12345B\0", 8)},
      {"CODABAR one character", 9, "1", false, 0, "", ""},
      {"CODABAR with E", 9, "E12345B", false, 0, "", ""},
      {"CODE93 of 255", 6, ascii255, true, 72, "\xFF", ascii255},
      {"CODE93 above 0x7F", 6, "AB\x80", false, 0, "", ""},
      {"CODE93 with a NUL byte", 6, std::string("A\0B", 3), true, 72, "\x03", std::string("A\0B", 3)},
      {"CODE128 12", 7, "12", true, 73, "\x04", "{A12"},
      {"CODE128 ABC", 7, "ABC", true, 73, "\x05", "{AABC"},
      {"CODE128 abc", 7, "abc", true, 73, "\x05", "{Babc"},
      {"CODE128 with its code set", 7, "{C1234", true, 73, "\x06", "{C1234"},
      {"CODE128 {C alone gets a prefix", 7, "{C", true, 73, "\x04", "{A{C"},
      {"CODE128 of 254 without prefix", 7, std::string(254, 'A'), false, 0, "", ""},
      {"CODE128 of 253 without prefix", 7, std::string(253, 'A'), true, 73, "\xFF", "{A" + std::string(253, 'A')},
      {"an empty value", 3, "", false, 0, "", ""},
      {"type 0", 0, "123", false, 0, "", ""},
      {"type 10", 10, "123", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    const BarcodeData data = model::encodeBarcode(c.type, c.value);
    EXPECT_EQ(data.valid, c.valid) << c.label;
    EXPECT_EQ(data.type, c.type) << c.label;
    EXPECT_EQ(data.system, c.system) << c.label;
    EXPECT_EQ(data.prefix, c.prefix) << c.label;
    EXPECT_EQ(data.data, c.data) << c.label;
    // The value is kept even when it fails the check, as "ABC_123" does for type 5; it is dropped
    // for an empty value or a type outside 1 to 9. The type comes back unchanged, even 10.
    const bool kept = !c.value.empty() && c.type >= 1 && c.type <= 9;
    EXPECT_EQ(data.value, kept ? c.value : "") << c.label;
  }
}

}  // namespace
}  // namespace ozn::receipt
