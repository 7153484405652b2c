// What the settings dialog offers for a queue of a private CUPS server, and what
// each choice makes of the printer's default settings: the job options those
// settings then give (the same as printJob's documents get), read back as the
// choice made; the readable texts of the choices, and the constraints of the
// queue's PPD that refuse choices together.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "pickers/printerpicker/settings_dialog.h"
#include "platform/error.h"
#include "platform/spooler/properties.h"
#include "platform/spooler/property_rules.h"
#include "platform/spooler/queue.h"
#include "printing/model/devmode.h"
#include "tests/pickers/printerpicker/support/finish_queue.h"
#include "tests/printing/support/cups_server.h"

namespace ozn::printerpicker {
namespace {

using quillet::testing::CupsServer;
namespace spooler = platform::spooler;
using spooler::Property;
using spooler::PropertyKind;

// googletest takes ownership of the environment and sets it up before the first test. The variable
// exists so that registration runs during static initialisation, ahead of RUN_ALL_TESTS.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new quillet::testing::FinishQueueEnvironment);

// A failed query is recorded without stopping the test, and the list is returned as the call left
// it. Callers that pass rules also get the queue's PPD knowledge, for texts and constraints;
// without them the rows come bare.
std::vector<Property> propertiesOf(const std::u16string& name, spooler::PropertyRules* rules = nullptr) {
  std::vector<Property> properties;
  EXPECT_TRUE(spooler::get_printer_properties(name, properties, rules)) << platform::last_error();
  return properties;
}

// The pointer goes into the caller's vector, so the vector must outlive it and must not grow
// meanwhile. With no keyword only rows whose keyword is empty match, so a PPD row has to be asked
// for by its keyword. Null means no such row.
const Property* find(const std::vector<Property>& properties, PropertyKind kind, const std::string& keyword = {}) {
  auto it = std::find_if(properties.begin(), properties.end(),
                         [&](const Property& p) { return p.kind == kind && p.keyword == keyword; });
  return it == properties.end() ? nullptr : &*it;
}

// The order of the choices is kept, so a position in this list is also the index that apply_choice
// and current_choice use.
std::vector<std::string> values(const Property& property) {
  std::vector<std::string> out;
  for (const auto& choice : property.choices) out.push_back(choice.value);
  return out;
}

// The size is passed along because the block is binary and may hold zero bytes that would end a C
// string early. The result is a copy: a test can edit it without touching the DevMode it came
// from.
std::string defaultBlock(const std::u16string& name) {
  printing::model::DevMode devMode;
  EXPECT_TRUE(printing::model::loadDefaultDevMode(name, devMode));
  return std::string(reinterpret_cast<const char*>(devMode.lock()), devMode.size());
}

// The options come from two parts of the block: the fixed DEVMODE at its start and the tail that
// is_our_devmode reads from the bytes behind it. The fixed part is copied into a real DEVMODE, as
// a string's bytes are not an object of that type.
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
  // The vectors are compared whole, so these checks fix the order of the choices as well as their
  // presence.
  EXPECT_EQ(values(*find(properties, PropertyKind::Paper)),
            (std::vector<std::string>{"na_index-4x6_4x6in", "na_5x7_5x7in"}));
  EXPECT_EQ(values(*find(properties, PropertyKind::Orientation)), (std::vector<std::string>{"portrait", "landscape"}));
  EXPECT_EQ(values(*find(properties, PropertyKind::Color)), (std::vector<std::string>{"monochrome", "color"}));
  EXPECT_EQ(values(*find(properties, PropertyKind::Duplex)), (std::vector<std::string>{"one-sided"}));
  const Property* copies = find(properties, PropertyKind::Copies);
  ASSERT_NE(copies, nullptr);
  // Copies is a row of enumerated choices like the others, not a free number; the value \"3\" used
  // further down is one of these 99.
  EXPECT_EQ(copies->choices.size(), 99u);
  EXPECT_EQ(find(properties, PropertyKind::Source), nullptr);
  EXPECT_EQ(find(properties, PropertyKind::Ppd, "PageSize"), nullptr);
  EXPECT_EQ(find(properties, PropertyKind::Ppd, "ColorModel"), nullptr);

