// Plural-forms expressions: reading, compiling and evaluating.

#include "i18n/po/plural_forms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using pocat::evaluate_plural_forms;
using pocat::read_plural_forms;
using pocat::default_plural_forms::instruction;
using pocat::default_plural_forms::opcode;
using pocat::default_plural_forms::program;
using testing::HasSubstr;

constexpr std::uint32_t minus_one = 4294967295u;

// The text is read once and the resulting function is evaluated for each n in turn, so the order
// of the pairs is also the order of evaluation.
struct EvaluationCase {
  const char* text;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> results;  // n -> index
};

TEST(PluralFormsTest, EvaluatesRealAndEdgeExpressions) {
  // In the second rule 12 gives 2: 12 % 10 is 2, which lies in 2..4, but 12 % 100 is 12, neither
  // below 10 nor at least 20. 1001 gives 0, since 1001 % 10 and 1001 % 100 are both 1.
  const std::vector<EvaluationCase> cases{
      {"n != 1", {{0, 1}, {1, 0}, {2, 1}}},
      {"n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2",
       {{1, 0}, {21, 0}, {2, 1}, {24, 1}, {5, 2}, {11, 2}, {12, 2}, {25, 2}, {111, 2}, {1001, 0}}},
      // Conditionals nested in the else branch group to the right.
      {"n==1 ? 0 : n==2 ? 1 : n<7 ? 2 : n<11 ? 3 : 4", {{1, 0}, {2, 1}, {5, 2}, {9, 3}, {20, 4}}},
      // ... and so do conditionals in the then branch: n ? (n==2 ? 5 : 6) : 7.
      {"n ? n==2 ? 5 : 6 : 7", {{0, 7}, {2, 5}, {3, 6}}},
      // ! binds tightest: (!n) % 2.
      {"!n % 2", {{0, 1}, {1, 0}, {2, 0}}},
      {"(n % 10) % 3", {{14, 1}, {19, 0}}},
      // -1 as a count is 4294967295, and comparisons are unsigned.
      {"n > 1", {{minus_one, 1}, {0, 0}}},
      {"n == 4294967295", {{minus_one, 1}, {0, 0}}},
      {"007", {{3, 7}}},
      {"010", {{3, 10}}},
      {"0", {{0, 0}, {1, 0}, {1000000, 0}}},
      // && and || yield 0 or 1 whatever their operands are.
      {"n && 5", {{0, 0}, {3, 1}}},
      {"0 || n", {{0, 0}, {7, 1}}},
      {"n || 0", {{7, 1}}},
      {"n % 5 || 0 ? 9 : 8", {{5, 8}, {6, 9}}},
      // A remainder by zero completes and yields 0.
      {"n % 0", {{0, 0}, {7, 0}}},
      {"n % n", {{0, 0}, {7, 0}}},
      {"(n % (n % 1)) == 0 ? 3 : 4", {{9, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto function = read_plural_forms(c.text);
    // The streamed operand is evaluated only when the assertion fails, so *function.error is read
    // only when there is an error.
    ASSERT_FALSE(function.error) << *function.error;
    // The function object carries its own stack and count, and reading must leave both clean for
    // the first evaluation.
    EXPECT_TRUE(function.stack.empty());
    EXPECT_EQ(function.n, 0u);
    // One function object serves all the counts, so anything an earlier evaluation left behind
    // would show up here as a wrong index.
    for (const auto& [n, index] : c.results) EXPECT_EQ(evaluate_plural_forms(function, n), index) << "n = " << n;
  }
}

// White space may stand around any token and after the semicolon, vertical tab and form feed
// included. A second semicolon is refused, as the next test shows with "n;;".
TEST(PluralFormsTest, AcceptsWhiteSpaceAndOneSemicolon) {
  for (const char* text : {"n;", " n ; ", "n;\n", "\tn\r\n!=\v1\f", "(\nn\n)", "4294967295"}) {
    SCOPED_TRACE(testing::PrintToString(text));
    const auto function = read_plural_forms(text);
    EXPECT_FALSE(function.error) << *function.error;
  }
}

// The caret stands at the first byte that was not read.
TEST(PluralFormsTest, ReportsWhereReadingStopped) {
  // An operator is read only together with its right operand: "n == 4294967296" stops at 2, the
  // operator, because the constant exceeds 32 bits, and "n ? 1 : " goes back to the question mark.
  // Likewise "(n" goes back to 0, the unclosed parenthesis. "n % 10 % 3" stops at 7 because
  // remainders and comparisons do not chain without parentheses.
  const std::vector<std::pair<const char*, std::size_t>> cases{
      {"n + 1", 2},      {"", 0},          {" +1", 0},         {"N", 0},
      {"n * 2", 2},      {"-1", 0},        {"n;;", 2},         {"n = = 1", 2},
      {"n & & n", 2},    {"n | | n", 2},   {"n ? 1", 2},       {"n ? 1 : ", 2},
      {"n % 10 % 3", 7}, {"1 < n < 5", 6}, {"n == 1 == 1", 7}, {"n == 4294967296", 2},
      {"(n", 0},         {"n)", 1},        {"n != 1 ; x", 9},  {"n / 2", 2},
      {"\xC2\xA0n", 0},
  };
  for (const auto& [text, stop] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    const auto function = read_plural_forms(text);
    ASSERT_TRUE(function.error);
    // The message repeats the text on a line of its own, so as many spaces as there are bytes
    // before the stop put the caret under the right one.
    const std::string expected = "Plural-Forms expression reader: Could not parse expression, stopped parsing at:\n" +
                                 std::string(text) + "\n" + std::string(stop, ' ') + "^\n";
    EXPECT_EQ(*function.error, expected);
  }
}

// A failed read still leaves a program that can be run. Its single instruction is the one compiled
// for a plain n, so callers have to look at error to tell the two apart.
TEST(PluralFormsTest, FailedFunctionPushesTheCount) {
  const auto function = read_plural_forms("n +");
  ASSERT_TRUE(function.error);
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(function.program, (program{{opcode::apply_operator, 0}}));
  EXPECT_EQ(function.n, 0u);

  const auto uninitialized = pocat::failed_plural_forms("uninitialized");
  EXPECT_EQ(uninitialized.error, "uninitialized");
  EXPECT_EQ(uninitialized.program, (program{{opcode::apply_operator, 0}}));
}

// Constants are held as signed 32-bit values, so 4294967295 is expected as -1, which has the same
// bits.
constexpr instruction push(std::int32_t value) { return {opcode::push_constant, value}; }
// In the programs below 0 pushes n, 1 is ==, 2 is !=, 5 is >, 7 is % and 8 is !.
constexpr instruction op(std::int32_t number) { return {opcode::apply_operator, number}; }
// The distance counts the instructions passed over after the skip itself, so skip(1) leaves out
// exactly one.
constexpr instruction skip(std::int32_t k) { return {opcode::skip, k}; }
constexpr instruction skip_if_nonzero(std::int32_t k) { return {opcode::skip_if_nonzero, k}; }
constexpr instruction skip_if_zero(std::int32_t k) { return {opcode::skip_if_zero, k}; }

TEST(PluralFormsTest, CompilesToTheStackMachine) {
  // For "n && n" with n = 3, skip_if_nonzero(2) passes over push(0) and skip(3), then n is pushed
  // again and negated twice: 3, 0, 1. With n = 0 the program pushes 0 and skip(3) goes to the end.
  // The double negation is what reduces an arbitrary operand to 0 or 1.
  const std::vector<std::pair<const char*, program>> cases{
      {"n != 1", {op(0), push(1), op(2)}},
      {"n > 1 ? 1 : 0", {op(0), push(1), op(5), skip_if_zero(2), push(1), skip(1), push(0)}},
      {"n && n", {op(0), skip_if_nonzero(2), push(0), skip(3), op(0), op(8), op(8)}},
      // A right operand that is already 0 or 1 is not reduced.
      {"n || n == 2", {op(0), skip_if_zero(2), push(1), skip(3), op(0), push(2), op(1)}},
      {"n && n % 2 == 1 % 2",
       {op(0), skip_if_nonzero(2), push(0), skip(7), op(0), push(2), op(7), push(1), push(2), op(7), op(1)}},
      // A remainder of a 0-or-1 left operand is 0 or 1; one of n is not.
      {"n && !n % 7", {op(0), skip_if_nonzero(2), push(0), skip(4), op(0), op(8), push(7), op(7)}},
      {"n && n % 7", {op(0), skip_if_nonzero(2), push(0), skip(5), op(0), push(7), op(7), op(8), op(8)}},
      // The shorter branch comes first; with equal lengths the then branch.
      {"n ? 1 : n == 2", {op(0), skip_if_zero(2), push(1), skip(3), op(0), push(2), op(1)}},
      {"n ? n == 2 : 1", {op(0), skip_if_nonzero(2), push(1), skip(3), op(0), push(2), op(1)}},
      {"n ? 4 : 5", {op(0), skip_if_zero(2), push(4), skip(1), push(5)}},
      {"4294967295", {push(-1)}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto function = read_plural_forms(text);
    ASSERT_FALSE(function.error) << *function.error;
    EXPECT_EQ(function.program, expected);
  }
}

// Programs that the compiler never makes must still run to an end without a fault.
TEST(PluralFormsTest, MalformedProgramsNeverFault) {
  const std::vector<std::pair<program, std::uint32_t>> cases{
      {{}, 0},                                              // empty stack
      {{op(1), op(7), op(8)}, 1},                           // operators on an empty stack
      {{skip_if_zero(0), skip_if_nonzero(0), push(3)}, 3},  // pops from an empty stack
      {{skip(-1), push(3)}, 0},                             // a "backward" skip jumps past the end
      {{skip(1000), push(3)}, 0},
      {{push(4), op(9), op(-1)}, 4},  // unknown operators do nothing
      {{instruction{static_cast<opcode>(42), 0}, push(5)}, 5},
      {{push(9), push(0), op(7)}, 0},  // remainder by zero
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    pocat::plural_forms_function function;
    // The program is set directly, bypassing the reader. None of the expected results is 6, the
    // count passed in, so a result that merely echoed the count would be noticed.
    function.program = cases[i].first;
    EXPECT_EQ(evaluate_plural_forms(function, 6), cases[i].second);
  }
}

TEST(PluralFormsTest, BoundsTheNestingDepth) {
  const unsigned limit = pocat::default_plural_forms::max_nesting_depth;
  // nested(2) gives "((n))".
  const auto nested = [](unsigned depth) { return std::string(depth, '(') + "n" + std::string(depth, ')'); };
  // Exactly the limit must still be read and evaluated; one level more is among the refused texts
  // below.
  auto deepest = read_plural_forms(nested(limit));
  ASSERT_FALSE(deepest.error) << *deepest.error;
  EXPECT_EQ(evaluate_plural_forms(deepest, 5), 5u);

  const std::string too_deep = "The expression is nested more than " + std::to_string(limit) + " levels deep.";
  // Nesting also arises without parentheses: each !, and each further || or ? : in a chain, adds
  // to the depth. A reader that recursed without a bound could run out of call stack on texts of
  // this length.
  std::string negations(200000, '!');
  std::string ors;
  std::string conditionals;
  for (int i = 0; i < 100000; ++i) {
    ors += "n==1 || ";
    conditionals += "n==1 ? 0 : ";
  }
  for (const std::string& text : {nested(limit + 1), nested(1000000), negations + "n", ors + "n", conditionals + "1"}) {
    const auto function = read_plural_forms(text);
    ASSERT_TRUE(function.error);
    // Only the reason is compared, which leaves the rest of the message free.
    EXPECT_THAT(*function.error, HasSubstr(too_deep));
  }
}

}  // namespace
