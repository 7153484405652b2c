#pragma once
// Plural-forms functions of PO catalogues.
//
// A catalogue's header field "Plural-Forms:" names the number of plural forms of its
// language and an expression over the count n that picks the form for a count, such
// as "n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2". The expression language is a strict
// subset of C: n, unsigned decimal constants, parentheses, !, %, the six comparisons,
// &&, || and ?: (no arithmetic besides the remainder, no unary minus).
//
// read_plural_forms() reads such a text once and compiles it into a flat program for
// a small stack machine of unsigned 32-bit values; evaluate_plural_forms() runs the
// program for a count. Evaluation never faults: a remainder by zero yields 0, and a
// malformed program cannot underflow the stack or jump backwards.
//
// A function keeps its evaluation stack between runs, so evaluating allocates nothing
// once the stack has grown; for the same reason evaluations of one function must not
// overlap.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pocat {
namespace default_plural_forms {

enum class opcode : std::int32_t {
  push_constant = 0,    // pushes the argument, read as unsigned
  skip = 1,             // skips the next `argument` instructions
  skip_if_nonzero = 2,  // pops; skips the next `argument` instructions when not 0
  skip_if_zero = 3,     // pops; skips the next `argument` instructions when 0
  apply_operator = 4,   // applies the operator numbered `argument`
};

// Operators of apply_operator. The two-operand ones pop the right operand b and
// replace the left operand a below it with the result; comparisons are unsigned.
enum class operator_number : std::int32_t {
  count = 0,  // pushes n
  equal = 1,
  not_equal = 2,
  greater_equal = 3,
  less_equal = 4,
  greater = 5,
  less = 6,
  remainder = 7,    // a % b, and 0 when b is 0
  logical_not = 8,  // replaces the top value by 1 if it is 0, else by 0
};

struct instruction {
  opcode code = opcode::push_constant;
  std::int32_t argument = 0;  // a constant's value is stored bit for bit

  friend bool operator==(const instruction&, const instruction&) = default;
};
static_assert(sizeof(instruction) == 8);

using program = std::vector<instruction>;

// Deepest nesting of parentheses, negations, conditionals and && / || chains that
// the reader accepts; real plural rules stay below ten.
inline constexpr unsigned max_nesting_depth = 100;

}  // namespace default_plural_forms

struct plural_forms_function {
  default_plural_forms::program program;
  std::vector<std::uint32_t> stack;  // reused from one evaluation to the next
  std::uint32_t n = 0;
  // Set for a failed function, which is never evaluated.
  std::optional<std::string> error;
};

// A failed function: its program pushes n, its n is 0, its error is `error_text`.
plural_forms_function failed_plural_forms(std::string error_text);

// Reads the whole text as a plural-forms expression (an optional trailing ';' and
// white space included) and compiles it. Never throws for a bad text: a text that
// does not read gives a failed function whose error shows where reading stopped.
plural_forms_function read_plural_forms(std::string_view text);

// Executes one instruction on the function's stack; returns how far the program
// counter moves (1, or k + 1 for a taken skip of k).
std::size_t plural_forms_step(const default_plural_forms::instruction& instruction, plural_forms_function& function);

// Runs the function's program for the count n and returns the bottom value of the
// stack (0 for an empty stack).
std::uint32_t evaluate_plural_forms(plural_forms_function& function, std::uint32_t n);

}  // namespace pocat
