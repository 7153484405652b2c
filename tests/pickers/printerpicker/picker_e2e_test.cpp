// editPrinterSettings answered by the real quillet binary on a private Xvfb and a
// private CUPS server: the picker lists the queues, the operator (XTest) works the
// settings dialog, and the answer's settings are the ones printJob then prints with
// (the job's attributes read back with ipptool, its options with the capture
// backend); a choice the printer's constraints refuse never reaches the queue, and
// the picker's language falls back to the settings' one.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "pickers/printerpicker/settings_dialog.h"
#include "pickers/ui/resources.h"
#include "platform/spooler/properties.h"
#include "platform/unicode.h"
#include "printing/model/devmode.h"
#include "printing/model/print_order.h"
#include "tests/e2e/program_icon.h"
#include "tests/e2e/service_fixture.h"
#include "tests/pickers/printerpicker/support/finish_queue.h"
#include "tests/printing/support/cups_server.h"
#include "tests/support/json_text.h"
#include "tests/support/wait.h"
#include "tests/support/x_display.h"

namespace ozn::printerpicker {
namespace {

using quillet::testing::CupsServer;
using quillet::testing::kWaitBound;
using quillet::testing::Service;
using quillet::testing::shellQuote;
using quillet::testing::TempFolder;
using quillet::testing::waitFor;
using quillet::testing::waitUntil;
using quillet::testing::XDisplay;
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

// The print server of the whole suite, with the capture queues "Finish",
// "FinishTwo" and "Studio" (the suite's own libcups calls keep to the first server
// they meet).
CupsServer* g_server = nullptr;

class PrintServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<CupsServer>();
    g_server = server_.get();
    std::string ppd = quillet::testing::finishPpd(*server_);
    server_->addCaptureQueue("Finish", ppd);
    server_->addCaptureQueue("FinishTwo", ppd);
    server_->addCaptureQueue("Studio", quillet::testing::studioPpd(*server_));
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

  void start(const CupsServer& on = *g_server, std::vector<std::string> environment = {},
             const std::string& binary = QUILLET_BINARY) {
    environment.push_back("CUPS_SERVER=" + on.server());
    environment.push_back("DISPLAY=" + display.name());
    service = std::make_unique<Service>(std::move(environment), quillet::testing::ChildProcess::Options{}, binary);
  }

  void open(const std::string& params) {
    ASSERT_TRUE(service->process().write(quillet::testing::request("editPrinterSettings", "5", params)));
  }

  rapidjson::Document answer() { return parse(service->process().readLine()); }

  // The window once it shows, with that text or a text holding `part`.
  std::optional<XDisplay::ShownWindow> waitForWindow(const std::string& title, const std::string& text = {},
                                                     const std::string& part = {}) {
    return waitFor([&]() -> std::optional<XDisplay::ShownWindow> {
      auto shown = display.shownWindow(title);
      if (shown && (text.empty() || shown->text == text) && shown->text.find(part) != std::string::npos) return shown;
      return std::nullopt;
    });
  }

