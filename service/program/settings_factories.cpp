// The three settings documents as start-up makes them.

#include <rapidjson/pointer.h>

#include "cutl/encoding.h"
#include "i18n/localization.h"
#include "platform/debug.h"
#include "platform/unicode.h"
#include "service/settings.h"
#include "service/util.h"

namespace ozn::configuration {
namespace {

// Lower case by the Unicode rules of en_US, the locale the service runs in.
std::u16string lowerCase(const std::u16string& text) { return platform::unicode::to_lower(text, "en_US"); }

}  // namespace

// A plain Settings, not a shared one: these values stay within the process, where start-up loads
// the message catalogs by them.
std::shared_ptr<Settings> createI18nSettings() {
  auto settings = std::make_shared<Settings>();
  settings->merge(
      R"({"i18n_force_lang":"","i18n_supported_languages":["ca","de","en","en-US","es","es-ES","fr","it","pt"]})");
  return settings;
}

// The section's name comes from the program's own path in lower case, so processes started from
// the same executable arrive at the same name.
std::shared_ptr<SharedSettings> createAppSettings() {
  const std::u16string name = u"quillet_" + util::nameHash(lowerCase(util::modulePath()));
  auto settings = std::make_shared<SharedSettings>(name);
  settings->merge(R"({"lang":""})");
  {
    // The lock covers just this direct write to the document. The language string is copied into
    // the document's allocator, so it does not depend on what userLanguage returned.
    std::lock_guard guard(settings->lock);
    auto& document = settings->document;
    rapidjson::Pointer("/lang").Set(document, rapidjson::Value(i18n::userLanguage(), document.GetAllocator()),
                                    document.GetAllocator());
  }
  // Comes last, once the user's language has replaced the empty default.
  settings->shareDefaults();
  platform::output_debug_string("quillet:main name:" + cutl::encoding::to_utf8(name));
  return settings;
}

// The name is hashed from a fixed text, not a path, so it is the same wherever the program is
// installed.
std::shared_ptr<SharedSettings> createProfileSettings() {
  auto settings = std::make_shared<SharedSettings>(u"velmor_ozn_profile_" + util::nameHash(u"velmor_ozn_profile_"));
  settings->merge("{}");
  settings->shareDefaults();
  return settings;
}

}  // namespace ozn::configuration
