#pragma once
// The white space and the name of the declaration languages, as Spirit Qi parsers.

#include <boost/spirit/include/qi.hpp>

#include <string>

namespace ozn::receipt::html::detail {

namespace qi = boost::spirit::qi;
using Iterator = const char*;

inline auto whiteSpace() { return qi::standard::char_(" \t\n\v\f\r"); }

// One word: "a" to "z", then "a" to "z", "-" and "\". A rule without a skipper, so
// it reads as a lexeme after the caller's skip.
inline qi::rule<Iterator, std::string()> nameRule() {
  using qi::standard::char_;
  return qi::rule<Iterator, std::string()>(char_('a', 'z') >> *(char_('a', 'z') | char_('-') | char_('\\')));
}

}  // namespace ozn::receipt::html::detail