  // The dialog of a printer, and a click on one of its controls.
  void clickInDialog(const std::string& printer, int id) {
    auto shown = waitForWindow("Printer settings: " + printer);
    ASSERT_TRUE(shown) << "no dialog for " << printer;
    std::vector<spooler::Property> properties;
    ASSERT_TRUE(spooler::get_printer_properties(platform::unicode::to_utf16(printer), properties));
    // The dialog lays itself out on the display's one monitor.
    ui::RECT r = SettingsDialog::Layout(properties.size(), {1280, 800}).control(id);
    // The dialog has taken the click once it shows another choice or has closed.
    EXPECT_TRUE(
        display.clickAndWaitForChange(*shown, shown->x + (r.left + r.right) / 2, shown->y + (r.top + r.bottom) / 2))
        << "the dialog of " << printer << " did not take the click on control " << id;
  }
  // Waits until the printer's dialog says `part` (its rows and its message).
  bool dialogSays(const std::string& printer, const std::string& part) {
    return waitForWindow("Printer settings: " + printer, {}, part).has_value();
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
  // A click on a button once it shows: the panes take a search's end in turn, and
  // the window says what the search found before the action pane shows the buttons
  // that the text names (a click before would land on the pane behind them).
  void clickActionButton(bool cancel) {
    auto shown = waitForWindow(kTitle);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(waitUntil([&] { return actionButtonShown(cancel); }))
        << "no " << (cancel ? "Cancel" : "Configure or Retry") << " button to click";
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

  // printJob of one grey photo with the printer JSON of an answer: the job's
  // attributes as the server keeps them and its options as the backend got them.
  struct PrintedJob {
    std::string attributes;
    CupsServer::Capture capture;
  };
  PrintedJob printWith(const rapidjson::Value& printer, const std::string& name) {
    TempFolder photos;
    std::string picture = photos.file("gray.jpg");
    EXPECT_EQ(std::system(("convert-im6.q16 -size 400x300 xc:gray50 " + shellQuote(picture)).c_str()), 0);
    std::string job = R"({"name":")" + name + R"(","resources":[{"role":"photo","type":"image/jpeg","url":")" +
                      picture + R"(","print_count":1,"fit_mode":"fit"}]})";
    auto printed =
        parse(service->call("printJob", "6", R"({"printer":)" + compact(printer) + R"(,"job":)" + job + "}", 60s));
    EXPECT_TRUE(printed.HasMember("result") && printed["result"]["success"].GetBool()) << compact(printed);
    const int id = waitFor(
        [&] {
          for (const auto& done : server.completedJobs())
            if (done.name.rfind(name, 0) == 0) return done.id;
          return 0;
        },
        kWaitBound, 100ms);
    EXPECT_NE(id, 0) << "no job " << name;
    if (id == 0) return {};
    std::string uri = server.printerUri("");
    uri.replace(uri.size() - std::string("printers/").size(), std::string::npos, "jobs/" + std::to_string(id));
    PrintedJob result{server.check("ipptool -tv " + shellQuote(uri) + " get-job-attributes.test"),
                      server.waitForCapture(id)};
    EXPECT_TRUE(result.capture.found);
    return result;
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
  ASSERT_TRUE(dialogSays("Finish", "Paper size: 5x7in\r\n"));
  clickInDialog("Finish", SettingsDialog::kNext + 2 * rowOf("Finish", spooler::PropertyKind::Orientation));
  ASSERT_TRUE(dialogSays("Finish", "Orientation: Landscape\r\n"));
  clickInDialog("Finish", SettingsDialog::kNext + 2 * rowOf("Finish", spooler::PropertyKind::Ppd, "QuilletFinish"));
  ASSERT_TRUE(dialogSays("Finish", "Finish: Lustre finish\r\n"));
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
  PrintedJob job;
  ASSERT_NO_FATAL_FAILURE(job = printWith(printer, "Edited"));
  EXPECT_NE(job.attributes.find("orientation-requested (enum) = landscape"), std::string::npos) << job.attributes;
  EXPECT_NE(job.attributes.find("media (keyword) = na_5x7_5x7in"), std::string::npos) << job.attributes;
  EXPECT_NE(job.attributes.find("QuilletFinish (nameWithoutLanguage) = Lustre"), std::string::npos) << job.attributes;
  EXPECT_NE(job.capture.options.find("QuilletFinish=Lustre"), std::string::npos) << job.capture.options;
}

