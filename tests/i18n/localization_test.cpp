// Language tags, the choice of the current language, and the user's language.

#include "i18n/localization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service/settings.h"
#include "tests/support/child_process.h"

namespace {

using ozn::i18n::LanguageTag;
using ozn::i18n::Localization;
using testing::ElementsAreArray;
using testing::IsEmpty;

// lowerTag changes only the case, while parts splits at "-" and "_" and drops empty pieces:
// "en__gb" keeps both underscores in lowerTag but has the parts "en" and "gb". icuName leaves out
// the script, so "zh-Hant-TW" gives "zh_TW", and a lone part keeps its case there, as "EN" shows.
TEST(LanguageTagTest, NormalisesTags) {
  struct Case {
    const char* tag;
    const char* lowerTag;
    std::vector<std::string> parts;
    const char* icuName;
  };
  const std::vector<Case> cases{
      {"en-US", "en-us", {"en", "us"}, "en_US"},
      {"zh-Hant-TW", "zh-hant-tw", {"zh", "hant", "tw"}, "zh_TW"},
      {"EN", "en", {"en"}, "EN"},
      {"en__gb", "en__gb", {"en", "gb"}, "en_GB"},
      {"de_de", "de_de", {"de", "de"}, "de_DE"},
      {"sr-Latn-RS-x-private", "sr-latn-rs-x-private", {"sr", "latn", "rs", "x", "private"}, "sr_RS"},
      {"", "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const LanguageTag tag(c.tag);
    EXPECT_EQ(tag.tag, c.tag);
    EXPECT_EQ(tag.lowerTag, c.lowerTag);
    EXPECT_THAT(tag.parts, ElementsAreArray(c.parts));
    EXPECT_EQ(tag.icuName, c.icuName);
  }
}

// The name is the language in lower case, with the region in upper case if there is one; the
// middle of three parts is left out. The four parts of "sr-Latn-RS-x" give an empty name, although
// icuName above still finds the region in a longer tag.
TEST(LanguageTagTest, NamesCatalogueFolders) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},           {"CA", "ca"},         {"en-us", "en_US"}, {"es-ES", "es_ES"}, {"zh-Hant-TW", "zh_TW"},
      {"pt_br", "pt_BR"}, {"sr-Latn-RS-x", ""},
  };
  for (const auto& [tag, folder] : cases) EXPECT_EQ(ozn::i18n::toLocaleName(tag), folder) << tag;
}

TEST(LanguageTagTest, MakesIcuLocales) {
  EXPECT_STREQ(ozn::i18n::makeIcuLocale(LanguageTag("de-CH"))->getName(), "de_CH");
  EXPECT_STREQ(ozn::i18n::makeIcuLocale(ozn::i18n::defaultLanguage())->getName(), "en_US");
  // A name that ICU cannot hold makes the locale bogus.
  const auto fallback = ozn::i18n::makeIcuLocale(LanguageTag(std::string(300, 'x') + "-YY"));
  // makeIcuLocale answers the English default in place of the bogus locale, so its caller still
  // gets a usable name.
  EXPECT_FALSE(fallback->isBogus());
  EXPECT_STREQ(fallback->getName(), "en_US");
}

// A Localization whose catalogues are those of the given tags; each translates
// "Hello" into "Hello from" and its tag.
std::shared_ptr<Localization> loaded(const std::vector<std::string>& tags) {
  auto localization = std::make_shared<Localization>();
  for (const auto& tag : tags) {
    const std::string text = "msgid \"\"\nmsgstr \"\"\n\nmsgid \"Hello\"\nmsgstr \"Hello from " + tag + "\"\n";
    auto translator = ozn::i18n::detail::POTranslator::create(text);
    if (translator == nullptr) ADD_FAILURE() << "the catalogue of " << tag << " does not load";
    LanguageTag language(tag);
    // Translators are keyed by the lower-case tag, while languages keeps the order of the
    // argument, which decides between several regions of one language. The tag is moved only after
    // its lowerTag has been read.
    localization->translators.emplace(language.lowerTag, translator);
    localization->languages.push_back(std::move(language));
  }
  return localization;
}

// English and Spanish come both bare and with a region, the others only bare, so the cases below
// meet exact matches as well as falls back to the bare language.
const std::vector<std::string> builtin_languages{"ca", "de", "en", "en-US", "es", "es-ES", "fr", "it", "pt"};

