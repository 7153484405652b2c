#pragma once
// Programs of the system: their lookup in the program folders and their start as
// detached processes.
//
// The program folders are the absolute folders of PATH, in order (the system's
// default path when PATH is unset); empty and relative entries are skipped, so a
// program is never taken from whatever the working folder happens to be.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::programs {

std::vector<std::string> folders();

// The full path of the first executable regular file called `name` in the program
// folders; nothing (last error ERROR_FILE_NOT_FOUND) when there is none or the name
// is empty or holds a '/'.
std::optional<std::string> find_program(std::string_view name);

// Starts the program with no arguments and the environment of this process, and
// keeps nothing of it: it runs in a session of its own, with its standard streams
// on /dev/null and no other descriptor of ours, under the default signal handling,
// and is no child of ours (nothing is left to reap). True once the program runs;
// false, with the last error set, when it could not be started (for example a file
// that is no program).
bool start_detached(const std::string& path);

}  // namespace platform::programs
