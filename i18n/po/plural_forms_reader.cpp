// Reader of plural-forms expressions (Boost.Spirit Qi).
//
// Levels, from the loosest: conditional (right-nested in both branches), ||, && (both
// grouping from the right), one == or !=, one of >= <= > <, one %, and the operands:
// a parenthesised expression, ! and an operand, n, or an unsigned 32-bit decimal
// constant. White space is the six C white-space bytes, skipped before every token.
//
// Every rule carries the nesting depth as an inherited attribute; an operand deeper
// than max_nesting_depth fails and marks the text as too deep, which bounds the
// recursion of the reader, the compiler and the tree's destructor.

#include <boost/phoenix/bind/bind_function.hpp>
#include <boost/phoenix/core.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>

#include <string>

#include "i18n/po/plural_forms.h"
#include "i18n/po/plural_forms_tree.h"

namespace pocat {
namespace {

namespace qi = boost::spirit::qi;
namespace phx = boost::phoenix;
using namespace default_plural_forms;

using iterator = const char*;
using skipper = qi::rule<iterator>;

expr make_not(const expr& operand) { return not_op{operand}; }

template <typename Node>
expr make_binary(const expr& left, const expr& right) {
  return Node{left, right};
}

expr make_ternary(const expr& condition, const expr& then_branch, const expr& else_branch) {
  return ternary_op{condition, then_branch, else_branch};
}

expr make_constant(std::uint32_t value) { return constant{value}; }

expr make_n() { return n_var{}; }

struct expression_grammar : qi::grammar<iterator, expr(), skipper> {
  expression_grammar() : expression_grammar::base_type(top) {
    using qi::_1;
    using qi::_2;
    using qi::_r1;
    using qi::_val;
    using qi::eps;
    using qi::lit;

    top = expression(0u)[_val = _1] >> -lit(';');

    expression = or_level(_r1)[_val = _1] >> -((lit('?') >> expression(_r1 + 1) >> lit(':') >>
                                                expression(_r1 + 1))[_val = phx::bind(&make_ternary, _val, _1, _2)]);

    or_level =
        and_level(_r1)[_val = _1] >> -(lit("||") >> or_level(_r1 + 1)[_val = phx::bind(&make_binary<or_op>, _val, _1)]);

    and_level = equality(_r1)[_val = _1] >>
                -(lit("&&") >> and_level(_r1 + 1)[_val = phx::bind(&make_binary<and_op>, _val, _1)]);

    equality = comparison(_r1)[_val = _1] >>
               -((lit("==") >> comparison(_r1)[_val = phx::bind(&make_binary<eq_op>, _val, _1)]) |
                 (lit("!=") >> comparison(_r1)[_val = phx::bind(&make_binary<neq_op>, _val, _1)]));

    comparison =
        remainder(_r1)[_val = _1] >> -((lit(">=") >> remainder(_r1)[_val = phx::bind(&make_binary<ge_op>, _val, _1)]) |
                                       (lit("<=") >> remainder(_r1)[_val = phx::bind(&make_binary<le_op>, _val, _1)]) |
                                       (lit('>') >> remainder(_r1)[_val = phx::bind(&make_binary<gt_op>, _val, _1)]) |
                                       (lit('<') >> remainder(_r1)[_val = phx::bind(&make_binary<lt_op>, _val, _1)]));

    remainder =
        operand(_r1)[_val = _1] >> -(lit('%') >> operand(_r1)[_val = phx::bind(&make_binary<mod_op>, _val, _1)]);

    operand = (eps(_r1 > max_nesting_depth)[phx::ref(too_deep) = true] >> eps(false)) |
              (eps(_r1 <= max_nesting_depth) >>
               ((lit('(') >> expression(_r1 + 1)[_val = _1] >> lit(')')) |
                (lit('!') >> operand(_r1 + 1)[_val = phx::bind(&make_not, _1)]) | lit('n')[_val = phx::bind(&make_n)] |
                qi::uint_parser<std::uint32_t, 10, 1, -1>()[_val = phx::bind(&make_constant, _1)]));
  }

  bool too_deep = false;
  qi::rule<iterator, expr(), skipper> top;
  qi::rule<iterator, expr(unsigned), skipper> expression, or_level, and_level, equality, comparison, remainder, operand;
};

std::string parse_error(std::string_view text, std::size_t stop) {
  std::string message = "Plural-Forms expression reader: Could not parse expression, stopped parsing at:\n";
  message.append(text);
  message += '\n';
  message.append(stop, ' ');
  message += "^\n";
  return message;
}

}  // namespace

plural_forms_function read_plural_forms(std::string_view text) {
  const skipper white_space = qi::standard::char_(" \t\n\v\f\r");
  expression_grammar grammar;
  expr tree;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* position = begin;
  const bool matched = qi::phrase_parse(position, end, grammar, white_space, tree);
  if (grammar.too_deep)
    return failed_plural_forms("Plural-Forms expression reader: The expression is nested more than " +
                               std::to_string(max_nesting_depth) + " levels deep.");
  if (!matched) return failed_plural_forms(parse_error(text, 0));
  if (position != end) return failed_plural_forms(parse_error(text, static_cast<std::size_t>(position - begin)));

  plural_forms_function function;
  function.program = compile_plural_forms(tree);
  return function;
}

}  // namespace pocat
