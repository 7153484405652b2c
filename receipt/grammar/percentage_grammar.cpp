// The reader of percentages (Boost.Spirit Qi).

#include "receipt/grammar/declarations.h"
#include "receipt/grammar/skipper.h"

namespace ozn::receipt::html {

// Reads a number and its percent sign, as in "50.5 %", without limiting the range: "-5%" gives -5.
std::optional<double> parsePercentage(std::string_view text) {
  namespace qi = detail::qi;
  const char* first = text.data();
  const char* const last = first + text.size();
  double number = 0;
  const bool read = qi::phrase_parse(first, last, qi::double_ >> qi::lit('%'), detail::whiteSpace(), number);
  // Text after the sign, as in "50%x", leaves input over and fails.
  if (!read || first != last) return std::nullopt;
  return number;
}

}  // namespace ozn::receipt::html
