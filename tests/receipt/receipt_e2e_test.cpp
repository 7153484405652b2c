// printReceipt answered by the real quillet binary on a private CUPS server: the
// refusals of its params, the report of each failure of the receipt job's
// validate, preflight and print steps, and raw and drawn receipts that print.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "tests/e2e/service_fixture.h"
#include "tests/printing/support/cups_server.h"
#include "tests/receipt/escpos.h"
#include "tests/receipt/pictures.h"
#include "tests/support/json_text.h"
#include "tests/support/memory_bound.h"

namespace ozn::receipt {
namespace {

using quillet::testing::CupsServer;
using quillet::testing::Service;
using quillet::testing::TempFolder;

// What the tests of one process share. The members are declared in the order they depend on each
// other: the service is given the address of the server, and the files belong to the requests sent
// to the service.
struct Fixture {
  std::unique_ptr<CupsServer> server;
  std::unique_ptr<Service> service;
  std::unique_ptr<TempFolder> files;
};
// Borrowed from the environment below and null until its SetUp ends, so helpers that go through it
// may run only inside a test's body, not in a static initializer.
Fixture* g = nullptr;

// One row with one cell, the smallest markup here that prints. The raw test spells out its exact
// stream, so a change to the text must be made there too.
const char* const kReceipt =
    R"(<div class="receipt"><section><table><tbody><tr><td>Total</td></tr></tbody></table></section></div>)";

// Starts the server and the service once for the process. Tests that use them therefore see each
// other's completed jobs, and a test that looks for its own jobs has to start from the last id
// before it.
class ReceiptEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    fixture_.server = std::make_unique<CupsServer>();
    fixture_.files = std::make_unique<TempFolder>();
    const TempFolder& files = *fixture_.files;
    quillet::testing::writeTextFile(files.file("receipt.html"), kReceipt);
    quillet::testing::writeTextFile(files.file("empty.html"), "");
    quillet::testing::writeTextFile(files.file("paragraph.html"), "<p>hello</p>");
    // Two cells without a width: the report expected for this file puts the end of the row at
    // 144.56 mm, twice the printable 72.28 mm.
    quillet::testing::writeTextFile(
        files.file("wide.html"),
        R"(<div class="receipt"><section><table><tbody><tr><td>a</td><td>b</td></tr></tbody></table></section></div>)");
    // 4194305 spaces, one byte above the 4194304 that the preflight step accepts.
    quillet::testing::writeTextFile(files.file("large.html"), std::string((4u << 20) + 1, ' '));
    // The value lacks the start and stop letters that CODABAR asks for. It is printed with the
    // drawn profile, whose barcode encoder gives the error text expected in ReportEveryFailure.
    quillet::testing::writeTextFile(
        files.file("codabar.html"),
        R"(<div class="receipt"><section><picture data-barcode="type: CODABAR; value: 123456"/></section></div>)");
    // Content that can be read back from a finished page: two half-width columns for the text
    // extraction and a barcode for the scanner.
    quillet::testing::writeTextFile(
        files.file("drawn.html"), R"(<div class="receipt"><section><table><tbody><tr><td style="width:50%">Total</td>)"
                                  R"(<td style="width:50%;text-align:right">12.75</td></tr></tbody></table>)"
                                  R"(<picture data-barcode="type: CODE128; value: Receipt 42"/></section></div>)");
    // Valid markup, so that only its permissions, removed at the end of this list, can make it
    // fail.
    quillet::testing::writeTextFile(files.file("locked.html"), kReceipt);
    // EAN8 takes digits only, so this markup parses and passes the earlier steps, then fails when
    // it is rendered. Tests use it to show that a job got that far.
    quillet::testing::writeTextFile(
        files.file("barcode.html"),
        R"(<div class="receipt"><section><picture data-barcode="type: EAN8; value: 12ab"/></section></div>)");
    // A grey picture of 900 megapixels in under a megabyte, and a black one of 64.
    auto picture = [](const std::string& png) {
      return R"(<div class="receipt"><section><img src="data:image/png;base64,)" + receipt_test::base64(png) +
             R"(" alt="logo"/></section></div>)";
    };
    quillet::testing::writeTextFile(files.file("bomb.html"), picture(receipt_test::greyPng(30000, 30000, 0x80)));
    quillet::testing::writeTextFile(files.file("large.png.html"), picture(receipt_test::greyPng(8000, 8000, 0)));
    // Pictures printed across the paper: one pixel wide (metres of dots), 100
    // megapixels a hundred times as high as wide, and a black one as long as a raw
    // receipt's pictures may be (1 MiB of dots across 512).
    quillet::testing::writeTextFile(files.file("thread.html"), picture(receipt_test::greyPng(1, 600, 0)));
    // 1000 x 100000 is exactly the 100000000 pixels a receipt takes, so this picture passes the
    // pixel bound and is refused for its printed length instead.
    quillet::testing::writeTextFile(files.file("strip.html"), picture(receipt_test::greyPng(1000, 100000, 0)));
    // 512 dots are 64 bytes a row, and 64 x 16384 is 1048576: exactly at the bound, so this one
    // must print.
    quillet::testing::writeTextFile(files.file("longest.html"), picture(receipt_test::greyPng(512, 16384, 0)));
    // A logo of a pixel repeated forty times: a square across the paper each.
    std::string dots = picture(receipt_test::greyPng(1, 1, 0));
    // The img element alone, cut from its start up to the closing section tag. It is a separate
    // string because the text it comes from grows in the loop below.
    const std::string dot = dots.substr(dots.find("<img"), dots.find("</section>") - dots.find("<img"));
    // Counts from 1 because the markup already holds one picture: 39 insertions make forty. The
    // closing tag moves with each insertion, so it is looked up again each time.
    for (int i = 1; i < 40; ++i) dots.insert(dots.find("</section>"), dot);
    quillet::testing::writeTextFile(files.file("dots.html"), dots);
    ::chmod(files.file("locked.html").c_str(), 0);
    ::mkdir(files.file("folder").c_str(), 0755);
    // Needs the server to be running, since its address goes into the service's environment.
    fixture_.service = std::make_unique<Service>(std::vector<std::string>{"CUPS_SERVER=" + fixture_.server->server()});
    g = &fixture_;
  }
  // The service is shut down while its print server still exists: assigning an empty Fixture
  // releases the members in the order of their declaration, which would take the server away
  // first. The check covers a SetUp that ended before the service was made.
  void TearDown() override {
    if (fixture_.service) fixture_.service->shutdown();
    fixture_ = Fixture{};
  }

 private:
  Fixture fixture_;
};

