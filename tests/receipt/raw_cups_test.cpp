// Raw receipts on a private CUPS server: the receipt job in this process prints to
// the virtual receipt queue, and the streams that the server keeps are compared byte
// for byte with the command tables; copies make identical jobs named "Receipt"; a
// refusing queue, a server that is gone, a server that refuses the stream part-way
// and a quit message are reported, and leave nothing printed. RAW documents of the
// spooler are checked on their own as well.

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <thread>

#include "platform/spooler/raw_document.h"
#include "platform/ui/window.h"
#include "printing/model/devmode.h"
#include "printing/model/printer_info.h"
#include "printing/printer.h"
#include "receipt/printer/raw_printer.h"
#include "receipt/render/raw_render.h"
#include "receipt/workflow/receipt_workflow.h"
#include "tests/printing/support/cups_server.h"
#include "tests/printing/support/kept_cancellations.h"
#include "tests/receipt/escpos.h"
#include "tests/receipt/pictures.h"
#include "tests/receipt/receipt_job.h"
#include "tests/support/json_text.h"
#include "tests/support/wait.h"

namespace ozn::receipt {
namespace {

using namespace escpos;
using quillet::testing::CupsServer;
using quillet::testing::OneSecondServerWaits;
using quillet::testing::shellQuote;
using quillet::testing::TempFolder;
namespace spooler = platform::spooler;

CupsServer* g_server = nullptr;
TempFolder* g_files = nullptr;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<CupsServer>();
    server_->addQueue("Rejecting", "quillet-folder:" + server_->outputFolder(), server_->ppd("receipt"));
    server_->check("cupsreject Rejecting");
    files_ = std::make_unique<TempFolder>();
    g_server = server_.get();
    g_files = files_.get();
  }
  void TearDown() override {
    server_.reset();
    files_.reset();
  }

 private:
  std::unique_ptr<CupsServer> server_;
  std::unique_ptr<TempFolder> files_;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

using quillet::testing::compact;

std::shared_ptr<printing::model::Printer> printerFor(const std::u16string& queue, bool withSettings = true) {
  auto printer = std::make_shared<printing::model::Printer>();
  printer->printerName = queue;
  if (withSettings) {
    EXPECT_TRUE(printing::model::loadDefaultDevMode(queue, printer->settings));
  }
  return printer;
}

// The receipt job for a markup, run as printReceipt runs it.
rapidjson::Document printReceipt(const std::string& markup, int copies = 1,
                                 const std::u16string& queue = u"QuilletReceipt", bool withSettings = true) {
  static int files = 0;
  return receipt_test::runReceiptJob(g_files->file("receipt-" + std::to_string(++files) + ".html"), markup, copies,
                                     "Receipt 42", Profiles::instance()->find("epson_tm88VI_80mm")->copy(""),
                                     printerFor(queue, withSettings));
}

// The jobs the server finished since the last call, once there are `expected` of
// them (at most 20 s); printed, cancelled or aborted.
std::vector<CupsServer::Job> newJobs(std::size_t expected = 0) {
  static int seen = 0;
  std::vector<CupsServer::Job> jobs = g_server->jobsAfter(seen, expected);
  if (!jobs.empty()) seen = jobs.back().id;
  return jobs;
}

std::string rows(const std::string& body) {
  return R"(<div class="receipt"><section><table><tbody>)" + body + "</tbody></table></section></div>";
}

std::string spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

struct PrintCase {
  const char* label;
  std::string markup;
  std::string lines;
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.label; }

class RawReceipts : public ::testing::TestWithParam<PrintCase> {};

TEST_P(RawReceipts, ReachTheQueueByteForByte) {
  const PrintCase& c = GetParam();
  auto result = printReceipt(c.markup);
  EXPECT_EQ(compact(result), R"({"name":"Receipt 42","success":true,"detail":{"log":[]}})");
  auto jobs = newJobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].name, "Receipt");
  EXPECT_TRUE(jobs[0].document == document(c.lines)) << "the stream differs";
  // The virtual queue's backend received the stream unchanged.
  EXPECT_TRUE(quillet::testing::readTextFile(g_server->outputFolder() + "/job-" + std::to_string(jobs[0].id) +
                                             ".prn") == document(c.lines));
}

