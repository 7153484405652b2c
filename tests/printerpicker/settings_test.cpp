// What the settings dialog offers for a queue of a private CUPS server, and what
// each choice makes of the printer's default settings: the job options those
// settings then give (the same as printJob's documents get), read back as the
// choice made.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "pickers/printerpicker/settings_dialog.h"
#include "platform/error.h"
#include "platform/spooler/properties.h"
#include "platform/spooler/queue.h"
#include "printing/model/devmode.h"
#include "tests/printerpicker/support/finish_queue.h"
#include "tests/printing/support/cups_server.h"

namespace ozn::printerpicker {
namespace {

using quillet::testing::CupsServer;
namespace spooler = platform::spooler;
using spooler::Property;
using spooler::PropertyKind;

// The pointer is there only so that its initializer runs before main, which registers the
// environment before the tests start. Googletest takes ownership of the object and deletes it.
const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new quillet::testing::FinishQueueEnvironment);

// A failed lookup is reported with the platform's last error but does not stop the test, so
// callers check what they find in the list.
std::vector<Property> propertiesOf(const std::u16string& name) {
  std::vector<Property> properties;
  EXPECT_TRUE(spooler::get_printer_properties(name, properties)) << platform::last_error();
  return properties;
}

// The answer points into the caller's vector, so that vector must outlive it and stay unchanged.
// IPP rows carry an empty keyword, which the default argument matches; a PPD row is found only by
// its exact keyword. Null means there is no such row.
const Property* find(const std::vector<Property>& properties, PropertyKind kind, const std::string& keyword = {}) {
  auto it = std::find_if(properties.begin(), properties.end(),
                         [&](const Property& p) { return p.kind == kind && p.keyword == keyword; });
  return it == properties.end() ? nullptr : &*it;
}

// Keeps the order of the choices, so a position in the result is also the index that apply_choice
// takes.
std::vector<std::string> values(const Property& property) {
  std::vector<std::string> out;
  for (const auto& choice : property.choices) out.push_back(choice.value);
  return out;
}

// Copies the whole block, fixed part and tail, by its size and not up to a zero byte. The copy
// outlives the local DevMode and can be rewritten freely.
std::string defaultBlock(const std::u16string& name) {
  printing::model::DevMode devMode;
  EXPECT_TRUE(printing::model::loadDefaultDevMode(name, devMode));
  return std::string(reinterpret_cast<const char*>(devMode.lock()), devMode.size());
}

// Reads a raw block in two parts: is_our_devmode fills the tail options, and the fixed part is
// copied into a real DEVMODE, since the bytes of a string are not such an object. The block must
// hold at least kDevModeSize bytes.
spooler::TailOptions jobOptions(const std::string& block) {
  spooler::TailOptions tail;
  spooler::DEVMODE dm;
  EXPECT_TRUE(spooler::is_our_devmode(block.data(), block.size(), &tail));
  std::copy_n(block.data(), spooler::kDevModeSize, reinterpret_cast<char*>(&dm));
  return spooler::job_options(dm, tail);
}

TEST(PrinterProperties, ThePhotoQueueOffersItsSizesModesAndPpdOptionsInDialogOrder) {
  auto properties = propertiesOf(u"Finish");
  // No media-source-supported and one quality only: no Source row; the PPD's
  // PageSize, PageRegion and ColorModel are covered by the IPP rows.
  ASSERT_GE(properties.size(), 6u);
  EXPECT_EQ(values(*find(properties, PropertyKind::Paper)),
            (std::vector<std::string>{"na_index-4x6_4x6in", "na_5x7_5x7in"}));
  EXPECT_EQ(values(*find(properties, PropertyKind::Orientation)), (std::vector<std::string>{"portrait", "landscape"}));
  EXPECT_EQ(values(*find(properties, PropertyKind::Color)), (std::vector<std::string>{"monochrome", "color"}));
  EXPECT_EQ(values(*find(properties, PropertyKind::Duplex)), (std::vector<std::string>{"one-sided"}));
  const Property* copies = find(properties, PropertyKind::Copies);
  ASSERT_NE(copies, nullptr);
  // Each number of copies is a choice of its own, which is why the Copies case below can look up
  // "3" like any other value.
  EXPECT_EQ(copies->choices.size(), 99u);
  EXPECT_EQ(find(properties, PropertyKind::Source), nullptr);
  EXPECT_EQ(find(properties, PropertyKind::Ppd, "PageSize"), nullptr);
  EXPECT_EQ(find(properties, PropertyKind::Ppd, "ColorModel"), nullptr);

  const Property* finish = find(properties, PropertyKind::Ppd, "QuilletFinish");
  ASSERT_NE(finish, nullptr);
  // In the PPD line "*OpenUI *QuilletFinish/Finish" the part before the slash is the keyword and
  // the part after it the text shown. The choices split the same way: "Lustre/Lustre finish" has
  // the value Lustre.
  EXPECT_EQ(finish->text, "Finish");
  EXPECT_EQ(values(*finish), (std::vector<std::string>{"Glossy", "Lustre"}));
  EXPECT_EQ(finish->choices[1].text, "Lustre finish");
  // An index into the choices: the PPD's default is Glossy, which it lists first.
  EXPECT_EQ(finish->defaultChoice, 0);
  ASSERT_NE(find(properties, PropertyKind::Ppd, "MediaType"), nullptr);
  // The IPP rows come first, the PPD's after them.
  EXPECT_TRUE(std::is_partitioned(properties.begin(), properties.end(),
                                  [](const Property& p) { return p.kind != PropertyKind::Ppd; }));
}

TEST(PrinterProperties, AnUnknownQueueHasNone) {
  // Starts with one element, so that the empty list below proves that a failed lookup clears what
  // was there.
  std::vector<Property> properties(1);
  EXPECT_FALSE(spooler::get_printer_properties(u"NoSuchQueue", properties));
  EXPECT_EQ(platform::last_error(), platform::ERROR_INVALID_PRINTER_NAME);
  EXPECT_TRUE(properties.empty());
  EXPECT_FALSE(spooler::get_printer_properties(u"", properties));
}

// One choice and its effect: kind and keyword select the row, value selects the choice in it, and
// option and expected are the entry the job options must then hold. A null absent skips the last
// check.
struct ChoiceCase {
  const char* name;
  PropertyKind kind;
  const char* keyword;  // of a PPD option
  const char* value;
  const char* option;   // the job option it gives
  const char* expected;
  const char* absent = nullptr;  // a job option it takes away
};

// Googletest finds this through the namespace of ChoiceCase, so it must stay beside the struct;
// without it a failure would show the raw bytes of the parameter.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class ChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceTest, TheChoiceBecomesTheJobOptionAndReadsBack) {
  const ChoiceCase& c = GetParam();
  auto properties = propertiesOf(u"Finish");
  const Property* property = find(properties, c.kind, c.keyword);
  ASSERT_NE(property, nullptr);
  auto all = values(*property);
  // A value that is not offered gives the index all.size(), which the assertion below catches
  // before it reaches apply_choice.
  auto index = static_cast<std::size_t>(std::find(all.begin(), all.end(), c.value) - all.begin());
  ASSERT_LT(index, all.size());

