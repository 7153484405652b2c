#pragma once
// A gettext PO catalogue read from memory.
//
// catalog::parse reads one PO text: the header entry (an empty msgid whose msgstr
// holds the metadata lines), the plural forms it declares, and every translated
// entry, keyed by msgid or by msgctxt, the byte 0x04 and msgid. Texts keep the bytes
// of the file after escape processing (\\ \" \' \t \n); only UTF-8 and ASCII
// catalogues are accepted and nothing is converted. Fuzzy and untranslated entries
// are left out. Every failure is a catalog_exception naming the line where reading
// stopped.
//
// The four lookups answer like GNU gettext's: the translation, or the English
// argument when there is none. The plural lookups evaluate the plural-forms function,
// which keeps state, so lookups on one catalogue must not run concurrently.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "i18n/po/entry_map.h"
#include "i18n/po/plural_forms.h"

namespace pocat {

class catalog_exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// id, or context + '\x04' + id.
std::string make_key(const entry& e);

// The value of the first occurrence of `name` anywhere in the header text, without
// the spaces after the name, up to the next line feed; empty when it is missing.
std::string header_field(std::string_view header, std::string_view name);

// The text, "\n", one space per byte before `position`, and "^\n".
std::string caret_line(std::string_view text, std::size_t position);

// "Line <line>:\n" and at most 80 bytes of the text from `position` on.
std::string error_context(unsigned line, const char* position, const char* end);

class catalog {
 public:
  using warning_sink_type = std::function<void(const std::string&)>;

  // Fills the catalogue from the text [begin, end), counting lines from 1; warnings
  // about overwritten and dropped entries go to the sink when there is one.
  void parse(const char* begin, const char* end, warning_sink_type sink = {});

  // Reads the header entry's text into the metadata; returns an error text, empty
  // when the header is acceptable.
  std::string read_header(const std::string& header);

  // Stores a parsed entry, or drops it when it is untranslated or has a number of
  // plural strings other than 1 and num_plurals.
  void insert_message(const entry& e);

  const char* gettext(const char* id) const;
  const char* pgettext(const char* context, const char* id) const;
  const char* ngettext(const char* id, const char* plural, std::uint32_t n);
  const char* npgettext(const char* context, const char* id, const char* plural, std::uint32_t n);

  // The msgstr of a plural entry for the count n; an index past the entry's strings
  // gives its first string.
  const std::string& plural_index(const entry& e, std::uint32_t n);

  std::string project_id_version;
  std::string language;
  std::string language_team;
  std::string last_translator;
  std::uint32_t num_plurals = 0;
  std::string plural_expression;
  std::string charset;
  plural_forms_function plural_function = failed_plural_forms("uninitialized");
  std::uint32_t singular_index = 0;
  warning_sink_type warning_sink;
  entry_map entries;

 private:
  // insert_message of an entry given by its parts.
  void insert(const std::string* context, const std::string& id, const std::string& id_plural,
              const std::string* strings, std::size_t string_count, unsigned line);
  const char* singular_lookup(const char* context, const char* id) const;
  const char* plural_lookup(const char* context, const char* id, const char* plural, std::uint32_t n);
  // The form for n among `count` forms: the stored one for n = 1, else the plural
  // function's; the first form when that lies beyond them.
  std::uint32_t form_index(std::uint32_t n, std::uint32_t count);

  std::string key_;  // the key of the entry being stored
};

}  // namespace pocat
