// Tovrin: starts the program named in its configuration after a short wait, and ends.
// It shows its window when a display answers; without one its failures go to
// standard error.

#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "starter/application.h"
#include "starter/console_shell.h"
#include "starter/window_shell.h"

namespace {

template <class Shell>
int run(Shell& shell, const std::vector<std::string>& arguments) {
  Tovrin::Application application(shell, shell);
  try {
    if (!application.init_instance(arguments)) return application.exit_code();
    if constexpr (std::is_same_v<Shell, Tovrin::ConsoleShell>) {
      application.view_initial_update();
      shell.run(application);
    } else if (!shell.run(application)) {
      shell.report_failure("Tovrin failed:\r\nThe window cannot be shown.");
      return 1;
    }
  } catch (const std::exception& e) {
    shell.report_failure(std::string("Tovrin failed:\r\n") + e.what());
    return 1;
  }
  return application.exit_code();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (Tovrin::WindowShell::available()) {
    Tovrin::WindowShell shell;
    return run(shell, arguments);
  }
  Tovrin::ConsoleShell shell;
  return run(shell, arguments);
}
