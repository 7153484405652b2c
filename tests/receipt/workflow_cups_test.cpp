// The receipt workflow's steps in this process on a private CUPS server: the
// printer's default driver settings stand in for missing ones without changing the
// order, what validate hands on to the later steps, and a good receipt printed.

#include <gtest/gtest.h>

#include "printing/model/devmode.h"
#include "printing/model/printer_info.h"
#include "receipt/workflow/receipt_workflow.h"
#include "tests/printing/support/cups_server.h"

namespace ozn::receipt::workflow {
namespace {

using quillet::testing::CupsServer;
using quillet::testing::TempFolder;

// Checks the receipt workflow twice: validate alone, by reading back what it leaves in the
// context, and a full execute on a small HTML file. A global test environment starts the CUPS
// server before the first test and stops it after the last, so both tests share one server. One
// helper builds the orders, and its flag decides whether the printer arrives with driver settings
// already loaded.
CupsServer* g_server = nullptr;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<CupsServer>();
    g_server = server_.get();
  }
  void TearDown() override { server_.reset(); }

 private:
  std::unique_ptr<CupsServer> server_;
};

// GoogleTest takes ownership of the environment and deletes it. Registering from a static
// initializer puts it in place before the tests run.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

std::shared_ptr<ReceiptPrinting> order(const std::string& url, bool withSettings) {
  auto job = std::make_shared<ReceiptJob>();
  job->name = "Receipt 42";
  auto resource = std::make_shared<printing::model::Resource>();
  resource->url = url;
  resource->printCount = 1;
  job->resources.push_back(resource);
  auto printer = std::make_shared<printing::model::Printer>();
  printer->printerName = u"QuilletReceipt";
  if (withSettings) {
    EXPECT_TRUE(printing::model::loadDefaultDevMode(printer->printerName, printer->settings));
  }
  return std::make_shared<ReceiptPrinting>(job, Profiles::instance()->find("epson_tm88VI_80mm")->copy(""), printer);
}

TEST(ReceiptValidate, DefaultSettingsStandInForMissingOnes) {
  for (bool withSettings : {false, true}) {
    SCOPED_TRACE(withSettings ? "with settings" : "without settings");
    auto given = order("/r.html", withSettings);
    auto ctx = std::make_shared<WorkflowContext>();
    ctx->set(given);
    ReceiptWorkflow::validate(ctx);
    ASSERT_FALSE(ctx->failed);
    auto printer = ctx->get<printing::model::Printer>();
    EXPECT_TRUE(printer->settings.valid());
    EXPECT_EQ(printer->printerName, u"QuilletReceipt");
    // This compares pointers, not contents: with settings the same printer object comes back,
    // without them a different one.
    EXPECT_EQ(printer == given->printer, withSettings) << "a new printer only when the order brought no settings";
    EXPECT_EQ(given->printer->settings.valid(), withSettings) << "the order keeps its printer";
    EXPECT_EQ(ctx->get<ReceiptJob>(), given->job);
    EXPECT_EQ(ctx->get<Profile>(), given->profile);
    EXPECT_EQ(ctx->get<printing::model::PrinterInfo>()->printerName, u"QuilletReceipt");
    // The five are the order set above plus the printer, job, profile and printer info read from
    // the context.
    EXPECT_EQ(ctx->items.size(), 5u);
  }
}

TEST(ReceiptWorkflow, AGoodReceiptIsPrinted) {
  TempFolder folder;
  quillet::testing::writeTextFile(
      folder.file("r.html"),
      R"(<div class="receipt"><section><table><tbody><tr><td>Total</td></tr></tbody></table></section></div>)");
  ReceiptWorkflow flow;
  auto ctx = flow.execute(order(folder.file("r.html"), false));
  EXPECT_FALSE(ctx->failed);
  EXPECT_TRUE(ctx->result()["success"].GetBool());
}

}  // namespace
}  // namespace ozn::receipt::workflow