// Every barcode kind: its declaration and what GS k carries after m.
struct BarcodeKind {
  const char* type;
  const char* value;
  int system;
  std::string data;
};

std::vector<BarcodeKind> barcodeKinds() {
  const std::string nul = bytes({0});
  return {{"UPCA", "03600029145", 0, "03600029145" + nul},
          {"UPCE", "01234565", 1, "01234565" + nul},
          {"EAN13", "4006381333931", 2, "4006381333931" + nul},
          {"EAN8", "96385074", 3, "96385074" + nul},
          {"CODE39", "QUILLET-42", 4, "QUILLET-42" + nul},
          {"CODE93", "Q93", 72, bytes({3}) + "Q93"},
          {"CODE128", "Receipt 42", 73, bytes({12}) + "{BReceipt 42"},
          {"ITF", "15400141288763", 5, "15400141288763" + nul},
          {"CODABAR", "A12345B", 6, "A12345B" + nul}};
}

std::string allBarcodesMarkup() {
  std::string parts;
  for (const BarcodeKind& kind : barcodeKinds())
    parts += std::string(R"(<picture data-barcode="type: )") + kind.type + "; value: " + kind.value + R"("/>)";
  return R"(<div class="receipt"><section>)" + parts + "</section></div>";
}

std::string allBarcodes() {
  std::string lines;
  for (const BarcodeKind& kind : barcodeKinds()) lines += barcode(kind.system, kind.data);
  return lines;
}

// 512 x 4 pixels at 512 dots: stripes of 8 black and 8 white pixels.
std::string stripes() {
  return R"(<div class="receipt"><section><img alt="stripes" src=")" +
         receipt_test::pngUri({"-size", "512x4", "xc:", "-fx", "int(i/8)%2"}) + R"("/></section></div>)";
}

