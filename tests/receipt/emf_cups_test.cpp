// Drawn receipts printed by the receipt job in this process on a private CUPS
// server, read back from what the queues received: pdftotext finds the texts in
// their columns, zbarimg decodes the barcodes of a pdftoppm rendering at the
// printer's resolution, pdfinfo gives the pages and their size, and pixels of the
// rendering show the pictures. Copies go in documents of the driver's maximum, named
// after the job; failures are reported and print nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "platform/ui/window.h"
#include "receipt/printer/gdi_printer.h"
#include "tests/receipt/emf_support.h"
#include "tests/receipt/pictures.h"
#include "tests/receipt/receipt_job.h"
#include "tests/support/json_text.h"

namespace ozn::receipt::emf_test {
namespace {

using quillet::testing::CupsServer;
using quillet::testing::shellQuote;

using quillet::testing::compact;

const char* const kPrinted = R"({"name":"Receipt 42","success":true,"detail":{"log":[]}})";

// The receipt job for a markup with the drawn 80 mm profile, run as printReceipt
// runs it.
rapidjson::Document printReceipt(const std::string& markup, int copies = 1, const std::u16string& queue = u"Receipt80",
                                 const std::string& name = "Receipt 42", const std::string& override = "{}") {
  static int files = 0;
  return receipt_test::runReceiptJob(folder().file("emf-" + std::to_string(++files) + ".html"), markup, copies, name,
                                     profileFor("generic_80mm", override), printerFor(queue));
}

// The jobs the server finished since the last call, once there are `expected` of
// them (at most 20 s).
std::vector<CupsServer::Job> newJobs(std::size_t expected = 0) {
  static int seen = 0;
  std::vector<CupsServer::Job> jobs = server().jobsAfter(seen, expected);
  if (!jobs.empty()) seen = jobs.back().id;
  return jobs;
}

// The PDF that a capture queue received for the job.
std::string capturedPdf(const CupsServer::Job& job) {
  const CupsServer::Capture capture = server().waitForCapture(job.id);
  EXPECT_TRUE(capture.found) << "job " << job.id;
  return server().captureFolder() + "/job-" + std::to_string(job.id) + ".pdf";
}

// The one document printed by the last job, which must have succeeded.
std::string printedPdf(const rapidjson::Document& result) {
  EXPECT_EQ(compact(result), kPrinted);
  auto jobs = newJobs(1);
  EXPECT_EQ(jobs.size(), 1u);
  return jobs.empty() ? std::string() : capturedPdf(jobs[0]);
}

std::string pdfText(const std::string& pdf) { return server().check("pdftotext -layout " + shellQuote(pdf) + " -"); }

struct PdfInfo {
  int pages = 0;
  double width = 0, height = 0;  // the first page, in points
};

PdfInfo pdfInfo(const std::string& pdf) {
  const std::string text = server().check("pdfinfo " + shellQuote(pdf));
  PdfInfo info;
  std::smatch match;
  if (std::regex_search(text, match, std::regex(R"(Pages:\s+(\d+))"))) info.pages = std::stoi(match[1]);
  if (std::regex_search(text, match, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) {
    info.width = std::stod(match[1]);
    info.height = std::stod(match[2]);
  }
  return info;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find_first_not_of(" \f") != std::string::npos) result.push_back(line);
  return result;
}

// Renders every page at 203 dpi into the folder as page-N.pgm; the paths in order.
std::vector<std::string> renderPages(const std::string& pdf, const std::string& stem) {
  const std::string prefix = folder().file(stem);
  server().check("pdftoppm -r 203 -gray " + shellQuote(pdf) + " " + shellQuote(prefix));
  std::vector<std::string> pages;
  for (const auto& name : lines(server().check("ls " + shellQuote(folder().path()))))
    if (name.rfind(stem + "-", 0) == 0) pages.push_back(folder().file(name));
  std::sort(pages.begin(), pages.end());
  return pages;
}

void removeFiles(const std::vector<std::string>& paths) {
  for (const auto& path : paths) server().check("rm -f " + shellQuote(path));
}

// A binary PGM (P5, 8 bits) as pixels.
struct Gray {
  int width = 0, height = 0;
  std::string pixels;
  int at(int x, int y) const { return static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * width + x]); }
  // The mean gray of a rectangle of pixels.
  double mean(int left, int top, int right, int bottom) const {
    double sum = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) sum += at(x, y);
    return sum / ((right - left) * (bottom - top));
  }
};

