// Spooler documents and the photo workflow in this process, on a private CUPS server
// with capture queues: what reaches the server, what an abandoned or refused
// document leaves, and a server that goes away in the middle of a job.

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cutl/encoding.h"
#include "cutl/log_channel.h"
#include "media/environment.h"
#include "platform/com.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/spooler/linux/page.h"
#include "platform/spooler/spooler.h"
#include "platform/ui/window.h"
#include "printing/literals.h"
#include "printing/model/devmode.h"
#include "printing/printer.h"
#include "printing/workflow/print_workflow.h"
#include "tests/printing/support/cups_server.h"
#include "tests/printing/support/kept_cancellations.h"

namespace ozn::printing {
namespace {

namespace spooler = platform::spooler;
using quillet::testing::CupsServer;
using quillet::testing::OneSecondServerWaits;
using quillet::testing::shellQuote;
using quillet::testing::TempFolder;

// The tests drive the spooler calls and the workflow steps directly, then ask the server what
// became of the job. Both pointers are borrowed from the environment below and are valid from the
// end of its SetUp until its TearDown. Cases that stop or pause a server use a LocalServer
// instead, because the shared one has to keep answering for the other tests. Device contexts are
// released by hand, so each test pairs contextFor with delete_dc.
CupsServer* g_server = nullptr;
TempFolder* g_folder = nullptr;

class Environment : public ::testing::Environment {
 public:
  // Does what the workflow needs from its process before any test runs: a COM apartment, GDI+, the
  // media environment with its log, and the literals. The globals are set last, once everything
  // they point to is ready.
  void SetUp() override {
    server_ = std::make_unique<CupsServer>();
    server_->addCaptureQueue("Capture", server_->ppd("photo"));
    // Its settings can be read and a context opened as for the other queue; it is the start of a
    // document that gets refused.
    server_->addCaptureQueue("Rejecting", server_->ppd("photo"));
    server_->check("cupsreject Rejecting");
    folder_ = std::make_unique<TempFolder>();
    server_->check("convert-im6.q16 -size 600x400 xc:orange -quality 90 " + shellQuote(folder_->file("photo.jpg")));
    platform::com::enter_apartment();
    platform::gdiplus::startup(token_);
    const std::string path = folder_->path();
    // The path is widened byte by byte into UTF-16, which is right for ASCII paths only.
    media::environment::initialize(
        std::make_shared<cutl::log_channel>(std::u16string(path.begin(), path.end()), "test.log", "main"));
    Literals::initialize();
    g_server = server_.get();
    g_folder = folder_.get();
  }
  // The media environment is released while GDI+ is still running, the reverse of the order in
  // SetUp.
  void TearDown() override {
    media::environment::release();
    platform::gdiplus::shutdown(token_);
    server_.reset();
    folder_.reset();
  }

 private:
  std::unique_ptr<CupsServer> server_;
  std::unique_ptr<TempFolder> folder_;
  // Filled in by the GDI+ startup and handed back at shutdown.
  std::uintptr_t token_ = 0;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// A second server of one test: libcups of this thread talks to it while it lives.
class LocalServer {
 public:
  // The member initialiser has already created the server when this body runs. Passing null makes
  // libcups drop the server this thread had settled on and look up its default again.
  LocalServer() { cupsSetServer(nullptr); }
  // The server goes first and libcups is reset after it, so that later calls on this thread do not
  // hold on to a server that has ended.
  ~LocalServer() {
    server_.reset();
    cupsSetServer(nullptr);
  }
  CupsServer& operator*() { return *server_; }