TEST(LocalizationTest, StartsInEnglishWithTheIdentityTranslator) {
  const Localization localization;
  EXPECT_EQ(localization.language.tag, "en-US");
  EXPECT_STREQ(localization.locale->getName(), "en_US");
  ASSERT_NE(localization.defaultTranslator, nullptr);
  EXPECT_EQ(localization.translator, localization.defaultTranslator);
  EXPECT_STREQ(localization.translator->ngettext("file", "files", 2), "files");
  EXPECT_THAT(localization.languages, IsEmpty());
  EXPECT_THAT(localization.translators, IsEmpty());
}

// An exact match wins, whatever its case, and language.tag then keeps the request's spelling. Next
// comes the bare language: "de-Latn-AT" gives "de". Without that, the first loaded region is
// taken: with "fr-CA" and "fr-BE" loaded, "fr-CH" gives "fr-CA". If nothing fits, setLanguage
// answers false and goes back to English.
TEST(LocalizationTest, ChoosesTheBestLoadedLanguage) {
  struct Case {
    std::vector<std::string> loaded;
    std::string request;
    bool found;
    std::string tag;
    std::string locale;
  };
  const std::vector<Case> cases{
      {builtin_languages, "EN-us", true, "EN-us", "en_US"},
      {builtin_languages, "en-US", true, "en-US", "en_US"},
      {builtin_languages, "en-GB", true, "en", "en"},
      {builtin_languages, "en_GB", true, "en", "en"},
      {builtin_languages, "pt-BR", true, "pt", "pt"},
      {builtin_languages, "fr-CA", true, "fr", "fr"},
      {builtin_languages, "es-MX", true, "es", "es"},
      {builtin_languages, "es-ES", true, "es-ES", "es_ES"},
      {builtin_languages, "de-Latn-AT", true, "de", "de"},
      {builtin_languages, "zh", false, "en-US", "en_US"},
      {builtin_languages, "", false, "en-US", "en_US"},
      {{"es-ES"}, "es-MX", true, "es-ES", "es_ES"},
      {{"es-ES"}, "es", true, "es-ES", "es_ES"},
      {{"fr", "fr-CA", "fr-BE"}, "fr-CH", true, "fr", "fr"},
      {{"fr-CA", "fr-BE"}, "fr-CH", true, "fr-CA", "fr_CA"},
      {{}, "en-US", false, "en-US", "en_US"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.loaded) + " request " + c.request);
    const auto localization = loaded(c.loaded);
    localization->setLanguage("it");  // the result must not depend on what was current
    EXPECT_EQ(localization->setLanguage(c.request), c.found);
    EXPECT_EQ(localization->language.tag, c.tag);
    EXPECT_STREQ(localization->locale->getName(), c.locale.c_str());
    if (c.found) {
      EXPECT_EQ(localization->translator, localization->translators.at(LanguageTag(c.tag).lowerTag));
      for (const auto& tag : c.loaded) {
        // The greeting carries the tag its catalogue was loaded under, not the requested one: for
        // "EN-us" the text is "Hello from en-US". Hence the search through c.loaded by lower-case
        // tag.
        if (LanguageTag(tag).lowerTag == LanguageTag(c.tag).lowerTag) {
          EXPECT_EQ(localization->translator->gettext("Hello"), "Hello from " + tag);
        }
      }
    } else {
      EXPECT_EQ(localization->translator, localization->defaultTranslator);
      EXPECT_STREQ(localization->translator->gettext("Hello"), "Hello");
    }
  }
}

TEST(LocalizationTest, TranslatorsHandedOutStayValid) {
  const auto localization = loaded(builtin_languages);
  ASSERT_TRUE(localization->setLanguage("fr"));
  // This copy must keep the French translator, and the text that points into it, alive once the
  // language has changed and the map is empty.
  const auto french = localization->translator;
  const char* text = french->gettext("Hello");
  ASSERT_FALSE(localization->setLanguage("zh"));
  localization->translators.clear();
  EXPECT_STREQ(text, "Hello from fr");
  EXPECT_STREQ(french->gettext("Hello"), "Hello from fr");
}

// Sets the variables that userLanguage reads for one case and restores them.
class Environment {
 public:
  static constexpr const char* names[] = {"QUILLET_LANG", "LANG", "LC_ALL", "LC_MESSAGES"};