TEST_F(PickerTest, AChoiceThePrintersConstraintsForbidNeverReachesTheQueue) {
  start();
  open(R"({"lang":"en-US","printer":{"printer_name":"Studio"}})");
  clickInDialog("Studio", SettingsDialog::kNext + 2 * rowOf("Studio", spooler::PropertyKind::Paper));
  ASSERT_TRUE(dialogSays("Studio", "Paper size: 5x7in\r\n"));
  // Lustre does not go with 5x7in: refused, and said so.
  clickInDialog("Studio", SettingsDialog::kNext + 2 * rowOf("Studio", spooler::PropertyKind::Ppd, "QuilletFinish"));
  ASSERT_TRUE(dialogSays("Studio", "This choice cannot be combined with Paper size: 5x7in"));
  ASSERT_TRUE(dialogSays("Studio", "Finish: Glossy finish\r\n"));
  clickInDialog("Studio", SettingsDialog::kOk);

  auto reply = answer();
  ASSERT_TRUE(reply.HasMember("result")) << compact(reply);
  ASSERT_TRUE(reply["result"].HasMember("accepted")) << compact(reply);
  const auto& printer = reply["result"]["printer"];
  printing::model::Printer decoded;
  printing::model::readPrinter(printer, decoded);
  spooler::TailOptions tail;
  ASSERT_TRUE(spooler::is_our_devmode(decoded.settings.lock(), decoded.settings.size(), &tail));
  EXPECT_EQ(tail.count("QuilletFinish"), 0u);
  EXPECT_EQ(tail["media"], "na_5x7_5x7in");

  PrintedJob job;
  ASSERT_NO_FATAL_FAILURE(job = printWith(printer, "Constrained"));
  EXPECT_NE(job.attributes.find("media (keyword) = na_5x7_5x7in"), std::string::npos) << job.attributes;
  EXPECT_EQ(job.attributes.find("QuilletFinish"), std::string::npos) << job.attributes;
  EXPECT_EQ(job.capture.options.find("QuilletFinish"), std::string::npos) << job.capture.options;
}

TEST_F(PickerTest, TheOperatorPicksAPrinterFromTheListAndConfiguresIt) {
  start();
  open(R"({"lang":"en-US"})");
  auto shown = waitForWindow(kTitle, "");
  ASSERT_TRUE(shown);
  // Once the list shows the first printer's picture (the window shows its action
  // pane from its first frame, before the search has finished), a point inside the
  // first printer's cell whatever the cells' size (the list lies 48 dips inside the
  // pane below the toolbar), then Configure once the selection shows it.
  auto firstPrinterShown = [&] {
    auto cell = display.area(shown->x + 48, shown->y + 64 + 48, 120, 120);
    return std::count(cell.pixels.begin(), cell.pixels.end(), 0x4A4A4Au) > 0;
  };
  ASSERT_TRUE(waitUntil(firstPrinterShown)) << "the search does not finish";
  // The action pane shows its Cancel button again after the list has taken the
  // printers, in a paint of its own.
  ASSERT_TRUE(waitUntil([&] { return actionButtonShown(true); }));
  display.click(shown->x + 48 + 24, shown->y + 64 + 48 + 24);
  ASSERT_TRUE(waitUntil([&] { return actionButtonShown(false); })) << "no Configure for the printer clicked";
  clickActionButton(false);
  const std::string printer = waitFor(
                                  [&]() -> std::optional<std::string> {
                                    for (const auto& window : display.shownWindows())
                                      if (window.title.rfind("Printer settings: ", 0) == 0)
                                        return window.title.substr(18);
                                    return std::nullopt;
                                  },
                                  kWaitBound, 50ms)
                                  .value_or("");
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
  ASSERT_TRUE(dialogSays("Finish", "Orientation: Landscape\r\n"));
  clickInDialog("Finish", SettingsDialog::kCancel);
  auto reply = answer();
  ASSERT_TRUE(reply.HasMember("result")) << compact(reply);
  EXPECT_EQ(compact(reply["result"]), R"({"cancelled":true})");
  // The window goes after the answer.
  EXPECT_TRUE(waitUntil([&] { return !display.shownWindow(kTitle); })) << "the window stays";
}

