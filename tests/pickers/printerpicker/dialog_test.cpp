// The settings dialog on a private Xvfb over queues of a private CUPS server: a
// framed panel in the picker's colours that names every choice as the printer does;
// the operator's clicks (XTest) change the choices, a choice that the printer's
// constraints forbid is refused with a message, Enter answers OK and Escape Cancel
// wherever the focus is, OK answers the edited settings and Cancel leaves them
// untouched; settings that are not the printer's, or a printer the server does not
// know, give no dialog at all but a failure. What the dialog shows is read from the
// screen and from the text it publishes for assistive tools.
//
// The dialog runs its modal loop on a thread of its own, as the picker's main
// thread does, while the test clicks.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "i18n/localization.h"
#include "pickers/printerpicker/settings_dialog.h"
#include "platform/error.h"
#include "platform/spooler/queue.h"
#include "platform/unicode.h"
#include "printing/model/devmode.h"
#include "tests/pickers/printerpicker/support/finish_queue.h"
#include "tests/printing/support/cups_server.h"
#include "tests/support/wait.h"
#include "tests/support/x_display.h"

namespace ozn::printerpicker {
namespace {

using quillet::testing::CupsServer;
using quillet::testing::XDisplay;
namespace spooler = platform::spooler;
using spooler::PropertyKind;
using namespace std::chrono_literals;

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new quillet::testing::FinishQueueEnvironment);

constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
// Screen colours (0xRRGGBB).
constexpr std::uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF, kGreen = 0x00C853, kRed = 0xD50000, kValueGrey = 0xEEEEEE,
                        kDisabledGrey = 0xBDBDBD;

spooler::TailOptions jobOptions(const printing::model::DevMode& devMode) {
  spooler::TailOptions tail;
  const spooler::DEVMODE* dm = devMode.lock();
  EXPECT_NE(dm, nullptr);
  if (!dm || !spooler::is_our_devmode(dm, devMode.size(), &tail)) return {};
  return spooler::job_options(*dm, tail);
}

using quillet::testing::waitUntil;

class SettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { load(u"Studio", settings); }

  // The printer whose dialog the test works: its default settings and its rows.
  void load(const std::u16string& queue, printing::model::DevMode& into) {
    printer = platform::unicode::to_utf8(queue);
    ASSERT_TRUE(printing::model::loadDefaultDevMode(queue, into));
    ASSERT_TRUE(spooler::get_printer_properties(queue, properties));
  }

  // Runs the dialog on a thread of its own.
  std::future<int> open(const printing::model::DevMode& input, const std::u16string& printer = u"Studio") {
    return std::async(std::launch::async, [this, input, printer] {
      return SettingsDialog::run(localization, nullptr, nullptr, printer, input, edited);
    });
  }

  std::optional<XDisplay::ShownWindow> dialog() { return display.shownWindow("Printer settings: " + printer); }
  std::optional<XDisplay::ShownWindow> waitForDialog() {
    std::optional<XDisplay::ShownWindow> shown;
    waitUntil([&] { return (shown = dialog()).has_value(); });
    return shown;
  }
  std::string text() {
    auto shown = dialog();
    return shown ? shown->text : std::string("(no dialog)");
  }
  bool showsText(const std::string& part) {
    return waitUntil([&] { return text().find(part) != std::string::npos; });
  }

