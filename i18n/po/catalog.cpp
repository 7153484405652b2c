// Reading of PO catalogues: the parse loop, the header metadata, the entry map and
// the lookups. The grammar itself lives in po_grammar.cpp and header_grammar.cpp.

#include "i18n/po/catalog.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "i18n/po/po_grammar.h"

namespace pocat {
namespace {

// Counts lines up to a position: a line feed, a carriage return, or either pair of
// the two in sequence ends one line. Positions only move forward. A text without
// carriage returns (the usual case) is counted by looking for line feeds alone.
class line_counter {
 public:
  // One scan up front decides which way of counting serves the whole text.
  line_counter(const char* begin, const char* end)
      : position_(begin),
        line_feeds_only_(std::memchr(begin, '\r', static_cast<std::size_t>(end - begin)) == nullptr) {}

  // Counts the breaks between the last position and target, so a target just behind a line feed is
  // already on the next line. Each call resumes where the last one stopped, which keeps the work
  // for a whole parse to one pass; an earlier target just gets the current line.
  unsigned at(const char* target) {
    if (line_feeds_only_) {
      while (position_ < target) {
        const auto* feed =
            static_cast<const char*>(std::memchr(position_, '\n', static_cast<std::size_t>(target - position_)));
        if (feed == nullptr) {
          position_ = target;
          break;
        }
        ++line_;
        position_ = feed + 1;
      }
      return line_;
    }
    for (; position_ < target; ++position_) {
      const char c = *position_;
      if (c == '\n' || c == '\r') {
        // In "\r\n" the '\r' adds a line and is remembered, and the differing '\n' only completes
        // the pair. In "\n\n" both characters are equal, so each adds a line. The state outlives
        // the call, so a pair split between two calls still counts once.
        if (pending_ != 0 && pending_ != c) {
          pending_ = 0;  // second half of a pair
        } else {
          ++line_;
          pending_ = c;
        }
      } else {
        pending_ = 0;
      }
    }
    return line_;
  }

 private:
  const char* position_;
  bool line_feeds_only_;
  unsigned line_ = 1;
  char pending_ = 0;  // the line break just seen, while it may start a pair
};

bool starts_with_8bit(std::string_view value) {
  const auto first = value.find_first_not_of(" \t\n\v\f\r");
  // Only the start of the value is compared, and case matters. The npos test comes first because
  // substr throws for a position beyond the end.
  return first != std::string_view::npos && value.substr(first).starts_with("8bit");
}

// The key of a lookup as one run of bytes: the id itself, or the context, the byte
// 0x04 and the id composed in a buffer (on the stack unless the key is long).
class lookup_key {
 public:
  // Without a context nothing is copied: the view points at the caller's id, which must outlive
  // this object.
  lookup_key(const char* context, const char* id) {
    if (context == nullptr) {
      key_ = id;
      return;
    }
    const std::size_t context_size = std::strlen(context);
    const std::size_t id_size = std::strlen(id);
    const std::size_t size = context_size + 1 + id_size;
    // The key "menu", 0x04, "Open" takes 4 + 1 + 4 = 9 bytes and stays on the stack; above 256
    // bytes the string is resized before its data pointer is taken.
    char* out = size <= sizeof small_ ? small_ : (large_.resize(size), large_.data());
    std::memcpy(out, context, context_size);
    out[context_size] = '\x04';
    std::memcpy(out + context_size + 1, id, id_size);
    key_ = std::string_view(out, size);
  }
  // A copy's view would still point into the buffer of the original, so copying is ruled out.
  lookup_key(const lookup_key&) = delete;
  lookup_key& operator=(const lookup_key&) = delete;

  std::string_view view() const { return key_; }

 private:
  char small_[256];
  std::string large_;
  std::string_view key_;
};

// Reservations for plural strings are a hint only; a header may declare any number.
constexpr std::uint32_t max_reserved_strings = 16;

}  // namespace

// Must build the same bytes as insert and lookup_key. An empty context is not a missing one: it
// still puts 0x04 before the id.
std::string make_key(const entry& e) {
  if (!e.context) return e.id;
  std::string key;
  key.reserve(e.context->size() + 1 + e.id.size());
  key += *e.context;
  key += '\x04';
  key += e.id;
  return key;
}

std::string header_field(std::string_view header, std::string_view name) {
  // The names passed in end with a colon, which keeps "Language:" from matching the
  // "Language-Team:" line.
  auto position = header.find(name);
  if (position == std::string_view::npos) return {};
  position += name.size();
  while (position < header.size() && header[position] == ' ') ++position;
  // A last line without a line feed runs to the end of the header.
  const auto end = header.find('\n', position);
  return std::string(header.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position));
}

// The caret lands under the byte at position: "ab?d" with 2 gives two spaces and then the caret on
// the second line.
std::string caret_line(std::string_view text, std::size_t position) {
  std::string line(text);
  line += '\n';
  line.append(position, ' ');
  line += "^\n";
  return line;
}

std::string error_context(unsigned line, const char* position, const char* end) {
  std::string context = "Line " + std::to_string(line) + ":\n";
  // Shows at most 80 bytes and never reads beyond the end of the text.
  context.append(position, position + std::min<std::ptrdiff_t>(80, end - position));
  return context;
}