  std::string block = defaultBlock(u"Finish");
  // Rewrites the block in place and may change its length, so everything below is parsed from the
  // block again.
  ASSERT_TRUE(spooler::apply_choice(*property, index, block));
  auto options = jobOptions(block);
  EXPECT_EQ(options[c.option], c.expected);
  if (c.absent) {
    // Uses count, because operator[] would insert the very key that should be missing. Choosing
    // the PPD's MediaType has to remove media-type, or the job would carry two media types.
    EXPECT_EQ(options.count(c.absent), 0u);
  }

  spooler::TailOptions tail;
  spooler::DEVMODE dm;
  ASSERT_TRUE(spooler::is_our_devmode(block.data(), block.size(), &tail));
  std::copy_n(block.data(), spooler::kDevModeSize, reinterpret_cast<char*>(&dm));
  EXPECT_EQ(spooler::current_choice(*property, dm, tail), static_cast<int>(index));
  // The size recorded in the fixed part has to follow the tail as it grows or shrinks; the two
  // together are the whole block.
  EXPECT_EQ(dm.dmDriverExtra + spooler::kDevModeSize, block.size());
}

// The last argument makes the case's name part of the test's name, so names must be unique and
// hold only letters and digits. For Landscape the value is found at index 1, the job option
// becomes "4", and current_choice must answer 1 again.
INSTANTIATE_TEST_SUITE_P(
    Choices, ChoiceTest,
    ::testing::Values(ChoiceCase{"Paper", PropertyKind::Paper, "", "na_5x7_5x7in", "media", "na_5x7_5x7in"},
                      ChoiceCase{"Landscape", PropertyKind::Orientation, "", "landscape", "orientation-requested", "4"},
                      ChoiceCase{"Monochrome", PropertyKind::Color, "", "monochrome", "print-color-mode", "monochrome"},
                      ChoiceCase{"Copies", PropertyKind::Copies, "", "3", "copies", "3"},
                      ChoiceCase{"Quality", PropertyKind::Quality, "", "4", "print-quality", "4"},
                      ChoiceCase{"Simplex", PropertyKind::Duplex, "", "one-sided", "sides", "one-sided"},
                      ChoiceCase{"PpdOption", PropertyKind::Ppd, "QuilletFinish", "Lustre", "QuilletFinish", "Lustre"},
                      ChoiceCase{"PpdMediaType", PropertyKind::Ppd, "MediaType", "Matte", "MediaType", "Matte",
                                 "media-type"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST(PrinterProperties, ChoicesNeedABlockOfOursAndAChoiceThatExists) {
  auto properties = propertiesOf(u"Finish");
  const Property* paper = find(properties, PropertyKind::Paper);
  ASSERT_NE(paper, nullptr);
  std::string block = defaultBlock(u"Finish");
  std::string before = block;
  // The index one past the last choice is the smallest one that must be refused, and a refusal
  // leaves the block byte for byte as it was.
  EXPECT_FALSE(spooler::apply_choice(*paper, paper->choices.size(), block));
  EXPECT_EQ(block, before);
  // Long enough for the fixed part, so the refusal shows that size alone does not make a block
  // ours.
  std::string foreign(spooler::kDevModeSize, '\0');
  EXPECT_FALSE(spooler::apply_choice(*paper, 0, foreign));
  // A keyword that an IPP attribute could have is not carried.
  Property lower{PropertyKind::Ppd, "copies", "Copies", {{"7", "7"}}};
  // The index exists and the block is ours, so only the keyword can be the cause of this refusal.
  EXPECT_FALSE(spooler::apply_choice(lower, 0, block));
  EXPECT_EQ(block, before);
}

TEST(SettingsModel, TakesOnlyTheSettingsOfThePrinterItEdits) {
  printing::model::DevMode finish, photo;
  ASSERT_TRUE(printing::model::loadDefaultDevMode(u"Finish", finish));
  ASSERT_TRUE(printing::model::loadDefaultDevMode(u"QuilletPhoto", photo));
  SettingsModel model;
  EXPECT_TRUE(model.load(propertiesOf(u"Finish"), finish, u"Finish"));
  EXPECT_GT(model.size(), 0u);
  // Another printer's settings, even one whose name starts the same, and no settings.
  EXPECT_FALSE(model.load(propertiesOf(u"Finish"), photo, u"Finish"));
  // A failed load also drops the rows of the successful one before it, so the model never shows
  // one printer's rows over another's settings.
  EXPECT_EQ(model.size(), 0u);
  // The settings name "Finish", which is only the start of "FinishTwo"; the names have to match as
  // a whole.
  EXPECT_FALSE(model.load(propertiesOf(u"Finish"), finish, u"FinishTwo"));
  EXPECT_FALSE(model.load(propertiesOf(u"Finish"), printing::model::DevMode(), u"Finish"));
}

// Orientation has two choices, so the steps +1, +1, -1 move it 0 to 1, 1 to 0 and 0 to 1: both
// ends wrap. The block is rewritten along with the choice, which the job options show as "4" after
// the first step.
TEST(SettingsModel, StepsGoRoundAndRewriteTheBlock) {
  printing::model::DevMode finish;
  ASSERT_TRUE(printing::model::loadDefaultDevMode(u"Finish", finish));
  SettingsModel model;
  ASSERT_TRUE(model.load(propertiesOf(u"Finish"), finish, u"Finish"));
  std::size_t orientation = 0;
  while (orientation < model.size() && model.property(orientation).kind != PropertyKind::Orientation) ++orientation;
  ASSERT_LT(orientation, model.size());
  EXPECT_EQ(model.choice(orientation), 0);
  ASSERT_TRUE(model.step(orientation, 1));
  EXPECT_EQ(model.choice(orientation), 1);
  EXPECT_EQ(jobOptions(model.block())["orientation-requested"], "4");
  ASSERT_TRUE(model.step(orientation, 1));
  EXPECT_EQ(model.choice(orientation), 0);
  ASSERT_TRUE(model.step(orientation, -1));
  EXPECT_EQ(model.choice(orientation), 1);
  // The settings it was loaded from stay as they were.
  EXPECT_EQ(finish.lock()->dmOrientation, spooler::DMORIENT_PORTRAIT);
}

}  // namespace
}  // namespace ozn::printerpicker
