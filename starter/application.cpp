#include "starter/application.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "cutl/encoding.h"
#include "cutl/io/file_reader.h"
#include "platform/process.h"
#include "starter/launch.h"

namespace Tovrin {
namespace {

std::chrono::milliseconds wait_of(std::int32_t ms) {
  return std::max(minimum_wait, std::chrono::milliseconds(static_cast<std::uint32_t>(ms)));
}

}  // namespace

std::string default_configuration_path() {
  std::string executable = platform::process::module_file_name();
  if (executable.empty()) return {};
  return (std::filesystem::path(executable).parent_path() / "tovrin.config.json").string();
}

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
  if (!error.empty()) {
    fail(cutl::encoding::to_utf8(error));
    return;
  }
  host_.when_window_shown(started, start_window_wait, Command::main_task_shown);
}

void Controller::on_main_task_shown() {
  host_.set_timer(Command::close_after_start, wait_of(document_.settings()->main->after_ms));
}

void Controller::on_close_after_start() { host_.post_command(Command::app_exit); }

void Application::report_failure(const std::string& text) {
  failed_ = true;
  failures_.report_failure(text);
}

bool Application::init_instance(const std::vector<std::string>& arguments) {
  auto named = std::find_if(arguments.begin(), arguments.end(),
                            [](const std::string& argument) { return !argument.empty() && argument.front() != '-'; });
  std::string path;
  if (named != arguments.end()) {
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
    default: return false;
  }
}

}  // namespace Tovrin
