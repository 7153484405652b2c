#pragma once
// The start of the configured program.
//
// The task's templates become the working folder, the environment, the program and
// its arguments, in this order, all through one binder:
//  1. variables: USER_LOCALE (the user's locale, also set in the program's
//     environment; the configuration cannot redefine it), the configuration's
//     "variables", BASE_DIR (the configuration file's folder); a configured name is
//     never replaced by a later one, so a configured BASE_DIR or CWD wins;
//  2. the working folder: "cwd" bound and its "%NAME%" references expanded, else
//     Tovrin's own working folder; it becomes the variable CWD;
//  3. the environment: each "env" entry, in name order, bound, expanded and set in
//     the program's environment, so that later references see it (those of "cwd" do
//     not);
//  4. the program ("executable") and the arguments ("args"), bound and expanded; an
//     argument that is or becomes empty is left out, every other one reaches the
//     program as one argv element exactly as expanded.
// The program is then started detached (platform/spawn.h) with its argv[0] the
// expanded "executable"; a name without '/' is looked up in the program folders of the
// PATH the program receives, a relative path is taken from its working folder. A path
// that names a document (a file that may not be executed, or a folder) is opened
// with the desktop's opener instead: xdg-open, found on that PATH, started the same
// way with the path as its one argument (the task's arguments are not for it).
//
// All texts are converted from UTF-8 with the utility library's converter.

#include <memory>
#include <string>
#include <vector>

#include "starter/environment.h"
#include "starter/settings.h"
#include "starter/template_binder.h"

namespace Tovrin {

// What the start reads of the running system.
struct StartContext {
  Environment environment;           // the environment the program inherits
  std::u16string user_locale;        // empty: none
  std::u16string current_directory;  // Tovrin's working folder
};

// The running system's context: this process's environment, the user's locale and
// working folder.
StartContext system_context();

// One start, all templates expanded.
struct Launch {
  std::u16string executable;
  std::u16string cwd;
  std::vector<std::u16string> args;
  Environment environment;
};

// The steps of a start, each on the start's one binder.
void add_user_locale(template_binder& binder, Environment& environment, const std::u16string& locale);
void add_variables(template_binder& binder, const Settings& settings);
std::u16string resolve_cwd(template_binder& binder, const Task& task, const Environment& environment,
                           const std::u16string& current_directory);
void apply_env(template_binder& binder, const Task& task, Environment& environment);
std::u16string resolve_executable(template_binder& binder, const Task& task, const Environment& environment);
std::vector<std::u16string> build_arguments(template_binder& binder, const Task& task, const Environment& environment);

// Expands everything the start of the settings' main task needs. Throws
// std::invalid_argument "settings" for no settings, std::runtime_error "The main task
// configuration is missing." for no main task, and the failures of the templates and
// of the converter.
Launch prepare_task(const Settings* settings, StartContext context);

// The program that a start left running: its process and the display it was given
// (its DISPLAY; empty: none).
struct StartedProgram {
  int pid = 0;
  std::string display;
};

// Starts the launch; empty when the program runs (`started`, when given, tells which),
// else the failure's text: "Cannot start the executable:\r\n" + program + "\r\n" + the
// system's text ("No application is associated with the specified file for this
// operation." for a document when no opener is installed).
std::u16string start_launch(const Launch& launch, StartedProgram* started = nullptr);

// prepare_task in the system's context and start_launch: the error text, empty when
// the program started; throws what prepare_task throws.
std::u16string start_task(const std::shared_ptr<Settings>& settings, StartedProgram* started = nullptr);

// The system's text for the calling thread's last error, or "ShellExecuteEx failed."
// when there is none.
std::u16string last_error_text();

}  // namespace Tovrin
