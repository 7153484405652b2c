// The target that makes the suites' precompiled header (tests/support/CMakeLists.txt)
// compiles this file with it.
int main() { return 0; }
