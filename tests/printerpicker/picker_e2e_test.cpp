// editPrinterSettings answered by the real quillet binary on a private Xvfb and a
// private CUPS server: the picker lists the queues, the operator (XTest) works the
// settings dialog, and the answer's settings are the ones printJob then prints with
// (the job's attributes read back with ipptool, its options with the capture
// backend).

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "pickers/printerpicker/settings_dialog.h"
#include "platform/spooler/properties.h"
#include "platform/unicode.h"
#include "printing/model/devmode.h"
#include "printing/model/print_order.h"
#include "tests/e2e/program_icon.h"
#include "tests/e2e/service_fixture.h"
#include "tests/printerpicker/support/finish_queue.h"
#include "tests/printing/support/cups_server.h"
#include "tests/support/json_text.h"
#include "tests/support/wait.h"
#include "tests/support/x_display.h"

namespace ozn::printerpicker {
namespace {

using quillet::testing::CupsServer;
using quillet::testing::Service;
using quillet::testing::shellQuote;
using quillet::testing::TempFolder;
using quillet::testing::XDisplay;
using quillet::testing::kWaitBound;
using quillet::testing::waitFor;
using quillet::testing::waitUntil;
namespace spooler = platform::spooler;
using namespace std::chrono_literals;

const std::string kTitle = "Printer configuration";

using quillet::testing::compact;

rapidjson::Document parse(const std::optional<std::string>& line) {
  rapidjson::Document document;
  EXPECT_TRUE(line) << "no answer";
  if (line) document.Parse(line->c_str());
  EXPECT_TRUE(document.IsObject()) << (line ? *line : "");
  return document;
}

// The print server of the whole suite, with the capture queues "Finish" and
// "FinishTwo" (the suite's own libcups calls keep to the first server they meet).
CupsServer* g_server = nullptr;

class PrintServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<CupsServer>();
    g_server = server_.get();
    std::string ppd = quillet::testing::finishPpd(*server_);
    server_->addCaptureQueue("Finish", ppd);
    server_->addCaptureQueue("FinishTwo", ppd);
  }
  void TearDown() override {
    g_server = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<CupsServer> server_;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PrintServerEnvironment);

// One picker run: a display and the service on a print server.
class PickerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (service) service->shutdown();
  }

  void start(const CupsServer& on = *g_server) {
    service = std::make_unique<Service>(std::vector<std::string>{"CUPS_SERVER=" + on.server(),
                                                                 "DISPLAY=" + display.name()});
  }

  void open(const std::string& params) {
    ASSERT_TRUE(service->process().write(quillet::testing::request("editPrinterSettings", "5", params)));
  }

  rapidjson::Document answer() { return parse(service->process().readLine()); }

  std::optional<XDisplay::ShownWindow> waitForWindow(const std::string& title, const std::string& text = {}) {
    return waitFor([&]() -> std::optional<XDisplay::ShownWindow> {
      auto shown = display.shownWindow(title);
      if (shown && (text.empty() || shown->text == text)) return shown;
      return std::nullopt;
    });
  }

  // The dialog of a printer, and a click on one of its controls.
  void clickInDialog(const std::string& printer, int id) {
    auto shown = waitForWindow("Printer settings: " + printer);
    ASSERT_TRUE(shown) << "no dialog for " << printer;
    std::vector<spooler::Property> properties;
    ASSERT_TRUE(spooler::get_printer_properties(platform::unicode::to_utf16(printer), properties));
    ui::RECT r = SettingsDialog::controlRect(id, properties.size());
    // The dialog has taken the click once it shows another choice or has closed.
    EXPECT_TRUE(display.clickAndWaitForChange(*shown, shown->x + (r.left + r.right) / 2,
                                              shown->y + (r.top + r.bottom) / 2))
        << "the dialog of " << printer << " did not take the click on control " << id;
  }

  int rowOf(const std::string& printer, spooler::PropertyKind kind, const std::string& keyword = {}) {
    std::vector<spooler::Property> properties;
    EXPECT_TRUE(spooler::get_printer_properties(platform::unicode::to_utf16(printer), properties));
    for (std::size_t i = 0; i < properties.size(); ++i)
      if (properties[i].kind == kind && properties[i].keyword == keyword) return static_cast<int>(i);
    ADD_FAILURE() << "no row";
    return 0;
  }

  // The action pane's buttons: Cancel at the right, Configure and Retry left of it.
  struct Button {
    int x, y, width, height;
  };
  Button actionButton(const XDisplay::ShownWindow& shown, bool cancel) {
    int m = 16, bw = 260, bh = 48, height = 80;
    int x = cancel ? shown.width - bw - m : shown.width - 2 * bw - 3 * m;
    int y = shown.height - height + (height - bh) / 2;
    return {shown.x + x, shown.y + y, bw, bh};
  }
  void clickActionButton(bool cancel) {
    auto shown = waitForWindow(kTitle);
    ASSERT_TRUE(shown);
    Button button = actionButton(*shown, cancel);
    display.click(button.x + button.width / 2, button.y + button.height / 2);
  }
  // Whether the button shows in its colour (Cancel red, Configure green) at its corner.
  bool actionButtonShown(bool cancel) {
    auto shown = display.shownWindow(kTitle);
    if (!shown) return false;
    Button button = actionButton(*shown, cancel);
    return display.pixel(button.x + 4, button.y + 4) == (cancel ? 0xD50000u : 0x00C853u);
  }

  std::string devmodeOf(const std::string& queue) {
    printing::model::DevMode devMode;
    EXPECT_TRUE(printing::model::loadDefaultDevMode(platform::unicode::to_utf16(queue), devMode));
    rapidjson::Document json(rapidjson::kObjectType);
    printing::model::writeDevMode(devMode, json, json.GetAllocator());
    return compact(json["devmode"]);
  }

  const CupsServer& server = *g_server;
  XDisplay display;
  std::unique_ptr<Service> service;
};