Gray readPgm(const std::string& path) {
  const std::string bytes = quillet::testing::readTextFile(path);
  std::istringstream in(bytes);
  std::string magic;
  int maxValue = 0;
  Gray gray;
  in >> magic >> gray.width >> gray.height >> maxValue;
  in.get();
  EXPECT_EQ(magic, "P5");
  gray.pixels = bytes.substr(static_cast<std::size_t>(in.tellg()));
  EXPECT_EQ(gray.pixels.size(), static_cast<std::size_t>(gray.width) * gray.height);
  return gray;
}

int pixels(double millimetres) { return static_cast<int>(millimetres / 25.4 * 203 + 0.5); }

std::string row(const std::string& cells) { return "<tr>" + cells + "</tr>"; }
std::string cell(const std::string& text, const std::string& style = {}) {
  return "<td" + (style.empty() ? "" : " style=\"" + style + "\"") + ">" + text + "</td>";
}

TEST(EmfReceipts, TextsStandInTheirColumns) {
  const std::string markup =
      receipt(table(row(cell("Coffee", "width:50%") + cell("2.50", "width:50%;text-align:right")) +
                    row(cell("Thank you", "text-align:center")) + row(cell("<hr/>")) +
                    row(cell("Total", "width:50%") + cell("12.75", "width:50%;text-align:right"))));
  const std::string pdf = printedPdf(printReceipt(markup));
  const auto text = lines(pdfText(pdf));
  ASSERT_EQ(text.size(), 3u) << pdfText(pdf);
  const std::regex twoColumns(R"((\s*)(\S+)\s{10,}(\S+)\s*)");
  std::smatch first, last;
  ASSERT_TRUE(std::regex_match(text[0], first, twoColumns)) << text[0];
  ASSERT_TRUE(std::regex_match(text[2], last, twoColumns)) << text[2];
  EXPECT_EQ(first[2], "Coffee");
  EXPECT_EQ(first[3], "2.50");
  EXPECT_EQ(last[2], "Total");
  EXPECT_EQ(last[3], "12.75");
  // The left column starts, and the right one ends, at the same place on both lines.
  EXPECT_EQ(first.position(2), last.position(2));
  EXPECT_NEAR(first.position(3) + first.length(3), last.position(3) + last.length(3), 1);
  // The centred line's middle is the page's.
  const std::size_t start = text[1].find("Thank you");
  ASSERT_NE(start, std::string::npos) << text[1];
  const double middle = start + 4.5, right = static_cast<double>(last.position(3) + last.length(3));
  EXPECT_NEAR(middle / right, 0.5, 0.08) << text[1];
}

TEST(EmfReceipts, PagesFollowTheQueuesPaper) {
  struct Paper {
    const char* label;
    std::u16string queue;
    double width, height;  // points
  };
  const Paper papers[] = {
      {"80 x 200 mm", u"Receipt80", 226.77, 566.93},
      {"80 x 100 mm", u"Receipt80Short", 226.77, 283.46},
      {"the receipt printer's default", u"QuilletReceipt", 226.77, 566.93},
  };
  for (const auto& paper : papers) {
    SCOPED_TRACE(paper.label);
    // The receipt printer's queue prints 72 mm of its 80 mm paper: a narrower receipt.
    auto result = printReceipt(receipt(table(row(cell("Paper")))), 1, paper.queue, "Receipt 42",
                               paper.queue == u"QuilletReceipt" ? R"({"printable_width":64})" : "{}");
    EXPECT_EQ(compact(result), kPrinted);
    auto jobs = newJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    // The receipt printer's queue keeps its documents in its output folder.
    const std::string pdf = paper.queue == u"QuilletReceipt"
                                ? server().outputFolder() + "/job-" + std::to_string(jobs[0].id) + ".pdf"
                                : capturedPdf(jobs[0]);
    const PdfInfo info = pdfInfo(pdf);
    EXPECT_EQ(info.pages, 1);
    EXPECT_NEAR(info.width, paper.width, 0.5);
    EXPECT_NEAR(info.height, paper.height, 0.5);
    EXPECT_NE(pdfText(pdf).find("Paper"), std::string::npos);
  }
}