 private:
  std::unique_ptr<CupsServer> server_ = std::make_unique<CupsServer>();
};

// A device context for a queue with its default settings and `copies`.
spooler::HPRINTERDC contextFor(const std::u16string& queue, int copies = 1) {
  model::DevMode devMode;
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value. After a failure here the caller may get a null context.
  EXPECT_TRUE(model::loadDefaultDevMode(queue, devMode));
  // Has to follow the load, which fills the block with the queue's defaults.
  devMode.setCopies(copies);
  DeviceContext dc = nullptr;
  EXPECT_TRUE(createPrinterDc(queue, devMode, dc));
  return dc;
}

int startDocument(spooler::HPRINTERDC dc, const char16_t* name) {
  spooler::DOCINFO info;
  // The size is checked: RefusalsAreFailures shows a document refused for a wrong one. The result
  // is the job's number, above zero, or SP_ERROR.
  info.cbSize = sizeof info;
  info.lpszDocName = name;
  return spooler::start_doc(dc, info);
}

// Fills the page with one colour as an opaque picture.
void paintPage(spooler::HPRINTERDC dc) {
  int stride = 0;
  const int width = spooler::get_device_caps(dc, spooler::HORZRES),
            height = spooler::get_device_caps(dc, spooler::VERTRES);
  // Returns the pixel buffer and sets stride, the distance in bytes between rows, which need not
  // be four times the width.
  std::uint8_t* rows = spooler::begin_picture(dc, 0, 0, width, height, stride);
  ASSERT_NE(rows, nullptr);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Four bytes per pixel, with the row offset computed in ptrdiff_t so that a large page does
      // not overflow int. With a stride of 4800, pixel x = 2 in row y = 1 starts at byte 4808.
      std::uint8_t* p = rows + static_cast<std::ptrdiff_t>(y) * stride + 4 * x;
      p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 255;
    }
  EXPECT_TRUE(spooler::end_picture(dc));
}

TEST(SpoolerDocuments, PagesAndSettingsReachTheServer) {
  spooler::HPRINTERDC dc = contextFor(u"Capture", 3);
  int job = startDocument(dc, u"Two pages");
  ASSERT_GT(job, 0);
  for (int page = 0; page < 2; ++page) {
    ASSERT_GT(spooler::start_page(dc), 0);
    paintPage(dc);
    ASSERT_GT(spooler::end_page(dc), 0);
  }
  ASSERT_GT(spooler::end_doc(dc), 0);
  spooler::delete_dc(dc);

  // The server handles the job in its own time after end_doc returns, so the test has to wait for
  // the captured output.
  auto capture = g_server->waitForCapture(job);
  ASSERT_TRUE(capture.found);
  // Copies travel as a job option and are not multiplied into the document: three are requested,
  // yet the PDF below still has two pages.
  EXPECT_EQ(capture.copies, "3");
  for (const char* option : {"media=na_index-4x6_4x6in", "orientation-requested=3", "print-color-mode=color"})
    EXPECT_NE(capture.options.find(option), std::string::npos) << option << " in " << capture.options;
  TempFolder folder;
  quillet::testing::writeTextFile(folder.file("doc.pdf"), capture.document);
  std::string info = g_server->check("pdfinfo " + shellQuote(folder.file("doc.pdf")));
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  // PDF points are 1/72 inch, so 4 x 6 inches gives 288 x 432.
  EXPECT_NE(info.find("288 x 432 pts"), std::string::npos) << info;
  EXPECT_NE(g_server->check("lpstat -W completed -o Capture").find("Capture-" + std::to_string(job)),
            std::string::npos);
}

TEST(SpoolerDocuments, AnEmptyDocumentPrintsNoBlankSheet) {
  spooler::HPRINTERDC dc = contextFor(u"Capture");
  int job = startDocument(dc, u"Empty");
  ASSERT_GT(job, 0);
  // Ending a document without pages counts as success for the caller, although the job itself is
  // cancelled on the server.
  EXPECT_GT(spooler::end_doc(dc), 0);
  spooler::delete_dc(dc);
  EXPECT_EQ(g_server->jobState(job), "canceled");
}

TEST(SpoolerDocuments, TheAbortProcedureAbandonsTheDocument) {
  // A quit message waiting when the document is sent: the workflow's abort
  // procedure takes it, the job is cancelled, and the quit message stays for the
  // thread's message loop.
  spooler::HPRINTERDC dc = contextFor(u"Capture");
  spooler::set_abort_proc(dc, &workflow::abortProc);
  int job = startDocument(dc, u"Abandoned");
  ASSERT_GT(job, 0);
  ASSERT_GT(spooler::start_page(dc), 0);
  paintPage(dc);
  // The 5 is an exit code to recognise the message by: it must come back unchanged as wParam
  // below.
  platform::ui::post_quit_message(5);
  EXPECT_EQ(spooler::end_page(dc), spooler::SP_APPABORT);
  EXPECT_EQ(platform::last_error(), platform::ERROR_PRINT_CANCELLED);
  // Once abandoned, the document stays closed: neither a new page nor a normal end may succeed.
  EXPECT_LE(spooler::start_page(dc), 0);
  EXPECT_LE(spooler::end_doc(dc), 0);
  spooler::delete_dc(dc);
  platform::ui::MSG msg;
  ASSERT_TRUE(platform::ui::peek_message(msg, nullptr, 0, 0, platform::ui::PM_REMOVE));
  EXPECT_EQ(msg.message, platform::ui::WM_QUIT);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_EQ(g_server->jobState(job), "canceled");
  // The capture queue would have written the job's PDF here if any of it had been printed.
  EXPECT_TRUE(
      quillet::testing::readTextFile(g_server->captureFolder() + "/job-" + std::to_string(job) + ".pdf").empty());
}

TEST(SpoolerDocuments, RefusalsAreFailures) {
  spooler::HPRINTERDC rejecting = contextFor(u"Rejecting");
  EXPECT_EQ(startDocument(rejecting, u"Refused"), spooler::SP_ERROR);
  // The error code is read straight after the failing call, before another call can replace it.
  EXPECT_EQ(platform::last_error(), platform::ERROR_INVALID_PRINTER_STATE);
  spooler::delete_dc(rejecting);

  spooler::HPRINTERDC dc = contextFor(u"Capture");
  spooler::DOCINFO toFile;
  toFile.cbSize = sizeof toFile;
  toFile.lpszOutput = u"/tmp/out.pdf";
  // One context serves both refused documents. The start_page after them shows that neither
  // refusal left a document open.
  EXPECT_EQ(spooler::start_doc(dc, toFile), spooler::SP_ERROR);
  spooler::DOCINFO badSize;
  badSize.cbSize = 12;
  EXPECT_EQ(spooler::start_doc(dc, badSize), spooler::SP_ERROR);
  EXPECT_EQ(spooler::start_page(dc), spooler::SP_ERROR);  // no document
  spooler::delete_dc(dc);
}

TEST(SpoolerDocuments, AServerThatGoesAwayFailsTheDocument) {
  LocalServer server;
  spooler::HPRINTERDC dc = contextFor(u"QuilletPhoto");
  ASSERT_GT(startDocument(dc, u"Lost"), 0);
  ASSERT_GT(spooler::start_page(dc), 0);
  paintPage(dc);
  (*server).stop();
  const int page = spooler::end_page(dc);
  // Losing the server may surface while the page is sent or only when the document ends, and
  // either is accepted. end_doc is skipped after a failed page so that the error code checked
  // below is the one from the first failure.
  const int done = page > 0 ? spooler::end_doc(dc) : page;
  EXPECT_LE(done, 0);
  EXPECT_EQ(platform::last_error(), platform::RPC_S_SERVER_UNAVAILABLE);
  spooler::delete_dc(dc);
}

// A document whose print server stops answering (SIGSTOP) fails as it ends: the
// server has not accepted it. Its job is cancelled, or kept to be.
TEST(SpoolerDocuments, AServerThatStopsAnsweringAsTheDocumentEndsFailsIt) {
  // Declared before the server, so it outlives it and still applies while the server is being torn
  // down.
  OneSecondServerWaits waits;
  LocalServer local;
  spooler::HPRINTERDC dc = contextFor(u"QuilletPhoto");
  ASSERT_GT(startDocument(dc, u"Unanswered"), 0);
  ASSERT_GT(spooler::start_page(dc), 0);
  paintPage(dc);
  // The page has to go through while the server still answers, which leaves end_doc as the one
  // call that meets the silence.
  ASSERT_GT(spooler::end_page(dc), 0);
  (*local).pause();
  EXPECT_EQ(spooler::end_doc(dc), spooler::SP_ERROR);
  EXPECT_EQ(platform::last_error(), platform::RPC_S_SERVER_UNAVAILABLE);
  spooler::delete_dc(dc);
}

std::shared_ptr<model::DigitalPrinting> orderFor(const std::u16string& queue, const std::string& name, int copies) {
  auto printer = std::make_shared<model::Printer>();
  printer->printerName = queue;
  // The order carries the queue's own default settings, as a host would get them from
  // getPrinterSettings.
  EXPECT_TRUE(model::loadDefaultDevMode(queue, printer->settings));
  auto job = std::make_shared<model::PrintJob>();
  job->name = name;
  auto resource = std::make_shared<model::Resource>();
  resource->url = g_folder->file("photo.jpg");
  resource->printCount = copies;
  resource->fitMode = model::kFill;
  job->resources.push_back(resource);
  return std::make_shared<model::DigitalPrinting>(job, printer);
}

std::string errorOf(workflow::WorkflowContext& ctx, const char* member) {
  auto& result = ctx.result();
  // Gives an empty string when there is no error. The member has to be a string, so the numeric
  // statusCode is read separately with GetInt.
  return result.HasMember("error") ? result["error"][member].GetString() : std::string();
}

TEST(PhotoWorkflow, AServerGoneAfterTheChecksIsUnavailable) {
  LocalServer server;
  auto ctx = std::make_shared<workflow::WorkflowContext>();
  ctx->set(orderFor(u"QuilletPhoto", "Gone", 1));
  workflow::PrintWorkflow::validate(ctx);
  workflow::PrintWorkflow::preflight(ctx);
  workflow::PrintWorkflow::makeBatches(ctx);
  // The first three steps succeed with the server running, so the failure that follows belongs to
  // printBatches alone.
  ASSERT_FALSE(ctx->failed) << errorOf(*ctx, "message");
  (*server).stop();
  workflow::PrintWorkflow::printBatches(ctx);
  ASSERT_TRUE(ctx->failed);
  auto& result = ctx->result();
  EXPECT_EQ(result["error"]["statusCode"].GetInt(), 503);
  EXPECT_EQ(errorOf(*ctx, "error"), "print_error");
  EXPECT_EQ(errorOf(*ctx, "reason"), "invalid_printer");
  // The text combines the system's message for the error code with the queue name, and the last
  // log line must repeat it behind "[ERROR]".
  EXPECT_EQ(errorOf(*ctx, "message"), "Cannot open printer (The RPC server is unavailable.) QuilletPhoto");
  EXPECT_EQ(ctx->logLines.back(), "[ERROR] Cannot open printer (The RPC server is unavailable.) QuilletPhoto");
}

// A window whose message posts the quit message, as App::shutdown's WM_CLOSE ends
// in one.
platform::ui::LRESULT quitter(platform::ui::HWND hwnd, platform::ui::UINT message, platform::ui::WPARAM wparam,
                              platform::ui::LPARAM lparam) {
  // A message number from the application's private range, so the window system does not send it
  // by itself; the rest goes to the default procedure.
  if (message == platform::ui::WM_APP + 7) {
    platform::ui::post_quit_message(3);
    return 0;
  }
  return platform::ui::def_window_proc(hwnd, message, wparam, lparam);
}

TEST(PhotoWorkflow, AQuitBetweenDocumentsCancelsTheJob) {
  using namespace platform::ui;
  register_class(WNDCLASS{"QuilletTestQuitter", &quitter, nullptr});
  HWND window = create_window(0, "QuilletTestQuitter", "", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  auto ctx = std::make_shared<workflow::WorkflowContext>();
  ctx->set(orderFor(u"Capture", "Quit", 1));
  workflow::PrintWorkflow::validate(ctx);
  workflow::PrintWorkflow::preflight(ctx);
  workflow::PrintWorkflow::makeBatches(ctx);
  ASSERT_FALSE(ctx->failed);
  // Posted rather than sent, so quitter does not run yet. The quit message comes into being only
  // when printBatches dispatches waiting messages, which places it in the middle of printing.
  post_message(window, WM_APP + 7, 0, 0);
  workflow::PrintWorkflow::printBatches(ctx);
  EXPECT_EQ(ctx->result()["error"]["statusCode"].GetInt(), 410);
  EXPECT_EQ(errorOf(*ctx, "message"), "Cancelled");
  MSG msg;
  // The cancelled workflow must leave the quit message for the thread's loop. Removing it here
  // also keeps it from cancelling the job of a later test on this thread.
  ASSERT_TRUE(peek_message(msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  destroy_window(window);
  // rfind with position 0 returns 0 just for names that begin with "Quit", so a completed job of
  // this order fails the check.
  for (const auto& job : g_server->completedJobs()) EXPECT_NE(job.name.rfind("Quit", 0), 0u) << job.name;
}

}  // namespace
}  // namespace ozn::printing
