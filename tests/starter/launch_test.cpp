// The start's steps: variables and their precedence, the working folder, the
// environment and its references, the program and its arguments; and the start of a
// prepared launch.

#include "starter/launch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "cutl/encoding.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "starter/environment.h"
#include "tests/starter/launch_record.h"
#include "tests/support/child_process.h"

using namespace quillet::testing;
using cutl::encoding::to_utf16;
using cutl::encoding::to_utf8;

namespace {

std::vector<std::string> utf8(const std::vector<std::u16string>& texts) {
  std::vector<std::string> result;
  for (const auto& text : texts) result.push_back(to_utf8(text));
  return result;
}

// TWICE is there two times so that tests can see what expansion and setting do with a duplicate
// name. The folder /start is what a launch gets as its cwd when the task yields none.
Tovrin::StartContext context(std::u16string locale = u"de-DE") {
  return {Tovrin::Environment({"PATH=/usr/bin:/bin", "HOME=/home/t", "TWICE=first", "TWICE=second"}), std::move(locale),
          u"/start"};
}

Tovrin::Settings settings(Tovrin::Task task, std::map<std::string, std::string> variables = {}) {
  Tovrin::Settings result;
  result.base_dir = u"/config folder";
  result.variables = std::move(variables);
  result.main = std::make_shared<Tovrin::Task>(std::move(task));
  return result;
}

// The context comes by value, so a test can change its own before moving it in, as the one with
// BIG does.
Tovrin::Launch prepare(const Tovrin::Settings& settings, Tovrin::StartContext context) {
  return Tovrin::prepare_task(&settings, std::move(context));
}

TEST(EnvironmentBlock, ReferencesExpandLikeTheSystemDoes) {
  // The value of A is itself a reference: %A% must give the text %HOME%, which shows that
  // expansion makes one pass and does not expand its own results.
  Tovrin::Environment environment(
      {"HOME=/home/t", "EMPTY=", "A=%HOME%", "ü=umlaut", "TWICE=first", "TWICE=second", "K=a=b", "LONELY"});
  struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"%HOME%/x", "/home/t/x"},
      {"%home%", "%home%"},
      {"%UNSET%", "%UNSET%"},
      {"[%EMPTY%]", "[]"},
      {"%%", "%%"},
      {"100%", "100%"},
      {"%UNSET%HOME%", "%UNSET%HOME%"},
      {"%HOME%%HOME%", "/home/t/home/t"},
      {"%A%", "%HOME%"},
      {"%ü%", "umlaut"},
      {"a%b", "a%b"},
      {"%TWICE%", "first"},
      // A name is read up to its entry's '=', and a longer one with '=' as the entry's
      // text reads; an entry without '=' names no variable.
      {"%K%", "a=b"},
      {"%K=a%", "b"},
      {"%K=b%", "%K=b%"},
      {"%LONELY%", "%LONELY%"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_utf8(environment.expand_references(to_utf16(c.text), 100)), c.result) << c.text;
  // The limit counts the characters of the result and is inclusive: "/home/t" has 7, so 7 is
  // enough and 6 throws.
  EXPECT_EQ(environment.expand_references(u"%HOME%", 7), u"/home/t");
  EXPECT_THROW(environment.expand_references(u"%HOME%", 6), std::runtime_error);
}

TEST(EnvironmentBlock, SetReplacesTheVariableAndRefusesWhatNoEnvironmentHolds) {
  // A appears at both ends so that setting it shows two effects: the first entry is replaced where
  // it stands, and the later one disappears. A new name such as C goes to the end.
  Tovrin::Environment environment({"A=1", "B=2", "A=3"});
  EXPECT_TRUE(environment.set("A", "new"));
  EXPECT_TRUE(environment.set("C", ""));
  EXPECT_FALSE(environment.set("", "x"));
  EXPECT_FALSE(environment.set("D=E", "x"));
  // The length is given because a string built from the bare literal would end at the NUL and
  // become the acceptable name "N".
  EXPECT_FALSE(environment.set(std::string("N\0", 2), "x"));
  EXPECT_FALSE(environment.set("V", std::string("a\0b", 3)));
  // The four refused calls must also have left the entries as they were, which this comparison
  // covers.
  EXPECT_EQ(environment.entries(), (std::vector<std::string>{"A=new", "B=2", "C="}));
  EXPECT_EQ(environment.get("A"), "new");
  EXPECT_TRUE(environment.set("A", "newer"));
  EXPECT_EQ(environment.entries(), (std::vector<std::string>{"A=newer", "B=2", "C="}));
  EXPECT_EQ(environment.get("C"), "");
  EXPECT_EQ(environment.get("X"), std::nullopt);
}