// The display goes while the automatically opened dialog runs its own loop: the
// request fails as one made while the display is gone does, once, and not as a
// dialog that failed to show.
TEST_F(PickerTest, ALostDisplayUnderTheSettingsDialogFailsTheRequestOnce) {
  start();
  open(R"({"printer":{"printer_name":"Finish"}})");
  ASSERT_TRUE(waitForWindow("Printer settings: Finish"));
  display.stopServer();
  auto reply = answer();
  ASSERT_TRUE(reply.HasMember("error")) << compact(reply);
  EXPECT_EQ(compact(reply["error"]), R"({"code":500,"message":"The device is not connected."})");
  auto pong = parse(service->call("ping", "6"));
  EXPECT_EQ(compact(pong), R"({"jsonrpc":"2.0","id":6,"result":"OK"})") << "the next answer is the ping's";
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

struct LanguageCase {
  const char* name;
  const char* lang;  // the value of "lang" as JSON; null: no "lang"
  const char* expected;
};

void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.name; }

class PickerLanguageTest : public PickerTest, public ::testing::WithParamInterface<LanguageCase> {};

// The settings of an installation of its own hold the user's language, de-CH.
TEST_P(PickerLanguageTest, ThePickerTakesTheRequestsLanguageElseTheSettingsOne) {
  const LanguageCase& c = GetParam();
  quillet::testing::Installation installation;
  TempFolder debug;
  start(server, {"QUILLET_LANG=de-CH", "QUILLET_DEBUG_OUTPUT=" + debug.file("debug.txt")}, installation.path());
  open(c.lang ? std::string(R"({"lang":)") + c.lang + "}" : std::string("{}"));
  ASSERT_TRUE(waitForWindow(kTitle));
  ASSERT_TRUE(display.requestClose(kTitle));
  auto reply = answer();
  ASSERT_TRUE(reply.HasMember("result")) << compact(reply);
  EXPECT_EQ(compact(reply["result"]), R"({"cancelled":true})");
  std::string output = quillet::testing::readTextFile(debug.file("debug.txt"));
  EXPECT_NE(output.find(std::string("quillet:printerpicker:run lang:") + c.expected), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Languages, PickerLanguageTest,
    ::testing::Values(LanguageCase{"Absent", nullptr, "de-CH"}, LanguageCase{"Empty", R"("")", "de-CH"},
                      LanguageCase{"NotAString", "5", "de-CH"}, LanguageCase{"Given", R"("fr")", "fr"}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

TEST_F(NoPrinterTest, NoPrinterSaysSoAndOffersRetryAndCancel) {
  // The server is held while the search runs again below: the service waits for its
  // answers longer than the test waits for the window.
  start(empty, {"QUILLET_PRINT_SERVER_TIMEOUT=" + std::to_string(2 * kWaitBound.count() / 1000)});
  open(R"({"lang":"en-US"})");
  const std::string none = "No printer has been found.\r\n\r\nPress the Retry button to continue or Cancel to exit.";
  ASSERT_TRUE(waitForWindow(kTitle, none)) << (display.shownWindow(kTitle) ? display.shownWindow(kTitle)->text : "");
  EXPECT_TRUE(carriesProgramIcon(display, display.shownWindow(kTitle)->id, ui::resource::printerPickerIcon))
      << "the printer picker's icon";
  // Retry searches again. The picker says so only while the search lasts, which on
  // an empty server may be over before the window is looked at again: the server
  // holds its answers until the test has seen it.
  empty.pause();
  clickActionButton(false);
  EXPECT_TRUE(waitForWindow(kTitle, "Searching, one moment please..."));
  empty.resume();
  ASSERT_TRUE(waitForWindow(kTitle, none));
  clickActionButton(true);
  auto reply = answer();
  ASSERT_TRUE(reply.HasMember("result")) << compact(reply);
  EXPECT_EQ(compact(reply["result"]), R"({"cancelled":true})");
}

}  // namespace
}  // namespace ozn::printerpicker