  const Property* finish = find(properties, PropertyKind::Ppd, "QuilletFinish");
  ASSERT_NE(finish, nullptr);
  EXPECT_EQ(finish->text, "Finish");
  // Each choice has a value and a text: \"Lustre\" is what goes into the job options, \"Lustre
  // finish\" is what a person reads. The default is an index into the choices, so 0 stands for
  // Glossy.
  EXPECT_EQ(values(*finish), (std::vector<std::string>{"Glossy", "Lustre"}));
  EXPECT_EQ(finish->choices[1].text, "Lustre finish");
  EXPECT_EQ(finish->defaultChoice, 0);
  ASSERT_NE(find(properties, PropertyKind::Ppd, "MediaType"), nullptr);
  // The IPP rows come first, the PPD's after them.
  EXPECT_TRUE(std::is_partitioned(properties.begin(), properties.end(),
                                  [](const Property& p) { return p.kind != PropertyKind::Ppd; }));
}

TEST(PrinterProperties, AnUnknownQueueHasNone) {
  // The list starts with one element so that finding it empty afterwards proves the failed call
  // cleared it, rather than left it alone.
  std::vector<Property> properties(1);
  EXPECT_FALSE(spooler::get_printer_properties(u"NoSuchQueue", properties));
  // Read directly after the failing call, before another platform call can replace the error.
  EXPECT_EQ(platform::last_error(), platform::ERROR_INVALID_PRINTER_NAME);
  EXPECT_TRUE(properties.empty());
  EXPECT_FALSE(spooler::get_printer_properties(u"", properties));
}

// The cases below fill this by position, so the order of the members matters. A case that leaves
// out the last one gets null there, and the check for a removed option is skipped.
struct ChoiceCase {
  const char* name;
  PropertyKind kind;
  const char* keyword;  // of a PPD option
  const char* value;
  const char* option;  // the job option it gives
  const char* expected;
  const char* absent = nullptr;  // a job option it takes away
};

// googletest finds this by the argument's type and prints the name in its messages; otherwise it
// would dump the struct's bytes, mostly pointers.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class ChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

// A round trip: the choice is written into a default block, the job options are derived from that
// block, and then the block is parsed afresh to see whether the same index comes back.
TEST_P(ChoiceTest, TheChoiceBecomesTheJobOptionAndReadsBack) {
  const ChoiceCase& c = GetParam();
  auto properties = propertiesOf(u"Finish");
  const Property* property = find(properties, c.kind, c.keyword);
  ASSERT_NE(property, nullptr);
  auto all = values(*property);
  // A value that is not offered gives an index equal to the number of choices, which the next
  // check catches. Lustre in {Glossy, Lustre} gives 1, while a misspelt value would give 2.
  auto index = static_cast<std::size_t>(std::find(all.begin(), all.end(), c.value) - all.begin());
  ASSERT_LT(index, all.size());

  std::string block = defaultBlock(u"Finish");
  ASSERT_TRUE(spooler::apply_choice(*property, index, block));
  auto options = jobOptions(block);
  // Indexing adds an empty entry when the option is missing, so a missing option shows up as an
  // empty string that differs from the expected one.
  EXPECT_EQ(options[c.option], c.expected);
  if (c.absent) {
    // Counted rather than indexed, since indexing would create the very entry that must be absent.
    // The PPD's MediaType case uses this: its option takes the place of media-type.
    EXPECT_EQ(options.count(c.absent), 0u);
  }

  spooler::TailOptions tail;
  spooler::DEVMODE dm;
  ASSERT_TRUE(spooler::is_our_devmode(block.data(), block.size(), &tail));
  std::copy_n(block.data(), spooler::kDevModeSize, reinterpret_cast<char*>(&dm));
  EXPECT_EQ(spooler::current_choice(*property, dm, tail), static_cast<int>(index));
  // dmDriverExtra counts the bytes behind the fixed part. A choice can change the tail's length,
  // so the count has to be rewritten with it or the block no longer describes its own size.
  EXPECT_EQ(dm.dmDriverExtra + spooler::kDevModeSize, block.size());
}

// The expected numbers are IPP enum values: orientation-requested 4 is landscape and print-quality
// 4 is normal. The last argument names each test after its case, so the names must be unique and
// hold only letters, digits and underscores.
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
  // Kept so that each refusal can be shown to leave the block as it was, byte for byte, and not
  // half rewritten.
  std::string before = block;
  // The number of choices is the first index past the end.
  EXPECT_FALSE(spooler::apply_choice(*paper, paper->choices.size(), block));
  EXPECT_EQ(block, before);
  // This block has the right length but none of the content that marks a block as ours, so length
  // alone is not enough to be accepted.
  std::string foreign(spooler::kDevModeSize, '\0');
  EXPECT_FALSE(spooler::apply_choice(*paper, 0, foreign));
  // A keyword that an IPP attribute could have is not carried.
  Property lower{PropertyKind::Ppd, "copies", "Copies", {{"7", "7"}}};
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
  // The failed load emptied the model that the earlier one had filled, so no rows of the previous
  // settings remain to be edited.
  EXPECT_EQ(model.size(), 0u);
  EXPECT_FALSE(model.load(propertiesOf(u"Finish"), finish, u"FinishTwo"));
  // A default-constructed DevMode holds no settings at all, and the model refuses it as it refuses
  // a foreign one.
  EXPECT_FALSE(model.load(propertiesOf(u"Finish"), printing::model::DevMode(), u"Finish"));
}