  SettingsDialog::Layout layout() const { return {properties.size(), {kScreenWidth, kScreenHeight}}; }
  // The screen rectangle of a control of the dialog.
  ui::RECT onScreen(const XDisplay::ShownWindow& shown, int id) const {
    ui::RECT r = layout().control(id);
    return {shown.x + r.left, shown.y + r.top, shown.x + r.right, shown.y + r.bottom};
  }
  // Clicks the centre of a control once the dialog shows.
  void click(int id) {
    auto shown = waitForDialog();
    ASSERT_TRUE(shown) << "no dialog";
    ui::RECT r = onScreen(*shown, id);
    display.click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  int row(PropertyKind kind, const std::string& keyword = {}) const {
    for (std::size_t i = 0; i < properties.size(); ++i)
      if (properties[i].kind == kind && properties[i].keyword == keyword) return static_cast<int>(i);
    ADD_FAILURE() << "no row";
    return 0;
  }
  // With QUILLET_TEST_SCREENSHOT set, the screen saved there.
  void screenshot() {
    if (const char* path = std::getenv("QUILLET_TEST_SCREENSHOT")) display.saveScreenshot(path);
  }

  XDisplay display{{kScreenWidth, kScreenHeight}};
  std::string printer;
  std::shared_ptr<i18n::Localization> localization = std::make_shared<i18n::Localization>();
  std::vector<spooler::Property> properties;
  printing::model::DevMode settings;
  printing::model::DevMode edited;
};

// How much of a screen rectangle has a colour.
double share(const XDisplay::Area& area, std::uint32_t colour) {
  auto n = std::count(area.pixels.begin(), area.pixels.end(), colour);
  return area.pixels.empty() ? 0 : static_cast<double>(n) / static_cast<double>(area.pixels.size());
}

TEST_F(SettingsDialogTest, APanelInThePickersLookNamesEveryChoiceAsThePrinterDoes) {
  auto answer = open(settings);
  ASSERT_TRUE(showsText("Paper size:")) << text();
  auto shown = dialog();
  ASSERT_TRUE(shown);
  auto areaOf = [&](int id) {
    ui::RECT r = onScreen(*shown, id);
    return display.area(r.left, r.top, r.right - r.left, r.bottom - r.top);
  };
  // Once it is drawn.
  ASSERT_TRUE(waitUntil([&] { return share(areaOf(SettingsDialog::kValue), kValueGrey) > 0.5; }));
  screenshot();

  // Each row with the printer's text for its choice; nothing open, no keyword.
  const std::string rows = shown->text;
  for (const char* line :
       {"Paper size: 4x6in\r\n", "Paper source: Rear Feed\r\n", "Orientation: Portrait\r\n",
        "Print quality: Normal\r\n", "Color: Color\r\n", "Two-sided printing: Off\r\n", "Copies: 1\r\n",
        "Resolution: 300 DPI\r\n", "Media Type: Glossy Photo\r\n", "Finish: Glossy finish\r\n"})
    EXPECT_NE(rows.find(line), std::string::npos) << line << " in\n" << rows;
  EXPECT_EQ(rows.find(": -"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("na_"), std::string::npos) << rows;

  // The panel as laid out, centred, framed in black: the title strip, a border down
  // both sides and the button strip, white inside.
  EXPECT_EQ(shown->width, layout().size().cx);
  EXPECT_EQ(shown->height, layout().size().cy);
  EXPECT_EQ(shown->x, (kScreenWidth - shown->width) / 2);
  auto panel = display.area(shown->x, shown->y, shown->width, shown->height);
  const int middle = shown->y + shown->height / 2;
  EXPECT_EQ(panel.at(shown->x, middle), kBlack);
  EXPECT_EQ(panel.at(shown->x + shown->width - 1, middle), kBlack);
  EXPECT_EQ(panel.at(shown->x + 4, shown->y + 4), kBlack);
  EXPECT_EQ(panel.at(shown->x + 4, shown->y + shown->height - 4), kBlack);
  EXPECT_EQ(share(areaOf(SettingsDialog::kMessage), kWhite), 1.0);

  // Touch-sized buttons in the action pane's colours: green OK, red Cancel, black
  // arrows with a white sign, grey ones where there is one choice only.
  auto ok = areaOf(SettingsDialog::kOk), cancel = areaOf(SettingsDialog::kCancel);
  EXPECT_GE(ok.width, 200);
  EXPECT_GE(ok.height, 48);
  EXPECT_GT(share(ok, kGreen), 0.7);
  EXPECT_GT(share(cancel, kRed), 0.7);
  auto next = areaOf(SettingsDialog::kNext + 2 * row(PropertyKind::Source));
  EXPECT_GE(next.width, 48);
  EXPECT_GE(next.height, 48);
  EXPECT_GT(share(next, kBlack), 0.7);
  EXPECT_GT(share(next, kWhite), 0.02);
  EXPECT_GT(share(areaOf(SettingsDialog::kNext + 2 * row(PropertyKind::Duplex)), kDisabledGrey), 0.7);
  EXPECT_GT(share(areaOf(SettingsDialog::kValue + row(PropertyKind::Source)), kValueGrey), 0.5);

  click(SettingsDialog::kCancel);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), 2);
}

