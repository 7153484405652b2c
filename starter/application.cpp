/*
 * Finds and loads the configuration, then runs a chain of host timers and posted commands that
 * starts the configured program and ends Tovrin. The commands come back through
 * Application::on_command, which hands each step of the sequence to the Controller; a step
 * arranges the next one and leaves the waiting to the host. Failures reported by the controller or
 * the document go through Application::report_failure, which makes exit_code 1 before passing the
 * text on.
 */
#include "starter/application.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "cutl/encoding.h"
#include "cutl/io/file_reader.h"
#include "platform/process.h"
#include "platform/ui/window.h"
#include "platform/version_info.h"
#include "starter/launch.h"

namespace Tovrin {
namespace {

// Values from 0 to 99 become 100 ms. The cast reads a negative value as unsigned, so -1 becomes
// 4294967295 ms, about 49.7 days.
std::chrono::milliseconds wait_of(std::int32_t ms) {
  return std::max(minimum_wait, std::chrono::milliseconds(static_cast<std::uint32_t>(ms)));
}

}  // namespace

std::string about_text() {
  const std::string file = platform::process::module_file_name();
  std::vector<std::uint8_t> block(platform::version::get_file_version_info_size(file));
  if (block.empty() ||
      !platform::version::get_file_version_info(file, static_cast<platform::DWORD>(block.size()), block.data()))
    return "Tovrin";
  const void* value = nullptr;
  unsigned length = 0;
  if (!platform::version::ver_query_value(block.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 4)
    return "Tovrin";
  std::uint16_t translation[2];
  std::memcpy(translation, value, sizeof translation);
  char prefix[40];
  // The numbers 0x0409 and 0x04b0 give \StringFileInfo\040904b0\, 25 characters, which fit in
  // prefix with the terminator.
  std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
  auto text = [&](const char* key) {
    if (!platform::version::ver_query_value(block.data(), cutl::encoding::to_utf16(std::string(prefix) + key), &value,
                                            &length) ||
        value == nullptr)
      return std::string();
    return cutl::encoding::to_utf8(std::u16string(static_cast<const char16_t*>(value), length));
  };
  const std::string name = text("ProductName"), version = text("FileVersion");
  if (name.empty()) return "Tovrin";
  return version.empty() ? name : name + ", Version " + version;
}

std::string default_configuration_path() {
  std::string executable = platform::process::module_file_name();
  if (executable.empty()) return {};
  return (std::filesystem::path(executable).parent_path() / "tovrin.config.json").string();
}

// failures_ is the Application here, so reporting also sets the exit code to 1. Without the posted
// exit the program would stay open with no later step to end it.
void Controller::fail(const std::string& text) {
  failures_.report_failure(text);
  host_.post_command(Command::app_exit);
}

void Controller::on_ui_loaded() {
  const auto& settings = document_.settings();
  if (settings && settings->main)
    host_.set_timer(Command::start_main_task, wait_of(settings->main->before_ms));
  else
    host_.post_command(Command::app_exit);  // nothing will ever start
}

void Controller::on_start_main_task() {
  std::u16string error;
  StartedProgram started;
  try {
    error = start_task(document_.settings(), &started);
  } catch (const std::exception& e) {
    fail(std::string("Cannot start the main task:\r\n") + e.what());
    return;
  }
  // start_task can fail by throwing or by returning a text. Both paths must leave before
  // when_window_shown, or the sequence would wait for a program that never started.
  if (!error.empty()) {
    fail(cutl::encoding::to_utf8(error));
    return;
  }
  host_.when_window_shown(started, start_window_wait, Command::main_task_shown);
}

void Controller::on_main_task_shown() {
  // settings() and main are used unchecked because on_ui_loaded begins the sequence only when both
  // are present.
  host_.set_timer(Command::close_after_start, wait_of(document_.settings()->main->after_ms));
}

void Controller::on_close_after_start() { host_.post_command(Command::app_exit); }

// The controller gets this object as its reporter, not the failures argument, so that its failures
// count in exit_code.
Application::Application(Host& host, FailureReporter& failures)
    : host_(host), failures_(failures), controller_(host, *this, document_) {
  platform::ui::set_current_process_explicit_app_user_model_id(app_user_model_id);
}

void Application::report_failure(const std::string& text) {
  failed_ = true;
  failures_.report_failure(text);
}

bool Application::init_instance(const std::vector<std::string>& arguments) {
  // Takes the first argument that is neither empty nor an option: from -x, a.json and b.json it
  // picks a.json.
  auto named = std::find_if(arguments.begin(), arguments.end(),
                            [](const std::string& argument) { return !argument.empty() && argument.front() != '-'; });
  std::string path;
  if (named != arguments.end()) {
    // With an error_code, a path that cannot be made absolute does not throw and is used as it was
    // given.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(*named, error);
    path = error ? *named : absolute.string();
  } else {
    path = default_configuration_path();
    if (path.empty()) {
      report_failure("The Tovrin configuration file was not specified and Tovrin's folder is unknown:\r\n" +
                     cutl::encoding::to_utf8(last_error_text()));
      return false;
    }
    // Only the default path is opened beforehand, so that its absence gets its own text; a named
    // file goes straight to load.
    cutl::io::windows::unbuffered::file_reader probe;
    if (probe.open(path).failed()) {
      report_failure("The Tovrin configuration file was not specified nor found at:\r\n" + path);
      return false;
    }
  }
  return document_.load(path, *this);
}

void Application::view_initial_update() {
  host_.post_command(Command::ui_ready);
  host_.set_timer(Command::ui_loaded, ui_loaded_delay);
}

bool Application::on_command(Command command) {
  switch (command) {
    case Command::ui_ready: controller_.on_ui_ready(); return true;
    case Command::ui_loaded: controller_.on_ui_loaded(); return true;
    case Command::start_main_task: controller_.on_start_main_task(); return true;
    case Command::main_task_shown: controller_.on_main_task_shown(); return true;
    case Command::close_after_start: controller_.on_close_after_start(); return true;
    case Command::app_about: host_.show_about(about_text()); return true;
    default: return false;
  }
}

// Lists the commands of on_command plus app_exit, which on_command leaves to the shell. A command
// added there must be added here too, or its menu item stays grayed.
bool Application::has_handler(std::uint32_t command) {
  switch (static_cast<Command>(command)) {
    case Command::ui_ready:
    case Command::ui_loaded:
    case Command::start_main_task:
    case Command::close_after_start:
    case Command::main_task_shown:
    case Command::app_about:
    case Command::app_exit: return true;
    default: return false;
  }
}

}  // namespace Tovrin