// Replaces everything from an earlier parse, then works in a fixed order: header entry, metadata,
// plural function, singular index, messages. insert compares against num_plurals, so the header
// has to be read before any message is stored. A throw partway leaves the catalogue with what was
// read until then.
void catalog::parse(const char* begin, const char* end, warning_sink_type sink) {
  project_id_version.clear();
  language.clear();
  language_team.clear();
  last_translator.clear();
  num_plurals = 0;
  plural_expression.clear();
  charset.clear();
  // A placeholder that stays in force if the header is rejected before its plural expression is
  // read.
  plural_function = failed_plural_forms("uninitialized");
  singular_index = 0;
  warning_sink = std::move(sink);
  entries = entry_map();

  line_counter lines(begin, end);
  const char* position = begin;
  detail::skip_lines(position, end);

  detail::entry_text header;
  if (!detail::read_entry(position, end, header)) {
    const unsigned line = lines.at(position);
    throw catalog_exception("Failed to parse po header, stopped at line " + std::to_string(line) + ": " +
                            error_context(line, position, end));
  }
  if (!header.id.empty())
    throw catalog_exception("Failed to parse po header, first msgid must be empty string \"\", found: " + header.id);
  // read_header reports a problem as text and success as an empty string.
  if (const std::string problem = read_header(header.strings.front()); !problem.empty())
    throw catalog_exception("Failed to parse po header: " + problem);

  if (num_plurals == 0) throw catalog_exception("Invalid metadata in po header, found num_plurals = 0");
  plural_function = read_plural_forms(plural_expression);
  if (plural_function.error)
    throw catalog_exception("Failed to read plural forms function. Input: '" + plural_expression +
                            "', error message: " + *plural_function.error);
  // The form for n = 1 is worked out once and reused by the lookups. The expression "n != 1" gives
  // 0, which fits; "n" with num_plurals = 1 gives 1 and is refused. No other n is tried here, so
  // form_index checks the range again.
  singular_index = evaluate_plural_forms(plural_function, 1);
  if (singular_index >= num_plurals)
    throw catalog_exception("Invalid plural forms function. On input n = 1, returned plural = " +
                            std::to_string(singular_index) + ", while num_plurals = " + std::to_string(num_plurals));

  // string_count, not the size of the vector, says how many strings belong to the entry.
  const auto store = [this](const detail::entry_text& e, unsigned line) {
    insert(e.has_context ? &e.context : nullptr, e.id, e.id_plural, e.strings.data(), e.string_count, line);
  };
  // The header is stored like a message, so looking up an empty id returns its text.
  store(header, 0);

  detail::entry_text& e = header;  // its buffers serve every entry
  e.strings.reserve(std::min(num_plurals, max_reserved_strings));
  while (position != end) {
    detail::skip_blank_block(position, end);
    const bool fuzzy = detail::read_comment_block(position, end);
    // The text may end in blank lines or comments, and read_entry must not be asked for an entry
    // there.
    if (position == end) break;

    // Has to be asked before read_entry moves the position, since the counter cannot go back.
    const unsigned start = lines.at(position);
    if (!detail::read_entry(position, end, e)) {
      const unsigned line = lines.at(position);
      throw catalog_exception("Failed to parse po file, started at " + std::to_string(start) + ": , stopped at " +
                              std::to_string(line) + ":\n" + error_context(line, position, end));
    }
    // Refused even with a context or a fuzzy mark, because this test comes before the fuzzy one.
    if (e.id.empty()) {
      const unsigned line = lines.at(position);
      throw catalog_exception("Malformed po file: Cannot overwrite the header entry later in the po file.Started at " +
                              std::to_string(start) + ": , stopped at " + std::to_string(line) + ":\n" +
                              error_context(line, position, end));
    }
    // A fuzzy entry is read in full to get past it, so bad syntax in it still fails the parse, but
    // its translation is not used.
    if (!fuzzy) store(e, start);
  }
}

// Fills in the metadata and returns an empty string, or returns the text of the first problem
// found. Fields read before the problem keep their new values.
std::string catalog::read_header(const std::string& header) {
  project_id_version = header_field(header, "Project-Id-Version:");
  language = header_field(header, "Language:");
  language_team = header_field(header, "Language-Team:");
  last_translator = header_field(header, "Last-Translator:");

  const std::string content_type = header_field(header, "Content-Type:");
  if (content_type.empty()) {
    charset = "UTF-8";
  } else {
    charset.clear();
    // A Content-Type from which no charset can be read is accepted, and charset then stays empty.
    if (auto declared = detail::read_content_type_charset(content_type)) {
      charset = std::move(*declared);
      if (charset != "ASCII" && charset != "UTF-8")
        return "PO file declared charset of '" + charset + "', but pocat only supports UTF-8 and ASCII for this.";
    }
  }

  const std::string encoding = header_field(header, "Content-Transfer-Encoding:");
  if (!encoding.empty() && !starts_with_8bit(encoding))
    return "PO header 'Content-Transfer-Encoding' must be '8bit' if specified, but PO file declared '" + encoding + "'";

  const std::string plural_forms = header_field(header, "Plural-Forms:");
  // Without a Plural-Forms field the Germanic rule applies: form 0 for one, form 1 for all other
  // numbers.
  if (plural_forms.empty()) {
    num_plurals = 2;
    plural_expression = "n != 1";
    return {};
  }
  auto declared = detail::read_plural_forms_header(plural_forms);
  if (!declared.read) {
    num_plurals = 0;
    plural_expression.clear();
    return "Failed to parse Plural-Forms entry -- stopped at:\n" + caret_line(plural_forms, declared.stop);
  }
  num_plurals = declared.num_plurals;
  plural_expression = std::move(declared.expression);
  return {};
}

