#pragma once
// The task configuration of Tovrin: one JSON file that names the program to start
// ("tasks"."main": "executable", "cwd", "args", "env", "wait" with "before" and
// "after" in seconds) and free template variables ("variables").
//
// Texts keep the UTF-8 bytes of the JSON strings (escapes decoded); the templates in
// them are expanded only when the task starts. Members of the wrong type count as
// missing, and the first of two members of one name counts. Only a missing or empty
// "executable", a missing "tasks" or "main", a text that is no JSON object (or one
// nested deeper than max_configuration_depth) and a wait too long for its millisecond
// count make the configuration invalid.

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tovrin {

// The largest configuration file, in bytes.
inline constexpr std::size_t max_configuration_size = 4194304;
// The deepest nesting of arrays and objects in it (the root object is level 1); a
// deeper text is refused as invalid.
inline constexpr std::size_t max_configuration_depth = 1000;

struct Task {
  std::string cwd;         // working-folder template; empty when not given
  std::string executable;  // program template; never empty
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::int32_t after_ms = 0;   // wait after a successful start before Tovrin ends
  std::int32_t before_ms = 0;  // wait before the start
};

struct Settings {
  std::u16string base_dir;  // the configuration file's folder, set once it is loaded
  std::map<std::string, std::string> variables;
  std::shared_ptr<Task> main;
};

// Parses a NUL-terminated configuration text (it ends at its first NUL byte).
// std::invalid_argument "Invalid argument:text" for no text; std::runtime_error
// "Invalid configuration file" for a text that is no JSON object or nests deeper than
// max_configuration_depth, and the texts of parse_task.
std::shared_ptr<Settings> parse_settings(const char* text);

// The task `name` of the "tasks" object. std::runtime_error "Missing object:
// [tasks.<name>]", "Missing value: [tasks.<name>.executable]" or "Invalid value:
// [tasks.<name>.wait.<before|after>]".
std::shared_ptr<Task> parse_task(const rapidjson::Value& tasks, const std::string& name);

// Inserts the string members of `object`, in document order, unless their name is
// already present.
void read_string_map(const rapidjson::Value& object, std::map<std::string, std::string>& target);

// The member's string; empty when it is missing or no string.
std::string get_string_member(const rapidjson::Value& object, const char* name);

// The member's number as a double; NaN when it is missing or no number.
double get_number_member(const rapidjson::Value& object, const char* name);

// "after" and then "before" of a "wait" object of the task `name`, in seconds, into
// milliseconds truncated toward zero; values below 1 ms become 0, missing members
// leave 0, and a wait beyond 2147483647 ms is refused.
void read_wait(const rapidjson::Value& wait, const std::string& name, Task& task);

}  // namespace Tovrin
