// Readers of the header values "Content-Type:" and "Plural-Forms:" (Boost.Spirit Qi).

#include <boost/spirit/include/qi.hpp>

#include "i18n/po/po_grammar.h"

namespace pocat::detail {
namespace {

namespace qi = boost::spirit::qi;
using qi::lit;
using qi::standard::char_;

const auto white_space = char_(" \t\n\v\f\r");

}  // namespace

// Skips up to the first ';' and fails without one. After "charset=" the rest is taken with its
// white space dropped; anything else there gives UTF-8, as in "text/plain; x".
std::optional<std::string> read_content_type_charset(std::string_view value) {
  const char* first = value.data();
  const char* const last = first + value.size();
  std::string charset;
  const bool read = qi::phrase_parse(
      first, last,
      qi::omit[*(char_ - ';')] >> lit(';') >> ((lit("charset=") >> *char_) | qi::attr(std::string("UTF-8"))),
      white_space, charset);
  if (!read) return std::nullopt;
  return charset;
}

plural_forms_header read_plural_forms_header(std::string_view value) {
  const char* const begin = value.data();
  const char* const last = begin + value.size();
  const char* first = begin;
  plural_forms_header result;
  try {
    // A text that does not begin with "nplurals=" makes the parse return false, while an error
    // after that throws with its position.
    if (!qi::phrase_parse(first, last, lit("nplurals=") > qi::uint_parser<std::uint32_t>() > lit(';') > lit("plural="),
                          white_space, qi::skip_flag::dont_postskip, result.num_plurals)) {
      result.num_plurals = 0;
      return result;
    }
  } catch (const qi::expectation_failure<const char*>& failure) {
    // The count may already be set, as for "nplurals=3 plural=", where only the ';' is missing.
    result.num_plurals = 0;
    result.stop = static_cast<std::size_t>(failure.first - begin);
    return result;
  }
  result.read = true;
  // For "nplurals=2; plural=n != 1;" this is "n != 1;", not yet checked.
  result.expression.assign(first, last);
  return result;
}

}  // namespace pocat::detail
