// The drawn receipt's renderer: the page from the printer's printable area, the
// heights that lines take, page breaks, text alignment in its column, fonts, and
// content that cannot be drawn, read back from the recorded pages played at the
// printer's resolution.

#include "receipt/render/emf_render.h"

#include <gtest/gtest.h>
#include <zint.h>

#include "platform/gdi/metafile.h"
#include "tests/receipt/emf_support.h"

namespace ozn::receipt::emf_test {
namespace {

namespace gdi = platform::gdi;
namespace gdiplus = platform::gdiplus;
using render::EmfState;

// The text goes in as markup, unescaped, which is how the tests pass <br/> and <hr/> through cell.
// An empty style or class leaves its attribute out altogether.
std::string row(const std::string& cells) { return "<tr>" + cells + "</tr>"; }
std::string cell(const std::string& text, const std::string& style = {}, const std::string& classes = {}) {
  return "<td" + (classes.empty() ? "" : " class=\"" + classes + "\"") +
         (style.empty() ? "" : " style=\"" + style + "\"") + ">" + text + "</td>";
}

// The expected frame and content are in millimetres, while the printable area is in pixels. Of the
// frame, only the width and height are compared.
struct Geometry {
  const char* name;
  int dpi, width, height;  // the printable area in pixels
  double margin;
  gdiplus::rect_f frame, content;
};

TEST(EmfState, ThePageIsThePrintableAreaInWholeMillimetres) {
  // Both rectangles are cut down from the exact size, not one from the other. 7000 pixels at 203
  // dpi are 875.86 mm, so the frame is 875 high. Less two margins of 3.7 the exact size is 868.46,
  // so the content is 868, where 875 - 7.4 would have given 867.
  const Geometry cases[] = {
      {"80 mm roll", 203, 576, 7000, 3.7, {0, 0, 72, 875}, {3.7f, 3.7f, 64, 868}},
      {"A4 at 300 dpi", 300, 2480, 3508, 10, {0, 0, 209, 297}, {10, 10, 189, 277}},
      {"no margins", 203, 640, 1599, 0, {0, 0, 80, 200}, {0, 0, 80, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto profile = profileFor("generic_80mm", "{\"horizontal_margin\":" + std::to_string(c.margin) +
                                                  ",\"vertical_margin\":" + std::to_string(c.margin) + "}");
    auto paper = std::make_shared<printing::model::PaperInfo>();
    paper->dpiX = paper->dpiY = c.dpi;
    paper->printableWidth = c.width;
    paper->printableHeight = c.height;
    EmfState state(profile, nullptr, paper);
    EXPECT_FLOAT_EQ(state.frame.width, c.frame.width);
    EXPECT_FLOAT_EQ(state.frame.height, c.frame.height);
    EXPECT_FLOAT_EQ(state.content.x, c.content.x);
    EXPECT_FLOAT_EQ(state.content.y, c.content.y);
    EXPECT_FLOAT_EQ(state.content.width, c.content.width);
    EXPECT_FLOAT_EQ(state.content.height, c.content.height);
  }
  auto paper = std::make_shared<printing::model::PaperInfo>();
  // A null profile or null paper is refused in the constructor. The null second argument is
  // accepted, as the states built above show.
  EXPECT_THROW(EmfState(nullptr, nullptr, paper), std::invalid_argument);
  EXPECT_THROW(EmfState(profileFor("generic_80mm"), nullptr, nullptr), std::invalid_argument);
}

// A receipt's paper is bounded, not its pages: as many pages as 50 m of them, counted
// in the whole millimetres of the page, whatever their height. A state that measures
// counts its pages and records none.
TEST(EmfState, PagesStopAt50MetresOfPaper) {
  struct Case {
    const char* name;
    int dpi, width, height;  // the printable area in pixels
    std::size_t pages;
    std::string error;
  };
  const std::string bound = " mm, past the 50 m of paper that a drawn receipt may take.";
  // The page count is 50000 mm divided by the whole height, rounded down. 799 pixels at 203 dpi
  // are 99.97 mm, so a page counts as 99 mm and 50000 / 99 gives 505 pages; counted as 100 mm it
  // would have been 500.
  const Case cases[] = {
      {"80 x 200 mm", 203, 576, 1599, 250, "The receipt needs more than 250 pages of 200" + bound},
      {"80 x 100 mm, 99 whole", 203, 576, 799, 505, "The receipt needs more than 505 pages of 99" + bound},
      {"an 875 mm roll", 203, 576, 7000, 57, "The receipt needs more than 57 pages of 875" + bound},
      {"A4 at 300 dpi", 300, 2480, 3508, 168, "The receipt needs more than 168 pages of 297" + bound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto paper = std::make_shared<printing::model::PaperInfo>();
    paper->dpiX = paper->dpiY = c.dpi;
    paper->printableWidth = c.width;
    paper->printableHeight = c.height;
    // The last argument makes this a measuring state, so hundreds of pages can be started here
    // without a metafile for each.
    EmfState state(profileFor("generic_80mm"), nullptr, paper, true);
    render::RenderContext context;
    bool started = true;
    // The loop makes one call more than the bound allows: with pages of 200 mm the 251st is the
    // one refused. Only the last result is kept, so an earlier refusal would show as a page count
    // that is too low.
    for (std::size_t page = 0; page <= c.pages; ++page) started = state.newPage(context);
    EXPECT_FALSE(started);
    EXPECT_EQ(state.pages, c.pages);
    EXPECT_EQ(context.error, c.error);
    EXPECT_TRUE(state.pastBound);
    EXPECT_TRUE(state.metafiles.empty());
  }
}

TEST(EmfState, FontsAreMadeOncePerKindBoldAndUnderline) {
  auto profile = profileFor("generic_80mm");
  auto paper = std::make_shared<printing::model::PaperInfo>();
  paper->dpiX = paper->dpiY = 203;
  EmfState state(profile, nullptr, paper);
  Style large;
  large.font = Style::Large;
  large.bold = true;
  auto first = state.font(profile.get(), &large);
  // The same style must give back the same font object, not merely an equal one, so a long receipt
  // does not build a font for each line.
  EXPECT_EQ(state.font(profile.get(), &large), first);
  // The size is the profile's height for the large font times its scale, 5.8 * 1.34 = 7.772. The
  // product is taken in double and then narrowed, so that it compares as a float.
  EXPECT_FLOAT_EQ(first->get_size(), static_cast<float>(5.8 * 1.34));
  EXPECT_EQ(first->get_style(), gdiplus::FontStyleBold);
  Style plain = large;
  plain.bold = false;
  Style underlined = plain;
  underlined.underline = true;
  EXPECT_NE(state.font(profile.get(), &plain), first) << "bold or not are two fonts";
  EXPECT_EQ(state.font(profile.get(), &underlined)->get_style(), gdiplus::FontStyleUnderline);
  // Four calls so far have made three fonts, the repeated one being served from the map. Keys join
  // the kind, bold and underline, so "2,1,0" is the large bold font without underline.
  EXPECT_EQ(state.fonts.size(), 3u);
  EXPECT_EQ(state.fonts.count("2,1,0"), 1u);
  EXPECT_THROW(state.font(nullptr, &plain), std::invalid_argument);
  EXPECT_THROW(state.font(profile.get(), nullptr), std::invalid_argument);
}

// Each draw function checks the kind of element it is handed and throws on a mismatch. drawSymbol
// differs: null arguments make it return false, so its callers must look at the result.
TEST(EmfRender, ElementsOfAnotherKindAreRefused) {
  auto profile = profileFor("generic_80mm");
  auto paper = std::make_shared<printing::model::PaperInfo>();
  paper->dpiX = paper->dpiY = 203;
  EmfState state(profile, nullptr, paper);
  render::RenderContext context;
  auto style = std::make_shared<Style>();
  layout::HLineElement rule(0, style);
  layout::TextElement text(0, style, "a");
  EXPECT_THROW(render::drawText(state, *profile, rule, context), std::invalid_argument);
  EXPECT_THROW(render::drawRule(state, text, context), std::invalid_argument);
  EXPECT_THROW(render::drawBarcode(state, text, context), std::invalid_argument);
  EXPECT_THROW(render::drawPicture(state, text, context), std::invalid_argument);
  EXPECT_FALSE(render::drawSymbol(nullptr, nullptr, gdiplus::rect_f{0, 0, 10, 10}));
}

TEST(EmfRender, PagesAreRecordedForThePrinterAndNamedByNumber) {
  auto context = renderMarkup(receipt(table(row(cell("Total")))),
                              profileFor("generic_80mm", R"({"printable_width":64})"), u"QuilletReceipt");
  auto job = jobOf(*context);
  ASSERT_NE(job, nullptr) << context->error;
  EXPECT_EQ(job->name, "Receipt 42");
  // This has to be an ASSERT, since the lines below index the first page and would read past an
  // empty list.
  ASSERT_EQ(job->pages.size(), 1u);
  gdi::ENHMETAHEADER header;
  ASSERT_TRUE(gdi::get_enh_metafile_header(job->pages[0]->get(), header));
  EXPECT_EQ(header.dpiX, 203);
  // 72 mm of the 80 mm paper print: 575 pixels, 71 whole millimetres.
  EXPECT_EQ(header.rclFrame.right, 7100);
  EXPECT_EQ(header.rclFrame.bottom, 19900);
  EXPECT_EQ(gdi::get_enh_metafile_description(job->pages[0]->get()), u"Page 1");
}

// The tops of the capital H at the left margin of each text line, and the rule
// between them, in millimetres from the page's top.
std::vector<double> tops(const util::gdi::BasicEmf& page, double margin) {
  auto canvas = play(page);
  const int dpi = 203;
  const int left = static_cast<int>(margin / 25.4 * dpi), right = static_cast<int>((margin + 2.5) / 25.4 * dpi);
  std::vector<double> result;
  for (const auto& band : inkBands(*canvas, left, right)) result.push_back(millimetres(band.top, dpi));
  return result;
}

TEST(EmfRender, LinesTakeTheHeightsOfTheirElements) {
  const std::string markup =
      receipt(table(row(cell("H")) + row(cell("H<br/><br/>H")) + row(cell("H", "", "font-large")) + row(cell("H")) +
                    row(cell("<hr/>")) + row(cell("H"))) +
              barcode("CODE128", "H1") + table(row(cell("H"))));
  auto context = renderMarkup(markup, profileFor("generic_80mm"), u"Receipt80");
  auto job = jobOf(*context);
  ASSERT_NE(job, nullptr) << context->error;
  ASSERT_EQ(job->pages.size(), 1u);
  // The tops in order are the first H, the two around the empty line, the large one, a normal one,
  // the rule, the H after it and the H after the barcode. The steps below index into this order,
  // so a change to the markup shifts them.
  const auto t = tops(*job->pages[0], 3.7);
  ASSERT_EQ(t.size(), 8u) << "seven letters and the rule";
  // A line takes its font's height times its scale, plus 1.5 mm: 5.3 mm for normal text and 9.272
  // mm for large.
  const double text = 3.8 + 1.5, large = 5.8 * 1.34 + 1.5;
  struct Step {
    const char* what;
    double measured, expected;
  } steps[] = {
      {"a text line", t[1] - t[0], text},
      {"a text line and an empty one", t[2] - t[1], text + 5},
      {"a large line, to the next normal one", t[4] - t[2], text + large},
      {"a text line and a rule", t[6] - t[4], text + 4.5},
      {"a text line and a barcode", t[7] - t[6], text + 30},
  };
  // The tolerance of 0.25 mm is two pixels at 203 dpi, about one for the rounding of each top.
  for (const auto& s : steps) EXPECT_NEAR(s.measured, s.expected, 0.25) << s.what;
}

TEST(EmfRender, AFullPageStartsTheNextAtItsTopMargin) {
  std::string rows;
  // Each row begins with an H so that tops finds it at the left margin.
  for (int i = 0; i < 20; ++i) rows += row(cell("H" + std::to_string(i)));
  auto context = renderMarkup(receipt(table(rows)), profileFor("generic_80mm"), u"Receipt80Short");
  auto job = jobOf(*context);
  ASSERT_NE(job, nullptr) << context->error;
  ASSERT_EQ(job->pages.size(), 2u);
  EXPECT_EQ(gdi::get_enh_metafile_description(job->pages[1]->get()), u"Page 2");
  // 92 mm of content hold 16 lines of 5.3 mm below the 3.7 mm margin.
  const auto first = tops(*job->pages[0], 3.7), second = tops(*job->pages[1], 3.7);
  // The sixteenth line ends 3.7 + 16 * 5.3 = 88.5 mm from the top of the page. A seventeenth would
  // end at 93.8 mm, past 92, so the other four of the 20 rows go to page 2.
  EXPECT_EQ(first.size(), 16u);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_NEAR(second[0], first[0], 0.05) << "page 2 starts at the top margin";
}

TEST(EmfRender, AnElementTallerThanTheRoomLeftGoesOnAPageOfItsOwnWithoutABlankOne) {
  // A large font of 90 mm needs 91.5 mm: more than the 92 mm of content leave below
  // the margin, less than the 99 mm page.
  auto profile = profileFor("generic_80mm", R"({"font_large":{"size_y":90,"scale":1}})");
  const std::string big = row(cell("H", "", "font-large"));
  // Alone, the tall line is already at the top of a page and must stay there, since moving it on
  // would leave page 1 blank. After a normal line it moves, which makes two pages. It ends at 3.7
  // + 91.5 = 95.2 mm, still on the paper.
  for (const auto& [rows, pages] : {std::pair{big, 1u}, std::pair{row(cell("H")) + big, 2u}}) {
    auto context = renderMarkup(receipt(table(rows)), profile, u"Receipt80Short");
    auto job = jobOf(*context);
    ASSERT_NE(job, nullptr) << context->error;
    ASSERT_EQ(job->pages.size(), pages);
    for (const auto& page : job->pages) {
      auto canvas = play(*page);
      const gdi::RECT ink = canvas->ink(gdi::RECT{0, 0, canvas->width(), canvas->height()});
      EXPECT_LT(ink.left, ink.right) << "no blank page";
    }
  }
}

TEST(EmfRender, AnElementTallerThanThePageIsRefused) {
  auto profile = profileFor("generic_80mm", R"({"font_large":{"size_y":80,"scale":2}})");
  auto context =
      renderMarkup(receipt(table(row(cell("H")) + row(cell("H", "", "font-large")))), profile, u"Receipt80Short");
  // The height is 80 * 2 + 1.5 = 161.5 mm, and the room is 99 - 3.7 = 95.3 mm. No page break can
  // help here, so the render has to end with an error.
  EXPECT_EQ(context->error,
            "The text line (161.5 mm) is taller than the 95.3 mm that a page of 99 mm leaves below its top margin");
  // The first row would have fitted, yet no output is left: a receipt is rendered whole or not at
  // all.
  EXPECT_TRUE(context->output.empty());
}

struct Alignment {
  const char* name;
  std::string cells;
  double edge;  // mm from the page's left edge
  bool right;   // the ink's right edge, else its centre
};

TEST(EmfRender, TextIsAlignedInItsColumn) {
  // generic_80mm: columns across 72.88 mm from the 3.7 mm margin.
  const Alignment cases[] = {
      {"right", cell("HHH", "text-align:right"), 3.7 + 72.88, true},
      {"centre", cell("HHH", "text-align:center"), 3.7 + 72.88 / 2, false},
      {"right of a half column", cell("HHH", "width:50%") + cell("HHH", "width:50%;text-align:right"), 3.7 + 72.88,
       true},
      {"centre of the second quarter", cell("", "width:25%") + cell("HHH", "width:25%;text-align:center"),
       3.7 + 72.88 * 3 / 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = renderMarkup(receipt(table(row(c.cells))), profileFor("generic_80mm"), u"Receipt80");
    auto job = jobOf(*context);
    ASSERT_NE(job, nullptr) << context->error;
    auto canvas = play(*job->pages[0]);
    // The search starts 150 pixels, about 19 mm, left of the expected edge. In the half-column
    // case that is pixel 462, which keeps the first column's text out of the measured ink. A
    // centred text must lie wholly inside the window, or its middle would be measured wrongly.
    const int from = static_cast<int>(c.edge / 25.4 * 203) - 150;
    const gdi::RECT ink = canvas->ink(gdi::RECT{std::max(from, 0), 0, canvas->width(), 100});
    const double measured =
        c.right ? millimetres(ink.right, 203) : (millimetres(ink.left, 203) + millimetres(ink.right, 203)) / 2;
    EXPECT_NEAR(measured, c.edge, 0.5);
  }
}

TEST(EmfRender, ABarcodeIsFittedIntoItsBox) {
  auto context = renderMarkup(receipt(barcode("CODE128", "Receipt-42")), profileFor("generic_80mm"), u"Receipt80");
  auto job = jobOf(*context);
  ASSERT_NE(job, nullptr) << context->error;
  auto canvas = play(*job->pages[0]);
  const gdi::RECT ink = canvas->ink(gdi::RECT{0, 0, canvas->width(), canvas->height()});
  const double left = millimetres(ink.left, 203), right = millimetres(ink.right, 203);
  const double top = millimetres(ink.top, 203), bottom = millimetres(ink.bottom, 203);
  // 2.5 mm below the 3.7 mm margin, within the 25 mm box and the 72.88 mm column.
  EXPECT_GE(top, 3.7 + 2.5 - 0.1);
  EXPECT_LE(bottom, 3.7 + 2.5 + 25 + 0.1);
  EXPECT_GE(left, 3.7 - 0.1);
  EXPECT_LE(right, 3.7 + 72.88 + 0.1);
  EXPECT_NEAR((left + right) / 2, 3.7 + 72.88 / 2, 0.5) << "centred";
  // One side near its limit is enough, because a symbol that keeps its proportions fills either
  // the height of 25 mm or the width of 72.88 mm, seldom both.
  EXPECT_TRUE(bottom - top > 24 || right - left > 72) << "as large as the box allows";
}

struct Refusal {
  const char* name;
  std::string type, value;
  std::string error;
};

TEST(EmfRender, BarcodesThatCannotBeDrawnAsWrittenFailTheRender) {
  // The first two are refused with the renderer's own message, the others with zint's error number
  // and text. For 123456789012 the weighted sum is 26 + 3 * 22 = 92, so the check digit is 8 and
  // the written 3 is refused rather than corrected.
  const Refusal cases[] = {
      {"too few digits", "UPCA", "123",
       "The barcode value \"123\" cannot be encoded as UPCA, which takes 11 or 12 digits."},
      {"an unknown type", "QR", "42",
       "The barcode type is not one of UPCA, UPCE, EAN13, EAN8, CODE39, CODE93, CODE128, ITF, CODABAR."},
      {"a wrong check digit", "EAN13", "1234567890123",
       "Cannot encode the barcode EAN13 \"1234567890123\" (Error 275: Invalid check digit '3', expecting '8')"},
      {"longer than zint's Code 39", "CODE39", std::string(90, 'A'),
       "Cannot encode the barcode CODE39 \"" + std::string(90, 'A') +
           "\" (Error 323: Input too long (85 character maximum))"},
      {"Codabar without its start and stop", "CODABAR", "123456",
       "Cannot encode the barcode CODABAR \"123456\" (Error 358: Does not begin with \"A\", \"B\", \"C\" or \"D\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The line above the barcode can be drawn, so an empty output shows that one bad barcode stops
    // the whole receipt.
    auto context = renderMarkup(receipt(table(row(cell("Total"))) + barcode(c.type, c.value)),
                                profileFor("generic_80mm"), u"Receipt80");
    EXPECT_EQ(context->error, c.error);
    EXPECT_TRUE(context->output.empty()) << "nothing to print";
  }
}

struct Symbology {
  model::BarcodeType type;
  const char* value;
  int symbology;
};

TEST(EmfRender, SymbologiesKeepTheValueAsWritten) {
  // The type alone does not decide: 11 digits given as UPC-E are a full UPC-A number, and 8 digits
  // for EAN-8 include the check digit, so zint must verify it instead of adding one. Code 39 turns
  // to its extended form for lower case and for the asterisk, which plain Code 39 keeps as its
  // start and stop character.
  const Symbology cases[] = {
      {model::kUpcA, "01234567890", BARCODE_UPCA},      {model::kUpcE, "0123456", BARCODE_UPCE},
      {model::kUpcE, "01234500006", BARCODE_UPCA},      {model::kEan13, "123456789012", BARCODE_EANX},
      {model::kEan8, "9638507", BARCODE_EANX},          {model::kEan8, "96385074", BARCODE_EANX_CHK},
      {model::kCode39, "ABC-123", BARCODE_CODE39},      {model::kCode39, "Abc-12", BARCODE_EXCODE39},
      {model::kCode39, "A*B", BARCODE_EXCODE39},        {model::kCode93, "Hello", BARCODE_CODE93},
      {model::kCode128, "Receipt-42", BARCODE_CODE128}, {model::kItf, "12345678901231", BARCODE_C25INTER},
      {model::kCodabar, "A12345B", BARCODE_CODABAR},
  };
  for (const auto& c : cases) EXPECT_EQ(render::symbologyOf(c.type, c.value), c.symbology) << c.value;
}

TEST(EmfRender, AnEmptyReceiptIsOneBlankPage) {
  auto context = renderMarkup(receipt(""), profileFor("generic_80mm"), u"Receipt80");
  auto job = jobOf(*context);
  ASSERT_NE(job, nullptr) << context->error;
  ASSERT_EQ(job->pages.size(), 1u);
  auto canvas = play(*job->pages[0]);
  const gdi::RECT ink = canvas->ink(gdi::RECT{0, 0, canvas->width(), canvas->height()});
  // An ink rectangle whose left is not less than its right is empty, so the page exists but
  // nothing is drawn on it.
  EXPECT_GE(ink.left, ink.right);
}

TEST(EmfRender, APrinterThatIsGoneIsADeviceFailure) {
  auto printer = printerFor(u"Receipt80");
  // The settings were loaded for a real queue before the name is changed, so they are valid and
  // only the creation of the DC can fail. That failure is recorded in the context, not thrown.
  printer->printerName = u"NoSuchQueue";
  render::EmfRender renderer;
  workflow::ReceiptJob job;
  auto context =
      renderer.prepare(job, profileFor("generic_80mm"), std::make_shared<layout::Script>(), boost::any(printer));
  // rfind from position 0 tests for a prefix. What stands between the parentheses is left
  // unchecked.
  EXPECT_EQ(context->error.rfind("Cannot create the printer DC (", 0), 0u) << context->error;
  EXPECT_NE(context->error.find(") NoSuchQueue"), std::string::npos) << context->error;
  // The queue name is still the unknown one, so the exception shows that empty settings are
  // refused before a DC is tried.
  printer->settings = printing::model::DevMode();
  EXPECT_THROW(
      renderer.prepare(job, profileFor("generic_80mm"), std::make_shared<layout::Script>(), boost::any(printer)),
      std::invalid_argument);
  EXPECT_THROW(renderer.prepare(job, profileFor("generic_80mm"), std::make_shared<layout::Script>(), boost::any(42)),
               boost::bad_any_cast);
}

}  // namespace
}  // namespace ozn::receipt::emf_test