TEST_F(SettingsDialogTest, OkAnswersTheChoicesClickedWithTheirTexts) {
  auto answer = open(settings);
  ASSERT_TRUE(showsText("Paper source: Rear Feed\r\n")) << text();
  click(SettingsDialog::kNext + 2 * row(PropertyKind::Source));
  ASSERT_TRUE(showsText("Paper source: Manual Feed\r\n")) << text();
  click(SettingsDialog::kNext + 2 * row(PropertyKind::Orientation));
  ASSERT_TRUE(showsText("Orientation: Landscape\r\n")) << text();
  click(SettingsDialog::kPrevious + 2 * row(PropertyKind::Ppd, "QuilletFinish"));
  ASSERT_TRUE(showsText("Finish: Lustre finish\r\n")) << text();
  click(SettingsDialog::kOk);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), 1);
  auto options = jobOptions(edited);
  EXPECT_EQ(options["media-source"], "manual");
  EXPECT_EQ(options["orientation-requested"], "4");
  EXPECT_EQ(options["QuilletFinish"], "Lustre");
  EXPECT_EQ(edited.deviceName(), u"Studio");
  // The input is not the output.
  EXPECT_EQ(jobOptions(settings)["orientation-requested"], "3");
}

TEST_F(SettingsDialogTest, TheDialogStartsFromTheSettingsGiven) {
  auto answer = open(settings);
  click(SettingsDialog::kNext + 2 * row(PropertyKind::Orientation));
  ASSERT_TRUE(showsText("Orientation: Landscape\r\n")) << text();
  click(SettingsDialog::kOk);
  ASSERT_EQ(answer.get(), 1);
  printing::model::DevMode landscape = edited;
  edited.release();
  // From landscape, one step on is portrait again.
  auto again = open(landscape);
  ASSERT_TRUE(showsText("Orientation: Landscape\r\n")) << text();
  click(SettingsDialog::kNext + 2 * row(PropertyKind::Orientation));
  ASSERT_TRUE(showsText("Orientation: Portrait\r\n")) << text();
  click(SettingsDialog::kOk);
  ASSERT_EQ(again.get(), 1);
  EXPECT_EQ(jobOptions(edited)["orientation-requested"], "3");
}

TEST_F(SettingsDialogTest, AChoiceTheConstraintsForbidIsRefusedWithAMessage) {
  auto answer = open(settings);
  click(SettingsDialog::kNext + 2 * row(PropertyKind::Paper));
  ASSERT_TRUE(showsText("Paper size: 5x7in\r\n")) << text();
  click(SettingsDialog::kNext + 2 * row(PropertyKind::Ppd, "QuilletFinish"));
  const std::string refusal = "This choice cannot be combined with Paper size: 5x7in";
  ASSERT_TRUE(showsText(refusal)) << text();
  EXPECT_NE(text().find("Finish: Glossy finish\r\n"), std::string::npos) << text();
  // The message shows in red.
  auto shown = dialog();
  ASSERT_TRUE(shown);
  ui::RECT message = onScreen(*shown, SettingsDialog::kMessage);
  EXPECT_TRUE(waitUntil([&] {
    return share(display.area(message.left, message.top, message.right - message.left, message.bottom - message.top),
                 kRed) > 0.005;
  }));
  screenshot();

  // A choice that goes through takes the message away.
  click(SettingsDialog::kNext + 2 * row(PropertyKind::Orientation));
  ASSERT_TRUE(showsText("Orientation: Landscape\r\n")) << text();
  EXPECT_EQ(text().find(refusal), std::string::npos) << text();
  click(SettingsDialog::kOk);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(answer.get(), 1);
  auto options = jobOptions(edited);
  EXPECT_EQ(options["media"], "na_5x7_5x7in");
  EXPECT_EQ(options.count("QuilletFinish"), 0u);
}

