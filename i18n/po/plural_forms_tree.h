#pragma once
// Syntax tree of a plural-forms expression and its compiler.
//
// The tree exists only while one expression is read and compiled. Its node kinds, in
// the order of expr::which(): constant, n_var, not_op, eq_op, neq_op, ge_op, le_op,
// gt_op, lt_op, mod_op, and_op, or_op, ternary_op. Every node owns its sub-trees.
//
// The compiler emits post-order code; && and || skip their right operand when the
// left one decides, and reduce it to 0 or 1 only when it is not already such a value;
// a conditional puts its shorter branch first.

#include <boost/variant/recursive_wrapper.hpp>
#include <boost/variant/variant.hpp>

#include <cstdint>

#include "i18n/po/plural_forms.h"

namespace pocat::default_plural_forms {

struct constant {
  std::uint32_t value = 0;
};

struct n_var {};

struct not_op;
template <int Kind>
struct binary_op;
struct ternary_op;

using eq_op = binary_op<3>;
using neq_op = binary_op<4>;
using ge_op = binary_op<5>;
using le_op = binary_op<6>;
using gt_op = binary_op<7>;
using lt_op = binary_op<8>;
using mod_op = binary_op<9>;
using and_op = binary_op<10>;
using or_op = binary_op<11>;

using expr =
    boost::variant<constant, n_var, boost::recursive_wrapper<not_op>, boost::recursive_wrapper<eq_op>,
                   boost::recursive_wrapper<neq_op>, boost::recursive_wrapper<ge_op>, boost::recursive_wrapper<le_op>,
                   boost::recursive_wrapper<gt_op>, boost::recursive_wrapper<lt_op>, boost::recursive_wrapper<mod_op>,
                   boost::recursive_wrapper<and_op>, boost::recursive_wrapper<or_op>,
                   boost::recursive_wrapper<ternary_op>>;

// Kind numbers, as expr::which() reports them.
enum node_kind : int {
  constant_kind = 0,
  n_var_kind = 1,
  not_kind = 2,
  eq_kind = 3,
  neq_kind = 4,
  ge_kind = 5,
  le_kind = 6,
  gt_kind = 7,
  lt_kind = 8,
  mod_kind = 9,
  and_kind = 10,
  or_kind = 11,
  ternary_kind = 12,
};

struct not_op {
  expr operand;
};

template <int Kind>
struct binary_op {
  static constexpr int kind = Kind;
  expr left;
  expr right;
};

struct ternary_op {
  expr condition;
  expr then_branch;
  expr else_branch;
};

}  // namespace pocat::default_plural_forms

namespace pocat {

// The instructions of a tree.
default_plural_forms::program compile_plural_forms(const default_plural_forms::expr& tree);

}  // namespace pocat
