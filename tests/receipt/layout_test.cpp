// Style and layout: columns' styles, word wrapping in character cells, and a receipt
// of every element kind laid out on a narrow and a wide built-in profile.

#include "receipt/layout/layout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "receipt/html/markup.h"

namespace ozn::receipt::layout {
namespace {

// Gives a copy of the built-in profile, so a test may change its fields without affecting the
// profiles that later tests look up.
std::shared_ptr<Profile> profile(const char* name) { return Profiles::instance()->find(name)->copy(""); }

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Whole cells of the style's font that fit into a length. The small addition keeps an exact
// multiple from falling to the cell below through rounding in the division. For a 72.28 mm line
// and 1.69 mm cells, 42.77 gives 42.
int cells(double mm, const Style& style) { return static_cast<int>(std::floor(mm / style.cell() + 1e-9)); }

// One element: "@" its first cell "+" its column's cells, the style's flags (s small,
// l large, b bold, u underline, ^ centred, > right), then what it prints.
std::string show(const Element& element) {
  const Style& style = *element.style;
  // Both numbers count cells of the element's own font, so positions of columns in different fonts
  // aren't comparable. Each is rounded down by itself: neighbours may show a gap of one cell
  // though they touch in millimetres.
  std::string text = "@" + std::to_string(cells(element.x, style)) + "+" + std::to_string(cells(style.width, style));
  if (style.font == Style::Small) text += "s";
  if (style.font == Style::Large) text += "l";
  if (style.bold) text += "b";
  if (style.underline) text += "u";
  if (style.align == Style::Center) text += "^";
  if (style.align == Style::Right) text += ">";
  // The static casts rely on `kind` naming the concrete class of the element.
  switch (element.kind) {
    case Element::Text: return text + " \"" + utf8(static_cast<const TextElement&>(element).text) + "\"";
    case Element::Rule: return text + " ---";
    case Element::Picture: {
      const auto& picture = static_cast<const ImageElement&>(element);
      // Skips the five characters of "data:" and stops at the first semicolon. In
      // "data:image/png;base64,..." that semicolon is at index 14, so nine characters remain:
      // "image/png".
      return text + " IMG " + picture.src.substr(5, picture.src.find(';') - 5) + " " + utf8(picture.alt);
    }
    case Element::Barcode: {
      const auto& barcode = static_cast<const BarcodeElement&>(element);
      // The type is printed as its enum number, so the expected texts also pin the numbering, such
      // as 3 for EAN13.
      return text + " CODE" + std::to_string(barcode.type) + " " + barcode.value;
    }
  }
  // Reached only by a kind without a case above; the question mark makes it stand out in a failed
  // comparison.
  return text + " ?";
}

// One string for each line of the script. A line without elements stays as an empty string, so
// blank lines count in the comparisons.
std::vector<std::string> show(const Script& script) {
  std::vector<std::string> lines;
  for (const auto& line : script.lines) {
    std::string text;
    for (const auto& element : line->elements) text += (text.empty() ? "" : " | ") + show(*element);
    lines.push_back(text);
  }
  return lines;
}

// A parse error is reported as a failure but doesn't stop the test, so the returned receipt may be
// null and callers have to allow for it.
std::shared_ptr<model::Receipt> parse(const std::string& markup) {
  auto names = html::MarkupNames::create();
  auto ctx = html::parseReceipt(*names, markup.data(), markup.size());
  EXPECT_EQ(ctx->errors, "");
  return ctx->receipt;
}

std::vector<std::string> lay(const std::string& markup, const char* profileName = "epson_tm88VI_80mm") {
  StyleKeywords keywords;
  auto model = parse(markup);
  // layoutReceipt() throws on a null model; returning a marker instead lets the caller's
  // comparison fail with its case label.
  if (!model) return {"(no model)"};
  // The temporary context lives to the end of the full expression, long enough for show() to copy
  // everything into strings.
  return show(*layoutReceipt(keywords, profile(profileName), model)->script);
}

// Returns the text of the refusal, or a marker that matches no expected message when the layout
// succeeds.
std::string failure(const std::string& markup, const char* profileName = "epson_tm88VI_80mm") {
  try {
    lay(markup, profileName);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(laid out)";
}

// A receipt of one section with one row of the given cells.
std::string row(const std::string& cells) {
  return "<div class=\"receipt\"><section><table><tbody><tr>" + cells + "</tr></tbody></table></section></div>";
}

using Lines = std::vector<std::string>;

// Each case lays out a single cell holding "x", so its one element shows the column's complete
// style. The font is read from the width in cells as well as from the flag: 72.28 mm holds 42
// normal cells, 56 small ones (72.28 / 1.27 = 56.9) or 20 large ones (72.28 / 3.48 = 20.8).
TEST(Layout, ColumnStyles) {
  struct Case {
    const char* label;
    std::string td;
    const char* element;
  };
  // Under epson_tm88VI_80mm: 72.28 mm; cells of 1.69 (normal), 1.27 (small), 3.48 (large) mm.
  const Case cases[] = {
      {"defaults", "<td>x</td>", "@0+42 \"x\""},
      {"font-normal wins over the other classes", "<td class=\"font-large font-normal font-small\">x</td>",
       "@0+42 \"x\""},
      {"font-small before font-large", "<td class=\"font-large font-small\">x</td>", "@0+56s \"x\""},
      {"font-large", "<td class=\"font-large\">x</td>", "@0+20l \"x\""},
      {"font-size names", "<td style=\"font-size:x-small\">x</td>", "@0+56s \"x\""},
      {"font-size overrides the class", "<td class=\"font-small\" style=\"font-size:xx-large\">x</td>", "@0+20l \"x\""},
      {"font-size normal keeps the class's font", "<td class=\"font-large\" style=\"font-size:normal\">x</td>",
       "@0+20l \"x\""},
      {"font-size normal without a class", "<td style=\"font-size:normal\">x</td>", "@0+42 \"x\""},
      {"font-size is case-sensitive", "<td style=\"font-size:Large\">x</td>", "@0+42 \"x\""},
      {"bold and underline", "<td style=\"font-weight:bold;text-decoration:underline\">x</td>", "@0+42bu \"x\""},
      {"only exact values", "<td style=\"font-weight:bolder;text-decoration:underline overline\">x</td>",
       "@0+42 \"x\""},
      {"right", "<td style=\"text-align:right\">x</td>", "@0+42> \"x\""},
      {"center", "<td style=\"text-align:center\">x</td>", "@0+42^ \"x\""},
      {"justify aligns left", "<td style=\"text-align:justify\">x</td>", "@0+42 \"x\""},
      {"half", "<td style=\"width:50%\">x</td>", "@0+21 \"x\""},
      {"150 % is 100 %", "<td style=\"width:150%\">x</td>", "@0+42 \"x\""},
      {"50 without a percent sign is 100 %", "<td style=\"width:50\">x</td>", "@0+42 \"x\""},
  };
  for (const Case& c : cases) EXPECT_EQ(lay(row(c.td)), Lines{c.element}) << c.label;
}

TEST(Layout, MakeStyleCopiesTheFontMetrics) {
  StyleKeywords keywords;
  LayoutContext ctx;
  ctx.profile = profile("generic_80mm");
  model::Column column;
  column.classes = {"font-large"};
  column.style = {{"width", "25%"}};
  auto style = makeStyle(keywords, ctx, column);
  EXPECT_DOUBLE_EQ(style->width, 72.88 * 0.25);
  EXPECT_EQ(style->font, Style::Large);
  EXPECT_DOUBLE_EQ(style->size_x, 4.4);
  EXPECT_DOUBLE_EQ(style->size_y, 5.8);
  EXPECT_DOUBLE_EQ(style->spacing_x, 0.28);
  EXPECT_DOUBLE_EQ(style->spacing_y, 7.9);
  EXPECT_DOUBLE_EQ(style->scale, 1.34);
  // A negative share becomes a width of zero and not a column that reaches to the left of its
  // start.
  column.style = {{"width", "-5%"}};
  EXPECT_EQ(makeStyle(keywords, ctx, column)->width, 0);
  // A NaN compares false with every limit, so a width that kept it would slip past range checks;
  // zero is expected instead.
  column.style = {{"width", "nan%"}};
  EXPECT_EQ(makeStyle(keywords, ctx, column)->width, 0);
}

// The cases run on the 80 mm profile with its 42 normal cells. Each expected string is one printed
// line, so the table pins where lines break, which column's rest comes first and which empty lines
// survive.
TEST(Layout, Wrapping) {
  struct Case {
    const char* label;
    std::string cells;
    Lines lines;
  };
  // Longer than two full lines: cut at 42 cells, it gives pieces of 42, 42 and 16 characters.
  const std::string hundred(100, 'w');
  // Some widths behind the cases: 10% is 7.23 mm or 4 cells, so nine x's are cut 4, 4 and 1, and
  // the last one shares its line with "cd" because 1 + 1 + 2 = 4. At 5% there are 2 cells, which
  // two emoji fill only if each surrogate pair counts as one character. At 1% no whole cell fits,
  // yet one character is taken per line, so wrapping always advances. The pair of long words needs
  // 20 + 1 + 21 = 42 cells and fits; with 22 it needs 43 and wraps.
  const Case cases[] = {
      {"a 0 % column prints nothing and takes no room",
       "<td style=\"width:0%\">gone</td><td style=\"width:50%\">a</td><td style=\"width:50%\">b</td>",
       {"@0+21 \"a\" | @21+21 \"b\""}},
      {"two wrapping columns: first fragments first, then each column's rest",
       "<td style=\"width:50%\">aaaa bbbb cccc dddd eeee ffff</td><td style=\"width:50%\">1111 2222 3333 4444 5555 "
       "6666</td>",
       {"@0+21 \"aaaa bbbb cccc dddd\" | @21+21 \"1111 2222 3333 4444\"", "@0+21 \"eeee ffff\"",
        "@21+21 \"5555 6666\""}},
      {"a word wider than its column is cut into column-wide pieces",
       "<td>" + hundred + "</td>",
       {"@0+42 \"" + hundred.substr(0, 42) + "\"", "@0+42 \"" + hundred.substr(42, 42) + "\"",
        "@0+42 \"" + hundred.substr(84) + "\""}},
      {"a long word after others starts a line of its own",
       "<td style=\"width:10%\">ab " + std::string(9, 'x') + " cd</td>",
       {"@0+4 \"ab\"", "@0+4 \"xxxx\"", "@0+4 \"xxxx\"", "@0+4 \"x cd\""}},
      {"a column narrower than a cell takes a character a line",
       "<td style=\"width:1%\">ab c</td>",
       {"@0+0 \"a\"", "@0+0 \"b\"", "@0+0 \"c\""}},
      {"a text of blanks gives no element but its row keeps its line",
       "<td>a</td></tr><tr><td style=\"width:50%\">&#32; &#160;&#x2003;</td><td style=\"width:50%\"><br/></td>",
       {"@0+42 \"a\"", "", ""}},
      {"two breaks leave an empty line", "<td>a<br/><br/>b</td>", {"@0+42 \"a\"", "", "@0+42 \"b\""}},
      {"a rule does not end its line",
       "<td>a<hr/>b<br/><hr/></td>",
       {"@0+42 \"a\" | @0+42 --- | @0+42 \"b\"", "@0+42 ---"}},
      {"a row of empty parts makes no line", "<td><span></span></td></tr><tr><td>x</td>", {"@0+42 \"x\""}},
      {"words fit with one cell between them",
       "<td>" + std::string(20, 'a') + " " + std::string(21, 'b') + "</td>",
       {"@0+42 \"" + std::string(20, 'a') + " " + std::string(21, 'b') + "\""}},
      {"one character more wraps",
       "<td>" + std::string(20, 'a') + " " + std::string(22, 'b') + "</td>",
       {"@0+42 \"" + std::string(20, 'a') + "\"", "@0+42 \"" + std::string(22, 'b') + "\""}},
      {"characters outside the BMP count once",
       "<td style=\"width:5%\">&#x1F600;&#x1F600; &#x1F600;</td>",
       {"@0+2 \"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\"", "@0+2 \"\xF0\x9F\x98\x80\""}},
      {"columns filling the paper exactly",
       "<td style=\"width:33.3%\">a</td><td style=\"width:33.3%\">b</td>"
       "<td style=\"width:33.4%\">c</td>",
       {"@0+14 \"a\" | @14+14 \"b\" | @28+14 \"c\""}},
  };
  for (const Case& c : cases) {
    // Rows are joined by "</tr><tr>" inside a case, so wrap the whole row set.
    auto got = lay(row(c.cells));
    EXPECT_EQ(got, c.lines) << c.label;
  }
}

// Two limits end a layout with an exception: a row's columns may not run past the printable width,
// and a script may not exceed kMaxScriptLines. No shortened receipt comes back in either case.
TEST(Layout, Refusals) {
  struct Case {
    const char* label;
    std::string markup;
    const char* text;
  };
  std::string longReceipt = "<td>";
  // The loop includes its bound, so it makes one more line than the limit allows, the smallest
  // count that has to be refused.
  for (std::size_t i = 0; i <= kMaxScriptLines; ++i) longReceipt += "x<br/>";
  longReceipt += "</td>";
  // The positions in the messages are sums of column widths: 60% and 50% of 72.28 mm end at
  // 79.508, shown as 79.51, and two full columns end at 144.56. In the last case the column is
  // narrower than a cell, so each character takes a line and one word alone exceeds the limit.
  const Case cases[] = {
      {"columns wider than the paper", row("<td style=\"width:60%\">a</td><td style=\"width:50%\">b</td>"),
       "A column of a row ends at 79.51 mm, past the printable width of 72.28 mm."},
      {"two columns without a width are 100 % each", row("<td>a</td><td>b</td>"),
       "A column of a row ends at 144.56 mm, past the printable width of 72.28 mm."},
      {"more lines than allowed", row(longReceipt), "The receipt needs more than 10000 lines."},
      {"one long word in a narrow column",
       row("<td style=\"width:1%\">" + std::string(kMaxScriptLines + 1, 'x') + "</td>"),
       "The receipt needs more than 10000 lines."},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.markup), c.text) << c.label;
}

TEST(Layout, ArgumentsAndKinds) {
  StyleKeywords keywords;
  // An empty receipt is a valid model, so the refusals below come from the other arguments; the
  // last check expects it to give a script with no lines.
  auto receipt = std::make_shared<model::Receipt>();
  // Checks the exact text. ADD_FAILURE records the missing exception and lets the remaining checks
  // run.
  auto expectThrow = [](auto&& call, const std::string& text) {
    try {
      call();
      ADD_FAILURE() << "no exception, expected " << text;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), text);
    }
  };
  expectThrow([&] { layoutReceipt(keywords, nullptr, receipt); }, "profile");
  expectThrow([&] { layoutReceipt(keywords, profile("generic_58mm"), nullptr); }, "model");
  auto broken = profile("generic_58mm");
  // The receipt has no columns at all, so the refusal shows that the profile's font sizes are
  // checked up front, not when a style first uses the small font.
  broken->font_small.size_x = 0;
  expectThrow([&] { layoutReceipt(keywords, broken, receipt); },
              "Invalid member:font_small/size_x - must be above 0 and at most 100");
  std::vector<icu::UnicodeString> words;
  // Only text parts have words; a break is refused by the argument's name.
  expectThrow([&] { splitWords(model::BreakPart(), words); }, "part");
  // Tab, newlines and the em space U+2003 all separate words, and a run of blanks gives no empty
  // word, so the result is a, b, c and de. The literal is split before "d" because a hex escape
  // would take that letter as another digit. The NUL is added as a character, since a std::string
  // made from a literal ends at the first one.
  splitWords(model::TextPart(std::string(" a\tb\n\n c\xE2\x80\x83"
                                         "d") +
                             '\0' + "e "),
             words);
  // Has to stop the test on a mismatch, because the next line reads the fourth word.
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(utf8(words[3]), "de") << "U+0000 is dropped";
  EXPECT_TRUE(layoutReceipt(keywords, profile("generic_58mm"), receipt)->script->lines.empty());
}