// A server without queues, for the service only.
class NoPrinterTest : public PickerTest {
 protected:
  CupsServer empty{CupsServer::Queues::None};
};

TEST_F(PickerTest, APreselectedPrinterOpensItsDialogAndTheEditedSettingsPrint) {
  start();
  open(R"({"lang":"en-US","printer":{"printer_name":"Finish"}})");
  clickInDialog("Finish", SettingsDialog::kNext + 2 * rowOf("Finish", spooler::PropertyKind::Paper));
  clickInDialog("Finish", SettingsDialog::kNext + 2 * rowOf("Finish", spooler::PropertyKind::Orientation));
  clickInDialog("Finish", SettingsDialog::kNext + 2 * rowOf("Finish", spooler::PropertyKind::Ppd, "QuilletFinish"));
  clickInDialog("Finish", SettingsDialog::kOk);

  auto reply = answer();
  ASSERT_TRUE(reply.HasMember("result")) << compact(reply);
  const auto& result = reply["result"];
  ASSERT_EQ(result.MemberCount(), 2u) << compact(result);
  EXPECT_STREQ(result.MemberBegin()->name.GetString(), "accepted");
  EXPECT_TRUE(result["accepted"].GetBool());
  const auto& printer = result["printer"];
  EXPECT_STREQ(printer["printer_name"].GetString(), "Finish");
  const auto& settings = printer["settings"];
  EXPECT_STREQ(settings["device_name"].GetString(), "Finish");
  EXPECT_STREQ(settings["orientation"].GetString(), "LANDSCAPE");
  EXPECT_STREQ(settings["form_name"].GetString(), "na_5x7_5x7in");

  // The devmode decodes (digest, device) into the choices made.
  printing::model::Printer decoded;
  printing::model::readPrinter(printer, decoded);
  spooler::TailOptions tail;
  ASSERT_TRUE(decoded.settings.valid());
  ASSERT_TRUE(spooler::is_our_devmode(decoded.settings.lock(), decoded.settings.size(), &tail));
  EXPECT_EQ(tail["QuilletFinish"], "Lustre");
  EXPECT_EQ(tail["media"], "na_5x7_5x7in");

  // printJob takes the answer's printer as it stands.
  TempFolder photos;
  std::string picture = photos.file("gray.jpg");
  ASSERT_EQ(std::system(("convert-im6.q16 -size 400x300 xc:gray50 " + shellQuote(picture)).c_str()), 0);
  std::string job = R"({"name":"Edited","resources":[{"role":"photo","type":"image/jpeg","url":")" + picture +
                    R"(","print_count":1,"fit_mode":"fit"}]})";
  auto printed = parse(service->call("printJob", "6", R"({"printer":)" + compact(printer) + R"(,"job":)" + job + "}",
                                     60s));
  ASSERT_TRUE(printed.HasMember("result")) << compact(printed);
  ASSERT_TRUE(printed["result"]["success"].GetBool()) << compact(printed);

  const int id = waitFor([&] {
    for (const auto& done : server.completedJobs())
      if (done.name.rfind("Edited", 0) == 0) return done.id;
    return 0;
  }, kWaitBound, 100ms);
  ASSERT_NE(id, 0);
  std::string uri = server.printerUri("");
  uri.replace(uri.size() - std::string("printers/").size(), std::string::npos, "jobs/" + std::to_string(id));
  std::string attributes = server.check("ipptool -tv " + shellQuote(uri) + " get-job-attributes.test");
  EXPECT_NE(attributes.find("orientation-requested (enum) = landscape"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("media (keyword) = na_5x7_5x7in"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("QuilletFinish (nameWithoutLanguage) = Lustre"), std::string::npos) << attributes;
  auto capture = server.waitForCapture(id);
  ASSERT_TRUE(capture.found);
  EXPECT_NE(capture.options.find("QuilletFinish=Lustre"), std::string::npos) << capture.options;
}

TEST_F(PickerTest, TheOperatorPicksAPrinterFromTheListAndConfiguresIt) {
  start();
  open(R"({"lang":"en-US"})");
  auto shown = waitForWindow(kTitle, "");
  ASSERT_TRUE(shown);
  // Once the list shows (the search has finished when Cancel shows), a point inside
  // the first printer's cell whatever the cells' size (the list lies 48 dips inside
  // the pane below the toolbar), then Configure once the selection shows it.
  ASSERT_TRUE(waitUntil([&] { return actionButtonShown(true); })) << "the search does not finish";
  display.click(shown->x + 48 + 24, shown->y + 64 + 48 + 24);
  ASSERT_TRUE(waitUntil([&] { return actionButtonShown(false); })) << "no Configure for the printer clicked";
  clickActionButton(false);
  const std::string printer = waitFor([&]() -> std::optional<std::string> {
    for (const auto& window : display.shownWindows())
      if (window.title.rfind("Printer settings: ", 0) == 0) return window.title.substr(18);
    return std::nullopt;
  }, kWaitBound, 50ms).value_or("");
  ASSERT_FALSE(printer.empty()) << "no dialog";
  clickInDialog(printer, SettingsDialog::kOk);
  auto reply = answer();
  ASSERT_TRUE(reply.HasMember("result")) << compact(reply);
  ASSERT_TRUE(reply["result"].HasMember("accepted")) << compact(reply);
  EXPECT_EQ(reply["result"]["printer"]["printer_name"].GetString(), printer);
  EXPECT_EQ(reply["result"]["printer"]["settings"]["device_name"].GetString(), printer);
}

TEST_F(PickerTest, CancelInTheAutomaticDialogCancelsThePicker) {
  start();
  open(R"({"printer":{"printer_name":"Finish"}})");
  clickInDialog("Finish", SettingsDialog::kNext + 2 * rowOf("Finish", spooler::PropertyKind::Orientation));
  clickInDialog("Finish", SettingsDialog::kCancel);
  auto reply = answer();
  ASSERT_TRUE(reply.HasMember("result")) << compact(reply);
  EXPECT_EQ(compact(reply["result"]), R"({"cancelled":true})");
  // The window goes after the answer.
  EXPECT_TRUE(waitUntil([&] { return !display.shownWindow(kTitle); })) << "the window stays";
}

TEST_F(PickerTest, SettingsOfOnePrinterNeverReachAnotherPrintersDialog) {
  start();
  // Settings of Finish for FinishTwo, whose name starts with "Finish": the dialog
  // starts from FinishTwo's own defaults.
  open(R"({"printer":{"printer_name":"FinishTwo","settings":{"devmode":)" + devmodeOf("Finish") + "}}}");
  clickInDialog("FinishTwo", SettingsDialog::kOk);
  auto reply = answer();
  ASSERT_TRUE(reply.HasMember("result")) << compact(reply);
  ASSERT_TRUE(reply["result"].HasMember("accepted")) << compact(reply);
  EXPECT_STREQ(reply["result"]["printer"]["printer_name"].GetString(), "FinishTwo");
  EXPECT_STREQ(reply["result"]["printer"]["settings"]["device_name"].GetString(), "FinishTwo");
}

TEST_F(NoPrinterTest, NoPrinterSaysSoAndOffersRetryAndCancel) {
  start(empty);
  open(R"({"lang":"en-US"})");
  const std::string none =
      "No printer has been found.\r\n\r\nPress the Retry button to continue or Cancel to exit.";
  ASSERT_TRUE(waitForWindow(kTitle, none)) << (display.shownWindow(kTitle) ? display.shownWindow(kTitle)->text : "");
  EXPECT_TRUE(carriesProgramIcon(display, display.shownWindow(kTitle)->id, 103)) << "the printer picker's icon";
  // Retry searches again.
  clickActionButton(false);
  EXPECT_TRUE(waitForWindow(kTitle, "Searching, one moment please..."));
  ASSERT_TRUE(waitForWindow(kTitle, none));
  clickActionButton(true);
  auto reply = answer();
  ASSERT_TRUE(reply.HasMember("result")) << compact(reply);
  EXPECT_EQ(compact(reply["result"]), R"({"cancelled":true})");
}

}  // namespace
}  // namespace ozn::printerpicker