TEST(StartSteps, VariablesComeFromTheSystemTheConfigurationAndTheFile) {
  Tovrin::Task task;
  task.executable = "tool";
  task.args = {"${USER_LOCALE}", "${BASE_DIR}", "${name}", "${CWD}"};
  // The configuration names a USER_LOCALE too, but the system's de-DE wins over its fr-FR, both in
  // the template and in the environment of the launch. With no cwd in the task, ${CWD} is the
  // context's folder.
  auto builtin = prepare(settings(task, {{"name", "N"}, {"USER_LOCALE", "fr-FR"}}), context());
  EXPECT_EQ(utf8(builtin.args), (std::vector<std::string>{"de-DE", "/config folder", "N", "/start"}));
  EXPECT_EQ(builtin.environment.get("USER_LOCALE"), "de-DE");
  EXPECT_EQ(builtin.cwd, u"/start");

  // An empty system locale lets the configured fr-FR through. BASE_DIR and CWD behave the other
  // way round from USER_LOCALE: a configured value wins over the built-in one.
  auto configured = prepare(
      settings(task, {{"USER_LOCALE", "fr-FR"}, {"BASE_DIR", "/b"}, {"CWD", "/c"}, {"name", "N"}}), context(u""));
  EXPECT_EQ(utf8(configured.args), (std::vector<std::string>{"fr-FR", "/b", "N", "/c"}))
      << "without a system locale, and with BASE_DIR and CWD configured";
  // Configured variables serve templates only, so fr-FR does not reach the environment.
  EXPECT_EQ(configured.environment.get("USER_LOCALE"), std::nullopt);
  EXPECT_EQ(configured.cwd, u"/start") << "the variable CWD is no working folder";
}

TEST(StartSteps, TheWorkingFolderIsResolvedBeforeTheEnvironmentIsApplied) {
  Tovrin::Task task;
  // HOME is changed by the task's own env, which makes the order visible: cwd is expanded with the
  // old value and gives /home/t/work, while the executable is expanded after the change and gives
  // /new home/bin/tool.
  task.cwd = "%HOME%/${sub}";
  task.executable = "%HOME%/bin/tool";
  // The map hands out its entries sorted by name, so HOME is already replaced when X is expanded,
  // and X becomes "/new home:/home/t/work". The names "" and "A=B" cannot be set and are passed
  // over without failing the preparation.
  task.env = {{"HOME", "/new home"}, {"X", "%HOME%:${CWD}"}, {"EMPTY", ""},
              {"", "no name"},       {"A=B", "refused"},     {"TWICE", "replaced"}};
  task.args = {"%X%", "${X}", "%EMPTY%"};
  auto launch = prepare(settings(task, {{"sub", "work"}}), context());
  EXPECT_EQ(launch.cwd, u"/home/t/work");
  EXPECT_EQ(launch.executable, u"/new home/bin/tool");
  EXPECT_EQ(utf8(launch.args), (std::vector<std::string>{"/new home:/home/t/work"}))
      << "env entries are no template variables, and empty results are left out";
  // The order tells the order of the steps: HOME and TWICE keep their old places, USER_LOCALE is
  // appended before the task's entries, then EMPTY and X follow. EMPTY stays as an entry although
  // an argument with its value is left out.
  EXPECT_EQ(launch.environment.entries(),
            (std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/new home", "TWICE=replaced", "USER_LOCALE=de-DE",
                                      "EMPTY=", "X=/new home:/home/t/work"}));

  // A template variable that nobody defined expands to nothing, and a cwd that ends up empty falls
  // back to the context's folder.
  task.cwd = "${nothing}";
  EXPECT_EQ(prepare(settings(task), context()).cwd, u"/start") << "an empty result";
}

TEST(StartSteps, ArgumentsArriveAsExpandedOrNotAtAll) {
  Tovrin::Task task;
  task.executable = "tool";
  // The first two expand to nothing and are dropped. Quotes and backslashes must come through
  // unchanged, since each argument stays a separate text and needs no quoting.
  task.args = {"", "${nothing}", "a b", "\"quoted\"", "tail\\", "\\\\srv\\share\\", "${long}", "%HOME%", "%BIG%%BIG%"};
  // The two sizes reach the limit by different ways: 3000 characters through one template
  // variable, 4000 through two environment references in a row.
  const std::string long_value(3000, 'L'), big(2000, 'B');
  auto start = context();
  // BIG goes into the starting environment because %BIG% is looked up there and not among the
  // configured variables.
  start.environment.set("BIG", big);
  auto launch = prepare(settings(task, {{"long", long_value}}), std::move(start));
  EXPECT_EQ(utf8(launch.args), (std::vector<std::string>{"a b", "\"quoted\"", "tail\\", "\\\\srv\\share\\", long_value,
                                                         "/home/t", big + big}))
      << "texts longer than 1015 characters arrive whole";
}

