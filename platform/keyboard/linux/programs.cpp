// Keyboard programs are looked up on this process's PATH and started detached with
// no arguments and our environment (platform/spawn.h).

#include "platform/keyboard/programs.h"

#include "platform/process.h"
#include "platform/spawn.h"

namespace platform::programs {

std::vector<std::string> folders() { return spawn::program_folders(process::get_environment_variable("PATH")); }

std::optional<std::string> find_program(std::string_view name) {
  return spawn::find_program(name, process::get_environment_variable("PATH"));
}

bool start_detached(const std::string& path) {
  return spawn::start_detached(
      {.program = path, .argv = {path}, .working_folder = {}, .environment = spawn::environment()});
}

}  // namespace platform::programs