// Registered while static objects are initialized, hence before main runs the tests. GoogleTest
// takes ownership of the environment and deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ReceiptEnvironment);

std::string file(const std::string& name) { return g->files->file(name); }

using quillet::testing::compact;

// Sends one request to the shared service and parses its line. The checks are EXPECT because
// ASSERT returns without a value and cannot be used in a function that returns one; without an
// answer the document stays null and the failure is already recorded.
rapidjson::Document printReceipt(const std::string& params) {
  auto line = g->service->call("printReceipt", "7", params);
  rapidjson::Document document;
  EXPECT_TRUE(line) << params;
  if (line) document.Parse(line->c_str());
  EXPECT_TRUE(document.IsObject()) << (line ? *line : "");
  return document;
}

// Builds the job from pairs of path and print count. For {"/t/a.html", 2} the resources array
// holds {"role":"receipt","type":"text/html","url":"/t/a.html","print_count":2}. The path is
// written by the JSON library, so quotes or backslashes in it are escaped; StringRef copies
// nothing, which is fine as the pair outlives the expression.
std::string jobJson(const std::vector<std::pair<std::string, int>>& resources) {
  std::string text = R"({"name":"Receipt 42","resources":[)";
  for (std::size_t i = 0; i < resources.size(); ++i)
    text += (i ? "," : "") + std::string(R"({"role":"receipt","type":"text/html","url":)") +
            compact(rapidjson::Value(rapidjson::StringRef(resources[i].first.c_str()))) + R"(,"print_count":)" +
            std::to_string(resources[i].second) + "}";
  return text + "]}";
}

// Joins three pieces of raw JSON without quoting them, so that a test can pass a wrong type, such
// as 7 for the job or null for the profile.
std::string params(const std::string& printer, const std::string& job, const std::string& profile) {
  return R"({"printer":)" + printer + R"(,"job":)" + job + R"(,"profile":)" + profile + "}";
}

const std::string kPrinter = R"({"printer_name":"QuilletReceipt"})";
// The raw profile of these tests: 42 cells of text and 512 dots across. The drawn receipts use
// generic_80mm with a printable width of 64 instead.
const std::string kProfile = R"({"import":"epson_tm88VI_80mm"})";