// A receipt of every element kind.
const std::string kEveryKind = R"(<html><body><div class="receipt">
<header><table><tbody>
  <tr><td class="font-large" style="text-align:center;font-weight:bold">Corner Shop</td></tr>
  <tr><td class="font-small" style="text-align:center">12 Harbour Street, Dunmore</td></tr>
</tbody></table></header>
<section><table><tbody>
  <tr><td style="width:60%">Prints 10x15 glossy</td><td style="width:40%;text-align:right">3 x 0.45</td></tr>
  <tr><td style="width:50%"><span>Album</span></td><td style="width:25%;text-align:center">1</td>
      <td style="width:25%;text-align:right">12.90</td></tr>
  <tr><td><hr/></td></tr>
  <tr><td style="width:70%;font-weight:bold"><p>Total</p></td>
      <td style="width:30%;text-align:right;text-decoration:underline">14.25</td></tr>
  <tr><td class="font-normal">Paid by card<br/>Thank you</td></tr>
</tbody></table></section>
<section>
  <img src="data:image/png;base64,iVBORw0KGgo=" alt="logo"/>
  <img src="data:image/jpeg;base64,/9j/4AAQ" alt="photo"/>
  <picture data-barcode="type: UPCA; value: 03600029145"/>
  <picture data-barcode="type: UPCE; value: 01234565"/>
  <picture data-barcode="type: EAN13; value: 4006381333931"/>
  <picture data-barcode="type: EAN8; value: 96385074"/>
  <picture data-barcode="type: CODE39; value: QUILLET-42"/>
  <picture data-barcode="type: CODE93; value: Q93"/>
  <picture data-barcode="type: CODE128; value: Receipt 42"/>
  <picture data-barcode="type: ITF; value: 15400141288763"/>
  <picture data-barcode="type: CODABAR; value: A12345B"/>
