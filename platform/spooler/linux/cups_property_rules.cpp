// The texts, defaults and constraints of a settings dialog's properties: libcups
// marks the choices in the queue's PPD (cupsMarkOptions, as it does for a job) and
// checks them against the PPD's constraints (ppdConflicts); the texts the PPD lacks
// come from libcups' message catalogues.

#include <cups/cups.h>
#include <cups/language.h>
#include <cups/ppd.h>

#include <algorithm>
#include <cstring>

#include "platform/spooler/linux/cups_ppd.h"
#include "platform/spooler/property_rules.h"
#include "platform/spooler/queue.h"

// The PPD interface of libcups is the only way to read a queue's own options and
// constraints; it is marked deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// libcups looks a text up in its message catalogues only through this function,
// which it exports (Debian's symbols file lists it since 2.3); the public
// cupsLocalizeDest* functions of this version read only a printer's own strings.
extern "C" const char* _cupsLangString(cups_lang_t* lang, const char* message);

namespace platform::spooler {

PropertyRules::PropertyRules() = default;
PropertyRules::PropertyRules(std::unique_ptr<Ppd> ppd) : ppd_(std::move(ppd)) {}
PropertyRules::~PropertyRules() = default;
PropertyRules::PropertyRules(PropertyRules&&) noexcept = default;
PropertyRules& PropertyRules::operator=(PropertyRules&&) noexcept = default;

namespace {

// The IPP attribute of a property's choices, the job option libcups reads them
// from, and the PPD option it marks for them.
struct Mapping {
  PropertyKind kind;
  const char* attribute;
  const char* jobOption;
  const char* ppdOption;
};
constexpr Mapping kMappings[] = {
    {PropertyKind::Paper, "media", "media", "PageSize"},
    {PropertyKind::Source, "media-source", "media", "InputSlot"},
    {PropertyKind::Orientation, "orientation-requested", nullptr, nullptr},
    {PropertyKind::Quality, "print-quality", nullptr, nullptr},
    {PropertyKind::Color, "print-color-mode", "print-color-mode", "ColorModel"},
    {PropertyKind::Duplex, "sides", "sides", "Duplex"},
};

const Mapping* mappingOf(PropertyKind kind) {
  for (const Mapping& mapping : kMappings)
    if (mapping.kind == kind) return &mapping;
  return nullptr;
}

// The catalogue's message id of a choice: the attribute and its value as IPP has
// it ("orientation-requested.4").
std::string messageId(const Mapping& mapping, const std::string& value) {
  std::string id = mapping.attribute;
  id += '.';
  if (mapping.kind == PropertyKind::Orientation)
    id += value == "landscape" ? "4" : "3";
  else
    id += value;
  return id;
}

// One of libcups' message catalogues.
class Catalogue {
 public:
  explicit Catalogue(std::string_view language)
      : lang_(cupsLangGet(language.empty() ? "en" : std::string(language).c_str())) {}
  ~Catalogue() {
    if (lang_) cupsLangFree(lang_);
  }
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // The text of a message id; empty when the catalogue has none.
  std::string text(const std::string& id) const {
    const char* found = lang_ ? _cupsLangString(lang_, id.c_str()) : nullptr;
    return found && *found && id != found ? std::string(found) : std::string();
  }