TEST(PrintReceiptParams, AreCheckedBeforeAnyWork) {
  // A job that would print, so each refusal below comes from the member that its case spoils.
  const std::string job = jobJson({{file("receipt.html"), 1}});
  // Two cases spoil two members at once and so fix the order of the checks: an empty printer name
  // is reported before a job that is an array, and a job with bad resources before a null profile.
  // The messages are compared whole, including the path of a nested member such as
  // font_normal/size_x.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Missing arguments"},
      {"null", "Missing arguments"},
      {R"({"job":)" + job + R"(,"profile":)" + kProfile + "}", "Missing argument:printer"},
      {params(R"("QuilletReceipt")", job, kProfile), "Invalid argument type:printer"},
      {params("{}", job, kProfile), "Invalid argument:printer - The 'printer_name' member is missing."},
      {params(R"({"printer_name":""})", "[]", kProfile), "Invalid argument:printer - Validation failed."},
      {R"({"printer":)" + kPrinter + R"(,"profile":)" + kProfile + "}", "Missing argument:job"},
      {params(kPrinter, "7", kProfile), "Invalid argument type:job"},
      {params(kPrinter, R"({"resources":{}})", "null"), "Invalid argument:job - Invalid member. An array is expected."},
      {params(kPrinter, jobJson({{file("receipt.html"), 0}}), kProfile), "Invalid argument:job - Validation failed."},
      {params(kPrinter, R"({"name":"empty"})", kProfile), "Invalid argument:job - Validation failed."},
      {R"({"printer":)" + kPrinter + R"(,"job":)" + job + "}", "Missing argument:profile"},
      {params(kPrinter, job, R"("epson_tm88VI_80mm")"), "Invalid argument type:profile"},
      {params(kPrinter, job, "{}"), "Invalid argument:profile - Invalid member:import"},
      {params(kPrinter, job, R"({"import":["generic_58mm"]})"), "Invalid argument:profile - Invalid member:import"},
      {params(kPrinter, job, R"({"import":"nope"})"), "Invalid argument:profile - Profile not found:nope"},
      {params(kPrinter, job, R"({"import":"generic_58mm","override":{"vertical_motion_unit":0}})"),
       "Invalid argument:profile - Invalid member:vertical_motion_unit - must be from 6/255 to 6"},
      {params(kPrinter, job, R"({"import":"generic_58mm","override":{"font_normal":{"size_x":-1}}})"),
       "Invalid argument:profile - Invalid member:font_normal/size_x - must be above 0 and at most 100"},
  };
  for (const auto& [text, message] : cases) {
    auto answer = printReceipt(text);
    // Refused params are answered with the protocol's error member. A job that was accepted and
    // then failed has a result with success false instead, which is what expectReport reads.
    ASSERT_TRUE(answer.HasMember("error")) << text << "\n" << compact(answer);
    EXPECT_EQ(answer["error"]["code"].GetInt(), 400) << text;
    EXPECT_EQ(answer["error"]["message"].GetString(), message) << text;
  }
}

// A file the service can see as a regular file but cannot open: a write-only file
// of the kernel's (which even root cannot read), or one without permissions.
std::string unreadableFile() {
  // A path is taken only if it exists and access denies reading it, so a system that lacks the
  // first file, or lets it be read, goes on to the second.
  for (const char* path : {"/proc/sys/vm/compact_memory", "/proc/sys/vm/drop_caches"})
    if (::access(path, F_OK) == 0 && ::access(path, R_OK) != 0) return path;
  // Root ignores permission bits and would open locked.html, so as root there is nothing left to
  // offer. The empty string tells the caller so.
  return ::geteuid() == 0 ? std::string() : file("locked.html");
}

// One failed receipt and the whole of its expected report. The log holds the exact lines of the
// result's detail, and is empty for failures that log nothing, such as a wrong number of
// resources.
struct Report {
  const char* label;
  std::string params;
  int status;
  std::string domain, error, reason, message;
  std::vector<std::string> log;
};

// Prints with the given params and compares the report field by field. An ASSERT here leaves only
// this function, so a loop over several reports goes on with the next one, and the label tells
// which one failed.
void expectReport(const Report& r) {
  auto answer = printReceipt(r.params);
  ASSERT_TRUE(answer.HasMember("result")) << r.label << "\n" << compact(answer);
  const auto& result = answer["result"];
  EXPECT_FALSE(result["success"].GetBool()) << r.label;
  ASSERT_TRUE(result.HasMember("error")) << r.label << "\n" << compact(result);
  const auto& error = result["error"];
  EXPECT_EQ(error["domain"].GetString(), r.domain) << r.label;
  EXPECT_EQ(error["scope"].GetString(), std::string("workflow")) << r.label;
  EXPECT_EQ(error["statusCode"].GetInt(), r.status) << r.label;
  EXPECT_EQ(error["error"].GetString(), r.error) << r.label;
  EXPECT_EQ(error["reason"].GetString(), r.reason) << r.label;
  EXPECT_EQ(error["message"].GetString(), r.message) << r.label;
  std::vector<std::string> log;
  for (const auto& line : result["detail"]["log"].GetArray()) log.emplace_back(line.GetString());
  // Compared as a whole, so an additional line or another order fails as well as a missing line.
  EXPECT_EQ(log, r.log) << r.label;
}