  Environment() {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      // Copied at once, since a later setenv may change the storage that getenv points to. An
      // unset variable is kept apart from an empty one, so that it is removed again and not set to
      // "".
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // Runs also when a failed ASSERT leaves the test early. saved_ and names share their indices.
  ~Environment() {
    for (std::size_t i = 0; i < saved_.size(); ++i) set(names[i], saved_[i]);
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST(UserLanguageTest, ReadsTheRequestedLanguage) {
  using V = std::optional<std::string>;
  const V unset;
  struct Case {
    V quilletLang, lang, lcAll, lcMessages;
    std::string expected;
  };
  // QUILLET_LANG wins and is taken as it stands. Otherwise LANG, LC_ALL and LC_MESSAGES are read
  // in that order, which is not the C library's, and the first that is not empty, "C" or "POSIX"
  // is used without its encoding and modifier: "de_DE.UTF-8@euro" gives "de-DE". "C.UTF-8" is not
  // passed over, so it ends the search with an empty answer even though LC_MESSAGES holds "pt_BR".
  const std::vector<Case> cases{
      {"fr-CA", "de_DE.UTF-8", "it_IT", unset, "fr-CA"},
      {"", "de_DE.UTF-8@euro", unset, unset, "de-DE"},
      {unset, "sr_RS@latin", "it_IT", unset, "sr-RS"},
      {unset, "C", unset, "pt_BR.UTF-8", "pt-BR"},
      {unset, "POSIX", "it_IT.ISO-8859-1", "pt_BR", "it-IT"},
      {unset, "", "", "ja_JP.eucJP", "ja-JP"},
      {unset, "C.UTF-8", "POSIX", "pt_BR", ""},
      {unset, unset, unset, unset, ""},
  };
  const Environment restore;
  for (const auto& c : cases) {
    // All four are set or removed for each case, so nothing carries over from the case before or
    // from the machine's own settings.
    Environment::set("QUILLET_LANG", c.quilletLang);
    Environment::set("LANG", c.lang);
    Environment::set("LC_ALL", c.lcAll);
    Environment::set("LC_MESSAGES", c.lcMessages);
    EXPECT_EQ(ozn::i18n::userLanguage(), c.expected)
        << c.quilletLang.value_or("-") << " " << c.lang.value_or("-") << " " << c.lcAll.value_or("-") << " "
        << c.lcMessages.value_or("-");
  }
}

TEST(LoadCatalogsTest, LoadsTheCataloguesThatExistAndParse) {
  quillet::testing::TempFolder home;
  // Writes a catalogue where loadCatalogs looks for it. The folder is named as toLocaleName does
  // it, so the catalogue of "en-US" goes under "en_US".
  auto catalogue = [&](const std::string& folder, const std::string& text) {
    std::filesystem::create_directories(home.file("locale/" + folder + "/LC_MESSAGES"));
    quillet::testing::writeTextFile(home.file("locale/" + folder + "/LC_MESSAGES/messages.po"), text);
  };
  const std::string header =
      "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\nPlural-Forms: nplurals=2; plural=(n > "
      "1);\\n\"\n\n";
  catalogue("fr", header + "msgid \"Cancel\"\nmsgstr \"Annuler\"\n");
  // A catalogue with nothing but a header still counts as loaded.
  catalogue("en_US", header);
  catalogue("de", "");                                                                  // empty: skipped
  catalogue("es", "msgid \"unterminated");                                              // not a catalogue: skipped
  std::filesystem::create_directories(home.file("locale/it/LC_MESSAGES/messages.po"));  // a folder: read fails

  const Environment restore;
  Environment::set("QUILLET_HOME", home.path());
  auto config = std::make_shared<ozn::configuration::Settings>();
  // Of the other items, "pt" has no folder here, "a-b-c-d" has too many parts for a folder name,
  // and 7 is not a string. "FR" leads to the folder of "fr" a second time.
  config->merge(R"({"i18n_supported_languages":["fr","de","es","it","en-US","pt","a-b-c-d",7,"FR"]})");
  ozn::i18n::Localization localization;
  localization.loadCatalogs(config);
  Environment::set("QUILLET_HOME", std::nullopt);

  std::vector<std::string> loaded;
  for (const auto& language : localization.languages) loaded.push_back(language.tag);
  EXPECT_EQ(loaded, (std::vector<std::string>{"fr", "en-US", "FR"}));
  // The two keys are "fr" and "en-us"; "FR" is listed as a language of its own but shares the
  // first key.
  EXPECT_EQ(localization.translators.size(), 2u) << "a second tag of one language keeps the first translator";
  EXPECT_EQ(localization.language.tag, "en-US") << "loading changes no language";
  EXPECT_EQ(localization.translator, localization.defaultTranslator);
  ASSERT_TRUE(localization.setLanguage("fr-CA"));
  EXPECT_STREQ(localization.translator->gettext("Cancel"), "Annuler");

  EXPECT_THROW(localization.loadCatalogs(nullptr), std::invalid_argument);
}

}  // namespace
