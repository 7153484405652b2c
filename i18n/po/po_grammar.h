#pragma once
// The grammar pieces of the PO reader, compiled in their own translation units.
//
// Each reader advances `first` past what it matched and leaves it where it was when
// nothing matched. No white space is skipped implicitly: a keyword starts in the
// first column and carries exactly one space after it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/po/catalog.h"

namespace pocat::detail {

// Lines that hold only a comment or blanks (space, tab, carriage return).
void skip_lines(const char*& first, const char* last);

// Runs of comment lines that end in a blank line.
void skip_blank_block(const char*& first, const char* last);

// The comments before an entry; true when they mark it fuzzy.
bool read_comment_block(const char*& first, const char* last);

// The texts of one entry as the grammar reads them. One of these serves every entry
// of a catalogue: clear() empties the texts and keeps their storage, so reading an
// entry allocates nothing once the buffers have grown to the catalogue's texts.
struct entry_text {
  bool has_context = false;
  std::string context;
  std::string id;
  std::string id_plural;
  std::vector<std::string> strings;  // the first string_count are the entry's
  std::size_t string_count = 0;

  void clear();
  // The buffer for the next string, emptied; commit_string makes it the entry's.
  std::string& next_string();
  void commit_string() { ++string_count; }
};

// One entry: optional msgctxt, msgid, then msgid_plural with msgstr[0], msgstr[1], ...
// or a single msgstr. Fills `out` (cleared first) and returns true on success.
bool read_entry(const char*& first, const char* last, entry_text& out);

// The charset of a Content-Type value: "UTF-8" unless "charset=" follows the first
// ';'; nothing when the value holds no ';'. Spaces are ignored throughout.
std::optional<std::string> read_content_type_charset(std::string_view value);

// A Plural-Forms value "nplurals=<number>; plural=<expression>".
struct plural_forms_header {
  bool read = false;
  std::uint32_t num_plurals = 0;
  std::string expression;  // everything after "plural=", verbatim
  std::size_t stop = 0;    // where reading stopped, when it failed
};
plural_forms_header read_plural_forms_header(std::string_view value);

}  // namespace pocat::detail
