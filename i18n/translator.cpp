/*
 * Answers text lookups in two ways: by handing back the caller's own strings, or by asking a PO
 * catalogue held as a member. The catalogue is filled once, in create(), before the translator is
 * handed out; its lookups then forward their arguments unchanged.
 */
#include "i18n/translator.h"

namespace ozn::i18n::detail {

const char* IdentityTranslator::gettext(const char* msgid) { return msgid; }

const char* IdentityTranslator::ngettext(const char* msgid, const char* msgidPlural, std::uint32_t n) {
  // Counts of 0 and 1 give msgid, 2 gives msgidPlural.
  return n > 1 ? msgidPlural : msgid;
}

const char* IdentityTranslator::pgettext(const char*, const char* msgid) { return msgid; }

const char* IdentityTranslator::npgettext(const char*, const char* msgid, const char* msgidPlural, std::uint32_t n) {
  return n > 1 ? msgidPlural : msgid;
}

std::shared_ptr<Translator> POTranslator::create(const std::string& text) {
  if (text.empty()) return nullptr;
  // An exception from parsing or allocation ends here: the half-filled translator is destroyed and
  // the caller gets null.
  try {
    auto translator = std::make_shared<POTranslator>();
    translator->catalog_.parse(text.data(), text.data() + text.size());
    return translator;
  } catch (...) {
    return nullptr;
  }
}

const char* POTranslator::gettext(const char* msgid) { return catalog_.gettext(msgid); }

const char* POTranslator::ngettext(const char* msgid, const char* msgidPlural, std::uint32_t n) {
  return catalog_.ngettext(msgid, msgidPlural, n);
}

const char* POTranslator::pgettext(const char* context, const char* msgid) { return catalog_.pgettext(context, msgid); }

const char* POTranslator::npgettext(const char* context, const char* msgid, const char* msgidPlural, std::uint32_t n) {
  return catalog_.npgettext(context, msgid, msgidPlural, n);
}

}  // namespace ozn::i18n::detail
