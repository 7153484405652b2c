/*
 * Chooses the translator and ICU locale for a requested language. loadCatalogs has to run first:
 * it fills translators, keyed by lower-cased tag, and languages, in configured order, and
 * setLanguage searches just these two. LanguageTag does the normalising that both rely on, and
 * bestMatch supplies the fallback when no key equals the request. The environment helpers stand
 * apart and only work out which language a user asked for.
 */
#include "i18n/localization.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "cutl/encoding.h"
#include "service/settings.h"
#include "service/util.h"

namespace ozn::i18n {
namespace {

std::string lowerCase(std::string text) {
  // The cast matters: tolower is undefined for negative values, which bytes of 0x80 and above
  // would be where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Runs of separators count as one, so "en--US" gives "en" and "US". An empty tag would give one
// empty part, not none, so the callers deal with it before splitting.
std::vector<std::string> splitTag(const std::string& tag) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, tag, boost::algorithm::is_any_of("-_"), boost::algorithm::token_compress_on);
  return parts;
}

std::string environmentValue(const char* name) {
  return cutl::encoding::to_utf8(util::getEnvironmentVariable(cutl::encoding::to_utf16(name)));
}

// The language tag of a POSIX locale value: "de_DE.UTF-8@euro" gives "de-DE", and
// "C" and "POSIX" give nothing.
std::string posixLanguage(std::string value) {
  // Without a '.' or '@' the search gives npos, which erase would reject with an exception; capped
  // to the size, the erase does nothing.
  value.erase(std::min(value.find_first_of(".@"), value.size()));
  // Tested after the cut, so that "C.UTF-8" also names no language.
  if (value == "C" || value == "POSIX") return {};
  std::replace(value.begin(), value.end(), '_', '-');
  return value;
}

// The language of the process's POSIX locale for messages.
std::string processLocaleLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = environmentValue(name);
    // The first variable that is set decides, even when it names no language: LC_ALL=C gives an
    // empty result without a look at LANG.
    if (!value.empty()) return posixLanguage(std::move(value));
  }
  return {};
}

}  // namespace

// lowerTag is computed from the member tag, so tag must stay declared before it in the struct.
LanguageTag::LanguageTag(std::string text) : tag(std::move(text)), lowerTag(lowerCase(tag)) {
  if (tag.empty()) return;
  parts = splitTag(tag);
  // Two parts are language and region; with more, the second is taken as a script and the third as
  // the region, so "zh-Hant-TW" gives "zh_TW".
  if (parts.size() == 1)
    icuName = parts[0];
  else if (parts.size() == 2)
    icuName = lowerCase(parts[0]) + "_" + upperCase(parts[1]);
  else
    icuName = lowerCase(parts[0]) + "_" + upperCase(parts[2]);
  for (auto& part : parts) part = lowerCase(std::move(part));
}

LanguageTag defaultLanguage() { return LanguageTag("en-US"); }

std::shared_ptr<icu::Locale> makeIcuLocale(const LanguageTag& tag) {
  auto locale = std::make_shared<icu::Locale>(tag.icuName.c_str());
  if (locale->isBogus()) locale = std::make_shared<icu::Locale>("en_US");
  return locale;
}

// Unlike icuName, this lower-cases a lone part and gives nothing for four or more parts;
// loadCatalogs skips a tag whose name is empty.
std::string toLocaleName(const std::string& tag) {
  if (tag.empty()) return {};
  const auto parts = splitTag(tag);
  switch (parts.size()) {
    case 1: return lowerCase(parts[0]);
    case 2: return lowerCase(parts[0]) + "_" + upperCase(parts[1]);
    case 3: return lowerCase(parts[0]) + "_" + upperCase(parts[2]);
    default: return {};
  }
}

LanguageTag bestMatch(const LanguageTag& requested, const std::vector<LanguageTag>& languages) {
  if (requested.parts.empty()) return {};
  const std::string& language = requested.parts.front();
  // Sorting a copy leaves the configured order of the caller's list alone; the stable sort keeps
  // that order among tags with equally many parts.
  auto candidates = languages;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const LanguageTag& a, const LanguageTag& b) { return a.parts.size() > b.parts.size(); });
  // For "pt-BR" with "pt" and "pt-PT" loaded, "pt-PT" comes first but fails both tests, and "pt"
  // is returned. The second loop would return "pt-PT" only if "pt" were missing.
  for (const auto& candidate : candidates) {
    if (candidate.lowerTag == requested.lowerTag ||
        (candidate.parts.size() == 1 && candidate.parts.front() == language))
      return candidate;
  }
  for (const auto& candidate : candidates) {
    if (!candidate.parts.empty() && candidate.parts.front() == language) return candidate;
  }
  return {};
}

std::string userLanguage() {
  // Returned as it stands, without the trimming that posixLanguage gives the other variables.
  if (std::string requested = environmentValue("QUILLET_LANG"); !requested.empty()) return requested;
  // LANG goes before LC_ALL here: LANG=de_DE with LC_ALL=fr_FR gives "de-DE". The other variables
  // count only when LANG is empty or names no language.
  if (std::string lang = posixLanguage(environmentValue("LANG")); !lang.empty()) return lang;
  return processLocaleLanguage();
}

Localization::Localization()
    : language(defaultLanguage()),
      locale(makeIcuLocale(language)),
      defaultTranslator(std::make_shared<detail::IdentityTranslator>()),
      translator(defaultTranslator) {}

Localization::~Localization() = default;

void Localization::loadCatalogs(const std::shared_ptr<configuration::Settings>& config) {
  if (!config) throw std::invalid_argument("config");
  const std::filesystem::path folder = std::filesystem::path(cutl::encoding::to_utf8(util::homeDirectory())) / "locale";
  for (const std::string& tag : config->getStringArray("/i18n_supported_languages")) {
    const std::string name = toLocaleName(tag);
    if (name.empty()) continue;
    const std::filesystem::path path = folder / name / "LC_MESSAGES" / "messages.po";
    // A missing catalogue is normal; any other failure to look (access denied)
    // is the file system's error.
    if (!boost::filesystem::exists(boost::filesystem::status(path.string()))) continue;
    const std::string text = util::readFile(cutl::encoding::to_utf16(path.string()));
    if (text.empty()) continue;
    auto catalogue = detail::POTranslator::create(text);
    if (!catalogue) continue;
    LanguageTag language(tag);
    // emplace keeps the first translator if a tag is configured twice. The key is read here,
    // before the next line moves the tag away.
    translators.emplace(language.lowerTag, catalogue);
    languages.push_back(std::move(language));
  }
}

// language, locale and translator change together on every path. An exact hit keeps the caller's
// spelling of the tag, while a fallback takes the loaded one: "fr-CA" served by "fr" makes "fr"
// current.
bool Localization::setLanguage(const std::string& requested) {
  LanguageTag wanted(requested);
  if (const auto exact = translators.find(wanted.lowerTag); exact != translators.end()) {
    language = std::move(wanted);
    locale = makeIcuLocale(language);
    translator = exact->second;
    return true;
  }
  LanguageTag best = bestMatch(wanted, languages);
  if (!best.parts.empty()) {
    if (const auto found = translators.find(best.lowerTag); found != translators.end()) {
      language = std::move(best);
      locale = makeIcuLocale(language);
      translator = found->second;
      return true;
    }
  }
  language = defaultLanguage();
  locale = makeIcuLocale(language);
  translator = defaultTranslator;
  return false;
}

}  // namespace ozn::i18n
