// The settings dialog on a private Xvfb over a queue of a private CUPS server: the
// operator's clicks (XTest) change the choices, OK answers the edited settings and
// Cancel leaves them untouched; settings that are not the printer's, or a printer
// the server does not know, give no dialog at all but a failure.
//
// The dialog runs its modal loop on a thread of its own, as the picker's main
// thread does, while the test clicks.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include "i18n/localization.h"
#include "pickers/printerpicker/settings_dialog.h"
#include "platform/error.h"
#include "platform/spooler/queue.h"
#include "printing/model/devmode.h"
#include "tests/printerpicker/support/finish_queue.h"
#include "tests/printing/support/cups_server.h"
#include "tests/support/wait.h"
#include "tests/support/x_display.h"

namespace ozn::printerpicker {
namespace {

using quillet::testing::CupsServer;
using quillet::testing::XDisplay;
namespace spooler = platform::spooler;

const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new quillet::testing::FinishQueueEnvironment);

spooler::TailOptions jobOptions(const printing::model::DevMode& devMode) {
  spooler::TailOptions tail;
  const spooler::DEVMODE* dm = devMode.lock();
  EXPECT_NE(dm, nullptr);
  if (!dm || !spooler::is_our_devmode(dm, devMode.size(), &tail)) return {};
  return spooler::job_options(*dm, tail);
}

class SettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(printing::model::loadDefaultDevMode(u"Finish", settings));
    std::vector<spooler::Property> properties;
    ASSERT_TRUE(spooler::get_printer_properties(u"Finish", properties));
    for (std::size_t i = 0; i < properties.size(); ++i) {
      if (properties[i].kind == spooler::PropertyKind::Orientation) orientationRow = static_cast<int>(i);
      if (properties[i].keyword == "QuilletFinish") finishRow = static_cast<int>(i);
    }
    rows = properties.size();
    ASSERT_GE(orientationRow, 0);
    ASSERT_GE(finishRow, 0);
  }

  // Runs the dialog on a thread of its own.
  std::future<int> open(const printing::model::DevMode& input, const std::u16string& printer = u"Finish") {
    return std::async(std::launch::async, [this, input, printer] {
      return SettingsDialog::run(localization, nullptr, nullptr, printer, input, edited);
    });
  }

  // Clicks the centre of a control once the dialog shows.
  void click(int id) {
    auto shown = waitForDialog();
    ASSERT_TRUE(shown);
    ui::RECT r = SettingsDialog::controlRect(id, rows);
    // The dialog has taken the click once it shows another choice or has closed.
    EXPECT_TRUE(display.clickAndWaitForChange(*shown, shown->x + (r.left + r.right) / 2,
                                              shown->y + (r.top + r.bottom) / 2))
        << "the dialog did not take the click on control " << id;
  }

  std::optional<XDisplay::ShownWindow> waitForDialog() {
    return quillet::testing::waitFor([&] { return display.shownWindow("Printer settings: Finish"); });
  }

  XDisplay display;
  std::shared_ptr<i18n::Localization> localization = std::make_shared<i18n::Localization>();
  printing::model::DevMode settings;
  printing::model::DevMode edited;
  std::size_t rows = 0;
  int orientationRow = -1;
  int finishRow = -1;
};

TEST_F(SettingsDialogTest, OkAnswersTheChoicesClicked) {
  auto answer = open(settings);
  click(SettingsDialog::kNext + 2 * orientationRow);
  click(SettingsDialog::kNext + 2 * finishRow);
  click(SettingsDialog::kOk);
  ASSERT_EQ(answer.wait_for(quillet::testing::kWaitBound), std::future_status::ready);
  EXPECT_EQ(answer.get(), 1);
  auto options = jobOptions(edited);
  EXPECT_EQ(options["orientation-requested"], "4");
  EXPECT_EQ(options["QuilletFinish"], "Lustre");
  EXPECT_EQ(edited.deviceName(), u"Finish");
  // The input is not the output.
  EXPECT_EQ(jobOptions(settings)["orientation-requested"], "3");
}

TEST_F(SettingsDialogTest, TheDialogStartsFromTheSettingsGiven) {
  auto answer = open(settings);
  click(SettingsDialog::kNext + 2 * orientationRow);
  click(SettingsDialog::kOk);
  ASSERT_EQ(answer.get(), 1);
  printing::model::DevMode landscape = edited;
  edited.release();
  // From landscape, one step on is portrait again.
  auto again = open(landscape);
  click(SettingsDialog::kNext + 2 * orientationRow);
  click(SettingsDialog::kOk);
  ASSERT_EQ(again.get(), 1);
  EXPECT_EQ(jobOptions(edited)["orientation-requested"], "3");
}

TEST_F(SettingsDialogTest, CancelLeavesTheEditedSettingsAlone) {
  auto answer = open(settings);
  click(SettingsDialog::kPrevious + 2 * orientationRow);
  click(SettingsDialog::kCancel);
  ASSERT_EQ(answer.wait_for(quillet::testing::kWaitBound), std::future_status::ready);
  EXPECT_EQ(answer.get(), 2);
  EXPECT_FALSE(edited.valid());
}

TEST_F(SettingsDialogTest, SettingsOfAnotherPrinterOrAnUnknownPrinterFailWithoutADialog) {
  printing::model::DevMode photo;
  ASSERT_TRUE(printing::model::loadDefaultDevMode(u"QuilletPhoto", photo));
  EXPECT_LT(open(photo).get(), 0);
  EXPECT_LT(open(settings, u"NoSuchQueue").get(), 0);
  EXPECT_LT(open(printing::model::DevMode()).get(), 0);
  EXPECT_FALSE(edited.valid());
  EXPECT_FALSE(display.shownWindow("Printer settings: Finish"));
}

}  // namespace
}  // namespace ozn::printerpicker
