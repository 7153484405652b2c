#pragma once
// What one progress report of a search or a copy said, for the suites to compare
// with the reports they expect.

#include <ostream>

#include "shell/catalog/context.h"

namespace quillet::testing {

struct Report {
  int state = 0;
  bool error = false;
  int count = 0;

  static Report of(const ozn::shell::catalog::Context& context) {
    return {context.state, context.error, context.count};
  }
  friend bool operator==(const Report&, const Report&) = default;
};

inline void PrintTo(const Report& r, std::ostream* os) {
  *os << "{state " << r.state << (r.error ? ", error" : "") << ", count " << r.count << "}";
}

}  // namespace quillet::testing