TEST(EmfReceipts, ALongReceiptContinuesOnNewPagesWithNothingCut) {
  std::string rows;
  for (int i = 0; i < 40; ++i) rows += row(cell("Line " + std::to_string(i)));
  const std::string pdf = printedPdf(printReceipt(receipt(table(rows)), 1, u"Receipt80Short"));
  // 16 lines of 5.3 mm fit the 92 mm of content of a page.
  EXPECT_EQ(pdfInfo(pdf).pages, 3);
  const auto text = lines(pdfText(pdf));
  ASSERT_EQ(text.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_NE(text[i].find("Line " + std::to_string(i)), std::string::npos) << text[i];
}

// Every barcode kind, with the value that zbar reads back: the markup's when it
// carries its check digit.
struct BarcodeKind {
  const char* type;
  const char* value;
  const char* symbology;     // zbarimg's name
  const char* read = value;  // what zbar reads
};

const BarcodeKind kBarcodes[] = {
    {"UPCA", "036000291452", "UPC-A"},     {"UPCE", "01234565", "UPC-E"},
    {"EAN13", "4006381333931", "EAN-13"},  {"EAN8", "96385074", "EAN-8"},
    {"CODE39", "QUILLET-42", "CODE-39"},   {"CODE93", "Q93 receipt", "CODE-93"},
    {"CODE128", "Receipt 42", "CODE-128"}, {"ITF", "15400141288763", "I2/5"},
    {"CODABAR", "A12345B", "Codabar"},     {"CODE128", "{Bcode set B", "CODE-128", "code set B"},
};

TEST(EmfReceipts, EveryBarcodeKindDecodesToItsValue) {
  std::string markup;
  for (const auto& kind : kBarcodes) markup += barcode(kind.type, kind.value);
  // Ten barcodes of 30 mm take two pages.
  const std::string pdf = printedPdf(printReceipt(receipt(markup)));
  EXPECT_EQ(pdfInfo(pdf).pages, 2);
  const auto pages = renderPages(pdf, "barcodes");
  ASSERT_EQ(pages.size(), 2u);
  std::string decoded;
  for (const auto& page : pages)
    decoded += server().run("zbarimg -q -Supca.enable -Supce.enable " + shellQuote(page)).output;
  removeFiles(pages);
  for (const auto& kind : kBarcodes) {
    const std::string wanted = std::string(kind.symbology) + ":" + kind.read + "\n";
    EXPECT_NE(decoded.find(wanted), std::string::npos) << kind.type << " in\n" << decoded;
  }
}

TEST(EmfReceipts, PicturesFillTheirColumn) {
  // Black on the left half, white on the right, 200 x 100 pixels.
  const std::string halves =
      receipt_test::pngUri({"-size", "200x100", "xc:white", "-fill", "black", "-draw", "rectangle 0,0 99,99"});
  // Half a millimetre across: it still prints, as a square of the column's width.
  const std::string narrow = receipt_test::pngUri({"-size", "4x4", "xc:black"});
  const std::string markup =
      receipt("<img alt=\"halves\" src=\"" + halves + "\"/><img alt=\"narrow\" src=\"" + narrow + "\"/>");
  const std::string pdf = printedPdf(printReceipt(markup));
  const auto pages = renderPages(pdf, "pictures");
  ASSERT_EQ(pages.size(), 1u);
  const Gray gray = readPgm(pages[0]);
  removeFiles(pages);
  // The column: 72.88 mm from the profile's 3.7 mm margin, on the page's printable
  // area; the first picture, 25 x 12 whole millimetres at 203 dpi, is as wide as the
  // column, 2.5 mm below the margin.
  const double left = 3.7, width = 72.88, top = 3.7 + 2.5, height = width * 12 / 25;
  auto mean = [&](double x0, double y0, double x1, double y1) {
    return gray.mean(pixels(x0), pixels(y0), pixels(x1), pixels(y1));
  };
  EXPECT_LT(mean(left + 2, top + 2, left + width / 2 - 2, top + height - 2), 40) << "the black half";
  EXPECT_GT(mean(left + width / 2 + 2, top + 2, left + width - 2, top + height - 2), 215) << "the white half";
  EXPECT_GT(mean(left + 2, top + height + 0.5, left + width - 2, top + height + 4.5), 215) << "the gap below";
  // The narrow one: a black square 5 mm further down.
  const double second = top + height + 5;
  EXPECT_LT(mean(left + 2, second + 2, left + width - 2, second + width - 2), 40);
}

TEST(EmfReceipts, AnEmptyReceiptPrintsOneBlankPage) {
  const std::string pdf = printedPdf(printReceipt(receipt("")));
  EXPECT_EQ(pdfInfo(pdf).pages, 1);
  EXPECT_TRUE(lines(pdfText(pdf)).empty());
}

struct Batch {
  const char* label;
  int maxCopies, copies;
  std::vector<std::pair<std::string, std::string>> documents;  // name and copies
};

void PrintTo(const Batch& batch, std::ostream* os) { *os << batch.label; }

class EmfCopies : public ::testing::TestWithParam<Batch> {
 protected:
  void TearDown() override { server().setMaxCopies(9999); }
};

TEST_P(EmfCopies, GoInDocumentsOfTheDriversMaximum) {
  const Batch& batch = GetParam();
  server().setMaxCopies(batch.maxCopies);
  auto result = printReceipt(receipt(table(row(cell("Copy")))), batch.copies);
  EXPECT_EQ(compact(result), kPrinted);
  auto jobs = newJobs(batch.documents.size());
  ASSERT_EQ(jobs.size(), batch.documents.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i].name, batch.documents[i].first);
    const CupsServer::Capture capture = server().waitForCapture(jobs[i].id);
    EXPECT_EQ(capture.copies, batch.documents[i].second) << jobs[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Receipt, EmfCopies,
    ::testing::Values(
        Batch{"AllInOne", 10, 5, {{"Receipt 42 (1/5)", "5"}}},
        Batch{"BatchesOfTwo", 2, 5, {{"Receipt 42 (2/2)", "2"}, {"Receipt 42 (4/2)", "2"}, {"Receipt 42 (5/1)", "1"}}},
        Batch{"OneByOne", 1, 3, {{"Receipt 42 (1/1)", "1"}, {"Receipt 42 (2/1)", "1"}, {"Receipt 42 (3/1)", "1"}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(EmfReceipts, AJobWithoutANameIsATicket) {
  auto result = printReceipt(receipt(table(row(cell("Ticket")))), 1, u"Receipt80", "");
  EXPECT_TRUE(result["success"].GetBool()) << compact(result);
  auto jobs = newJobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].name, "Ticket (1/1)");
}

TEST(EmfReceiptFailures, ContentThatCannotBeDrawnPrintsNothing) {
  struct Case {
    const char* label;
    std::string markup;
    std::string message;
    std::u16string queue = u"Receipt80";
  };
  const Case cases[] = {
      {"a receipt wider than the printable area", receipt(table(row(cell("12.75", "text-align:right")))),
       "A column of a row ends at 76.58 mm, past the printer's printable width of 71 mm.", u"QuilletReceipt"},
      {"a barcode its type cannot take", receipt(barcode("EAN8", "12ab")),
       "The barcode value \"12ab\" cannot be encoded as EAN8, which takes 7 or 8 digits."},
      {"a barcode that zint refuses", receipt(barcode("CODABAR", "123456")),
       "Cannot encode the barcode CODABAR \"123456\" (Error 358: Does not begin with \"A\", \"B\", \"C\" or \"D\")"},
      {"a picture that does not decode", receipt(R"(<img alt="x" src="data:image/png;base64,AAAA"/>)"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = printReceipt(c.markup, 1, c.queue);
    ASSERT_TRUE(result.HasMember("error")) << compact(result);
    EXPECT_EQ(result["error"]["statusCode"].GetInt(), 500);
    EXPECT_STREQ(result["error"]["error"].GetString(), "render_error");
    if (!c.message.empty()) {
      EXPECT_EQ(result["error"]["message"].GetString(), c.message);
    }
    EXPECT_TRUE(newJobs().empty());
  }
}

// An element may run into the bottom margin but not past the page's printable end:
// on QuilletReceipt's pages of 199 mm below a top margin of 3.5 mm, a page leaves
// 195.5 mm for a picture. The refusal names that room, and a picture of 192.5 mm
// (more than the 192 mm between the margins) prints on a page of its own.
TEST(EmfReceiptFailures, APictureTallerThanAPageLeavesIsRefusedNamingTheRoom) {
  const std::string margins = R"({"printable_width":64.28,"horizontal_margin":3.5,"vertical_margin":3.5})";
  std::string rows;
  for (int i = 0; i < 60; ++i) rows += row(cell("Row " + std::to_string(i)));
  auto afterRows = [&](int height) {
    return receipt(table(rows) + "<img alt=\"tall\" src=\"" +
                   receipt_test::pngUri({"-size", "100x" + std::to_string(height), "xc:black"}) + "\"/>");
  };
  // 100 x 290 pixels at 203 dpi are 12 x 36 whole millimetres: 192.84 mm high across
  // the column, 197.84 mm with the gaps above and below.
  auto refused = printReceipt(afterRows(290), 1, u"QuilletReceipt", "Receipt 42", margins);
  ASSERT_TRUE(refused.HasMember("error")) << compact(refused);
  EXPECT_EQ(std::string(refused["error"]["message"].GetString()),
            "The picture (197.9 mm) is taller than the 195.5 mm that a page of 199 mm leaves below its top margin");
  EXPECT_TRUE(newJobs().empty());

  // 100 x 280 pixels: 12 x 35 mm, 187.48 mm high, 192.48 mm with its gaps.
  EXPECT_EQ(compact(printReceipt(afterRows(280), 1, u"QuilletReceipt", "Receipt 42", margins)), kPrinted);
  auto jobs = newJobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  const std::string pdf = server().outputFolder() + "/job-" + std::to_string(jobs[0].id) + ".pdf";
  EXPECT_EQ(pdfInfo(pdf).pages, 3) << "35 rows, 25 rows, the picture";
  const auto pages = renderPages(pdf, "tall");
  ASSERT_EQ(pages.size(), 3u);
  const Gray last = readPgm(pages.back());
  removeFiles(pages);
  // Black from 6 mm to 193.5 mm below the page's top, across the column.
  EXPECT_LT(last.mean(pixels(20), pixels(8), pixels(60), pixels(192)), 40);
  EXPECT_GT(last.mean(pixels(20), pixels(195), pixels(60), pixels(199)), 215) << "paper below it";
}

// A picture is drawn across its column, as high as keeps its aspect ratio: a pixel
// makes a square as wide as the column. The pictures of a drawn receipt draw at most
// 1 MiB of dots together, counted in the page's dots, as a raw receipt's pictures
// send: a logo repeated up to the bound prints, and past it the receipt is refused
// before anything is drawn, and nothing prints.
TEST(EmfReceiptBounds, PicturesDrawNoMoreDotsThanAReceiptMay) {
  const std::string dot = "<img alt=\"dot\" src=\"" + receipt_test::pngUri({"-size", "1x1", "xc:black"}) + "\"/>";
  auto dots = [&](int count) {
    std::string markup;
    for (int i = 0; i < count; ++i) markup += dot;
    return receipt(markup);
  };
  // generic_80mm's 72.88 mm at 203 dpi: squares of 582 x 582 dots, 73 bytes a row,
  // 42,486 bytes each; 24 of them draw 1,019,664 bytes, two to a page.
  const std::string pdf = printedPdf(printReceipt(dots(24)));
  EXPECT_EQ(pdfInfo(pdf).pages, 12);
  const auto pages = renderPages(pdf, "dots");
  ASSERT_EQ(pages.size(), 12u);
  const Gray last = readPgm(pages.back());
  removeFiles(pages);
  const double left = 3.7, width = 72.88, first = 3.7 + 2.5, second = first + width + 5;
  for (double top : {first, second})
    EXPECT_LT(last.mean(pixels(left + 2), pixels(top + 2), pixels(left + width - 2), pixels(top + width - 2)), 40)
        << top;

  // The 25th is refused: 254 KB of markup for 2,000 of them print nothing either.
  const std::string past =
      "The picture of 1 x 1 pixels prints as 582 x 582 dots (42486 bytes), past the 1048576 bytes of dots that the "
      "pictures of a receipt may send (1019664 before it).";
  for (int count : {25, 2000}) {
    SCOPED_TRACE(count);
    auto result = printReceipt(dots(count));
    ASSERT_TRUE(result.HasMember("error")) << compact(result).substr(0, 300);
    EXPECT_EQ(result["error"]["statusCode"].GetInt(), 500);
    EXPECT_STREQ(result["error"]["error"].GetString(), "render_error");
    EXPECT_EQ(std::string(result["error"]["message"].GetString()), past);
    EXPECT_TRUE(newJobs().empty());
  }
}

// A drawn receipt takes at most 50 m of paper: 251 of Receipt80's pages, which print
// 199 whole millimetres of its 200.
// One that needs more is refused before anything is drawn, naming the bound, and
// nothing prints: lines of a font that fills a page, or a template that repeats a
// barcode (30 mm each, six to a page).
TEST(EmfReceiptBounds, AReceiptTakesNoMoreThan50MetresOfPaper) {
  const std::string huge = R"({"font_large":{"size_y":90,"scale":2}})";
  auto pageLines = [](int count) {
    std::string rows;
    for (int i = 0; i < count; ++i) rows += "<tr><td class=\"font-large\">H</td></tr>";
    return receipt(table(rows));
  };
  const std::string pdf = printedPdf(printReceipt(pageLines(251), 1, u"Receipt80", "Receipt 42", huge));
  EXPECT_EQ(pdfInfo(pdf).pages, 251);

  std::string barcodes;
  for (int i = 0; i < 6 * 251 + 1; ++i) barcodes += barcode("CODE128", "R-" + std::to_string(i));
  const std::string past =
      "The receipt needs more than 251 pages of 199 mm, past the 50 m of paper that a drawn receipt may take.";
  struct Refusal {
    const char* label;
    std::string markup, override;
  };
  const Refusal refusals[] = {
      {"252 pages of lines", pageLines(252), huge},
      {"1,507 barcodes", receipt(barcodes), "{}"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.label);
    auto result = printReceipt(r.markup, 1, u"Receipt80", "Receipt 42", r.override);
    ASSERT_TRUE(result.HasMember("error")) << compact(result);
    EXPECT_STREQ(result["error"]["error"].GetString(), "render_error");
    EXPECT_EQ(std::string(result["error"]["message"].GetString()), past);
    EXPECT_TRUE(newJobs().empty());
  }
}

TEST(EmfReceiptFailures, ARejectingQueueIsASpoolerFailure) {
  server().check("cupsreject Receipt80Short");
  auto result = printReceipt(receipt(table(row(cell("x")))), 2, u"Receipt80Short");
  server().check("cupsaccept Receipt80Short");
  ASSERT_TRUE(result.HasMember("error")) << compact(result);
  const std::string message = "Cannot start the spooler print job (The state of the printer is invalid.)";
  EXPECT_EQ(compact(result["error"]), R"({"domain":"receipt","scope":"printer","statusCode":503,"error":"print_error",)"
                                      R"("reason":"spooler_failure","message":")" +
                                          message + R"("})");
  EXPECT_EQ(compact(result["detail"]), R"({"log":["[ERROR] )" + message + R"("]})");
  EXPECT_TRUE(newJobs().empty());
}

// The GDI printer on its own, with a job of pages drawn for the queue.
TEST(EmfReceiptFailures, TheGdiPrinterChecksItsJobAndPrinter) {
  workflow::ReceiptJob receiptJob;
  receiptJob.name = "Receipt 42";
  auto profile = profileFor("generic_80mm");
  printer::GdiPrinter gdiPrinter;
  auto message = [&](boost::any output, std::shared_ptr<printing::model::Printer> printer, int copies = 1) {
    auto context = gdiPrinter.print(receiptJob, copies, profile, printer, &output);
    const auto& document = context->result->result();
    return document.HasMember("error") ? std::string(document["error"]["message"].GetString()) + " " +
                                             std::to_string(document["detail"]["log"].Size())
                                       : std::string("printed");
  };
  auto rendered = renderMarkup(receipt(table(row(cell("Direct")))), profile, u"Receipt80");
  auto job = jobOf(*rendered);
  ASSERT_NE(job, nullptr) << rendered->error;
  auto unnamed = std::make_shared<printing::model::Printer>();
  auto unknown = std::make_shared<printing::model::Printer>();
  unknown->printerName = u"NoSuchQueue";
  EXPECT_EQ(message(std::make_shared<render::EmfJob>(), printerFor(u"Receipt80")), "Invalid job 0");
  EXPECT_EQ(message(std::shared_ptr<render::EmfJob>(), printerFor(u"Receipt80")), "Invalid job 0");
  EXPECT_EQ(message(job, unnamed), "Invalid printer 0");
  EXPECT_EQ(message(job, unknown),
            "Cannot get the specified printer status (The printer name is invalid.) NoSuchQueue 1");
  EXPECT_TRUE(newJobs().empty());
  // A quit message taken by the printer's pump cancels before anything prints.
  platform::ui::post_quit_message(0);
  EXPECT_EQ(message(job, printerFor(u"Receipt80")), "Cancelled 0");
  platform::ui::MSG msg;
  EXPECT_TRUE(
      platform::ui::peek_message(msg, nullptr, platform::ui::WM_QUIT, platform::ui::WM_QUIT, platform::ui::PM_REMOVE));
  EXPECT_TRUE(newJobs().empty());
  // The same job prints twice: the pages outlive a print.
  EXPECT_EQ(message(job, printerFor(u"Receipt80")), "printed");
  EXPECT_EQ(message(job, printerFor(u"Receipt80")), "printed");
  auto jobs = newJobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& printed : jobs) EXPECT_NE(pdfText(capturedPdf(printed)).find("Direct"), std::string::npos);
  // A page that does not play abandons the whole document: no partial receipt.
  auto broken = std::make_shared<render::EmfJob>(*job);
  broken->pages.push_back(std::make_shared<util::gdi::BasicEmf>());
  const std::string failure = message(broken, printerFor(u"Receipt80"));
  EXPECT_EQ(failure.rfind("Cannot play enhaced metafile (", 0), 0u) << failure;
  EXPECT_EQ(failure.substr(failure.size() - 2), " 1") << "one log line";
  for (const auto& abandoned : newJobs()) EXPECT_NE(server().jobState(abandoned.id), "completed");
  EXPECT_EQ(server().run("lpstat -o Receipt80").output, "") << "nothing left in the queue";
  // Another renderer's job is a programming error.
  boost::any other = std::string("bytes");
  EXPECT_THROW(gdiPrinter.print(receiptJob, 1, profile, printerFor(u"Receipt80"), &other), boost::bad_any_cast);
}

}  // namespace
}  // namespace ozn::receipt::emf_test