TEST(PrintReceiptSteps, ReportEveryFailure) {
  // The job's only resource, one copy unless the case is about the count.
  auto job = [](const std::string& name, int copies = 1) { return jobJson({{file(name), copies}}); };
  const std::string ok = file("receipt.html");
  const std::string missing = file("missing.html");
  const std::string badBarcode = "The barcode value \"12ab\" cannot be encoded as EAN8, which takes 7 or 8 digits.";
  const std::string kCodabar =
      "Cannot encode the barcode CODABAR \"123456\" (Error 358: Does not begin with \"A\", \"B\", \"C\" or \"D\")";
  // In the order of the job's steps: validation, preflight, parsing, then rendering and printing.
  // Failures found before printing carry status 400, later ones 500. The print count is checked in
  // two places: a single resource with 0 is refused with the params, while 101 gets as far as the
  // validation step. The barcode case asks for 100 copies, the highest count allowed, and so
  // reaches rendering.
  std::vector<Report> reports = {
      {"two resources",
       params(kPrinter, jobJson({{ok, 1}, {ok, 0}}), kProfile),
       400,
       "receipt",
       "validation_error",
       "bad_argument",
       "The number of resources must be one.",
       {}},
      {"101 copies",
       params(kPrinter, job("receipt.html", 101), kProfile),
       400,
       "receipt",
       "validation_error",
       "bad_argument",
       "The print count must be in the range [1-100].",
       {}},
      {"an unknown printer",
       params(R"({"printer_name":"NoSuchQueue"})", job("receipt.html"), kProfile),
       400,
       "receipt",
       "validation_error",
       "invalid_printer",
       "Cannot get the specified printer status (The printer name is invalid.) NoSuchQueue",
       {"[ERROR] Cannot get the specified printer status (The printer name is invalid.) NoSuchQueue"}},
      {"a lower-case format",
       params(kPrinter, job("receipt.html"), R"({"import":"generic_58mm","override":{"format":"raw"}})"),
       400,
       "receipt",
       "validation_error",
       "bad_argument",
       "Thre profile format must be one of: RAW, EMF",
       {"[ERROR] Thre profile format must be one of: RAW, EMF"}},
      {"an empty url",
       params(kPrinter, jobJson({{"", 1}}), kProfile),
       400,
       "receipt",
       "preflight_error",
       "bad_argument",
       "Invalid url",
       {"[ERROR] Invalid resource attribute (url) "}},
      {"a missing file",
       params(kPrinter, job("missing.html"), kProfile),
       400,
       "receipt",
       "preflight_error",
       "invalid_file",
       "Cannot get the specified file status (No such file or directory) " + missing,
       {"[ERROR] Cannot get the specified file status (No such file or directory) " + missing}},
      {"a folder",
       params(kPrinter, job("folder"), kProfile),
       400,
       "receipt",
       "preflight_error",
       "invalid_file",
       "The specified path is not a regular file: " + file("folder"),
       {"[ERROR] The specified path is not a regular file: " + file("folder")}},
      {"an empty file",
       params(kPrinter, job("empty.html"), kProfile),
       400,
       "receipt",
       "preflight_error",
       "invalid_file",
       "Cannot read file: " + file("empty.html"),
       {"[ERROR] Cannot read file: " + file("empty.html")}},
      {"a file above the markup's bound",
       params(kPrinter, job("large.html"), kProfile),
       400,
       "receipt",
       "preflight_error",
       "invalid_file",
       "The file is larger than 4194304 bytes: " + file("large.html"),
       {"[ERROR] The file is larger than 4194304 bytes: " + file("large.html")}},
      {"a root that is neither html nor div",
       params(kPrinter, job("paragraph.html"), kProfile),
       400,
       "receipt",
       "parse_error",
       "invalid_html",
       "The root element must be <html> or <div>.",
       {"[ERROR] The root element must be <html> or <div>."}},
      {"a row wider than the paper",
       params(kPrinter, job("wide.html"), kProfile),
       500,
       "printing",
       "runtime_error",
       "task_failed",
       "A column of a row ends at 144.56 mm, past the printable width of 72.28 mm.",
       {}},
      {"a barcode its type cannot encode",
       params(kPrinter, job("barcode.html", 100), kProfile),
       500,
       "receipt",
       "render_error",
       "failed",
       badBarcode,
       {"[ERROR] " + badBarcode}},
      {"a barcode that the drawn receipt cannot take",
       params(kPrinter, job("codabar.html"), R"({"import":"generic_80mm","override":{"printable_width":64}})"),
       500,
       "receipt",
       "render_error",
       "failed",
       kCodabar,
       {"[ERROR] " + kCodabar}},
  };
  // Added at run time because the path depends on the system and the user. With no such file the
  // test fails, so the case cannot go unnoticed.
  if (std::string path = unreadableFile(); !path.empty())
    reports.push_back({"a file that does not open",
                       params(kPrinter, jobJson({{path, 1}}), kProfile),
                       400,
                       "receipt",
                       "preflight_error",
                       "invalid_file",
                       "Cannot open file: " + path,
                       {"[ERROR] Cannot open file: " + path}});
  else
    ADD_FAILURE() << "no file to refuse its opening";
  for (const Report& r : reports) expectReport(r);
}

