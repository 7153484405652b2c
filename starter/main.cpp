// Tovrin: starts the program named in its configuration after a short wait, and ends.

#include <exception>
#include <string>
#include <vector>

#include "starter/application.h"
#include "starter/console_shell.h"

int main(int argc, char** argv) {
  Tovrin::ConsoleShell shell;
  Tovrin::Application application(shell, shell);
  try {
    if (application.init_instance(std::vector<std::string>(argv + 1, argv + argc))) {
      application.view_initial_update();
      shell.run(application);
    }
  } catch (const std::exception& e) {
    shell.report_failure(std::string("Tovrin failed:\r\n") + e.what());
    return 1;
  }
  return application.exit_code();
}
