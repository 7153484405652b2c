#pragma once
// Debugger output: diagnostic lines that must never reach the standard streams.
//
// The texts go to the file named by the environment variable QUILLET_DEBUG_OUTPUT
// (appended, as a debugger would collect them) and nowhere when it is unset.

#include <string_view>

namespace platform {

void output_debug_string(std::string_view text) noexcept;

}  // namespace platform
