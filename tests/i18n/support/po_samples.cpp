/*
 * Builds PO text by joining strings. poEntry writes the parts of an entry in the order the format
 * wants and passes each text through poString, which chooses between one line and several pieces
 * and leaves the escaping to quoted. poHeader inserts its arguments unescaped, so they must not
 * contain quotes, backslashes or line feeds.
 */
#include "tests/i18n/support/po_samples.h"

namespace quillet::i18n_test {
namespace {

std::string quoted(std::string_view piece) {
  std::string out = "\"";
  for (const char c : piece) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string poHeader(std::string_view language, std::uint32_t forms, std::string_view expression) {
  std::string header = "# Sample catalogue.\n#, fuzzy\nmsgid \"\"\nmsgstr \"\"\n";
  header += "\"Project-Id-Version: quillet tests\\n\"\n";
  header += "\"Language: " + std::string(language) + "\\n\"\n";
  header += "\"MIME-Version: 1.0\\n\"\n";
  header += "\"Content-Type: text/plain; charset=UTF-8\\n\"\n";
  header += "\"Content-Transfer-Encoding: 8bit\\n\"\n";
  header += "\"Plural-Forms: nplurals=" + std::to_string(forms) + "; plural=" + std::string(expression) + ";\\n\"\n";
  header += '\n';
  return header;
}

std::string poString(std::string_view text) {
  const auto first_break = text.find('\n');
  // A line feed at the very end does not split the text: "a\n" stays on one line, while "a\nb"
  // becomes an empty string followed by the pieces "a\n" and "b".
  if (first_break == std::string_view::npos || first_break + 1 == text.size()) return quoted(text);
  std::string out = "\"\"";
  while (!text.empty()) {
    const auto cut = text.find('\n');
    const auto length = cut == std::string_view::npos ? text.size() : cut + 1;
    out += '\n';
    out += quoted(text.substr(0, length));
    text.remove_prefix(length);
  }
  return out;
}

std::string poEntry(const SampleEntry& e) {
  std::string out = e.comments;
  if (e.context) out += "msgctxt " + poString(*e.context) + '\n';
  out += "msgid " + poString(e.id) + '\n';
  // A singular entry uses only the first string; with none it gets an empty msgstr, which PO
  // treats as untranslated.
  if (e.plural.empty()) {
    out += "msgstr " + poString(e.strings.empty() ? std::string() : e.strings.front()) + '\n';
  } else {
    out += "msgid_plural " + poString(e.plural) + '\n';
    for (std::size_t i = 0; i < e.strings.size(); ++i)
      out += "msgstr[" + std::to_string(i) + "] " + poString(e.strings[i]) + '\n';
  }
  out += '\n';
  return out;
}

}  // namespace quillet::i18n_test