 private:
  cups_lang_t* lang_;
};

bool isEnglish(std::string_view language) {
  return language.empty() || language == "en" || language.starts_with("en_") || language.starts_with("en-");
}

// The choice of `option` that libcups marks for the job option name=value, null
// when it marks none for it. A value libcups cannot place leaves the option as it
// was, so the option is set to two different choices in turn before the value is
// marked: a mapped value moves at least one of them.
ppd_choice_t* mappedChoice(ppd_file_t* ppd, ppd_option_t* option, const char* name, const std::string& value) {
  if (option->num_choices < 2) return nullptr;
  cups_option_t job{const_cast<char*>(name), const_cast<char*>(value.c_str())};
  for (int start = 0; start < 2; ++start) {
    ppdMarkDefaults(ppd);
    ppdMarkOption(ppd, option->keyword, option->choices[start].choice);
    cupsMarkOptions(ppd, 1, &job);
    ppd_choice_t* marked = ppdFindMarkedChoice(ppd, option->keyword);
    if (marked != &option->choices[start]) return marked;
  }
  return nullptr;
}

// The index of the property that a PPD option belongs to, -1 for none.
int propertyOf(const std::vector<Property>& properties, const char* keyword) {
  for (std::size_t i = 0; i < properties.size(); ++i) {
    const Property& property = properties[i];
    const Mapping* mapping = mappingOf(property.kind);
    bool owns = property.kind == PropertyKind::Ppd ? property.keyword == keyword
                : mapping && mapping->ppdOption
                    ? std::strcmp(mapping->ppdOption, keyword) == 0 ||
                          (property.kind == PropertyKind::Paper && std::strcmp(keyword, "PageRegion") == 0)
                    : false;
    if (owns) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

void PropertyRules::describe(std::vector<Property>& properties, std::string_view language) const {
  ppd_file_t* ppd = ppd_ ? ppd_->file.get() : nullptr;
  const Catalogue local(language), english("en");
  for (Property& property : properties) {
    const Mapping* mapping = mappingOf(property.kind);
    if (!mapping) continue;
    ppd_option_t* option = ppd && mapping->ppdOption ? ppdFindOption(ppd, mapping->ppdOption) : nullptr;
    const bool englishToo =
        !isEnglish(language) && (property.kind == PropertyKind::Paper || property.kind == PropertyKind::Source);
    for (std::size_t i = 0; i < property.choices.size(); ++i) {
      PropertyChoice& choice = property.choices[i];
      ppd_choice_t* mapped = option ? mappedChoice(ppd, option, mapping->jobOption, choice.value) : nullptr;
      if (mapped && property.defaultChoice < 0 && std::strcmp(mapped->choice, option->defchoice) == 0)
        property.defaultChoice = static_cast<int>(i);
      std::string text = mapped ? std::string(mapped->text) : local.text(messageId(*mapping, choice.value));
      if (text.empty() && englishToo) text = english.text(messageId(*mapping, choice.value));
      if (!text.empty()) choice.text = std::move(text);
    }
  }
  if (ppd) ppdMarkDefaults(ppd);
}

std::vector<PropertyRules::Conflict> PropertyRules::conflicts(const std::vector<Property>& properties,
                                                              const std::string& block) const {
  std::vector<Conflict> found;
  TailOptions tail;
  if (!ppd_ || !is_our_devmode(block.data(), block.size(), &tail)) return found;
  DEVMODE dm;
  std::memcpy(&dm, block.data(), kDevModeSize);
  TailOptions job = job_options(dm, tail);
  // libcups reads the media's source and type as parts of "media".
  std::string media;
  for (const char* name : {"media", "media-source", "media-type"}) {
    auto it = job.find(name);
    if (it == job.end()) continue;
    media += (media.empty() ? "" : ",") + it->second;
    job.erase(it);
  }
  if (!media.empty()) job["media"] = media;
  std::vector<cups_option_t> options;
  for (const auto& [name, value] : job)
    options.push_back({const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str())});

  ppd_file_t* ppd = ppd_->file.get();
  ppdMarkDefaults(ppd);
  cupsMarkOptions(ppd, static_cast<int>(options.size()), options.data());
  if (ppdConflicts(ppd) > 0) {
    for (ppd_option_t* option = ppdFirstOption(ppd); option; option = ppdNextOption(ppd)) {
      if (!option->conflicted) continue;
      int property = propertyOf(properties, option->keyword);
      if (property >= 0 &&
          std::any_of(found.begin(), found.end(), [&](const Conflict& c) { return c.property == property; }))
        continue;
      ppd_choice_t* marked = ppdFindMarkedChoice(ppd, option->keyword);
      std::string text = option->text[0] ? option->text : option->keyword;
      if (marked) text += std::string(": ") + marked->text;
      found.push_back({property, std::move(text)});
    }
  }
  ppdMarkDefaults(ppd);
  // In the dialog's order; options that no property stands for last.
  std::stable_sort(found.begin(), found.end(), [](const Conflict& a, const Conflict& b) {
    return static_cast<unsigned>(a.property) < static_cast<unsigned>(b.property);
  });
  return found;
}

}  // namespace platform::spooler
