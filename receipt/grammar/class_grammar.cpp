// The reader of class declarations (Boost.Spirit Qi).

#include <vector>

#include "receipt/grammar/declarations.h"
#include "receipt/grammar/skipper.h"

namespace ozn::receipt::html {

// Splits the text into names and gathers them in a set, so "b a b" yields a and b; blank text
// succeeds with no classes.
ClassDeclaration parseClassDeclaration(std::string_view text) {
  namespace qi = detail::qi;
  const char* first = text.data();
  const char* const last = first + text.size();
  std::vector<std::string> names;
  const auto name = detail::nameRule();
  const bool read = qi::phrase_parse(first, last, *name, detail::whiteSpace(), names);
  ClassDeclaration result;
  // The repetition stops quietly at a bad character, as in "a B", so leftover input is the
  // failure.
  if (!read || first != last) {
    result.error = "Invalid class declaration";
    return result;
  }
  result.classes.insert(names.begin(), names.end());
  return result;
}

}  // namespace ozn::receipt::html