TEST(PrintReceiptSteps, APrinterWithoutSettingsGetsItsDefaults) {
  // The default settings carry the job to its last step.
  auto answer = printReceipt(
      params(R"({"printer_name":"QuilletReceipt","settings":{}})", jobJson({{file("barcode.html"), 2}}), kProfile));
  ASSERT_TRUE(answer.HasMember("result")) << compact(answer);
  // This barcode is refused only at rendering, so the error's name shows that validation and
  // preflight accepted the empty settings.
  EXPECT_EQ(std::string(answer["result"]["error"]["error"].GetString()), "render_error") << compact(answer);
}

TEST(PrintReceiptSteps, ARawReceiptPrintsEachCopy) {
  auto answer = printReceipt(params(kPrinter, jobJson({{file("receipt.html"), 2}}), kProfile));
  ASSERT_TRUE(answer.HasMember("result")) << compact(answer);
  // The whole result is compared, so a success must carry neither an error nor a count of printed
  // copies.
  EXPECT_EQ(compact(answer["result"]), R"({"name":"Receipt 42","success":true,"detail":{"log":[]}})");
  std::vector<CupsServer::Job> jobs;
  // The answer may come before the server has finished the jobs, so the list is read again until
  // both are there. If the wait runs out, the count below fails.
  quillet::testing::waitUntil([&] { return (jobs = g->server->completedJobs()).size() >= 2; },
                              quillet::testing::kWaitBound, std::chrono::milliseconds(50));
  // Counts all completed jobs of the shared server, so it holds only if nothing was printed
  // earlier in this process.
  ASSERT_EQ(jobs.size(), 2u);
  // "Total" in the 42 cells of the 80 mm profile.
  const std::string expected = escpos::document(escpos::textLine(escpos::kPlain, "Total" + std::string(37, ' ')));
  for (const auto& job : jobs) {
    EXPECT_EQ(job.name, "Receipt");
    // Each copy is a complete document of its own with the same bytes. Comparing inside
    // EXPECT_TRUE keeps the binary stream out of the failure's text.
    EXPECT_TRUE(job.document == expected) << "job " << job.id;
  }
}

TEST(PrintReceiptSteps, ADrawnReceiptPrintsItsPagesInOneDocumentOfItsCopies) {
  const auto before = g->server->completedJobs();
  // Job ids start above 0, so 0 stands for a server that has completed nothing yet.
  const int last = before.empty() ? 0 : before.back().id;
  auto answer = printReceipt(params(kPrinter, jobJson({{file("drawn.html"), 2}}),
                                    R"({"import":"generic_80mm","override":{"printable_width":64}})"));
  ASSERT_TRUE(answer.HasMember("result")) << compact(answer);
  EXPECT_EQ(compact(answer["result"]), R"({"name":"Receipt 42","success":true,"detail":{"log":[]}})");
  const auto jobs = g->server->jobsAfter(last, 1);
  // Two copies make one job here, where the raw receipt makes one for each copy.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].name, "Receipt 42 (1/2)");
  const std::string pdf = g->server->outputFolder() + "/job-" + std::to_string(jobs[0].id) + ".pdf";
  // The layout option keeps the two columns on one line of text, which the expression below relies
  // on to find the total beside its label.
  const std::string text = g->server->check("pdftotext -layout " + quillet::testing::shellQuote(pdf) + " -");
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Total +12\.75)"))) << text;
  const std::string page = g->files->file("drawn");
  // Renders the page at 203 dpi in grey, the resolution the drawn receipts are laid out for. With
  // a single file the tool adds only .pgm to the name, without a page number.
  g->server->check("pdftoppm -r 203 -gray -singlefile " + quillet::testing::shellQuote(pdf) + " " +
                   quillet::testing::shellQuote(page));
  const auto decoded = g->server->run("zbarimg -q --raw " + quillet::testing::shellQuote(page + ".pgm"));
  std::filesystem::remove(page + ".pgm");
  // The raw option prints the value without its type, one barcode to a line; the line's end in the
  // search makes sure that nothing follows the value.
  EXPECT_NE(decoded.output.find("Receipt 42\n"), std::string::npos) << decoded.output;
}