// Orientation has two choices, so the steps +1, +1, -1 go 0 to 1, round to 0, and backwards round
// to 1. Both ends of the wrap are covered.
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
  // The model's block is rewritten by the step itself; no separate save is needed before the job
  // options are read from it.
  EXPECT_EQ(jobOptions(model.block())["orientation-requested"], "4");
  ASSERT_TRUE(model.step(orientation, 1));
  EXPECT_EQ(model.choice(orientation), 0);
  ASSERT_TRUE(model.step(orientation, -1));
  EXPECT_EQ(model.choice(orientation), 1);
  // The settings it was loaded from stay as they were.
  EXPECT_EQ(finish.lock()->dmOrientation, spooler::DMORIENT_PORTRAIT);
}

// --- Readable texts -------------------------------------------------------------

std::size_t indexOf(const Property& property, const std::string& value) {
  // An absent value gives the number of choices. The callers either check for that or hand it to
  // apply_choice, which refuses an index past the end, so a wrong value in a table fails its test.
  auto all = values(property);
  return static_cast<std::size_t>(std::find(all.begin(), all.end(), value) - all.begin());
}

// The studio flag decides where a text can come from: the queue's own PPD together with the
// catalogue, or the catalogue alone.
struct TextCase {
  const char* name;
  bool studio;           // the Studio queue's properties and PPD; else bare IPP properties
  const char* language;  // as PropertyRules::describe takes it
  PropertyKind kind;
  const char* keyword;  // of a PPD option
  const char* value;
  const char* expected;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class ChoiceTextTest : public ::testing::TestWithParam<TextCase> {};

// describe writes the texts into the properties in place, so the row is looked up and read only
// after it has run.
TEST_P(ChoiceTextTest, AChoiceReadsAsThePrinterOrThePrintServerNamesIt) {
  const TextCase& c = GetParam();
  std::vector<Property> properties;
  spooler::PropertyRules rules;
  if (c.studio) {
    properties = propertiesOf(u"Studio", &rules);
    ASSERT_TRUE(rules.has_ppd());
  } else {
    // One row with a single choice and no text, so any text found afterwards was put there by
    // describe. The rules have no PPD on this path.
    properties.push_back({c.kind, c.keyword, {}, {{c.value, {}}}});
  }
  rules.describe(properties, c.language);
  const Property* property = find(properties, c.kind, c.keyword);
  ASSERT_NE(property, nullptr);
  std::size_t index = indexOf(*property, c.value);
  ASSERT_LT(index, property->choices.size());
  EXPECT_EQ(property->choices[index].text, c.expected);
}

// The pairs show the precedence: with the PPD, a German request still gets \"Front Tray\", while
// without it the catalogue answers in German. A regional code such as de_CH also gets the German
// text.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChoiceTextTest,
    ::testing::Values(
        // The PPD's texts for what libcups makes of the IPP choices, in any language.
        TextCase{"SourceAsThePpdsInputSlot", true, "", PropertyKind::Source, "", "rear", "Rear Feed"},
        TextCase{"SourceInGermanStillThePpds", true, "de_DE", PropertyKind::Source, "", "front", "Front Tray"},
        TextCase{"PaperAsThePpdsPageSize", true, "", PropertyKind::Paper, "", "na_5x7_5x7in", "5x7in"},
        TextCase{"ColorAsThePpdsColorModel", true, "", PropertyKind::Color, "", "monochrome", "Grayscale"},
        TextCase{"PpdOptionKeepsItsText", true, "de_DE", PropertyKind::Ppd, "QuilletFinish", "Lustre", "Lustre finish"},
        // What the PPD does not name, the print server's catalogue does.
        TextCase{"OrientationFromTheCatalogue", true, "", PropertyKind::Orientation, "", "landscape", "Landscape"},
        TextCase{"OrientationInGerman", true, "de_DE", PropertyKind::Orientation, "", "landscape", "Querformat"},
        TextCase{"QualityFromTheCatalogue", true, "en_US", PropertyKind::Quality, "", "4", "Normal"},
        TextCase{"SidesFromTheCatalogue", true, "", PropertyKind::Duplex, "", "one-sided", "Off"},
        TextCase{"MediaWithoutPpd", false, "", PropertyKind::Paper, "", "na_index-4x6_4x6in", "4 x 6\u2033"},
        TextCase{"MediaWithoutPpdInGerman", false, "de_CH", PropertyKind::Paper, "", "na_index-4x6_4x6in",
                 "Index 4\u00D76 inch"},
        TextCase{"MediaInEnglishWhereTheLanguageLacksIt", false, "fr_FR", PropertyKind::Paper, "", "iso_a4_210x297mm",
                 "A4"},
        TextCase{"SourceWithoutPpdInGerman", false, "de_DE", PropertyKind::Source, "", "rear", "R\u00FCckseite"},
        // Nothing in the catalogue of that language and no English for it: no text.
        TextCase{"OrientationNotInTheLanguage", false, "fr_FR", PropertyKind::Orientation, "", "landscape", ""}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(PropertyRules, AnOpenSourceStandsForThePpdsDefault) {
  spooler::PropertyRules rules;
  auto properties = propertiesOf(u"Studio", &rules);
  rules.describe(properties, "");
  const Property* source = find(properties, PropertyKind::Source);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(values(*source), (std::vector<std::string>{"front", "rear", "manual"}));
  // Index 1 is \"rear\" in the list above.
  EXPECT_EQ(source->defaultChoice, 1);
  // The printer's default settings leave the source to the printer (automatic,
  // which this one does not offer): they read as the PPD's default.
  std::string block = defaultBlock(u"Studio");
  spooler::TailOptions tail;
  spooler::DEVMODE dm;
  ASSERT_TRUE(spooler::is_our_devmode(block.data(), block.size(), &tail));
  std::copy_n(block.data(), spooler::kDevModeSize, reinterpret_cast<char*>(&dm));
  EXPECT_EQ(spooler::current_choice(*source, dm, tail), 1);
  // Without the PPD the source stays open.
  auto bare = propertiesOf(u"Studio");
  // The settings are the same as before and only the properties differ, so the answer 1 came from
  // what the rules added to the row. -1 means that the settings match none of the choices.
  EXPECT_EQ(spooler::current_choice(*find(bare, PropertyKind::Source), dm, tail), -1);
}

// --- Constraints ------------------------------------------------------------------

struct Choice {
  PropertyKind kind;
  const char* keyword;
  const char* value;
};

struct ConflictCase {
  const char* name;
  std::vector<Choice> choices;           // made in turn on the default settings
  // Written in sorted order, because the test sorts what it finds. Capitals sort before small
  // letters, so \"QuilletFinish\" precedes \"paper\".
  std::vector<std::string> conflicting;  // the keywords (PPD) or kinds (IPP) named
};

void PrintTo(const ConflictCase& c, std::ostream* out) { *out << c.name; }

// PPD rows share one kind, so only the keyword tells them apart. A kind that no case expects
// becomes \"other\" and so shows up as a mismatch.
std::string nameOf(const Property& property) {
  switch (property.kind) {
    case PropertyKind::Paper: return "paper";
    case PropertyKind::Source: return "source";
    case PropertyKind::Ppd: return property.keyword;
    default: return "other";
  }
}

class ConflictTest : public ::testing::TestWithParam<ConflictCase> {};

// The choices pile up on one block, and apply_choice itself lets forbidden pairs through; only the
// later call to conflicts reports them. That is what makes it possible to build a conflict here.
TEST_P(ConflictTest, TheConstraintsNameTheChoicesTheyForbidTogether) {
  const ConflictCase& c = GetParam();
  spooler::PropertyRules rules;
  auto properties = propertiesOf(u"Studio", &rules);
  std::string block = defaultBlock(u"Studio");
  for (const Choice& choice : c.choices) {
    const Property* property = find(properties, choice.kind, choice.keyword);
    ASSERT_NE(property, nullptr) << choice.value;
    ASSERT_TRUE(spooler::apply_choice(*property, indexOf(*property, choice.value), block)) << choice.value;
  }
  std::vector<std::string> named;
  for (const auto& conflict : rules.conflicts(properties, block)) {
    // The property is an index into the list that was passed in. A negative one has to stop the
    // test here, before the cast turns it into a huge index.
    ASSERT_GE(conflict.property, 0) << conflict.text;
    named.push_back(nameOf(properties[static_cast<std::size_t>(conflict.property)]));
  }
  // The order in which conflicts are reported is not part of what is tested.
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, c.conflicting);
}

// Each forbidden pair has a neighbour that is allowed: Lustre or large paper alone, and Matte with
// rear feed instead of manual. This shows that the constraints bind particular choices together,
// not whole options.
INSTANTIATE_TEST_SUITE_P(
    Constraints, ConflictTest,
    ::testing::Values(
        ConflictCase{"TheDefaults", {}, {}},
        ConflictCase{"LargePaperAlone", {{PropertyKind::Paper, "", "na_5x7_5x7in"}}, {}},
        ConflictCase{"LustreOnSmallPaper", {{PropertyKind::Ppd, "QuilletFinish", "Lustre"}}, {}},
        ConflictCase{"LustreOnLargePaper",
                     {{PropertyKind::Paper, "", "na_5x7_5x7in"}, {PropertyKind::Ppd, "QuilletFinish", "Lustre"}},
                     {"QuilletFinish", "paper"}},
        // The source goes to the queue as an IPP keyword; libcups reads it as the
        // InputSlot that the constraint names.
        ConflictCase{"ManualFeedWithMatte",
                     {{PropertyKind::Source, "", "manual"}, {PropertyKind::Ppd, "MediaType", "Matte"}},
                     {"MediaType", "source"}},
        ConflictCase{
            "RearFeedWithMatte", {{PropertyKind::Source, "", "rear"}, {PropertyKind::Ppd, "MediaType", "Matte"}}, {}}),
    [](const ::testing::TestParamInfo<ConflictCase>& info) { return std::string(info.param.name); });

TEST(PropertyRules, WithoutAPpdOrForSettingsNotOursNothingConflicts) {
  spooler::PropertyRules rules;
  auto properties = propertiesOf(u"Studio", &rules);
  std::string block = defaultBlock(u"Studio");
  for (const Choice& choice :
       {Choice{PropertyKind::Paper, "", "na_5x7_5x7in"}, Choice{PropertyKind::Ppd, "QuilletFinish", "Lustre"}}) {
    const Property* property = find(properties, choice.kind, choice.keyword);
    ASSERT_TRUE(spooler::apply_choice(*property, indexOf(*property, choice.value), block));
  }
  // The control: these settings do conflict under the Studio rules, with one entry for the paper
  // and one for the finish. The empty results below therefore come from the missing PPD and from
  // the foreign block.
  ASSERT_EQ(rules.conflicts(properties, block).size(), 2u);
  EXPECT_TRUE(spooler::PropertyRules().conflicts(properties, block).empty());
  EXPECT_TRUE(rules.conflicts(properties, std::string(spooler::kDevModeSize, '\0')).empty());
}

TEST(SettingsModel, AChoiceTheConstraintsForbidIsRefusedAndTheSettingsStay) {
  spooler::PropertyRules rules;
  auto properties = propertiesOf(u"Studio", &rules);
  // Run before the model takes the properties, because the messages checked below are built from
  // these texts.
  rules.describe(properties, "");
  printing::model::DevMode studio;
  ASSERT_TRUE(printing::model::loadDefaultDevMode(u"Studio", studio));
  SettingsModel model;
  // The rules move into the model, which consults them at each step; the local ones must not be
  // used after this.
  ASSERT_TRUE(model.load(properties, studio, u"Studio", std::move(rules)));
  auto row = [&](PropertyKind kind, const std::string& keyword = {}) {
    for (std::size_t i = 0; i < model.size(); ++i)
      if (model.property(i).kind == kind && model.property(i).keyword == keyword) return i;
    // A missing row is reported as a failure but still gives index 0, as the lambda has to return
    // something.
    ADD_FAILURE() << "no row";
    return std::size_t{0};
  };
  const std::size_t paper = row(PropertyKind::Paper), finish = row(PropertyKind::Ppd, "QuilletFinish");

  // From 4 x 6 to 5 x 7, the second of the two sizes.
  ASSERT_TRUE(model.step(paper, 1));
  const std::string large = model.block();
  EXPECT_FALSE(model.step(finish, 1));
  // The refused step leaves the whole block unchanged, not just the row it was aimed at.
  EXPECT_EQ(model.block(), large);
  EXPECT_EQ(model.choice(finish), 0);
  ASSERT_EQ(model.refused().size(), 2u);
  // Given the row that was being moved, the text names only the other side of the conflict: the
  // finish was tried, so the paper size is what the user is told about.
  EXPECT_EQ(conflictText(i18n::Localization(), model, model.refused(), static_cast<int>(finish)),
            "This choice cannot be combined with Paper size: 5x7in");
  // conflicts speaks of the settings as they stand, refused of the last attempt that was turned
  // down. As the attempt was not kept, the settings themselves are still free of conflict.
  EXPECT_TRUE(model.conflicts().empty());
  EXPECT_EQ(jobOptions(model.block()).count("QuilletFinish"), 0u);

  // Back on small paper, Lustre goes through and the refusal is forgotten.
  ASSERT_TRUE(model.step(paper, 1));
  // The paper step before this went round from 5 x 7 to 4 x 6, which lifts the constraint. The
  // very step that was refused above now succeeds.
  ASSERT_TRUE(model.step(finish, 1));
  EXPECT_TRUE(model.refused().empty());
  EXPECT_EQ(jobOptions(model.block())["QuilletFinish"], "Lustre");
  // Now the paper cannot grow.
  EXPECT_FALSE(model.step(paper, 1));
  // With two sizes, a step from 4 x 6 can only lead to 5 x 7, which the chosen Lustre forbids, so
  // the media stays. The constraint works from either side.
  EXPECT_EQ(jobOptions(model.block())["media"], "na_index-4x6_4x6in");
}

TEST(SettingsModel, SettingsThatArriveInConflictKeepItUntilOneOfTheChoicesMoves) {
  spooler::PropertyRules rules;
  auto properties = propertiesOf(u"Studio", &rules);
  rules.describe(properties, "");
  std::string block = defaultBlock(u"Studio");
  for (const Choice& choice :
       {Choice{PropertyKind::Paper, "", "na_5x7_5x7in"}, Choice{PropertyKind::Ppd, "QuilletFinish", "Lustre"}}) {
    const Property* property = find(properties, choice.kind, choice.keyword);
    // Applied directly to the block, as the model would refuse the second of these choices.
    ASSERT_TRUE(spooler::apply_choice(*property, indexOf(*property, choice.value), block));
  }
  printing::model::DevMode settings;
  settings.assign(block.data(), block.size());
  SettingsModel model;
  // Loading accepts settings that already conflict: the model shows them as they came and does not
  // repair them.
  ASSERT_TRUE(model.load(properties, settings, u"Studio", std::move(rules)));
  // With -1 no row is singled out, so the text lists both sides instead of leaving one out.
  EXPECT_EQ(conflictText(i18n::Localization(), model, model.conflicts(), -1),
            "These choices cannot be combined: Paper size: 5x7in, Finish: Lustre finish");
  // A row outside the conflict moves freely; the conflict stays until a row in it
  // moves out of it.
  std::size_t orientation = 0, finish = 0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (model.property(i).kind == PropertyKind::Orientation) orientation = i;
    if (model.property(i).keyword == "QuilletFinish") finish = i;
  }
  // The step succeeds although a conflict remains afterwards, so a conflict that was there before
  // does not by itself block a row. Otherwise such settings could hardly be edited.
  EXPECT_TRUE(model.step(orientation, 1));
  EXPECT_EQ(model.conflicts().size(), 2u);
  // Lustre is the last of two choices, so this step goes round to Glossy and resolves the conflict
  // while the paper stays large.
  EXPECT_TRUE(model.step(finish, 1));
  EXPECT_TRUE(model.conflicts().empty());
}

}  // namespace
}  // namespace ozn::printerpicker
