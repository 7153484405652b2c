/*
 * Turns the settings' main task into a Launch and starts it as a detached process. start_task
 * takes the system context, prepare_task runs the steps on one binder and one environment, and
 * start_launch hands the result to platform::spawn. Earlier steps leave variables in the binder
 * and entries in the environment for later ones, so their order decides what a template can refer
 * to. Problems with settings or templates surface as exceptions, while a failed start comes back
 * as text.
 */
#include "starter/launch.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "cutl/encoding.h"
#include "platform/error.h"
#include "platform/locale.h"
#include "platform/spawn.h"

namespace Tovrin {
namespace {

using cutl::encoding::to_utf16;
using cutl::encoding::to_utf8;

// A template bound and its environment references expanded, within the binder's
// work limit.
std::u16string expand(template_binder& binder, const std::u16string& text, const Environment& environment) {
  binder.parse(text.data(), text.size());
  std::u16string bound;
  binder.bind(true, bound);
  // Environment values can be long, so the expansion may use only what binding left of the limit,
  // and its length is then charged, leaving less for later templates.
  std::u16string expanded = environment.expand_references(bound, binder.remaining());
  binder.consume(expanded.size());
  return expanded;
}

// Starts the launch detached; false with the last error set when it cannot. A file
// or folder that is no program is opened with the desktop's opener (xdg-open from the
// program's PATH), which takes the path alone; without an opener the start fails with
// ERROR_NO_ASSOCIATION.
bool start_detached(const Launch& launch, StartedProgram* started) {
  platform::spawn::Command command;
  const std::string program = to_utf8(launch.executable);
  command.working_folder = to_utf8(launch.cwd);
  command.environment = launch.environment.entries();
  const auto path = launch.environment.get("PATH");
  // Only a program with a '/' can count as a document; a bare name goes to the PATH lookup below.
  if (program.find('/') != std::string::npos && platform::spawn::is_document(program, command.working_folder)) {
    auto opener = platform::spawn::find_program("xdg-open", path);
    if (!opener) {
      platform::set_last_error(platform::ERROR_NO_ASSOCIATION);
      return false;
    }
    command.program = *opener;
    command.argv = {"xdg-open", program};
  } else {
    command.program = program;
    if (program.find('/') == std::string::npos) {
      auto found = platform::spawn::find_program(program, path);
      if (!found) return false;
      command.program = *found;
    }
    // argv[0] stays the configured name even when the lookup found a path for it.
    command.argv.push_back(program);
    for (const auto& argument : launch.args) command.argv.push_back(to_utf8(argument));
  }
  int pid = 0;
  if (!platform::spawn::start_detached(command, &pid)) return false;
  // DISPLAY is taken from the program's environment, not Tovrin's own, because the task's env may
  // have changed it.
  if (started) *started = {pid, launch.environment.get("DISPLAY").value_or("")};
  return true;
}

}  // namespace

StartContext system_context() {
  std::error_code error;
  // The error_code overload reports failure without throwing; a folder that cannot be determined
  // becomes an empty current_directory.
  std::filesystem::path folder = std::filesystem::current_path(error);
  return {Environment::current(), to_utf16(platform::locale::user_default_locale_name()),
          error ? std::u16string() : to_utf16(folder.string())};
}

void add_user_locale(template_binder& binder, Environment& environment, const std::u16string& locale) {
  if (locale.empty()) return;
  // Set in both places, so templates can use it as a binder variable and as %USER_LOCALE%.
  environment.set("USER_LOCALE", to_utf8(locale));
  binder.variables().emplace(u"USER_LOCALE", locale);
}

void add_variables(template_binder& binder, const Settings& settings) {
  // emplace keeps a name already present, so insertion order is precedence: USER_LOCALE before
  // this call, the configured names here, BASE_DIR last.
  for (const auto& [name, value] : settings.variables) {
    std::u16string wide_name = to_utf16(name);
    if (!wide_name.empty()) binder.variables().emplace(std::move(wide_name), to_utf16(value));
  }
  binder.variables().emplace(u"BASE_DIR", settings.base_dir);
}

std::u16string resolve_cwd(template_binder& binder, const Task& task, const Environment& environment,
                           const std::u16string& current_directory) {
  std::u16string cwd;
  if (!task.cwd.empty()) cwd = expand(binder, to_utf16(task.cwd), environment);
  // Also taken when a given cwd expands to nothing.
  if (cwd.empty()) cwd = current_directory;
  binder.variables().emplace(u"CWD", cwd);
  return cwd;
}

void apply_env(template_binder& binder, const Task& task, Environment& environment) {
  // The map walks names in order and each value is set before the next is expanded: with A as "1"
  // and B as "%A%2", B becomes "12".
  for (const auto& [name, value] : task.env) {
    std::u16string wide_name = to_utf16(name);
    if (wide_name.empty()) continue;
    std::u16string expanded = expand(binder, to_utf16(value), environment);
    environment.set(to_utf8(wide_name), to_utf8(expanded));
  }
}

std::u16string resolve_executable(template_binder& binder, const Task& task, const Environment& environment) {
  return expand(binder, to_utf16(task.executable), environment);
}

std::vector<std::u16string> build_arguments(template_binder& binder, const Task& task, const Environment& environment) {
  std::vector<std::u16string> arguments;
  for (const auto& argument : task.args) {
    std::u16string wide = to_utf16(argument);
    if (wide.empty()) continue;
    std::u16string expanded = expand(binder, wide, environment);
    // A template can also become empty here, for instance "%X%" with X set to an empty value.
    if (!expanded.empty()) arguments.push_back(std::move(expanded));
  }
  return arguments;
}

Launch prepare_task(const Settings* settings, StartContext context) {
  if (settings == nullptr) throw std::invalid_argument("settings");
  if (!settings->main) throw std::runtime_error("The main task configuration is missing.");
  const Task& task = *settings->main;

  template_binder binder;
  // An alias into the by-value context: the steps change it in place and the return moves it into
  // the Launch.
  Environment& environment = context.environment;
  add_user_locale(binder, environment, context.user_locale);
  add_variables(binder, *settings);
  std::u16string cwd = resolve_cwd(binder, task, environment, context.current_directory);
  apply_env(binder, task, environment);
  std::u16string executable = resolve_executable(binder, task, environment);
  std::vector<std::u16string> args = build_arguments(binder, task, environment);
  return {std::move(executable), std::move(cwd), std::move(args), std::move(environment)};
}

std::u16string last_error_text() {
  auto text = platform::system_message(platform::last_error());
  return text ? to_utf16(*text) : u"ShellExecuteEx failed.";
}

std::u16string start_launch(const Launch& launch, StartedProgram* started) {
  if (start_detached(launch, started)) return {};
  return u"Cannot start the executable:\r\n" + launch.executable + u"\r\n" + last_error_text();
}

std::u16string start_task(const std::shared_ptr<Settings>& settings, StartedProgram* started) {
  return start_launch(prepare_task(settings.get(), system_context()), started);
}

}  // namespace Tovrin
