#pragma once
// Translators: an English message id in, the text of one language out.
//
// Texts in and out are NUL-terminated UTF-8 strings. A returned pointer is one of the
// arguments or points into the translator's own storage; it stays valid while the
// caller holds the translator. Translators are used on the window thread only: the
// plural lookups of a catalogue translator evaluate its plural-forms function, which
// keeps state.

#include <cstdint>
#include <memory>
#include <string>

#include "i18n/po/catalog.h"

namespace ozn::i18n {

class Translator {
 public:
  virtual ~Translator() = default;
  virtual const char* gettext(const char* msgid) = 0;
  virtual const char* ngettext(const char* msgid, const char* msgidPlural, std::uint32_t n) = 0;
  virtual const char* pgettext(const char* context, const char* msgid) = 0;
  virtual const char* npgettext(const char* context, const char* msgid, const char* msgidPlural, std::uint32_t n) = 0;
};

namespace detail {

// The English texts themselves: the plural id when n > 1, else the id; contexts are
// ignored.
class IdentityTranslator : public Translator {
 public:
  const char* gettext(const char* msgid) override;
  const char* ngettext(const char* msgid, const char* msgidPlural, std::uint32_t n) override;
  const char* pgettext(const char* context, const char* msgid) override;
  const char* npgettext(const char* context, const char* msgid, const char* msgidPlural, std::uint32_t n) override;
};

// The translations of one PO catalogue. Without a translation, the plural lookups
// answer the id for n = 1 and the plural id for every other n, 0 included.
class POTranslator : public Translator {
 public:
  // The translator of a catalogue text (a whole PO file), or null when the text is
  // empty or is not a valid catalogue. Never throws.
  static std::shared_ptr<Translator> create(const std::string& text);

  const char* gettext(const char* msgid) override;
  const char* ngettext(const char* msgid, const char* msgidPlural, std::uint32_t n) override;
  const char* pgettext(const char* context, const char* msgid) override;
  const char* npgettext(const char* context, const char* msgid, const char* msgidPlural, std::uint32_t n) override;

 private:
  pocat::catalog catalog_;
};

}  // namespace detail
}  // namespace ozn::i18n
