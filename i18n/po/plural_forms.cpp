// Compiler of plural-forms syntax trees and the stack machine that runs the programs.

#include "i18n/po/plural_forms.h"

#include <boost/variant/get.hpp>

#include <utility>

#include "i18n/po/plural_forms_tree.h"

namespace pocat {
namespace {

using namespace default_plural_forms;

instruction push(std::uint32_t value) { return {opcode::push_constant, static_cast<std::int32_t>(value)}; }

instruction apply(operator_number number) { return {opcode::apply_operator, static_cast<std::int32_t>(number)}; }

instruction jump(opcode code, std::size_t distance) { return {code, static_cast<std::int32_t>(distance)}; }

// Skip distances are relative to the skip, so a piece compiled on its own keeps working wherever
// it is copied.
void append(program& target, const program& source) { target.insert(target.end(), source.begin(), source.end()); }

// Nodes whose value is always 0 or 1.
bool is_boolean(const expr& e) {
  switch (e.which()) {
    case constant_kind: {
      const auto value = boost::get<constant>(e).value;
      return value == 0 || value == 1;
    }
    case n_var_kind: return false;
    // The right operand does not matter: a left value of 0 or 1 gives 0 or 1 again, as 1 % 1 and 1
    // % 0 are 0 here and 1 % 5 is 1.
    case mod_kind: return is_boolean(boost::get<mod_op>(e).left);
    case ternary_kind: {
      const auto& node = boost::get<ternary_op>(e);
      return is_boolean(node.then_branch) && is_boolean(node.else_branch);
    }
    default: return true;
  }
}

void emit(const expr& e, program& out);

// Takes the operator's number from the node type: the kinds must stay exactly 2 above
// operator_number and in the same order, so eq_op's kind has to be 3 to give equal = 1. The left
// operand is emitted first because apply_operator pops the right one first.
template <typename Node>
void emit_binary(const expr& e, program& out) {
  const auto& node = boost::get<Node>(e);
  emit(node.left, out);
  emit(node.right, out);
  out.push_back(apply(static_cast<operator_number>(Node::kind - 2)));
}

// `left && right` and `left || right`: the left operand decides unless it is true
// (for &&) or false (for ||); otherwise the right operand, reduced to 0 or 1.
template <typename Node>
void emit_logical(const expr& e, program& out, opcode test, std::uint32_t decided) {
  const auto& node = boost::get<Node>(e);
  emit(node.left, out);
  // Compiled apart because the skip in front of it needs its length.
  program right;
  emit(node.right, right);
  const bool reduce = !is_boolean(node.right);
  // The test pops the left value and, unless that decides, passes over the push and the skip
  // behind it. n && n becomes count, skip_if_nonzero 2, push 0, skip 3, count, logical_not,
  // logical_not; either way one value is left.
  out.push_back(jump(test, 2));
  out.push_back(push(decided));
  out.push_back(jump(opcode::skip, right.size() + (reduce ? 2 : 0)));
  append(out, right);
  if (reduce) {
    out.push_back(apply(operator_number::logical_not));
    out.push_back(apply(operator_number::logical_not));
  }
}

// The first skip is one longer than the branch it passes, to clear the skip that ends that branch.
// n != 1 ? 0 : 1 becomes count, push 1, not_equal, skip_if_zero 2, push 0, skip 1, push 1; for n =
// 1 the test lands on the last push.
void emit_ternary(const expr& e, program& out) {
  const auto& node = boost::get<ternary_op>(e);
  emit(node.condition, out);
  program then_code;
  program else_code;
  emit(node.then_branch, then_code);
  emit(node.else_branch, else_code);
  if (then_code.size() > else_code.size()) {
    out.push_back(jump(opcode::skip_if_nonzero, else_code.size() + 1));
    append(out, else_code);
    out.push_back(jump(opcode::skip, then_code.size()));
    append(out, then_code);
  } else {
    out.push_back(jump(opcode::skip_if_zero, then_code.size() + 1));
    append(out, then_code);
    out.push_back(jump(opcode::skip, else_code.size()));
    append(out, else_code);
  }
}

// The code of each node leaves exactly one more value on the stack than it found; the emitters
// above rely on this for their operands and branches.
void emit(const expr& e, program& out) {
  switch (e.which()) {
    case constant_kind: out.push_back(push(boost::get<constant>(e).value)); return;
    case n_var_kind: out.push_back(apply(operator_number::count)); return;
    case not_kind:
      emit(boost::get<not_op>(e).operand, out);
      out.push_back(apply(operator_number::logical_not));
      return;
    case eq_kind: return emit_binary<eq_op>(e, out);
    case neq_kind: return emit_binary<neq_op>(e, out);
    case ge_kind: return emit_binary<ge_op>(e, out);
    case le_kind: return emit_binary<le_op>(e, out);
    case gt_kind: return emit_binary<gt_op>(e, out);
    case lt_kind: return emit_binary<lt_op>(e, out);
    case mod_kind: return emit_binary<mod_op>(e, out);
    case and_kind: return emit_logical<and_op>(e, out, opcode::skip_if_nonzero, 0);
    case or_kind: return emit_logical<or_op>(e, out, opcode::skip_if_zero, 1);
    case ternary_kind: return emit_ternary(e, out);
  }
}

std::uint32_t pop(std::vector<std::uint32_t>& stack) {
  if (stack.empty()) return 0;
  const auto value = stack.back();
  stack.pop_back();
  return value;
}

// Adds 1 for the skip itself. Reading the argument as unsigned turns -1 into a move of 4294967296
// with a 64-bit size_t, past the end rather than backwards.
std::size_t skip_distance(std::int32_t argument) {
  return static_cast<std::size_t>(static_cast<std::uint32_t>(argument)) + 1;
}

void apply_operator(std::int32_t number, plural_forms_function& function) {
  auto& stack = function.stack;
  const auto op = static_cast<operator_number>(number);
  if (op == operator_number::count) {
    stack.push_back(function.n);
    return;
  }
  if (op == operator_number::logical_not) {
    if (stack.empty())
      stack.push_back(1);
    else
      stack.back() = stack.back() == 0 ? 1 : 0;
    return;
  }
  // Checked before any pop, so an unknown number leaves the stack as it was.
  if (number < 1 || number > 7) return;
  const std::uint32_t b = pop(stack);
  // A missing left operand counts as 0. The reference below is taken after this push, which may
  // move the stack's storage.
  if (stack.empty()) stack.push_back(0);
  std::uint32_t& a = stack.back();
  switch (op) {
    case operator_number::equal: a = a == b; break;
    case operator_number::not_equal: a = a != b; break;
    case operator_number::greater_equal: a = a >= b; break;
    case operator_number::less_equal: a = a <= b; break;
    case operator_number::greater: a = a > b; break;
    case operator_number::less: a = a < b; break;
    case operator_number::remainder: a = b == 0 ? 0 : a % b; break;
    default: break;
  }
}

// One step of the machine; inlined into the evaluation loop, which runs it for every
// instruction of every plural lookup.
[[gnu::always_inline]] inline std::size_t execute(const instruction& instruction, plural_forms_function& function) {
  switch (instruction.code) {
    case opcode::push_constant: function.stack.push_back(static_cast<std::uint32_t>(instruction.argument)); return 1;
    case opcode::skip: return skip_distance(instruction.argument);
    case opcode::skip_if_nonzero: return pop(function.stack) != 0 ? skip_distance(instruction.argument) : 1;
    case opcode::skip_if_zero: return pop(function.stack) == 0 ? skip_distance(instruction.argument) : 1;
    case opcode::apply_operator: apply_operator(instruction.argument, function); return 1;
  }
  // An unknown opcode does nothing but still moves on by one, so the evaluation loop cannot hang
  // on it.
  return 1;
}

}  // namespace

default_plural_forms::program compile_plural_forms(const default_plural_forms::expr& tree) {
  program out;
  emit(tree, out);
  return out;
}

plural_forms_function failed_plural_forms(std::string error_text) {
  plural_forms_function function;
  function.program.push_back(apply(operator_number::count));
  function.error = std::move(error_text);
  return function;
}

std::size_t plural_forms_step(const instruction& instruction, plural_forms_function& function) {
  return execute(instruction, function);
}

std::uint32_t evaluate_plural_forms(plural_forms_function& function, std::uint32_t n) {
  function.n = n;
  function.stack.clear();
  const auto& code = function.program;
  // A skip may go past the end, hence the < test. The program of n != 1 run for 5 takes the stack
  // through [5], [5, 1] and [1], so the result is 1.
  for (std::size_t pc = 0; pc < code.size();) pc += execute(code[pc], function);
  return function.stack.empty() ? 0 : function.stack.front();
}

}  // namespace pocat
