#pragma once
// The running process: its executable, environment, temporary folder and memory.

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/ui/window.h"

namespace platform::process {

// The module token of the executable (what window classes and resources are
// registered under).
ui::HINSTANCE module_handle() noexcept;
// The full path (UTF-8) of the executable; empty with the last error set on failure.
std::string module_file_name();
DWORD current_process_id() noexcept;

// The variable's value (UTF-8), or nothing when it is unset.
std::optional<std::string> get_environment_variable(std::string_view name);
bool set_environment_variable(std::string_view name, std::optional<std::string_view> value);

// The folder for temporary files, ending with '/': TMPDIR when it names a folder,
// else /tmp/. Empty with the last error set when neither exists.
std::string temp_path();

// Gives the memory that the process has freed back to the system, where the
// allocator keeps it for later blocks (after a very large text is done with).
void release_free_memory() noexcept;

}  // namespace platform::process