// Goes through the same checks as a parsed entry, so it too can be dropped, or replace a message
// with the same key.
void catalog::insert_message(const entry& e) {
  insert(e.context ? &*e.context : nullptr, e.id, e.id_plural, e.strings.data(), e.strings.size(), e.line);
}

void catalog::insert(const std::string* context, const std::string& id, const std::string& id_plural,
                     const std::string* strings, std::size_t string_count, unsigned line) {
  // An untranslated message is not stored, so lookups fall back to the id. A message already
  // stored under the same key stays.
  if (string_count == 0 || strings[0].empty()) return;
  // One string is accepted whatever num_plurals is. With num_plurals = 3, one or three strings
  // pass, while two are dropped with a warning.
  if (string_count != 1 && string_count != num_plurals) {
    if (warning_sink)
      warning_sink("Ignoring a message with an incorrect number of plural forms: plural = " +
                   std::to_string(string_count) + " msgid = '" + id + "'");
    return;
  }
  // The context's length goes along with the key, and no_context marks a message without one, so
  // an empty context stays distinct from none.
  std::size_t context_size = entry_map::no_context;
  if (context != nullptr) {
    // key_ is a member so that its storage is reused from one message to the next.
    key_.assign(*context);
    key_ += '\x04';
    key_ += id;
    context_size = context->size();
  } else {
    key_.assign(id);
  }
  // The last message with a given key wins; false means that it replaced an earlier one.
  const bool inserted = entries.insert_or_assign({key_, context_size, id_plural, strings, string_count, line});
  if (!inserted && warning_sink) {
    std::string warning = "Overwriting a message: msgid = <<<" + id + ">>>";
    if (context != nullptr) warning += " msgctxt = <<<" + *context + ">>>";
    warning_sink(warning);
  }
}

// When nothing is found, the caller's own id pointer comes back, so the result may live no longer
// than that id.
const char* catalog::singular_lookup(const char* context, const char* id) const {
  const lookup_key key(context, id);
  const entry_map::record found = entries.find(key.view());
  if (!found || found.string_count() == 0) return id;
  const std::uint32_t count = found.string_count();
  // A message with several forms gives the one for n = 1, which need not be the first: with
  // singular_index 1, two strings give the second, while a lone string is always string 0.
  return found.string(count >= 2 && singular_index < count ? singular_index : 0);
}

std::uint32_t catalog::form_index(std::uint32_t n, std::uint32_t count) {
  const std::uint32_t index = n == 1 ? singular_index : evaluate_plural_forms(plural_function, n);
  // An index beyond the stored strings becomes 0: a message with one string gives that string for
  // every n, whatever the expression yields.
  return index < count ? index : 0;
}

const std::string& catalog::plural_index(const entry& e, std::uint32_t n) {
  // Static so that the returned reference stays valid after the call.
  static const std::string none;
  if (e.strings.empty()) return none;
  return e.strings[form_index(n, static_cast<std::uint32_t>(e.strings.size()))];
}

const char* catalog::plural_lookup(const char* context, const char* id, const char* plural, std::uint32_t n) {
  const lookup_key key(context, id);
  const entry_map::record found = entries.find(key.view());
  // A message stored without a plural id does not count here, even if its key matches. The
  // fallback follows the English rule, id for 1 and plural otherwise, not the catalogue's
  // expression.
  if (!found || !found.has_plural() || found.string_count() == 0) return n == 1 ? id : plural;
  return found.string(form_index(n, found.string_count()));
}

const char* catalog::gettext(const char* id) const { return id == nullptr ? id : singular_lookup(nullptr, id); }

// A null context makes this the same lookup as gettext, and a null id comes back as null.
const char* catalog::pgettext(const char* context, const char* id) const {
  return id == nullptr ? id : singular_lookup(context, id);
}

const char* catalog::ngettext(const char* id, const char* plural, std::uint32_t n) {
  // lookup_key needs a real id, so a null one is answered here: null for n = 1, otherwise the
  // plural text.
  if (id == nullptr) return n == 1 ? id : plural;
  return plural_lookup(nullptr, id, plural, n);
}

const char* catalog::npgettext(const char* context, const char* id, const char* plural, std::uint32_t n) {
  if (id == nullptr) return n == 1 ? id : plural;
  return plural_lookup(context, id, plural, n);
}

}  // namespace pocat
