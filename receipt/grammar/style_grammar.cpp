// The reader of style and barcode declarations (Boost.Spirit Qi).

#include <boost/algorithm/string/trim.hpp>
#include <boost/fusion/include/std_pair.hpp>

#include <utility>
#include <vector>

#include "receipt/grammar/declarations.h"
#include "receipt/grammar/skipper.h"

namespace ozn::receipt::html {

// Parses the whole text into name and value pairs, then trims the values and moves them into a
// map. At least one pair is needed, so empty text is an error.
StyleDeclaration parseStyleDeclaration(std::string_view text) {
  namespace qi = detail::qi;
  using qi::lit;
  using qi::standard::char_;
  const char* first = text.data();
  const char* const last = first + text.size();
  using Pair = std::pair<std::string, std::string>;
  std::vector<Pair> pairs;
  const auto name = detail::nameRule();
  // Having no skipper, the rule keeps spaces inside a value: "a: b c ;" reads "b c ", and the trim
  // below drops the last space.
  const qi::rule<detail::Iterator, std::string()> value = +(char_ - ';');
  const bool read =
      qi::phrase_parse(first, last, ((name >> lit(':') >> value) % ';') >> -lit(';'), detail::whiteSpace(), pairs);
  StyleDeclaration result;
  if (!read || first != last) {
    result.error = "Invalid style declaration";
    return result;
  }
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  for (auto& [key, body] : pairs) {
    boost::algorithm::trim_if(body, isSpace);
    // The pairs are in source order and emplace ignores a key already there, so "a:1;a:2" keeps 1.
    result.declarations.emplace(std::move(key), std::move(body));
  }
  return result;
}

}  // namespace ozn::receipt::html