</section>
<footer><table><tbody><tr><td class="font-small" style="font-size:small">Keep this receipt for returns within 30 days of purchase</td></tr></tbody></table></footer>
</div></body></html>)";

// The narrow paper forces two wraps. "Prints 10x15 glossy" has 19 characters against the 18 cells
// of a 60% column, so "glossy" moves below while the price stays on the first line. The footer's
// first line takes 39 of 40 small cells, and " days" would need 44. The starts and widths are
// rounded separately: the last column of the album row starts at cell 22 and has 7, one short of
// 30.
TEST(Layout, EveryElementKindOnANarrowProfile) {
  // epson_tm88VI_58mm: 51.08 mm; 30 normal, 40 small and 14 large cells.
  const Lines expected = {
      "@0+14lb^ \"Corner Shop\"",
      "@0+40s^ \"12 Harbour Street, Dunmore\"",
      "@0+18 \"Prints 10x15\" | @18+12> \"3 x 0.45\"",
      "@0+18 \"glossy\"",
      "@0+15 \"Album\" | @15+7^ \"1\" | @22+7> \"12.90\"",
      "@0+30 ---",
      "@0+21b \"Total\" | @21+9u> \"14.25\"",
      "@0+30 \"Paid by card\"",
      "@0+30 \"Thank you\"",
      "@0+30 IMG image/png logo",
      "@0+30 IMG image/jpeg photo",
      "@0+30 CODE1 03600029145",
      "@0+30 CODE2 01234565",
      "@0+30 CODE3 4006381333931",
      "@0+30 CODE4 96385074",
      "@0+30 CODE5 QUILLET-42",
      "@0+30 CODE6 Q93",
      "@0+30 CODE7 Receipt 42",
      "@0+30 CODE8 15400141288763",
      "@0+30 CODE9 A12345B",
      "@0+40s \"Keep this receipt for returns within 30\"",
      "@0+40s \"days of purchase\"",
  };
  EXPECT_EQ(lay(kEveryKind, "epson_tm88VI_58mm"), expected);
}

