// quillet: the console service a host drives with JSON-RPC over standard input
// and output.

#include <cstdio>
#include <cstdlib>

#include "service/program/startup.h"

int main() {
  int code = ozn::wmain();
  // Pool threads may still sit in a blocking read of standard input: end the
  // process here rather than run destructors that would race them.
  std::fflush(nullptr);
  std::_Exit(code);
}
