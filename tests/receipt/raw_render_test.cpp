// The raw renderer: receipts in the markup, laid out for a built-in profile and
// rendered to ESC/POS, compared byte for byte with streams written out from the
// command tables: framing, cells and alignment, code-page switches, styles, rules,
// every barcode kind, pictures in both command families and in bands; and what the
// renderer refuses.

#include "receipt/render/raw_render.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "receipt/html/markup.h"
#include "receipt/layout/layout.h"
#include "tests/receipt/escpos.h"
#include "tests/receipt/pictures.h"

namespace ozn::receipt::render {
namespace {

using namespace escpos;
using receipt_test::pngUri;

// Parses markup and lays it out for the profile. A parse error is recorded as a failure without
// stopping the test, and markup that yields no receipt gives an empty script, so callers can use
// the result without a null check.
std::shared_ptr<layout::Script> layOut(const std::string& markup, const std::shared_ptr<Profile>& profile) {
  auto names = html::MarkupNames::create();
  auto parsed = html::parseReceipt(*names, markup.data(), markup.size());
  EXPECT_EQ(parsed->errors, "") << markup;
  if (!parsed->receipt) return std::make_shared<layout::Script>();
  StyleKeywords keywords;
  return layout::layoutReceipt(keywords, profile, parsed->receipt)->script;
}

// Works on a copy of the profile found in the shared registry. The result of find is used at once,
// so the name must be one of a built-in profile.
std::shared_ptr<Profile> builtIn(const char* name) { return Profiles::instance()->find(name)->copy(""); }

// Renders a script that is already laid out, which lets hand-made scripts skip the parser. The job
// name set here is the one the stream tests expect to find on the finished RawJob.
std::shared_ptr<RenderContext> render(const std::shared_ptr<layout::Script>& script,
                                      const std::shared_ptr<Profile>& profile) {
  workflow::ReceiptJob job;
  job.name = "Receipt 42";
  RawRender renderer;
  return renderer.prepare(job, profile, script, {});
}

// Layout and rendering get the same profile object, because the script's widths are computed for
// one paper and the renderer turns them into that printer's cells.
std::shared_ptr<RenderContext> render(const std::string& markup, const char* profile = "epson_tm88VI_80mm") {
  auto chosen = builtIn(profile);
  return render(layOut(markup, chosen), chosen);
}

// A job without output becomes a readable text holding the error, so a comparison fails with the
// reason instead of a bad cast. The cast itself needs the exact stored type, a shared pointer to
// RawJob.
std::string stream(const RenderContext& context) {
  if (context.output.empty()) return "(no output: " + context.error + ")";
  return boost::any_cast<std::shared_ptr<RawJob>>(context.output)->data;
}

// A receipt of table rows, and one of the parts of a section.
std::string rows(const std::string& body) {
  return R"(<div class="receipt"><section><table><tbody>)" + body + "</tbody></table></section></div>";
}
std::string section(const std::string& body) { return R"(<div class="receipt"><section>)" + body + "</section></div>"; }

std::string spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// The label doubles as the test's name suffix, so it must be unique in the suite and made of
// characters that googletest accepts. The profile comes last with a default, so most cases can
// leave it out.
struct StreamCase {
  const char* label;
  std::string markup;
  std::string lines;  // the bytes between the stream's start and its end
  const char* profile = "epson_tm88VI_80mm";
};

// googletest finds this by argument-dependent lookup and shows the label for a parameter in place
// of a dump of its bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.label; }

class Streams : public ::testing::TestWithParam<StreamCase> {};

// Expected lines pad text to whole cells: "Hello" takes 5 of 42, leaving 37 spaces, and centred
// "Total" takes 5 of 20 large cells, leaving 7 before and 8 after, so the odd cell goes to the
// right. A character beyond the 16-bit plane counts as two units when aligned left or right,
// giving a line one byte short of 42, but as one when centred.
TEST_P(Streams, HoldTheCommandsOfTheTables) {
  const StreamCase& c = GetParam();
  auto context = render(c.markup, c.profile);
  EXPECT_EQ(context->error, "");
  EXPECT_EQ(stream(*context), document(c.lines));
  // The name is checked apart from the bytes, and only when there is output, since casting an
  // empty value would throw and hide the failure already recorded.
  if (!context->output.empty()) {
    EXPECT_EQ(boost::any_cast<std::shared_ptr<RawJob>>(context->output)->name, "Receipt 42");
  }
}

// The euro sign is byte 0x80 of the Windows table, so the stream switches to page 16 for that one
// character and back to page 0 for what follows. The switches take no cells: "5 €" still counts as
// 3 and is padded with 39 spaces.
const std::string kEuro = codePage(16) + bytes({0x80}) + codePage(0);

// epson_tm88VI_80mm: 72.28 mm; cells of 1.69 (normal, 42), 1.27 (small, 56) and
// 3.48 mm (large, 20).
INSTANTIATE_TEST_SUITE_P(
    Receipt, Streams,
    ::testing::Values(
        StreamCase{"EmptyReceipt", R"(<div class="receipt"><section></section></div>)", ""},
        StreamCase{"WordInAFullColumn", rows("<tr><td>Hello</td></tr>"), textLine(kPlain, "Hello" + spaces(37))},
        StreamCase{"TwoHalfColumnsWithoutAGap",
                   rows(R"(<tr><td style="width:50%">Left</td><td style="width:50%">Right</td></tr>)"),
                   lineStart() + kPlain + "Left" + spaces(17) + kPlain + "Right" + spaces(16) + lineEnd()},
        StreamCase{"ColumnsAfterAnEmptyOne",
                   rows(R"(<tr><td style="width:25%"></td><td style="width:25%">b</td></tr>)"),
                   lineStart() + kPlain + spaces(10) + "b" + spaces(9) + lineEnd()},
        StreamCase{"EuroSignInTheWindowsTable", rows("<tr><td>5 €</td></tr>"),
                   textLine(kPlain, "5 " + kEuro + spaces(39))},
        StreamCase{"LettersOfTheDefaultTable", rows("<tr><td>Größe</td></tr>"),
                   textLine(kPlain, "Gr" + bytes({0x94, 0xE1}) + "e" + spaces(37))},
        StreamCase{"ACharacterNoTableHolds", rows("<tr><td>a😀</td></tr>"),
                   textLine(kPlain, "a" + bytes({0xDC}) + spaces(39))},
        StreamCase{"ControlCharactersPrintAsTheReplacement", rows("<tr><td>a&#27;p&#7;b</td></tr>"),
                   textLine(kPlain, "a" + bytes({0xDC}) + "p" + bytes({0xDC}) + "b" + spaces(37))},
        StreamCase{"BoldLargeCentred",
                   rows(R"(<tr><td class="font-large" style="text-align:center;font-weight:bold">Total</td></tr>)"),
                   textLine(kFontLarge + kBoldOn + kUnderlineOff, spaces(7) + "Total" + spaces(8))},
        StreamCase{
            "SmallUnderlinedRight",
            rows(R"(<tr><td class="font-small" style="text-align:right;text-decoration:underline">9.90</td></tr>)"),
            textLine(kFontSmall + kBoldOff + kUnderlineOn, spaces(52) + "9.90")},
        StreamCase{"RightAlignedPastThePlaneCountsUnits", rows(R"(<tr><td style="text-align:right">😀</td></tr>)"),
                   textLine(kPlain, spaces(40) + bytes({0xDC}))},
        StreamCase{"CentredPastThePlaneCountsCharacters", rows(R"(<tr><td style="text-align:center">😀</td></tr>)"),
                   textLine(kPlain, spaces(20) + bytes({0xDC}) + spaces(21))},
        StreamCase{"ARule", rows("<tr><td><hr/></td></tr>"),
                   lineStart() + kPlain + codePage(0) + times(42, bytes({0xC4})) + lineEnd()},
        StreamCase{"TextThenABarcode",
                   R"(<div class="receipt"><section><table><tbody><tr><td>x</td></tr></tbody></table>)"
                   R"(<picture data-barcode="type: EAN8; value: 96385074"/></section></div>)",
                   textLine(kPlain, "x" + spaces(41)) + barcode(3, "96385074" + bytes({0}))},
        StreamCase{"AnEmptyPictureLeavesItsLineOut", section(R"(<img src="data:image/png;base64," alt="logo"/>)"), ""},
        StreamCase{"NarrowProfile", rows("<tr><td><hr/></td></tr>"),
                   lineStart() + kPlain + codePage(0) + times(30, bytes({0xC4})) + lineEnd(), "epson_tm88VI_58mm"}),
    [](const auto& info) { return std::string(info.param.label); });

// What follows the command depends on the system number: 0 to 6 take the value and a closing NUL,
// while 72 and 73 take a leading count byte and no terminator.
struct BarcodeCase {
  const char* label;
  const char* declaration;
  int system;
  std::string data;  // after GS k m
};

void PrintTo(const BarcodeCase& c, std::ostream* os) { *os << c.label; }

class Barcodes : public ::testing::TestWithParam<BarcodeCase> {};

// CODE128 needs a code set in front of its data. "Receipt 42" gets "{B" added and the count covers
// it, 2 + 10 = 12; "{C1234" brings its own and goes out unchanged with count 6. The lower-case
// "ean8" case holds the type name to be case-insensitive.
TEST_P(Barcodes, UseThePrintersBarcodeCommand) {
  const BarcodeCase& c = GetParam();
  auto context = render(section(std::string(R"(<picture data-barcode=")") + c.declaration + R"("/>)"));
  EXPECT_EQ(context->error, "");
  EXPECT_EQ(stream(*context), document(barcode(c.system, c.data)));
}

// Built from a byte list because a std::string made from the literal "\0" would be empty and the
// terminator would be lost.
const std::string kNul = bytes({0});

INSTANTIATE_TEST_SUITE_P(
    Receipt, Barcodes,
    ::testing::Values(BarcodeCase{"UpcA", "type: UPCA; value: 03600029145", 0, "03600029145" + kNul},
                      BarcodeCase{"UpcE", "type: UPCE; value: 01234565", 1, "01234565" + kNul},
                      BarcodeCase{"Ean13", "type: EAN13; value: 4006381333931", 2, "4006381333931" + kNul},
                      BarcodeCase{"Ean8", "type: ean8; value: 96385074", 3, "96385074" + kNul},
                      BarcodeCase{"Code39", "type: CODE39; value: QUILLET-42", 4, "QUILLET-42" + kNul},
                      BarcodeCase{"Itf", "type: ITF; value: 15400141288763", 5, "15400141288763" + kNul},
                      BarcodeCase{"Codabar", "type: CODABAR; value: A12345B", 6, "A12345B" + kNul},
                      BarcodeCase{"Code93", "type: CODE93; value: Q93", 72, bytes({3}) + "Q93"},
                      BarcodeCase{"Code128WithLowerCase", "type: CODE128; value: Receipt 42", 73,
                                  bytes({12}) + "{BReceipt 42"},
                      BarcodeCase{"Code128WithItsCodeSet", "type: CODE128; value: {C1234", 73, bytes({6}) + "{C1234"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RawRender, RefusesBarcodesAndPicturesThatCannotPrint) {
  // Each fails the job with its reason, all of them in one text; nothing is printed.
  auto context = render(section(R"(<picture data-barcode="type: EAN13; value: 12ab"/>)"
                                R"(<picture data-barcode="type: QR; value: 1234"/>)"
                                R"(<picture data-barcode="type: UPCA"/>)"
                                R"(<img src="data:image/png;base64,aGVsbG8=" alt="logo"/>)"
                                R"(<img src="logo.png" alt="logo"/>)"));
  EXPECT_TRUE(context->output.empty());
  // The reasons come in the order of the elements, joined by line breaks with none at the end, so
  // one refusal does not keep the later elements from being checked.
  EXPECT_EQ(context->error,
            "The barcode value \"12ab\" cannot be encoded as EAN13, which takes 12 or 13 digits.\n"
            "The barcode type is not one of UPCA, UPCE, EAN13, EAN8, CODE39, CODE93, CODE128, ITF, CODABAR.\n"
            "The UPCA barcode has no value.\n"
            "The picture cannot be decoded (wic decoder failed).\n"
            "The picture is not a Base64 PNG or JPEG data URI.");
}

// A black picture of w x h pixels.
std::string blackPicture(int width, int height) {
  return pngUri({"-size", std::to_string(width) + "x" + std::to_string(height), "xc:black"});
}

// The source goes into the attribute unescaped, so it must hold no double quote; Base64 data URIs
// meet this.
std::string image(const std::string& src) { return section(R"(<img src=")" + src + R"(" alt="logo"/>)"); }

TEST(RawRender, PicturesFillThePrintableWidthInEitherCommand) {
  // 1024 x 512 under 512 dots: 512 x 256 dots, 64 bytes a row, 16,384 bytes.
  const std::string src = blackPicture(1024, 512);
  // Black pixels print as set bits, so a solid picture is all 0xFF: 512 / 8 = 64 bytes a row,
  // times 256 rows.
  const std::string data = times(16384, bytes({0xFF}));
  auto context = render(image(src));
  EXPECT_EQ(context->error, "");
  const std::string graphicStream = stream(*context);
  EXPECT_EQ(graphicStream, document(picture(graphic(512, 256, data))));
  // The length counts 10 parameter bytes besides the dots: 16,384 + 10 = 16,394 = 0x400A, sent low
  // byte first as 0A 40. Checking the literal bytes guards against the same mistake in the helper
  // and the renderer.
  EXPECT_NE(graphicStream.find(bytes({0x1D, 0x28, 0x4C, 0x0A, 0x40})), std::string::npos) << "pL pH of 16,394";
  // This profile selects the raster command, whose width is given in bytes (64) where the graphics
  // command takes dots (512); the dot data is the same.
  EXPECT_EQ(stream(*render(image(src), "epson_tm88II_80mm")), document(picture(raster(64, 256, data))));
  // A narrow picture is widened to the paper, a wide one narrowed: never a row
  // longer than the printable width.
  EXPECT_EQ(stream(*render(image(blackPicture(64, 32)))), document(picture(graphic(512, 256, data))));
  // Both sources keep their 2:1 shape, so 64 x 32 grows eightfold and 4096 x 2048 shrinks
  // eightfold to the same 512 x 256 dots.
  EXPECT_EQ(stream(*render(image(blackPicture(4096, 2048)))), document(picture(graphic(512, 256, data))));
  // The narrower paper has 360 dots: 720 x 360 halves to 360 x 180, with 45 bytes a row and 8,100
  // bytes in all.
  EXPECT_EQ(stream(*render(image(blackPicture(720, 360)), "epson_tm88VI_58mm")),
            document(picture(graphic(360, 180, times(45 * 180, bytes({0xFF}))))));
}

TEST(RawRender, PicturesKeepTheirDotsAtTheirOwnWidth) {
  // 512 pixels across 512 dots: stripes of 8 black and 8 white pixels print as
  // alternating bytes FF 00.
  const std::string src = pngUri({"-size", "512x4", "xc:", "-fx", "int(i/8)%2"});
  // A row of 64 bytes is 32 pairs of FF 00, repeated for 4 rows. Any resampling or shift by a dot
  // would leave bytes other than these two values.
  EXPECT_EQ(stream(*render(image(src))), document(picture(graphic(512, 4, times(4 * 32, bytes({0xFF, 0x00}))))));
}

TEST(RawRender, TallPicturesGoInBandsThatFitTheCommands) {
  // 16 x 48 to 512 dots: 1,536 rows of 64 bytes, 98,304 bytes; GS ( L carries at
  // most 65,525 bytes of data, so 1,023 rows, then 513.
  auto context = render(image(blackPicture(16, 48)));
  const std::string row = times(64, bytes({0xFF}));
  // The bands follow one another inside a single picture wrapper, so nothing comes between them
  // that could open a gap in the printed image.
  EXPECT_EQ(stream(*context),
            document(picture(graphic(512, 1023, times(1023, row)) + graphic(512, 513, times(513, row)))));
}

// The pictures of a receipt send at most 1 MiB of dots together; the picture that
// would go past it is refused from the size its header states (as it would print
// across the paper), and nothing prints.
TEST(RawRender, PicturesSendNoMoreDotsThanAReceiptMay) {
  struct Size {
    std::uint32_t width, height;
  };
  // Either error is set and dots is empty, or error is empty and dots gives the printed height of
  // each picture in order.
  struct Case {
    const char* label;
    std::vector<Size> pictures;  // black, one after the other
    std::string error;           // empty: printed, each `dots` rows of 512 dots
    std::vector<unsigned> dots;
    const char* profile = "epson_tm88VI_80mm";
  };
  const std::string past = " bytes of dots that the pictures of a receipt may send";
  // The bound is on printed bytes, not source pixels: 16,384 rows of 64 bytes are exactly
  // 1,048,576 and pass, and one more row makes 1,048,640. Heights are scaled first, so 256 x 4192
  // counts as 8,384 rows, which with 8,000 reaches the bound exactly. At 360 dots a row is 45
  // bytes, and 23,302 rows make 1,048,590.
  const Case cases[] = {
      {"at the bound", {{512, 16384}}, "", {16384}},
      {"shrunk to the bound", {{1024, 32768}}, "", {16384}},
      {"one row past it",
       {{512, 16385}},
       "The picture of 512 x 16385 pixels prints as 512 x 16385 dots (1048640 bytes), past the 1048576" + past + ".", {}},
      {"a pixel wide",
       {{1, 600}},
       "The picture of 1 x 600 pixels prints as 512 x 307200 dots (19660800 bytes), past the 1048576" + past + ".", {}},
      {"together past it",
       {{512, 8192}, {512, 8192}, {4, 4}},
       "The picture of 4 x 4 pixels prints as 512 x 512 dots (32768 bytes), past the 1048576" + past +
           " (1048576 before it).",
       {}},
      {"together at it", {{512, 8000}, {256, 4192}}, "", {8000, 8384}},
      {"on narrower paper",
       {{360, 23302}},
       "The picture of 360 x 23302 pixels prints as 360 x 23302 dots (1048590 bytes), past the 1048576" + past + ".",
       {},
       "epson_tm88VI_58mm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string markup;
    for (const Size& size : c.pictures)
      markup += R"(<img src="data:image/png;base64,)" +
                receipt_test::base64(receipt_test::greyPng(size.width, size.height, 0)) + R"(" alt="logo"/>)";
    auto context = render(section(markup), c.profile);
    EXPECT_EQ(context->error, c.error);
    // A refusal discards the whole job, including earlier pictures that fitted by themselves, as
    // in the case where two pictures fill the bound and a third goes past it.
    if (!c.error.empty()) {
      EXPECT_TRUE(context->output.empty());
      continue;
    }
    std::string lines;
    // Each picture has its own wrapper. Heights such as 8,000 exceed the 1,023 rows of one
    // graphics command, so the expected text must contain the same bands as the renderer's.
    for (unsigned rows : c.dots) lines += picture(blackGraphic(512, rows));
    // A plain truth check, because EXPECT_EQ would print up to a mebibyte of binary data on a
    // mismatch.
    EXPECT_TRUE(stream(*context) == document(lines));
  }
}

// Calls bitmapCommand directly, without layout or decoding, so sizes beyond the paper width and
// the receipt's bound can be tried.
TEST(RawRender, BitmapCommandsSplitAtTheir16BitSizes) {
  Commands commands = Commands::defaults();
  struct Case {
    const char* mode;
    std::uint32_t width, height, bytesPerRow;
    std::vector<std::uint32_t> bands;
  };
  // The graphics command is limited by bytes: 65,525 / 1,250 gives 52 whole rows, leaving 48 of
  // 100, and a one-byte row allows 65,525 rows, leaving 4,475 of 70,000. Raster is limited by its
  // 16-bit row count alone, so 131,073 rows split into 65,535 + 65,535 + 3 and 1,024 rows of 64
  // bytes stay whole.
  const Case cases[] = {
      {"graphic", 512, 1023, 64, {1023}},      {"graphic", 512, 1024, 64, {1023, 1}},
      {"graphic", 8, 70000, 1, {65525, 4475}}, {"graphic", 10000, 100, 1250, {52, 48}},
      {"raster", 512, 65535, 64, {65535}},     {"raster", 8, 65536 * 2 + 1, 1, {65535, 65535, 3}},
      {"raster", 512, 1024, 64, {1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.width) + " x " + std::to_string(c.height));
    commands.bitmap_mode = c.mode;
    std::string data(static_cast<std::size_t>(c.height) * c.bytesPerRow, '\0');
    // The value climbs by 7 from one row's start to the next, so a band cut at the wrong offset
    // differs from the expected one; uniform data would hide that.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 / c.bytesPerRow);
    std::string expected;
    std::size_t at = 0;
    for (std::uint32_t rows : c.bands) {
      const std::string band = data.substr(at, static_cast<std::size_t>(rows) * c.bytesPerRow);
      at += band.size();
      // The graphics helper takes the width in dots, the raster helper in bytes.
      expected += std::string(c.mode) == "graphic" ? graphic(c.width, rows, band) : raster(c.bytesPerRow, rows, band);
    }
    std::string line;
    bitmapCommand(commands, c.width, c.height, c.bytesPerRow, data, line);
    // Lengths are compared first, so a wrong number of bands shows up as two numbers; the contents
    // then give just true or false.
    EXPECT_EQ(line.size(), expected.size());
    EXPECT_TRUE(line == expected);
  }
}

// A hand-made script: each line's kinds.
std::shared_ptr<layout::Script> script(const std::vector<std::vector<int>>& lines) {
  // One style serves every element. A cell is 1.41 + 0.28 = 1.69 mm, so the 72.28 mm width holds
  // 42 whole cells, as the expected texts assume.
  auto style = std::make_shared<Style>();
  style->width = 72.28;
  style->size_x = 1.41;
  style->spacing_x = 0.28;
  auto made = std::make_shared<layout::Script>();
  for (const auto& kinds : lines) {
    auto line = std::make_shared<layout::Line>();
    for (int kind : kinds) {
      switch (kind) {
        case layout::Element::Text:
          line->elements.push_back(std::make_shared<layout::TextElement>(0, style, icu::UnicodeString("t")));
          break;
        case layout::Element::Rule: line->elements.push_back(std::make_shared<layout::HLineElement>(0, style)); break;
        case layout::Element::Barcode:
          line->elements.push_back(std::make_shared<layout::BarcodeElement>(0, style, "96385074", model::kEan8));
          break;
        default:
          line->elements.push_back(std::make_shared<layout::ImageElement>(0, style, "data:image/png;base64,", ""));
      }
    }
    // A line is added even when it has no kinds, which is how the empty lines under test are made.
    made->lines.push_back(line);
  }
  return made;
}

TEST(RawRender, ALineWithoutElementsRepeatsTheLineBefore) {
  using K = layout::Element;
  // Left without its line end so that each case can state how many follow, or that none does.
  const std::string text = lineStart() + kPlain + "t" + spaces(41);
  const std::string ean8 = barcode(3, "96385074" + kNul);
  struct Case {
    const char* label;
    std::vector<std::vector<int>> lines;
    std::string expected;
  };
  // The last element of a line decides its ending: a text or rule closes with a line end, a
  // barcode adds none. An empty line repeats that ending, so two after a text give two more line
  // ends, one after a barcode gives nothing, and one at the very start has nothing to repeat.
  const Case cases[] = {
      {"empty first", {{}, {K::Text}}, text + lineEnd()},
      {"after a text", {{K::Text}, {}, {}}, text + lineEnd() + lineEnd() + lineEnd()},
      {"after a barcode", {{K::Barcode}, {}, {K::Text}}, ean8 + text + lineEnd()},
      {"a text then a barcode on one line", {{K::Text, K::Barcode}, {}}, text + ean8},
      {"a barcode then a rule on one line",
       {{K::Barcode, K::Rule}},
       ean8 + kPlain + codePage(0) + times(42, bytes({0xC4})) + lineEnd()},
  };
  for (const Case& c : cases) {
    auto context = render(script(c.lines), builtIn("epson_tm88VI_80mm"));
    EXPECT_EQ(stream(*context), document(c.expected)) << c.label;
  }
}

// A wrong element kind or a missing style is thrown as std::invalid_argument, with the argument's
// name as its text, and is not reported through the error string.
TEST(RawRender, MalformedElementsThrow) {
  auto profile = builtIn("epson_tm88VI_80mm");
  RawState state;
  std::string error;
  auto style = std::make_shared<Style>();
  const layout::HLineElement rule(0, style);
  const layout::TextElement unstyled(0, nullptr, icu::UnicodeString("t"));
  // A missing exception is recorded and the remaining checks still run; an exception of another
  // type is not caught here and ends the test as a failure.
  auto expectThrow = [](const std::function<void()>& call, const char* text) {
    try {
      call();
      ADD_FAILURE() << "no exception for " << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  expectThrow([&] { writeText(*profile, state, rule); }, "elem");
  expectThrow([&] { writeBarcode(*profile, state, rule, error); }, "elem");
  expectThrow([&] { writePicture(*profile, state, rule, error); }, "elem");
  // This element is both of the wrong kind and without a style; expecting "elem" fixes that the
  // kind is checked first.
  expectThrow([&] { writeRule(*profile, state, unstyled); }, "elem");
  expectThrow([&] { writeText(*profile, state, unstyled); }, "style");
  expectThrow([&] { styleCommands(*profile->commands, nullptr); }, "style");
}

}  // namespace
}  // namespace ozn::receipt::render