// The same markup as on the narrow paper, but no text wraps, so the script is two lines shorter.
// The order of elements and their style flags have to stay the same; only positions and widths
// follow the paper.
TEST(Layout, EveryElementKindOnAWideProfile) {
  // generic_210mm: 190.28 mm; 84 normal, 113 small and 40 large cells.
  const Lines expected = {
      "@0+40lb^ \"Corner Shop\"",
      "@0+113s^ \"12 Harbour Street, Dunmore\"",
      "@0+50 \"Prints 10x15 glossy\" | @50+33> \"3 x 0.45\"",
      "@0+42 \"Album\" | @42+21^ \"1\" | @63+21> \"12.90\"",
      "@0+84 ---",
      "@0+59b \"Total\" | @59+25u> \"14.25\"",
      "@0+84 \"Paid by card\"",
      "@0+84 \"Thank you\"",
      "@0+84 IMG image/png logo",
      "@0+84 IMG image/jpeg photo",
      "@0+84 CODE1 03600029145",
      "@0+84 CODE2 01234565",
      "@0+84 CODE3 4006381333931",
      "@0+84 CODE4 96385074",
      "@0+84 CODE5 QUILLET-42",
      "@0+84 CODE6 Q93",
      "@0+84 CODE7 Receipt 42",
      "@0+84 CODE8 15400141288763",
      "@0+84 CODE9 A12345B",
      "@0+113s \"Keep this receipt for returns within 30 days of purchase\"",
  };
  EXPECT_EQ(lay(kEveryKind, "generic_210mm"), expected);
}