INSTANTIATE_TEST_SUITE_P(
    Receipt, RawReceipts,
    ::testing::Values(PrintCase{"Empty", R"(<div class="receipt"><section></section></div>)", ""},
                      PrintCase{"EuroSign", rows("<tr><td>Total 5 €</td></tr>"),
                                textLine(kPlain, "Total 5 " + codePage(16) + bytes({0x80}) + codePage(0) + spaces(33))},
                      PrintCase{"BoldAndLarge",
                                rows(R"(<tr><td class="font-large" style="font-weight:bold">Thanks</td></tr>)"),
                                textLine(kFontLarge + kBoldOn + kUnderlineOff, "Thanks" + spaces(14))},
                      PrintCase{"Rule", rows("<tr><td><hr/></td></tr>"),
                                lineStart() + kPlain + codePage(0) + times(42, bytes({0xC4})) + lineEnd()},
                      PrintCase{"EveryBarcodeKind", allBarcodesMarkup(), allBarcodes()},
                      PrintCase{"Picture", stripes(), picture(graphic(512, 4, times(4 * 32, bytes({0xFF, 0x00}))))}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RawReceiptCopies, MakeIdenticalJobsNamedReceipt) {
  auto result = printReceipt(rows("<tr><td>Copy</td></tr>"), 3);
  EXPECT_EQ(compact(result), R"({"name":"Receipt 42","success":true,"detail":{"log":[]}})");
  auto jobs = newJobs(3);
  ASSERT_EQ(jobs.size(), 3u);
  const std::string expected = document(textLine(kPlain, "Copy" + spaces(38)));
  for (const auto& job : jobs) {
    EXPECT_EQ(job.name, "Receipt");
    EXPECT_TRUE(job.document == expected) << "job " << job.id;
  }
}

TEST(RawReceiptFailures, ARenderErrorPrintsNothing) {
  auto result = printReceipt(R"(<div class="receipt"><section><table><tbody><tr><td>Total</td></tr></tbody></table>
    <picture data-barcode="type: EAN13; value: 12ab"/></section></div>)");
  const std::string text = "The barcode value \"12ab\" cannot be encoded as EAN13, which takes 12 or 13 digits.";
  ASSERT_TRUE(result.HasMember("error")) << compact(result);
  EXPECT_EQ(result["error"]["statusCode"].GetInt(), 500);
  EXPECT_STREQ(result["error"]["error"].GetString(), "render_error");
  EXPECT_EQ(result["error"]["message"].GetString(), text);
  EXPECT_EQ(result["detail"]["log"][0].GetString(), "[ERROR] " + text);
  EXPECT_TRUE(newJobs().empty());
}

TEST(RawReceiptFailures, ARejectingQueueIsA503) {
  auto result = printReceipt(rows("<tr><td>x</td></tr>"), 2, u"Rejecting");
  ASSERT_TRUE(result.HasMember("error")) << compact(result);
  EXPECT_FALSE(result["success"].GetBool());
  const auto& error = result["error"];
  EXPECT_EQ(
      compact(error),
      R"({"domain":"receipt","scope":"printer","statusCode":503,"error":"print_error",)"
      R"("reason":"invalid_printer","message":"Cannot start printer document (The state of the printer is invalid.) Rejecting"})")
      << "one failure, the second copy not tried";
  EXPECT_EQ(compact(result["detail"]),
            R"({"log":["[ERROR] Cannot start printer document (The state of the printer is invalid.) Rejecting"]})");
  EXPECT_TRUE(newJobs().empty());
}

// A second server of one test: libcups of this thread talks to it while it lives.
class LocalServer {
 public:
  LocalServer() { cupsSetServer(nullptr); }
  ~LocalServer() {
    server_.reset();
    cupsSetServer(nullptr);
  }
  CupsServer* operator->() { return server_.get(); }

 private:
  std::unique_ptr<CupsServer> server_ = std::make_unique<CupsServer>();
};

std::shared_ptr<printing::model::PrinterInfo> describe(const std::u16string& queue) {
  std::shared_ptr<printing::model::PrinterInfo> info;
  EXPECT_TRUE(printing::model::getPrinterInfo(queue, info));
  return info;
}

TEST(RawReceiptFailures, AServerGoneBeforeThePrinterOpensIsA503) {
  LocalServer local;
  auto printer = printerFor(u"QuilletReceipt");
  auto info = describe(u"QuilletReceipt");
  local->stop();
  auto result = std::make_shared<printer::PrintResult>("Receipt 42", 1);
  printing::PrinterHandle handle = nullptr;
  EXPECT_FALSE(printer::openRawPrinter(result, *printer, *info, handle));
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(
      compact(result->result()),
      R"({"success":false,"error":{"domain":"receipt","scope":"printer","statusCode":503,"error":"print_error",)"
      R"("reason":"invalid_printer","message":"Cannot open printer (The RPC server is unavailable.) QuilletReceipt"},)"
      R"("name":"Receipt 42","detail":{"log":["[ERROR] Cannot open printer (The RPC server is unavailable.) QuilletReceipt"]}})");
  // The receipt job asks first: the workflow's own report.
  auto answer = printReceipt(rows("<tr><td>x</td></tr>"), 1, u"QuilletReceipt", false);
  EXPECT_EQ(
      compact(answer["error"]),
      R"({"domain":"receipt","scope":"workflow","statusCode":400,"error":"validation_error","reason":"invalid_printer",)"
      R"("message":"Cannot get the specified printer status (The RPC server is unavailable.) QuilletReceipt"})");
}

// A server lost once the printer is open: no document starts, with the report of a
// server that is gone, whether it ended or stopped answering (SIGSTOP: its
// connections are taken, and the time-out of the print server's answers ends the
// wait).
struct LostCase {
  const char* label;
  bool stopped;  // else killed
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.label; }

class ServerLostOnceOpen : public ::testing::TestWithParam<LostCase> {};

TEST_P(ServerLostOnceOpen, IsA503) {
  OneSecondServerWaits waits;
  LocalServer local;
  auto printer = printerFor(u"QuilletReceipt");
  auto info = describe(u"QuilletReceipt");
  auto result = std::make_shared<printer::PrintResult>("Receipt 42", 1);
  printing::PrinterHandle handle = nullptr;
  ASSERT_TRUE(printer::openRawPrinter(result, *printer, *info, handle));
  if (GetParam().stopped)
    local->pause();
  else
    local->stop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(printer::writeRawDocument(*result, handle, "QuilletReceipt", document("")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  printing::closePrinter(handle);
  if (GetParam().stopped) local->resume();
  EXPECT_EQ(
      compact(result->document["error"]),
      R"({"domain":"receipt","scope":"printer","statusCode":503,"error":"print_error","reason":"invalid_printer",)"
      R"("message":"Cannot start printer document (The RPC server is unavailable.) QuilletReceipt"})");
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerLostOnceOpen,
                         ::testing::Values(LostCase{"killed", false}, LostCase{"stopped", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A quit message taken by the printer's pump.
TEST(RawReceiptFailures, AQuitMessageCancelsWith410) {
  auto job = std::make_shared<render::RawJob>();
  job->name = "Receipt 42";
  job->data = document("");
  boost::any output = job;
  workflow::ReceiptJob receiptJob;
  receiptJob.name = "Receipt 42";
  platform::ui::post_quit_message(0);
  printer::RawPrinter rawPrinter;
  auto context = rawPrinter.print(receiptJob, 2, Profiles::instance()->find("epson_tm88VI_80mm")->copy(""),
                                  printerFor(u"QuilletReceipt"), &output);
  platform::ui::MSG msg;
  EXPECT_TRUE(
      platform::ui::peek_message(msg, nullptr, platform::ui::WM_QUIT, platform::ui::WM_QUIT, platform::ui::PM_REMOVE))
      << "the quit message is posted again for the thread's own loop";
  EXPECT_EQ(compact(context->result->result()),
            R"({"success":false,"error":{"domain":"receipt","scope":"printer","statusCode":410,"error":"cancelled",)"
            R"("reason":"gone","message":"Cancelled"},"name":"Receipt 42","detail":{"log":[]}})");
  EXPECT_TRUE(newJobs().empty());
}

TEST(RawReceiptPrinter, ChecksTheJobAndThePrinter) {
  workflow::ReceiptJob receiptJob;
  receiptJob.name = "Receipt 42";
  auto profile = Profiles::instance()->find("epson_tm88VI_80mm")->copy("");
  printer::RawPrinter rawPrinter;
  auto message = [&](boost::any output, std::shared_ptr<printing::model::Printer> printer) {
    auto context = rawPrinter.print(receiptJob, 1, profile, printer, &output);
    const auto& document = context->result->result();
    return document.HasMember("error") ? std::string(document["error"]["message"].GetString()) + " " +
                                             std::to_string(document["detail"]["log"].Size())
                                       : std::string("printed");
  };
  auto empty = std::make_shared<render::RawJob>();
  auto full = std::make_shared<render::RawJob>();
  full->data = document(textLine(kPlain, "No settings" + spaces(31)));
  auto unnamed = std::make_shared<printing::model::Printer>();
  EXPECT_EQ(message(empty, printerFor(u"QuilletReceipt")), "Invalid job 0");
  EXPECT_EQ(message(std::shared_ptr<render::RawJob>(), printerFor(u"QuilletReceipt")), "Invalid job 0");
  EXPECT_EQ(message(full, unnamed), "Invalid printer 0");
  auto unknown = std::make_shared<printing::model::Printer>();
  unknown->printerName = u"NoSuchQueue";
  EXPECT_EQ(message(full, unknown),
            "Cannot get the specified printer status (The printer name is invalid.) NoSuchQueue 1");
  EXPECT_TRUE(newJobs().empty());
  // A printer without driver settings opens without defaults and prints.
  EXPECT_EQ(message(full, printerFor(u"QuilletReceipt", false)), "printed");
  auto jobs = newJobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0].document == full->data);
  // Another renderer's job is a programming error.
  boost::any other = std::string("bytes");
  EXPECT_THROW(rawPrinter.print(receiptJob, 1, profile, printerFor(u"QuilletReceipt"), &other), boost::bad_any_cast);
}

// The HTTP status that the server answers a request with a body of `size` bytes
// (no IPP in it); 0 when it answers none.
int statusOfRequest(const CupsServer& server, std::size_t size) {
  int status = 0;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, server.server().c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
        "Content-Length: " +
        std::to_string(size) + "\r\n\r\n" + std::string(size, '\0');
    // A server that refuses the body answers and hangs up before it is all sent.
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char reply[16] = {};
    if (::recv(fd, reply, sizeof reply - 1, MSG_WAITALL) >= 12 && std::strncmp(reply, "HTTP/1.", 7) == 0)
      status = std::atoi(reply + 9);
  }
  if (fd >= 0) ::close(fd);
  return status;
}

// A server that takes no request body above 64 KiB.
void limitRequests(CupsServer& server) {
  const std::string conf = server.folder() + "/conf/cupsd.conf";
  quillet::testing::writeTextFile(conf, quillet::testing::readTextFile(conf) + "LimitRequestBody 65536\n");
  server.check("kill -HUP $(cat " + shellQuote(server.folder() + "/cupsd.pid") + ")");
  // The server has read its configuration again once it refuses a larger body.
  EXPECT_TRUE(quillet::testing::waitUntil([&] { return statusOfRequest(server, 65537) == 413; }))
      << "the server keeps taking request bodies above 64 KiB";
}

TEST(RawDocuments, AStreamTheServerRefusesPartWayNeverPrints) {
  LocalServer local;
  limitRequests(*local.operator->());
  const std::string data(1 << 20, 'x');
  // Through the spooler: the write or the end fails, and the job is no printed one.
  printing::PrinterHandle handle =
      spooler::open_printer(u"QuilletReceipt", spooler::PRINTER_DEFAULTS{u"RAW", nullptr, 0});
  ASSERT_NE(handle, nullptr);
  const platform::DWORD id = spooler::start_doc_printer(handle, {u"Receipt", nullptr, u"RAW"});
  ASSERT_GT(id, 0u);
  platform::DWORD written = 0;
  const bool wrote = spooler::write_printer(handle, data.data(), static_cast<platform::DWORD>(data.size()), written);
  EXPECT_FALSE(wrote && spooler::end_doc_printer(handle)) << "the server took a stream above its limit";
  EXPECT_EQ(written, wrote ? data.size() : 0u);
  spooler::close_printer(handle);
  // Through the receipt printer: a failure, and nothing printed.
  auto printer = printerFor(u"QuilletReceipt");
  auto result = std::make_shared<printer::PrintResult>("Receipt 42", 1);
  handle = nullptr;
  ASSERT_TRUE(printer::openRawPrinter(result, *printer, *describe(u"QuilletReceipt"), handle));
  EXPECT_FALSE(printer::writeRawDocument(*result, handle, "QuilletReceipt", data));
  printing::closePrinter(handle);
  EXPECT_TRUE(result->failed);
  EXPECT_EQ(std::string(result->document["error"]["statusCode"].IsInt() ? "503" : ""), "503");
  for (const auto& job : local->completedJobs()) EXPECT_NE(job.document.size(), data.size()) << "job " << job.id;
  EXPECT_TRUE(local->run("ls " + shellQuote(local->outputFolder())).output.empty()) << "nothing reached the printer";
}

// A stream that the server stops taking (stopped with SIGSTOP: it takes connections
// and answers nothing) is given up on, and so is the cancellation of its job, which
// the server then holds half-received. Once the server answers again, the job is
// cancelled before the next request, so that the server holds no job that the caller
// was told had failed; a server started afresh in its place (its job numbers from 1
// again) holds another client's job under that number, which is left as it is.
struct GivenUpCase {
  const char* label;
  bool replaced;
};
void PrintTo(const GivenUpCase& c, std::ostream* os) { *os << c.label; }

class AJobGivenUpOn : public ::testing::TestWithParam<GivenUpCase> {};

TEST_P(AJobGivenUpOn, IsCancelledOnlyOnTheServerThatHoldsIt) {
  OneSecondServerWaits waits;
  LocalServer local;
  quillet::testing::SpoolerNotes notes;
  printing::PrinterHandle handle =
      spooler::open_printer(u"QuilletReceipt", spooler::PRINTER_DEFAULTS{u"RAW", nullptr, 0});
  ASSERT_NE(handle, nullptr);
  const int id = static_cast<int>(spooler::start_doc_printer(handle, {u"Receipt", nullptr, u"RAW"}));
  ASSERT_GT(id, 0);
  local->pause();
  // More than the connection's buffers hold.
  const std::string data(16 << 20, 'x');
  platform::DWORD written = 0;
  EXPECT_FALSE(spooler::write_printer(handle, data.data(), static_cast<platform::DWORD>(data.size()), written));
  EXPECT_EQ(platform::last_error(), platform::RPC_S_SERVER_UNAVAILABLE);
  spooler::close_printer(handle);
  int held = 0;
  if (GetParam().replaced) {
    local->replace();
    held = local->submitHeldJob("QuilletReceipt");
    ASSERT_EQ(held, id) << "the other client's job has the number of the one given up on";
  } else {
    local->resume();
  }
  // The next request to that server.
  auto info = describe(u"QuilletReceipt");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->error, u"");
  if (GetParam().replaced) {
    EXPECT_EQ(info->jobCount, 1u);
    EXPECT_EQ(local->jobStateNow(held), "pending-held");
    EXPECT_EQ(local->check("lpstat -W completed -o"), "");
    EXPECT_EQ(notes.lines(), std::vector<std::string>{quillet::testing::droppedForAnotherJob(id, "QuilletReceipt")});
  } else {
    EXPECT_EQ(info->jobCount, 0u);
    EXPECT_EQ(local->jobState(id), "canceled");
    EXPECT_EQ(notes.lines(), std::vector<std::string>{});
  }
  EXPECT_TRUE(local->run("ls " + shellQuote(local->outputFolder())).output.empty()) << "nothing reached the printer";
}

INSTANTIATE_TEST_SUITE_P(Servers, AJobGivenUpOn,
                         ::testing::Values(GivenUpCase{"TheSameServerAnsweringAgain", false},
                                           GivenUpCase{"AFreshServerInItsPlace", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(RawDocuments, RefuseWhatIsNotRaw) {
  struct Case {
    const char* label;
    spooler::PRINTER_DEFAULTS defaults;
    platform::DWORD error;
  };
  const Case cases[] = {
      {"another data type", {u"EMF", nullptr, 0}, platform::ERROR_INVALID_PARAMETER},
      {"administration", {u"RAW", nullptr, 0x4}, platform::ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spooler::open_printer(u"QuilletReceipt", c.defaults), nullptr) << c.label;
    EXPECT_EQ(platform::last_error(), c.error) << c.label;
  }
  printing::PrinterHandle handle =
      spooler::open_printer(u"QuilletReceipt", spooler::PRINTER_DEFAULTS{u"raw", nullptr, 8});
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(spooler::start_doc_printer(handle, {u"Receipt", u"/tmp/out.prn", nullptr}), 0u);
  EXPECT_EQ(platform::last_error(), platform::ERROR_NOT_SUPPORTED);
  platform::DWORD written = 0;
  EXPECT_FALSE(spooler::write_printer(handle, "x", 1, written)) << "no document";
  EXPECT_FALSE(spooler::end_doc_printer(handle));
  // A document left open is cancelled with its handle.
  const platform::DWORD id = spooler::start_doc_printer(handle, {u"Left open", nullptr, nullptr});
  ASSERT_GT(id, 0u);
  EXPECT_TRUE(spooler::write_printer(handle, "x", 1, written));
  EXPECT_TRUE(spooler::close_printer(handle));
  EXPECT_EQ(g_server->jobState(static_cast<int>(id)), "canceled");
  newJobs(1);
  EXPECT_EQ(quillet::testing::readTextFile(g_server->outputFolder() + "/job-" + std::to_string(id) + ".prn"), "");
}

}  // namespace
}  // namespace ozn::receipt
