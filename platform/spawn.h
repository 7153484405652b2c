#pragma once
// Starting programs: their lookup in the program folders and their start as detached
// processes.
//
// A program is executed directly (posix_spawn), never through a shell: each argument
// reaches it as one argv element, byte for byte. A detached program runs in a session
// of its own, with its standard streams on /dev/null and no other descriptor of ours,
// under the default signal handling and an empty signal mask, and is no child of ours
// (nothing is left to reap).
//
// The program folders of a PATH value are its absolute folders, in order (the
// system's default path when there is no value); empty and relative entries are
// skipped, so a program is never taken from whatever the working folder happens to be.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::spawn {

// The NAME=value entries of this process's environment, in their order.
std::vector<std::string> environment();

std::vector<std::string> program_folders(std::optional<std::string_view> path_value);

// The full path of the first executable regular file called `name` in the program
// folders of `path_value`; nothing (last error ERROR_FILE_NOT_FOUND) when there is
// none or the name is empty or holds a '/'.
std::optional<std::string> find_program(std::string_view name, std::optional<std::string_view> path_value);

struct Command {
  // The file to execute; a relative path is taken from the working folder.
  std::string program;
  // The whole argument vector, argv[0] first.
  std::vector<std::string> argv;
  // The program's working folder; empty: ours.
  std::string working_folder;
  // The program's whole environment, NAME=value entries.
  std::vector<std::string> environment;
};

// Starts the command detached. True once the program runs, with its process id in
// `started` when given; false with the last error set when it could not be started:
// ERROR_DIRECTORY for a working folder that is no folder, ERROR_INVALID_PARAMETER for
// a text holding a NUL byte (it cannot reach the program whole), else the error of
// the execution (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED for a file that may not be
// executed, ...).
bool start_detached(const Command& command, int* started = nullptr);

// Whether "open" takes the file as a document rather than a program: an existing
// folder, or a file that is not executable (a relative path is taken from the
// working folder, empty: ours).
bool is_document(const std::string& path, const std::string& working_folder);

}  // namespace platform::spawn
