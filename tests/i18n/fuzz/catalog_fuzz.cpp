// Fuzzes the PO catalogue reader. Any text either fails with a catalog_exception or
// loads a catalogue whose plural function reads and picks a form among the declared
// ones for n = 1, and whose entries answer the four lookups: every key that the text
// spells plainly on its msgctxt, msgid and msgid_plural lines is looked up, with its
// context and without, for a range of counts. An answer is the English argument when
// the key has no entry (or the plural lookup finds a singular one), and otherwise the
// stored entry's string for the count; a stored entry has one string or one per form,
// the first not empty.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/po/catalog.h"

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "catalogue fuzz: %s\n", what);
  std::abort();
}

// A lookup answers a NUL-terminated text: the stored one up to its first NUL byte.
bool sameText(const char* answer, const std::string& stored) { return std::strcmp(answer, stored.c_str()) == 0; }

struct Key {
  std::optional<std::string> context;
  std::string id;
  std::string plural;
};

// The value of a keyword line that spells its string plainly: the keyword at the
// start of the line, one quoted piece without escapes or NUL bytes, nothing after.
std::optional<std::string> plainValue(std::string_view line, std::string_view keyword) {
  if (!line.starts_with(keyword)) return std::nullopt;
  line.remove_prefix(keyword.size());
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
  line = line.substr(1, line.size() - 2);
  if (line.find_first_of(std::string_view("\\\"\0", 3)) != std::string_view::npos) return std::nullopt;
  return std::string(line);
}

// The keys of the text, at most `limit` of them, in their order.
std::vector<Key> plainKeys(std::string_view text, std::size_t limit) {
  std::vector<Key> keys;
  std::optional<std::string> context;
  while (!text.empty() && keys.size() < limit) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (auto value = plainValue(line, "msgctxt ")) {
      context = std::move(value);
    } else if (auto id = plainValue(line, "msgid ")) {
      keys.push_back({std::move(context), std::move(*id), {}});
      context.reset();
    } else if (auto plural = plainValue(line, "msgid_plural ")) {
      if (!keys.empty()) keys.back().plural = std::move(*plural);
    }
  }
  return keys;
}

const std::uint32_t counts[] = {0, 1, 2, 3, 5, 11, 21, 22, 100, 101, 1000000, 4294967295u};

void checkLookups(pocat::catalog& po, const Key& key, const char* context) {
  const char* id = key.id.c_str();
  const std::string plural_text = key.plural.empty() ? key.id + " (plural)" : key.plural;
  const char* plural = plural_text.c_str();
  const std::string stored_key = context == nullptr ? key.id : std::string(context) + '\x04' + key.id;
  const bool found = po.entries.count(stored_key) == 1;
  const std::optional<pocat::entry> e = found ? std::optional(po.entries.at(stored_key)) : std::nullopt;
  if (e) {
    check(!e->strings.empty() && !e->strings.front().empty(), "a stored entry is translated");
    check(e->strings.size() == 1 || e->strings.size() == po.num_plurals, "a stored entry has 1 or nplurals strings");
    check(pocat::make_key(*e) == stored_key, "a stored entry has its key");
  }

  const char* singular = context == nullptr ? po.gettext(id) : po.pgettext(context, id);
  if (!e) {
    check(singular == id, "a singular lookup without an entry answers the id");
  } else {
    const std::size_t forms = e->strings.size();
    check(sameText(singular, e->strings[forms >= 2 && po.singular_index < forms ? po.singular_index : 0]),
          "a singular lookup answers the form for n = 1");
  }

  for (const std::uint32_t n : counts) {
    const char* answer = context == nullptr ? po.ngettext(id, plural, n) : po.npgettext(context, id, plural, n);
    if (!e || e->id_plural.empty())
      check(answer == (n == 1 ? id : plural), "a plural lookup without a plural entry answers the English text");
    else
      check(sameText(answer, po.plural_index(*e, n)), "a plural lookup answers the form for n");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* const text = reinterpret_cast<const char*>(data);
  pocat::catalog po;
  std::size_t warnings = 0;
  try {
    po.parse(text, text + size, [&warnings](const std::string& warning) {
      check(!warning.empty(), "a warning has a text");
      ++warnings;
    });
  } catch (const pocat::catalog_exception& e) {
    check(std::strlen(e.what()) > 0, "a failure has a text");
    return 0;
  }
  check(!po.plural_function.error && po.num_plurals > 0 && po.singular_index < po.num_plurals,
        "a loaded catalogue has a plural function whose form for n = 1 is one of its forms");
  check(po.charset.empty() || po.charset == "UTF-8" || po.charset == "ASCII", "a loaded catalogue is UTF-8 or ASCII");
  for (const Key& key : plainKeys(std::string_view(text, size), 64)) {
    checkLookups(po, key, key.context ? key.context->c_str() : nullptr);
    // The same id under a context it does not have, and without the one it has.
    checkLookups(po, key, key.context ? nullptr : "fuzz context");
  }
  return 0;
}
