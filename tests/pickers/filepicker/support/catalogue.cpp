/*
 * Keeps a Polish gettext catalogue as a string literal, parses it and hands it out in a fresh
 * Localization. Language, ICU locale and translator are set together, so texts and plural forms
 * agree.
 */
#include "tests/pickers/filepicker/support/catalogue.h"

#include <gtest/gtest.h>

namespace quillet::testing {

namespace {

// The plural rule picks the msgstr index: 1 gives 0, 3 and 22 give 1, while 5 and 12 give 2, as 12
// % 100 is neither below 10 nor at least 20.
constexpr char kPolish[] = R"po(msgid ""
msgstr ""
"Language: pl\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\n"

msgid "Back"
msgstr "Wstecz"

msgid "Home"
msgstr "Start"

msgid "Zoom Out"
msgstr "Pomniejsz"

msgid "Zoom In"
msgstr "Powiększ"

msgid "Close"
msgstr "Zamknij"

msgid "OK"
msgstr "Gotowe"

msgid "Cancel"
msgstr "Anuluj"

msgid "Retry"
msgstr "Ponów"

msgctxt "filepicker"
msgid "All"
msgstr "Wszystkie"

msgctxt "filepicker"
msgid "None"
msgstr "Żadne"

msgid "Please select one or more files..."
msgstr "Wybierz jeden lub więcej plików..."

msgid "File selected."
msgid_plural "Files selected."
msgstr[0] "Wybrano plik."
msgstr[1] "Wybrano pliki."
msgstr[2] "Wybrano plików."
)po";

}  // namespace

std::shared_ptr<ozn::i18n::Localization> polishLocalization() {
  auto localization = std::make_shared<ozn::i18n::Localization>();
  auto translator = ozn::i18n::detail::POTranslator::create(kPolish);
  EXPECT_TRUE(translator) << "the Polish catalogue does not read";
  localization->language = ozn::i18n::LanguageTag("pl-PL");
  // The locale is derived from the language tag, so the tag has to be set first.
  localization->locale = ozn::i18n::makeIcuLocale(localization->language);
  localization->translator = translator;
  return localization;
}

}  // namespace quillet::testing
