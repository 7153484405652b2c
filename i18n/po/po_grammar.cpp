// The PO entry grammar (Boost.Spirit Qi).
//
// The grammar is built once and only read afterwards: its rules keep no state of
// their own (locals and inherited attributes live on the parsing thread's stack), so
// one instance serves every catalogue and thread.

#include "i18n/po/po_grammar.h"

#include <boost/phoenix/bind/bind_function.hpp>
#include <boost/phoenix/bind/bind_member_function.hpp>
#include <boost/phoenix/bind/bind_member_variable.hpp>
#include <boost/phoenix/core.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/range/iterator_range_core.hpp>
#include <boost/spirit/include/qi.hpp>

#include <cstring>
#include <utility>
#include <vector>

namespace pocat::detail {
namespace {

namespace qi = boost::spirit::qi;
namespace phx = boost::phoenix;

using iterator = const char*;

// Appends the value of a matched quoted string (its quotes included) to the target.
void append_unescaped(std::string& target, const boost::iterator_range<iterator>& quoted) {
  const char* p = quoted.begin() + 1;
  const char* const end = quoted.end() - 1;
  while (p != end) {
    const auto* backslash = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
    if (backslash == nullptr) {
      target.append(p, end);
      return;
    }
    target.append(p, backslash);
    const char escaped = backslash[1];
    target += escaped == 't' ? '\t' : escaped == 'n' ? '\n' : escaped;
    p = backslash + 2;
  }
}

struct po_grammar {
  po_grammar() {
    using qi::_1;
    using qi::_a;
    using qi::_r1;
    using qi::_r2;
    using qi::_val;
    using qi::eps;
    using qi::lit;
    using qi::standard::char_;

    blank = *char_(" \t\r");
    comment = lit('#') >> *~char_('\n');
    skip_line = (comment | blank) >> lit('\n');
    skip_lines = *skip_line;
    comment_line = comment >> lit('\n');
    blank_block = *(*comment_line >> blank >> lit('\n'));

    // "#," then groups of ',' [" fuzzy"] text; it matches only when a group was fuzzy.
    flag_comment = lit('#') >> &lit(',') >> eps[_a = false] >>
                   +(lit(',') >> -lit(" fuzzy")[_a = true] >> *~char_(",\n")) >> lit('\n') >> eps(_a);
    comment_block = *(!flag_comment >> comment_line) >>
                    ((flag_comment >> *comment_line >> -comment)[_val = true] | (-comment)[_val = false]);

    quoted = qi::raw[lit('"') >> *((lit('\\') >> char_("\\\"'tn")) | ~char_("\\\"")) >> lit('"')]
                    [phx::bind(&append_unescaped, _r1, _1)];
    string = quoted(_r1) >> *(skip_lines >> quoted(_r1));

    msgctxt_line = skip_lines >> lit("msgctxt ") >> string(_r1);
    msgid_line = skip_lines >> lit("msgid ") >> string(_r1);
    msgid_plural_line = skip_lines >> lit("msgid_plural ") >> string(_r1);
    msgstr_line = skip_lines >> lit("msgstr ") >> string(_r1);
    indexed_line = skip_lines >> lit("msgstr[") >> qi::uint_(_r1) >> lit("] ") >> string(_r2);
    // Each string is read straight into the entry's next buffer, which only counts
    // once its line has matched.
    plural_strings =
        eps[_a = 0u] >>
        +(indexed_line(_a, phx::bind(&entry_text::next_string, _r1))[(phx::bind(&entry_text::commit_string, _r1), ++_a)]);

    entry_rule =
        -(msgctxt_line(phx::bind(&entry_text::context, _r1))[phx::bind(&entry_text::has_context, _r1) = true]) >>
        msgid_line(phx::bind(&entry_text::id, _r1)) >>
        ((msgid_plural_line(phx::bind(&entry_text::id_plural, _r1)) >> plural_strings(_r1)) |
         msgstr_line(phx::bind(&entry_text::next_string, _r1))[phx::bind(&entry_text::commit_string, _r1)]);
  }

  qi::rule<iterator> blank, comment, skip_line, skip_lines, comment_line, blank_block;
  qi::rule<iterator, qi::locals<bool>> flag_comment;
  qi::rule<iterator, bool()> comment_block;
  qi::rule<iterator, void(std::string&)> quoted, string, msgctxt_line, msgid_line, msgid_plural_line, msgstr_line;
  qi::rule<iterator, void(unsigned, std::string&)> indexed_line;
  qi::rule<iterator, void(entry_text&), qi::locals<unsigned>> plural_strings;
  qi::rule<iterator, void(entry_text&)> entry_rule;
};

const po_grammar& grammar() {
  static const po_grammar instance;
  return instance;
}

}  // namespace

void skip_lines(const char*& first, const char* last) { qi::parse(first, last, grammar().skip_lines); }

void skip_blank_block(const char*& first, const char* last) { qi::parse(first, last, grammar().blank_block); }

bool read_comment_block(const char*& first, const char* last) {
  bool fuzzy = false;
  qi::parse(first, last, grammar().comment_block, fuzzy);
  return fuzzy;
}

void entry_text::clear() {
  has_context = false;
  context.clear();
  id.clear();
  id_plural.clear();
  string_count = 0;
}

std::string& entry_text::next_string() {
  if (string_count == strings.size()) strings.emplace_back();
  std::string& next = strings[string_count];
  next.clear();
  return next;
}

bool read_entry(const char*& first, const char* last, entry_text& out) {
  out.clear();
  return qi::parse(first, last, grammar().entry_rule(phx::ref(out)));
}

}  // namespace pocat::detail
