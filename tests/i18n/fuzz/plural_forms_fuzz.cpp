// Fuzzes the plural-forms reader, its compiler and the stack machine. Any text either
// fails, with the program that pushes n and an error that shows where reading stopped
// (or says that the text nests too deep), or compiles to a program that, for every
// count tried, only moves forward to its very end, never pops an empty stack, leaves
// exactly one value, and answers the same when it runs again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "i18n/po/plural_forms.h"

namespace {

using pocat::default_plural_forms::instruction;
using pocat::default_plural_forms::opcode;
using pocat::default_plural_forms::operator_number;

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "plural-forms fuzz: %s\n", what);
  std::abort();
}

// The values an instruction takes from the stack; the compiler emits only known
// opcodes and operators, and skips of no negative length.
std::size_t operands(const instruction& i) {
  switch (i.code) {
    case opcode::push_constant: return 0;
    case opcode::skip: check(i.argument >= 0, "a skip goes forward"); return 0;
    case opcode::skip_if_nonzero:
    case opcode::skip_if_zero: check(i.argument >= 0, "a skip goes forward"); return 1;
    case opcode::apply_operator:
      check(i.argument >= 0 && i.argument <= static_cast<std::int32_t>(operator_number::logical_not),
            "an operator is a known one");
      switch (static_cast<operator_number>(i.argument)) {
        case operator_number::count: return 0;
        case operator_number::logical_not: return 1;
        default: return 2;
      }
  }
  std::abort();
}

void checkFailure(const pocat::plural_forms_function& function, std::string_view text) {
  check(function.program.size() == 1 && function.program[0] == instruction{opcode::apply_operator, 0},
        "a failed function pushes n");
  check(function.n == 0 && function.stack.empty(), "a failed function was never run");
  const std::string& error = *function.error;
  const std::string too_deep = "Plural-Forms expression reader: The expression is nested more than " +
                               std::to_string(pocat::default_plural_forms::max_nesting_depth) + " levels deep.";
  if (error == too_deep) return;
  // The text, a line feed, one space per byte before the stop, and the caret.
  std::string expected = "Plural-Forms expression reader: Could not parse expression, stopped parsing at:\n";
  expected += text;
  expected += '\n';
  check(error.size() >= expected.size() + 2 && error.compare(0, expected.size(), expected) == 0,
        "an error shows the text");
  const std::size_t stop = error.size() - expected.size() - 2;
  check(stop <= text.size() && error == expected + std::string(stop, ' ') + "^\n",
        "an error's caret stands under a byte of the text or at its end");
}

// Runs the program for n one instruction at a time, checking each step.
std::uint32_t run(pocat::plural_forms_function& function, std::uint32_t n) {
  function.n = n;
  function.stack.clear();
  const auto& code = function.program;
  std::size_t pc = 0;
  while (pc < code.size()) {
    check(function.stack.size() >= operands(code[pc]), "an instruction finds its operands on the stack");
    pc += pocat::plural_forms_step(code[pc], function);
    check(pc <= code.size(), "a skip ends at the end of the program at the latest");
  }
  check(function.stack.size() == 1, "a program leaves one value");
  return function.stack.front();
}

const std::uint32_t counts[] = {0,   1,   2,   3,   4,    5,    6,       7,           8,           9,          10,  11,
                                12,  13,  14,  15,  19,   20,   21,      22,          25,          99,         100, 101,
                                102, 103, 111, 112, 1000, 1001, 1000000, 2147483647u, 2147483648u, 4294967295u};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto function = pocat::read_plural_forms(text);
  if (function.error) {
    checkFailure(function, text);
    return 0;
  }
  check(!function.program.empty() && function.stack.empty() && function.n == 0,
        "a compiled function has code and was never run");
  for (const std::uint32_t n : counts) {
    const std::uint32_t index = run(function, n);
    check(pocat::evaluate_plural_forms(function, n) == index, "the machine answers as the checked run");
    check(pocat::evaluate_plural_forms(function, n) == index, "a second evaluation answers as the first");
  }
  return 0;
}