TEST_F(SettingsDialogTest, SettingsThatArriveInConflictAreNotAnsweredUntilMended) {
  std::string block(reinterpret_cast<const char*>(settings.lock()), settings.size());
  for (auto [kind, keyword, value] : {std::tuple{PropertyKind::Paper, "", "na_5x7_5x7in"},
                                      std::tuple{PropertyKind::Ppd, "QuilletFinish", "Lustre"}}) {
    const auto& property = properties[static_cast<std::size_t>(row(kind, keyword))];
    std::size_t index = 0;
    while (index < property.choices.size() && property.choices[index].value != value) ++index;
    ASSERT_TRUE(spooler::apply_choice(property, index, block));
  }
  printing::model::DevMode conflicting;
  conflicting.assign(block.data(), block.size());
  auto answer = open(conflicting);
  ASSERT_TRUE(showsText("Finish: Lustre finish\r\n")) << text();
  display.key("Return");
  ASSERT_TRUE(showsText("These choices cannot be combined: Paper size: 5x7in, Finish: Lustre finish")) << text();
  click(SettingsDialog::kOk);
  EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout) << "OK answered conflicting settings";
  // Back to glossy, OK goes through.
  click(SettingsDialog::kNext + 2 * row(PropertyKind::Ppd, "QuilletFinish"));
  ASSERT_TRUE(showsText("Finish: Glossy finish\r\n")) << text();
  click(SettingsDialog::kOk);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), 1);
  EXPECT_EQ(jobOptions(edited)["QuilletFinish"], "Glossy");
}