TEST(StartSteps, FailuresOfThePreparation) {
  // A null pointer is a caller's error and has its own exception type. It is no
  // std::runtime_error, so the handlers below would not catch it.
  EXPECT_THROW(Tovrin::prepare_task(nullptr, context()), std::invalid_argument);
  Tovrin::Settings no_task;
  try {
    Tovrin::prepare_task(&no_task, context());
    // Without this a preparation that throws nothing would pass the test, since the text is
    // compared in the handler only.
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The main task configuration is missing.");
  }
  Tovrin::Task task;
  task.executable = "tool";
  task.args = {"${unclosed"};
  try {
    prepare(settings(task), context());
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Missing delimiter in template");
  }
}

TEST(UserLocale, IsTheLanguageTagOfTheSessionsLocale) {
  // Both variables belong to the whole test process, so their values are kept and put back after
  // the loop. The loop uses EXPECT, which lets a failed case run on to the restoring lines.
  const auto saved_all = platform::process::get_environment_variable("LC_ALL");
  const auto saved_lang = platform::process::get_environment_variable("LANG");
  struct {
    std::optional<std::string> lc_all, lang;
    std::string name;
  } cases[] = {
      {std::nullopt, "de_DE.UTF-8", "de-DE"},
      {"", "en_US", "en-US"},
      {"fr_CA.UTF-8@x", "de_DE", "fr-CA"},
      {"C", "de_DE.UTF-8", ""},
      {std::nullopt, "POSIX", ""},
      {std::nullopt, std::nullopt, ""},
      {"C.UTF-8", std::nullopt, ""},
      {"sr_RS@latin", std::nullopt, "sr-RS"},
  };
  // An empty LC_ALL counts as unset and leaves the choice to LANG, but "C" in LC_ALL is a choice
  // of its own: it gives an empty name even with de_DE.UTF-8 in LANG. Encoding and modifier are
  // cut off, so fr_CA.UTF-8@x becomes fr-CA.
  for (const auto& c : cases) {
    platform::process::set_environment_variable("LC_ALL", c.lc_all);
    platform::process::set_environment_variable("LANG", c.lang);
    EXPECT_EQ(platform::locale::user_default_locale_name(), c.name)
        << c.lc_all.value_or("-") << " " << c.lang.value_or("-");
  }
  platform::process::set_environment_variable("LC_ALL", saved_all);
  platform::process::set_environment_variable("LANG", saved_lang);
}

TEST(StartLaunch, FindsNamesInTheProgramFoldersOfTheProgramsPath) {
  TempFolder folder;
  std::filesystem::create_directories(folder.file("bin"));
  std::filesystem::create_symlink(RECORD_LAUNCH, folder.file("bin/recorder"));
  // The recorder lies only in the temporary bin folder, which is named in the PATH of the launch
  // and not in that of the test. A start that searched the test's own PATH would not find it;
  // /nowhere shows that a missing folder is passed over.
  Tovrin::Launch launch{
      u"recorder",
      to_utf16(folder.path()),
      {u"one", u"two words"},
      Tovrin::Environment({"PATH=/nowhere:" + folder.file("bin"), "TOVRIN_TEST_RECORD=" + folder.file("record")})};
  // An empty text means that the program was started; a failure is returned as the message to
  // show.
  EXPECT_EQ(Tovrin::start_launch(launch), u"");
  auto record = wait_for_record(folder.file("record"));
  ASSERT_TRUE(record);
  // The first argument is the name as configured, not the path at which it was found.
  EXPECT_EQ(record->argv, (std::vector<std::string>{"recorder", "one", "two words"}));
  EXPECT_EQ(record->cwd, folder.path());

  launch.executable = u"no-such-program";
  EXPECT_EQ(Tovrin::start_launch(launch),
            u"Cannot start the executable:\r\nno-such-program\r\nThe system cannot find the file specified.\r\n");
  // The good name is put back so that the folder is the only fault left and the message can come
  // from nothing else.
  launch.executable = u"recorder";
  launch.cwd = to_utf16(folder.file("missing"));
  EXPECT_EQ(Tovrin::start_launch(launch),
            u"Cannot start the executable:\r\nrecorder\r\nThe directory name is invalid.\r\n");
}

}  // namespace