// A print server that takes connections and answers nothing (stopped with SIGSTOP):
// every request that needs it gets its answer once the server's time-out has passed,
// printReceipt and printJob with the validation's report, a second printReceipt queued
// behind the first too; once the server goes on, a receipt prints again.
TEST(PrintReceiptServer, AServerThatDoesNotAnswerTimesOutAndPrintsAgainOnceItGoesOn) {
  // A server and a service of its own, because pausing the shared ones would stall other tests.
  // The time-out of 1 second keeps the five requests short.
  CupsServer server;
  Service service({"CUPS_SERVER=" + server.server(), "QUILLET_PRINT_SERVER_TIMEOUT=1"});
  // Connections to the server are made and kept before it stops.
  ASSERT_TRUE(service.callJson("getPrinterStatus", kPrinter).HasMember("result"));

  const std::string receipt = params(kPrinter, jobJson({{file("receipt.html"), 1}}), kProfile);
  // The file does not exist, yet the report expected is the printer's: printJob checks the printer
  // before it looks at its resources.
  const std::string photo = R"({"printer":{"printer_name":"QuilletPhoto"},"job":{"name":"Photo","resources":[)"
                            R"({"role":"photo","type":"image/jpeg","url":"/nonexistent.jpg","print_count":1}]}})";
  const std::string unavailable = "The RPC server is unavailable.";
  auto status = [&](const std::string& queue) {
    return "Cannot get the specified printer status (" + unavailable + ") " + queue;
  };
  // The member is where the answer is expected: result for the two print methods, which report a
  // failed job, and error for the two queries, which fail as calls.
  struct Expected {
    std::string id, method, params, member, text;
  };
  const std::vector<Expected> expected = {
      {"1", "printReceipt", receipt, "result", status("QuilletReceipt")},
      {"2", "printReceipt", receipt, "result", status("QuilletReceipt")},
      {"3", "enumPrinters", "", "error", "EnumPrinters failed to return the info buffer size"},
      {"4", "getPrinterStatus", kPrinter, "error", unavailable},
      {"5", "printJob", photo, "result", status("QuilletPhoto")},
  };
  server.pause();
  std::string requests;
  for (const auto& e : expected) requests += quillet::testing::request(e.method, e.id, e.params);
  // Written in one go, so the second receipt is already waiting while the first one runs into its
  // time-out.
  service.process().write(requests);
  // Kept by the id's JSON text, since the answers need not come in the order of the requests.
  std::map<std::string, rapidjson::Document> replies;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Far above the time-out of 1 second, so running into it means that a request hangs and not
    // that it is slow.
    auto line = service.process().readLine(std::chrono::seconds(60));
    // With three answers read, i is 3 and the text names the 2 requests still open.
    ASSERT_TRUE(line) << "no answer to " << expected.size() - i << " request(s) while the server is stopped";
    rapidjson::Document reply;
    reply.Parse(line->c_str());
    ASSERT_TRUE(reply.IsObject() && reply.HasMember("id")) << *line;
    replies[compact(reply["id"])] = std::move(reply);
  }
  for (const auto& e : expected) {
    SCOPED_TRACE(e.method + " " + e.id);
    // Checked first because operator[] would add a null document for an id that was not answered.
    ASSERT_EQ(replies.count(e.id), 1u);
    const auto& reply = replies[e.id];
    ASSERT_TRUE(reply.HasMember(e.member.c_str())) << compact(reply);
    const auto& answer = reply[e.member.c_str()];
    if (e.member == "error") {
      EXPECT_EQ(answer["code"].GetInt(), 500) << compact(reply);
      EXPECT_EQ(std::string(answer["message"].GetString()), e.text) << compact(reply);
    } else {
      EXPECT_FALSE(answer["success"].GetBool()) << compact(reply);
      EXPECT_EQ(answer["error"]["statusCode"].GetInt(), 400) << compact(reply);
      EXPECT_EQ(std::string(answer["error"]["reason"].GetString()), "invalid_printer") << compact(reply);
      EXPECT_EQ(std::string(answer["error"]["message"].GetString()), e.text) << compact(reply);
    }
  }

  server.resume();
  // The same service process as before, so this shows that it recovers without a restart.
  auto printed = service.callJson("printReceipt", receipt);
  ASSERT_TRUE(printed.HasMember("result")) << compact(printed);
  EXPECT_TRUE(printed["result"]["success"].GetBool()) << compact(printed);
  // Nothing else uses this server, so one job after id 0 also means that the two receipts that
  // timed out were not printed later.
  EXPECT_EQ(server.jobsAfter(0, 1).size(), 1u);
  EXPECT_EQ(service.shutdown(), 0);
}

