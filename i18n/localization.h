#pragma once
// The user-interface language of the service.
//
// Localization holds the current language, its ICU locale and the translator through
// which the pickers pass every visible text, and one catalogue translator per
// supported language whose catalogue loaded. Start-up creates it with "en-US" and the
// identity translator and loads the catalogues; each picker then makes the language
// of its request current with setLanguage, falling back to a related loaded language
// (fr-CA to fr, es-MX to es) and finally to English. It lives on the window thread
// and takes no lock.
//
// LanguageTag normalises tags such as "en-US", "zh-Hant-TW" or "de_DE" for that
// matching and names the ICU locale of a tag.

#include <unicode/locid.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "i18n/translator.h"

namespace ozn::configuration {
class Settings;
}

namespace ozn::i18n {

struct LanguageTag {
  LanguageTag() = default;
  explicit LanguageTag(std::string tag);

  std::string tag;                 // as passed in
  std::string lowerTag;            // lower-cased
  std::vector<std::string> parts;  // split at '-' and '_' (runs count once), lower-cased
  std::string icuName;             // ll, ll_CC; a script part is dropped
};

class Localization {
 public:
  // "en-US" with the identity translator, no catalogue loaded.
  Localization();
  virtual ~Localization();

  // Makes the requested language current: its own catalogue, else the best related
  // loaded one, else "en-US" with the identity translator. True when a catalogue's
  // translator became current.
  bool setLanguage(const std::string& requested);
  // Reads the catalogue of every language of "/i18n_supported_languages" from the
  // home folder's "locale" folder (<home>/locale/ll_CC/LC_MESSAGES/messages.po);
  // a missing, empty or unparsable catalogue is skipped. std::invalid_argument
  // "config" without a settings document.
  void loadCatalogs(const std::shared_ptr<configuration::Settings>& config);

  LanguageTag language;
  std::shared_ptr<icu::Locale> locale;
  std::shared_ptr<Translator> defaultTranslator;
  std::shared_ptr<Translator> translator;
  std::vector<LanguageTag> languages;                              // in configured order
  std::map<std::string, std::shared_ptr<Translator>> translators;  // by lowerTag
};

// The tag "en-US".
LanguageTag defaultLanguage();

// The ICU locale of the tag's icuName, or "en_US" when ICU marks that one bogus.
std::shared_ptr<icu::Locale> makeIcuLocale(const LanguageTag& tag);

// The folder name of a tag's catalogue: "ca", "en_US"; "zh_TW" for zh-Hant-TW; empty
// for an empty tag or one of four or more parts.
std::string toLocaleName(const std::string& tag);

// The loaded language that best matches the request, or an empty tag: first one
// whose tag equals the request or that is just the request's language, then one of
// the request's language; languages with more parts are tried first.
LanguageTag bestMatch(const LanguageTag& requested, const std::vector<LanguageTag>& languages);

// The language the user asked for: QUILLET_LANG, else LANG, else the language of the
// process's POSIX locale (LC_ALL, LC_MESSAGES, LANG); empty when none names one. The
// code set and modifier of a POSIX locale value ("de_DE.UTF-8@euro") are dropped, and
// "C" and "POSIX" name no language.
std::string userLanguage();

}  // namespace ozn::i18n
