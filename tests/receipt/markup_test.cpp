// The receipt markup parser: its faults, the model it builds, and the bounds on
// size, depth and node count that keep the XML parser's recursion and memory small.

#include "receipt/html/markup.h"

#include <gtest/gtest.h>

#include <string>

namespace ozn::receipt::html {
namespace {

// Runs the receipt parser on whole texts and compares either its joined error messages or a
// printed form of the model it built. parse returns the context that holds both results; show and
// showColumn flatten the model into one string, so that a case can state sections, classes, styles
// and parts in a single literal. div and cell wrap a fragment in the elements the parser looks
// for. The last two tests reach the limits, first through parse and then through measureMarkup,
// which reports depth and node count directly.
std::shared_ptr<ParserContext> parse(const std::string& text) {
  auto names = MarkupNames::create();
  return parseReceipt(*names, text.data(), text.size());
}

// Prints classes and style in brackets, then the parts in order. A column with the class bold,
// width 50% and the text x gives "(.bold width:50%) T[x]", and one with neither class nor style
// gives "()". Names come out sorted, whatever their order in the markup.
std::string showColumn(const model::Column& column) {
  std::string text = "(";
  for (const auto& name : column.classes) text += "." + name;
  for (const auto& [name, value] : column.style) text += " " + name + ":" + value;
  text += ")";
  for (const auto& part : column.parts) {
    // kind alone decides the casts below, so it must match the part's real type. The pointers are
    // followed unchecked: a null part may not reach this function.
    switch (part->kind) {
      case model::Part::Text: text += " T[" + static_cast<const model::TextPart&>(*part).text + "]"; break;
      case model::Part::Break: text += " BR"; break;
      case model::Part::Rule: text += " HR"; break;
      case model::Part::Picture: {
        const auto& image = static_cast<const model::ImagePart&>(*part);
        text += " IMG[" + image.src + "|" + image.alt + "]";
        break;
      }
      case model::Part::Barcode: {
        text += " CODE[";
        for (const auto& [name, value] : static_cast<const model::BarcodePart&>(*part).declarations)
          text += name + "=" + value + ";";
        text += "]";
        break;
      }
    }
  }
  return text;
}

// One line per section ("header", "section", "footer") and per row.
std::string show(const model::Receipt& receipt) {
  std::string text;
  auto section = [&](const char* name, const std::shared_ptr<model::Section>& s) {
    // A null section prints nothing, while a present one without rows still prints its name, so a
    // case can tell a missing header from an empty one.
    if (!s) return;
    text += name;
    text += "\n";
    for (const auto& row : s->rows) {
      text += " row";
      for (const auto& column : row->columns) text += " " + showColumn(*column);
      text += "\n";
    }
  };
  section("header", receipt.header);
  // The sections stand between header and footer wherever the elements stood in the markup: a
  // footer written first is still printed last.
  for (const auto& s : receipt.sections) section("section", s);
  section("footer", receipt.footer);
  return text;
}

std::string div(const std::string& inner) { return "<div class=\"receipt\">" + inner + "</div>"; }
// Leaves the td to the caller, so that a case can set its attributes or give several. The Bounds
// test counts these wrappers as levels; adding or removing one here changes its arithmetic.
std::string cell(const std::string& td) {
  return div("<section><table><tbody><tr>" + td + "</tr></tbody></table></section>");
}

TEST(Markup, Faults) {
  struct Case {
    const char* label;
    std::string text;
    std::string errors;
  };
  // A style is judged before the class of the same cell: "X:1" with the class "A" reports the
  // style, "x:1" with "A" the class. The oversized text is made of blanks, which would otherwise
  // give the root element message, so it shows that the size is checked first. Its message spells
  // out the limit and must change with kMaxMarkupBytes.
  const Case cases[] = {
      {"an empty file", "", "The root element must be <html> or <div>."},
      {"white space", " \r\n\t ", "The root element must be <html> or <div>."},
      {"no html or div", "<?xml version=\"1.0\"?><!-- x --><p>x</p>", "The root element must be <html> or <div>."},
      {"text outside elements", "hello", "Invalid xml - expected <"},
      {"a wrong closing tag", "<div><section></div>", "Invalid xml - invalid closing tag name"},
      {"an open element", "<div><section>", "Invalid xml - unexpected end of data"},
      {"a bad attribute", "<div class=receipt></div>", "Invalid xml - expected ' or \""},
      {"a bad character reference", "<div>&#12x;</div>", "Invalid xml - expected ;"},
      {"html without body", "<html><head/></html>", "The <html> element must contain a <body> element."},
      {"a body without a receipt div", "<html><body><div>x</div><div class=\"main\">x</div></body></html>",
       "The <body> element must contain a <div> element with the 'receipt' class."},
      {"a div without class is skipped", "<html><body><div/><p class=\"receipt\"/></body></html>",
       "The <body> element must contain a <div> element with the 'receipt' class."},
      {"an empty div", "<div></div>", "The <div> element must contain a child element"},
      {"a div of blanks", "<div>   \n  </div>", "The <div> element must contain a child element"},
      {"a self-closing div", "<div/>", "The <div> element must contain a child element"},
      {"a style of two semicolons", cell("<td style=\"width:50%;;\">x</td>"), "Invalid style declaration"},
      {"an empty style value", cell("<td style=\"width:\">x</td>"), "Invalid style declaration"},
      {"a blank style value", cell("<td style=\"width: ;\">x</td>"), "Invalid style declaration"},
      {"a good style and a bad class", cell("<td style=\"x:1\" class=\"A\">x</td>"), "Invalid class declaration"},
      {"a bad style hides a bad class", cell("<td style=\"X:1\" class=\"A\">x</td>"), "Invalid style declaration"},
      {"a bad barcode declaration", div("<section><picture data-barcode=\"type EAN13\"/></section>"),
       "Invalid data-barcode declaration"},
      {"the first fault ends the build", cell("<td style=\"X\">a</td><td class=\"B\">b</td>"),
       "Invalid style declaration"},
      {"too large", std::string(kMaxMarkupBytes + 1, ' '), "The markup is larger than 4194304 bytes."},
  };
  for (const Case& c : cases) {
    auto ctx = parse(c.text);
    EXPECT_EQ(ctx->errors, c.errors) << c.label;
  }
}

TEST(Markup, ErrorTextsAreJoined) {
  ParserContext ctx;
  // A null pointer of length zero counts as an empty message and becomes "Unspecified", as the
  // empty string does below. The line break goes between messages, none before the first.
  ctx.addError(nullptr, 0);
  EXPECT_EQ(ctx.errors, "Unspecified");
  ctx.addError("second");
  ctx.addError("");
  EXPECT_EQ(ctx.errors, "Unspecified\nsecond\nUnspecified");
}

TEST(Markup, Models) {
  struct Case {
    const char* label;
    std::string text;
    std::string model;
  };
  const std::string sectionRows = "<section><table><tbody><tr><td>a</td></tr></tbody></table></section>";
  // Cell text is trimmed and its inner runs of blanks and line breaks become one blank, while
  // attribute values keep an inner tab. References are resolved once, and an unknown one stays as
  // written. The class need not be exactly receipt: "main-receipt" is accepted. An img without src
  // still makes a row with a column, but no part.
  const Case cases[] = {
      {"only text in the div", div("hello"), ""},
      {"the html form", "<html><body><div class=\"receipt\">" + sectionRows + "</div></body></html>",
       "section\n row () T[a]\n"},
      {"the div form", div(sectionRows), "section\n row () T[a]\n"},
      {"a byte-order mark", "\xEF\xBB\xBF" + div(sectionRows), "section\n row () T[a]\n"},
      {"the first of two receipt divs",
       "<html><body><div class=\"x\"/><div class=\"main-receipt\">" + sectionRows +
           "</div><div class=\"receipts\"><section/></div></body></html>",
       "section\n row () T[a]\n"},
      {"html before div at the top",
       div("<section/>") + "<html><body><div class=\"receipt\"><footer/></div></body></html>", "footer\n"},
      {"several header elements make one header",
       div("<header><table><tbody><tr><td>1</td></tr></tbody></table></header><section/>"
           "<header><table><tbody><tr><td>2</td></tr></tbody></table></header>"),
       "header\n row () T[1]\n row () T[2]\nsection\n"},
      {"two sections and a footer", div("<footer/><section/><section/><aside><section/></aside>"),
       "section\nsection\nfooter\n"},
      {"rows without tbody are ignored",
       div("<section><table><tr><td>x</td></tr><tbody><tr><td>y</td></tr></tbody><tbody><tr><td>z</td></tr></tbody>"
           "</table></section>"),
       "section\n row () T[y]\n"},
      {"only td elements are cells", cell("<th>h</th><td>a</td><TD>b</TD>"), "section\n row () T[a]\n"},
      {"cell parts",
       cell("<td>  a \n  b  <br/>c<hr/><span>s</span><p>Total<span>5</span></p><img src=\"x\"/><br/></td>"),
       "section\n row () T[a b] BR T[c] HR T[s] T[Total] BR\n"},
      {"empty texts make no part", cell("<td><span></span><p>  </p><span><b>x</b></span></td>"), "section\n row ()\n"},
      {"CDATA is not text", cell("<td><![CDATA[raw]]></td>"), "section\n row ()\n"},
      {"classes and style",
       cell("<td class=\" font-small  bold \" style=\"text-align: right; width: 50%\">x</td><td class=\"\" "
            "style=\"\">y</td>"),
       "section\n row (.bold.font-small text-align:right width:50%) T[x] () T[y]\n"},
      {"pictures and barcodes",
       div("<section><img src=\"data:image/png;base64,AAA\" alt=\"logo\"/><img alt=\"none\"/>"
           "<picture data-barcode=\"type: EAN13; value: 4006381333931\"/><picture/></section>"),
       "section\n row ( width:100%) IMG[data:image/png;base64,AAA|logo]\n row ( width:100%)\n"
       " row ( width:100%) CODE[type=EAN13;value=4006381333931;]\n row ( width:100%)\n"},
      {"references in text and attributes",
       cell("<td style=\"x: &quot;a&quot;\">&amp;lt; &#x20AC; &#8364; &lt;&gt;&apos; &unknown;</td>"),
       "section\n row ( x:\"a\") T[&lt; \xE2\x82\xAC \xE2\x82\xAC <>' &unknown;]\n"},
      {"attribute values keep their white space", cell("<td style=\"x:  a\tb  \">y</td>"),
       "section\n row ( x:a\tb) T[y]\n"},
      {"the first attribute of a name counts", div("<section><img src=\"a\" src=\"b\" alt=\"\"/></section>"),
       "section\n row ( width:100%) IMG[a|]\n"},
      {"comments, declarations and doctype make no nodes",
       "<?xml version=\"1.0\"?><!DOCTYPE html [<!ELEMENT x (y)>]><!-- c -->" + div("<!-- c --><section/><?pi x?>"),
       "section\n"},
  };
  for (const Case& c : cases) {
    auto ctx = parse(c.text);
    EXPECT_EQ(ctx->errors, "") << c.label;
    // An assertion, because the next line follows the pointer; a failure ends the test and leaves
    // the remaining cases unrun.
    ASSERT_TRUE(ctx->receipt) << c.label;
    EXPECT_EQ(show(*ctx->receipt), c.model) << c.label;
  }
}

TEST(Markup, FailedBarcodeKeepsItsEmptyPart) {
  auto ctx = parse(div("<section><picture data-barcode=\"type EAN13\"/></section>"));
  ASSERT_TRUE(ctx->receipt);
  // The fault stops the build but does not undo it: row, column and barcode part are already in
  // the model, the part without declarations. The message itself is checked in Faults.
  EXPECT_EQ(show(*ctx->receipt), "section\n row ( width:100%) CODE[]\n");
}

// Elements nested n deep inside the receipt's cell text.
std::string nested(std::size_t n, const std::string& open = "<span>", const std::string& close = "</span>") {
  std::string inner;
  // With an empty close the elements stay open, and open may be any text, so this also repeats
  // attributes or self-closing elements. A count of 2 with the defaults gives one span inside
  // another.
  for (std::size_t i = 0; i < n; ++i) inner += open;
  for (std::size_t i = 0; i < n; ++i) inner += close;
  return inner;
}

TEST(Markup, Bounds) {
  // The cell of cell() lies 6 levels deep: div, section, table, tbody, tr and td.
  const std::size_t own = 6;
  struct Case {
    const char* label;
    std::string text;
    std::string errors;
  };
  const std::string tooDeep = "The markup nests elements deeper than 64 levels.";
  // 58 spans on top of the 6 levels reach 64, and one more passes the limit. In the processing
  // instruction case the ? of the opening may not also close it; if it did, the text after it
  // would open a comment and hide the 100 elements. 100000 br elements meet the node limit
  // exactly, and the div around them exceeds it. 20000 tables side by side stay at the third level
  // and pass.
  const Case cases[] = {
      {"64 levels", cell("<td>" + nested(kMaxMarkupDepth - own) + "</td>"), ""},
      {"65 levels", cell("<td>" + nested(kMaxMarkupDepth - own + 1) + "</td>"), tooDeep},
      {"a hundred thousand levels", nested(100000, "<div>", ""), tooDeep},
      {"attribute values hide no nesting", "<div a='>' b=\"/>\">" + nested(100, "<x c='</x>'>", ""), tooDeep},
      {"a processing instruction ends at the first ?> after its ?", "<?><!--?>" + nested(100, "<x>", "") + "-->",
       tooDeep},
      {"a second byte-order mark hides no nesting", "\xEF\xBB\xBF\xEF\xBB\xBF" + nested(100, "<x>", ""), tooDeep},
      {"nesting inside a comment is no nesting", div("<!--" + nested(100, "<x>", "") + "--><section/>"), ""},
      {"nesting inside CDATA is no nesting", div("<![CDATA[" + nested(100, "<x>", "") + "]]><section/>"), ""},
      {"nesting inside DOCTYPE brackets is no nesting",
       "<!DOCTYPE x [" + nested(100, "<x>", "") + "]>" + div("<section/>"), ""},
      {"too many elements", div(nested(kMaxMarkupNodes, "<br/>", "")),
       "The markup holds more than 100000 elements and attributes."},
      {"too many attributes", div("<section " + nested(kMaxMarkupNodes, "a='' ", "") + "/>"),
       "The markup holds more than 100000 elements and attributes."},
      {"many elements in sequence", div("<section>" + nested(20000, "<table/>", "") + "</section>"), ""},
  };
  for (const Case& c : cases) {
    auto ctx = parse(c.text);
    // For an expected fault just the start is compared, which leaves further messages after it
    // open. For an expected success the length is npos, so the whole text must be empty.
    EXPECT_EQ(ctx->errors.substr(0, c.errors.empty() ? std::string::npos : c.errors.size()), c.errors) << c.label;
  }
  // Leading blanks bring the text to exactly kMaxMarkupBytes, which is still accepted; Faults
  // tests one byte more.
  EXPECT_EQ(parse(std::string(kMaxMarkupBytes - div("<section/>").size(), ' ') + div("<section/>"))->errors, "")
      << "a markup of the largest size";
}

TEST(Markup, ShapeCountsWhatTheParserRecursesThrough) {
  struct Case {
    const char* text;
    std::size_t depth, nodes;
  };
  // Nodes are elements plus attributes: a, b and e with c and d make 5. Depth counts the elements
  // open at once, so the self-closing e adds no level and siblings do not add up. A tag that
  // breaks off still counts as a node without entering a level.
  const Case cases[] = {
      {"", 0, 0},
      {"<a><b c='1' d=\"2\"><e/></b></a>", 2, 5},
      {"<a>text<b>more</b></a><c/>", 2, 3},
      {"<a></a><b><c></c></b>", 2, 3},
      {"<a><!-- <b><c> --></a>", 1, 1},
      {"<a><?pi <b><c> ?></a>", 1, 1},
      {"<a><!other <b> ><c></c></a>", 2, 2},
      {"<a", 0, 1},
      {"<a b>", 0, 2},
  };
  for (const Case& c : cases) {
    auto shape = measureMarkup(c.text);
    EXPECT_EQ(shape.depth, c.depth) << c.text;
    EXPECT_EQ(shape.nodes, c.nodes) << c.text;
  }
}

}  // namespace
}  // namespace ozn::receipt::html