TEST(Layout, ElementsCarryTheirModelValues) {
  StyleKeywords keywords;
  // The context is kept in a variable because `lines` refers into its script and the pointers
  // below refer to that script's elements.
  auto ctx = layoutReceipt(keywords, profile("epson_tm88VI_80mm"), parse(kEveryKind));
  const auto& lines = ctx->script->lines;
  // Guards the fixed indexes below. They hold for this 80 mm profile, where the product line fits
  // its 25 cells; a wrap there, as on the 58 mm profile, would shift every later line by one.
  ASSERT_GT(lines.size(), 10u);
  const auto* picture = dynamic_cast<const ImageElement*>(lines[8]->elements.at(0).get());
  ASSERT_NE(picture, nullptr);
  // The whole data URI has to reach the element, whereas show() prints only its media type.
  EXPECT_EQ(picture->src, "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(utf8(picture->alt), "logo");
  EXPECT_DOUBLE_EQ(picture->x, 0);
  // A picture outside a table has no column to narrow it, so it starts at zero and spans the full
  // printable width.
  EXPECT_DOUBLE_EQ(picture->style->width, 72.28);
  // The elements of one column share its style.
  EXPECT_EQ(lines[6]->elements.at(0)->style, lines[7]->elements.at(0)->style);
  const auto* right = lines[2]->elements.at(1).get();
  // The position is the left edge of the column, 43.368 mm, where the 60% column ends. It isn't
  // the start of the right-aligned text: alignment stays in the style and doesn't move the
  // element.
  EXPECT_DOUBLE_EQ(right->x, 72.28 * 0.6);
}

}  // namespace
}  // namespace ozn::receipt::layout