struct KeyCase {
  const char* name;
  bool clickFirst;  // an arrow has the focus when the key comes
  const char* key;
  int expected;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class SettingsDialogKeyTest : public SettingsDialogTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SettingsDialogKeyTest, EnterIsOkAndEscapeIsCancelWhereverTheFocusIs) {
  const KeyCase& c = GetParam();
  auto answer = open(settings);
  ASSERT_TRUE(showsText("Orientation: Portrait\r\n")) << text();
  if (c.clickFirst) {
    click(SettingsDialog::kNext + 2 * row(PropertyKind::Orientation));
    ASSERT_TRUE(showsText("Orientation: Landscape\r\n")) << text();
  }
  display.key(c.key);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << text();
  EXPECT_EQ(answer.get(), c.expected);
  if (c.expected == 1) {
    EXPECT_EQ(jobOptions(edited)["orientation-requested"], c.clickFirst ? "4" : "3");
  } else {
    EXPECT_FALSE(edited.valid());
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, SettingsDialogKeyTest,
                         ::testing::Values(KeyCase{"EnterOnTheDialog", false, "Return", 1},
                                           KeyCase{"EnterOnAnArrow", true, "Return", 1},
                                           KeyCase{"EscapeOnTheDialog", false, "Escape", 2},
                                           KeyCase{"EscapeOnAnArrow", true, "Escape", 2}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

struct LayoutCase {
  const char* name;
  std::size_t rows;
  ui::SIZE screen;
  std::size_t columns, pages;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class SettingsLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// However many rows a printer has, the panel fits its screen: every row lies on
// its page inside the panel, apart from the others, with buttons of touch size.
TEST_P(SettingsLayoutTest, ThePanelFitsTheScreenWithEveryRowOnAPage) {
  const LayoutCase& c = GetParam();
  SettingsDialog::Layout layout(c.rows, c.screen);
  EXPECT_EQ(layout.columns(), c.columns);
  EXPECT_EQ(layout.pages(), c.pages);
  EXPECT_LE(layout.size().cx, c.screen.cx);
  EXPECT_LE(layout.size().cy, c.screen.cy);
  const ui::RECT message = layout.control(SettingsDialog::kMessage);
  const ui::RECT title = layout.control(SettingsDialog::kTitle);
  auto overlap = [](const ui::RECT& a, const ui::RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  };
  for (std::size_t row = 0; row < c.rows; ++row) {
    const int r = static_cast<int>(row);
    const ui::RECT label = layout.control(SettingsDialog::kLabel + r);
    const ui::RECT next = layout.control(SettingsDialog::kNext + 2 * r);
    EXPECT_GE(label.top, title.bottom) << row;
    EXPECT_LE(label.bottom, message.top) << row;
    EXPECT_LE(next.right, layout.size().cx) << row;
    EXPECT_GE(next.bottom - next.top, 40) << row;
    EXPECT_GE(next.right - next.left, 64) << row;
    if (row + 1 < c.rows && layout.pageOf(row + 1) == layout.pageOf(row)) {
      EXPECT_FALSE(overlap(label, layout.control(SettingsDialog::kLabel + r + 1))) << row;
    }
  }
  EXPECT_EQ(layout.pageOf(c.rows - 1), c.pages - 1);
  if (c.pages > 1) {
    EXPECT_FALSE(overlap(layout.control(SettingsDialog::kPagePrevious), title));
    EXPECT_GE(layout.control(SettingsDialog::kPageNext).bottom - layout.control(SettingsDialog::kPageNext).top, 48);
  }
  EXPECT_LE(layout.control(SettingsDialog::kCancel).bottom, layout.size().cy);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SettingsLayoutTest,
                         ::testing::Values(LayoutCase{"TenRowsOnAFullHdScreen", 10, {1920, 1080}, 1, 1},
                                           LayoutCase{"TenRowsLowerOnASmallScreen", 10, {1280, 800}, 1, 1},
                                           LayoutCase{"ThirtyRowsInTwoColumns", 30, {1920, 1080}, 2, 1},
                                           LayoutCase{"FortyRowsOnTwoPages", 40, {1920, 1080}, 2, 2},
                                           LayoutCase{"SixtyRowsOnASmallScreen", 60, {1024, 768}, 1, 6}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsDialogTest, SettingsOfAnotherPrinterOrAnUnknownPrinterFailWithoutADialog) {
  printing::model::DevMode photo;
  ASSERT_TRUE(printing::model::loadDefaultDevMode(u"QuilletPhoto", photo));
  EXPECT_LT(open(photo).get(), 0);
  EXPECT_LT(open(settings, u"NoSuchQueue").get(), 0);
  EXPECT_LT(open(printing::model::DevMode()).get(), 0);
  EXPECT_FALSE(edited.valid());
  EXPECT_FALSE(dialog());
}

TEST_F(SettingsDialogTest, RowsBeyondTheScreenGoOnPagesThatTheTitleStripTurns) {
  printing::model::DevMode crowded;
  ASSERT_NO_FATAL_FAILURE(load(u"Crowded", crowded));
  ASSERT_EQ(layout().pages(), 2u);
  const int last = row(PropertyKind::Ppd, "QuilletExtra40");
  ASSERT_EQ(layout().pageOf(static_cast<std::size_t>(last)), 1u);
  // The row of the first page at the place of the last one.
  int slot = 0;
  auto place = [&](int r) { return layout().control(SettingsDialog::kValue + r); };
  while (place(slot).top != place(last).top || place(slot).left != place(last).left) ++slot;
  ASSERT_LT(slot, last);
  const auto& slotProperty = properties[static_cast<std::size_t>(slot)];
  const std::string slotLine = propertyText(*localization, slotProperty) + ": " +
                               choiceText(*localization, slotProperty, slotProperty.defaultChoice) + "\r\n";

  auto answer = open(crowded, u"Crowded");
  ASSERT_TRUE(showsText("Page 1 / 2\r\n")) << text();
  auto shown = dialog();
  ASSERT_TRUE(shown);
  auto shows = [&](ui::RECT r, std::uint32_t colour) {
    return waitUntil(
        [&] { return share(display.area(r.left, r.top, r.right - r.left, r.bottom - r.top), colour) > 0.9; });
  };
  // Under the second page's last row the first page has one more.
  const int end = static_cast<int>(properties.size()) - 1;
  ui::RECT below = onScreen(*shown, SettingsDialog::kValue + end);
  const int step = onScreen(*shown, SettingsDialog::kValue + 1).top - onScreen(*shown, SettingsDialog::kValue).top;
  below.top += step;
  below.bottom += step;
  EXPECT_TRUE(shows(below, kValueGrey));

  click(SettingsDialog::kPageNext);
  ASSERT_TRUE(showsText("Page 2 / 2\r\n")) << text();
  EXPECT_TRUE(shows(below, kWhite));
  // A click lands on the row of the page shown, not on the hidden one at its place.
  click(SettingsDialog::kNext + 2 * last);
  ASSERT_TRUE(showsText("Extra 40: On\r\n")) << text();
  EXPECT_NE(text().find(slotLine), std::string::npos) << slotLine << " in\n" << text();

  click(SettingsDialog::kPagePrevious);
  ASSERT_TRUE(showsText("Page 1 / 2\r\n")) << text();
  EXPECT_TRUE(shows(below, kValueGrey));
  display.key("Return");
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(answer.get(), 1);
  EXPECT_EQ(jobOptions(edited)["QuilletExtra40"], "On");
}

}  // namespace
}  // namespace ozn::printerpicker