// A receipt whose print server refuses its fifth copy (a queue that holds its jobs,
// on a server that takes at most 4 jobs a queue) fails, and says that 4 copies went
// to the printer, so that a host does not print them again: raw copies are one
// document each, drawn ones too on a driver that takes one copy a document.
TEST(PrintReceiptCopies, AFailureSaysHowManyCopiesWerePrinted) {
  // A server of its own, since its configuration is changed for the whole of it.
  CupsServer server;
  const std::string conf = server.folder() + "/conf/cupsd.conf";
  // Appended to the configuration before setMaxCopies, whose reload makes the limit take effect.
  quillet::testing::writeTextFile(conf, quillet::testing::readTextFile(conf) + "MaxJobsPerPrinter 4\n");
  server.setMaxCopies(1);  // and reads the configuration again
  Service service({"CUPS_SERVER=" + server.server()});
  struct Case {
    const char* label;
    const char* queue;
    std::string profile;
    std::string failure;  // the message's start
  };
  // Only the start of each message is fixed; what follows the bracket is left open. The limit
  // counts for each queue, so each case has its own and starts from zero jobs.
  const Case cases[] = {
      {"raw", "HeldRaw", kProfile, "Cannot start printer document ("},
      {"drawn", "HeldDrawn", R"({"import":"generic_80mm","override":{"printable_width":64}})",
       "Cannot start the spooler print job ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server.addQueue(c.queue, "quillet-folder:" + server.outputFolder(), server.ppd("receipt"));
    // A disabled queue still accepts jobs but does not print them, so they stay and count towards
    // the limit of 4.
    server.check(std::string("cupsdisable ") + c.queue);
    const std::string printer = std::string(R"({"printer_name":")") + c.queue + R"("})";
    // Five copies are one more than the queue takes. The call goes to this test's service and not
    // through the helper, which uses the shared one.
    auto line = service.call("printReceipt", "7", params(printer, jobJson({{file("receipt.html"), 5}}), c.profile));
    ASSERT_TRUE(line);
    rapidjson::Document answer;
    answer.Parse(line->c_str());
    ASSERT_TRUE(answer.IsObject() && answer.HasMember("result")) << *line;
    const auto& result = answer["result"];
    EXPECT_FALSE(result["success"].GetBool()) << *line;
    ASSERT_TRUE(result.HasMember("error")) << *line;
    EXPECT_EQ(std::string(result["error"]["scope"].GetString()), "printer") << *line;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the message begins with the text.
    EXPECT_EQ(std::string(result["error"]["message"].GetString()).rfind(c.failure, 0), 0u) << *line;
    ASSERT_TRUE(result.HasMember("copies_printed")) << *line;
    EXPECT_EQ(result["copies_printed"].GetInt(), 4) << *line;
    // The server's own count must agree with the number reported to the host.
    EXPECT_EQ(server.check(std::string("lpstat -o ") + c.queue + " | wc -l"), "4\n") << "the copies the server holds";
  }
  EXPECT_EQ(service.shutdown(), 0);
}

TEST(PrintReceiptPictures, AreDecodedNoLargerThanThePaperPrintsThem) {
  const pid_t pid = g->service->process().pid();
  // The service's peak before this test. A peak does not fall again, so the test can judge only
  // what it adds to this value.
  const long before = quillet::testing::peakResidentKib(pid);
  ASSERT_GT(before, 0);

  // Too many pixels: refused from its header.
  const std::string refused =
      "The picture of 30000 x 30000 pixels is larger than the 100000000 pixels a receipt takes.";
  expectReport({"a picture of 900 megapixels",
                params(kPrinter, jobJson({{file("bomb.html"), 1}}), kProfile),
                500,
                "receipt",
                "render_error",
                "failed",
                refused,
                {"[ERROR] " + refused}});

  // 8000 pixels across 512 dots (the raw profile) and across 64 mm at 203 dpi (the
  // drawn one), held at that width only.
  const auto earlier = g->server->completedJobs();
  const int last = earlier.empty() ? 0 : earlier.back().id;
  for (const std::string& profile :
       {kProfile, std::string(R"({"import":"generic_80mm","override":{"printable_width":64}})")}) {
    auto answer = printReceipt(params(kPrinter, jobJson({{file("large.png.html"), 1}}), profile));
    ASSERT_TRUE(answer.HasMember("result")) << compact(answer);
    EXPECT_TRUE(answer["result"]["success"].GetBool()) << profile << "\n" << compact(answer);
  }
  const auto jobs = g->server->jobsAfter(last, 2);
  ASSERT_EQ(jobs.size(), 2u);
  using namespace escpos;
  // The raw profile ran first, so its job is the first one. 512 dots are 64 bytes a row, and black
  // dots are set bits: 512 rows of 64 bytes of 0xFF.
  EXPECT_TRUE(jobs[0].document == document(picture(graphic(512, 512, times(512 * 64, bytes({0xFF}))))))
      << "a black square of 512 dots";
  const long growth = quillet::testing::peakResidentKib(pid) - before;
  // Skipped only here, after the printed output has been checked, so a sanitized build still tests
  // everything but the memory.
  if (quillet::testing::kMemoryIsSanitized) GTEST_SKIP() << quillet::testing::kMemoryBoundSkipped;
  EXPECT_LT(growth, 64 * 1024) << "KiB more at the peak; the 64-megapixel picture alone takes 192 MiB whole";
}

// A picture prints across the whole width, as high as keeps its aspect ratio: the
// pictures of a receipt send at most 1 MiB of dots, raw or drawn (counted in the
// page's dots), and a drawn picture must fit a page. Past either, the picture is
// refused from its header, before it is decoded or scaled, costing neither memory
// nor a long hold of the window thread, and nothing prints; at the bound the stream
// the print server keeps holds every dot.
TEST(PrintReceiptPictures, PrintNoLongerThanAReceiptMay) {
  const pid_t pid = g->service->process().pid();
  const long before = quillet::testing::peakResidentKib(pid);
  ASSERT_GT(before, 0);
  const std::string drawn = R"({"import":"generic_80mm","override":{"printable_width":64}})";
  // The refusals differ only in the file, the profile and the message; the log repeats the message
  // as its single line.
  auto refused = [](const char* label, const std::string& name, const std::string& profile,
                    const std::string& message) {
    return Report{label,
                  params(kPrinter, jobJson({{file(name), 1}}), profile),
                  500,
                  "receipt",
                  "render_error",
                  "failed",
                  message,
                  {"[ERROR] " + message}};
  };
  const std::string send = " bytes of dots that the pictures of a receipt may send", past = send + ".";
  // A raw receipt names every picture it cannot print.
  std::string rawDots;
  // A pixel scaled to 512 x 512 dots takes 64 x 512 = 32768 bytes, and 32 of them make 1048576.
  // Pictures 33 to 40 are refused, one line each, and the sum before them stays the same because a
  // refused picture adds nothing.
  for (int i = 32; i < 40; ++i)
    rawDots += (i > 32 ? "\n" : "") +
               std::string("The picture of 1 x 1 pixels prints as 512 x 512 dots (32768 bytes), past the 1048576") +
               send + " (1048576 before it).";
  // The height follows from the width: 1 x 600 pixels become 512 x 307200 dots, and 307200 rows of
  // 64 bytes are 19660800. In the drawn case 511 dots still take 64 bytes a row, so a picture is
  // 32704 bytes; 32 of them make 1046528, and one more would pass the bound. The drawn receipt
  // names only that first picture.
  const Report reports[] = {
      refused("a pixel wide", "thread.html", kProfile,
              "The picture of 1 x 600 pixels prints as 512 x 307200 dots (19660800 bytes), past the 1048576" + past),
      refused(
          "100 megapixels in a strip", "strip.html", kProfile,
          "The picture of 1000 x 100000 pixels prints as 512 x 51200 dots (3276800 bytes), past the 1048576" + past),
      refused("100 megapixels in a strip, drawn", "strip.html", drawn,
              "The picture (6411.2 mm) is taller than the 195.3 mm that a page of 199 mm leaves below its top margin"),
      // 32 of 512 x 512 dots fill the bound raw; drawn, 64 mm at 203 dpi are 511.
      refused("forty pictures of a pixel", "dots.html", kProfile, rawDots),
      refused("forty pictures of a pixel, drawn", "dots.html", drawn,
              "The picture of 1 x 1 pixels prints as 511 x 511 dots (32704 bytes), past the 1048576" + send +
                  " (1046528 before it)."),
  };
  for (const Report& r : reports) expectReport(r);
  // Read before the long picture prints, whose memory would otherwise be counted as the cost of
  // the refusals.
  const long refusals = quillet::testing::peakResidentKib(pid) - before;

  const auto earlier = g->server->completedJobs();
  EXPECT_TRUE(earlier.empty()) << "nothing prints for a refused receipt";
  const int last = earlier.empty() ? 0 : earlier.back().id;
  auto answer = printReceipt(params(kPrinter, jobJson({{file("longest.html"), 1}}), kProfile));
  ASSERT_TRUE(answer.HasMember("result")) << compact(answer);
  EXPECT_EQ(compact(answer["result"]), R"({"name":"Receipt 42","success":true,"detail":{"log":[]}})");
  const auto jobs = g->server->jobsAfter(last, 1);
  ASSERT_EQ(jobs.size(), 1u);
  // The picture is already 512 pixels wide, so each pixel is one dot and the stream holds exactly
  // 1048576 bytes of them.
  EXPECT_TRUE(jobs[0].document == escpos::document(escpos::picture(escpos::blackGraphic(512, 16384))))
      << jobs[0].document.size() << " bytes";
  const long printed = quillet::testing::peakResidentKib(pid) - before;

  if (quillet::testing::kMemoryIsSanitized) GTEST_SKIP() << quillet::testing::kMemoryBoundSkipped;
  EXPECT_LT(refusals, 64 * 1024) << "KiB more at the peak for pictures refused from their headers";
  // A wider bound than for the refusals, because this picture really is decoded and sent. The
  // value also includes what the refusals added.
  EXPECT_LT(printed, 192 * 1024) << "KiB more at the peak for the longest picture";
}

TEST(PrintReceiptSteps, NothingIsPrintedAfterAFailure) {
  // Two questions to the server: the first covers jobs that were completed, the second those still
  // queued or held.
  EXPECT_TRUE(g->server->completedJobs().empty());
  EXPECT_EQ(g->server->run("lpstat -o").output, "");
}

}  // namespace
}  // namespace ozn::receipt
