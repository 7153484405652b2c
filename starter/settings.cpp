/*
 * Parses the configuration text into a Settings with its main task and variables. parse_settings
 * drives the RapidJSON reader through a handler that counts nesting and forwards events to a
 * document, then picks the known members out of that document. Optional members of the wrong type
 * are skipped, while required ones raise exceptions whose text names their place in the file.
 * Strings are copied out, so the result does not depend on the document, which dies with the call.
 */
#include "starter/settings.h"

#include <rapidjson/reader.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace Tovrin {
namespace {

// The length is passed because a decoded NUL escape may stand inside the string.
std::string string_of(const rapidjson::Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

const rapidjson::Value* object_member(const rapidjson::Value& object, const char* name) {
  auto member = object.FindMember(name);
  return member != object.MemberEnd() && member->value.IsObject() ? &member->value : nullptr;
}

// Seconds to whole milliseconds; nothing when they do not fit.
std::optional<std::int32_t> wait_ms(double seconds) {
  double ms = std::trunc(seconds * 1000);
  // The negated test also catches NaN, besides zero and negative values.
  if (!(ms >= 1)) return 0;
  // Tested as a double, because casting a value outside the int32 range is undefined; 3000000 s is
  // 3000000000 ms and is refused.
  if (ms > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(ms);
}

// Passes every parse event on to the document and stops the parse at an array or
// object nested deeper than max_configuration_depth, before the parser descends into
// it: each level costs the parser a frame of the stack.
class DepthLimitedHandler {
 public:
  explicit DepthLimitedHandler(rapidjson::Document& document) : document_(document) {}

  bool Null() { return document_.Null(); }
  bool Bool(bool value) { return document_.Bool(value); }
  bool Int(int value) { return document_.Int(value); }
  bool Uint(unsigned value) { return document_.Uint(value); }
  bool Int64(std::int64_t value) { return document_.Int64(value); }
  bool Uint64(std::uint64_t value) { return document_.Uint64(value); }
  bool Double(double value) { return document_.Double(value); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return document_.RawNumber(text, length, copy);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) { return document_.String(text, length, copy); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) { return document_.Key(text, length, copy); }
  // enter runs first, and its false makes the reader stop with an error before the document sees
  // the start.
  bool StartObject() { return enter() && document_.StartObject(); }
  bool EndObject(rapidjson::SizeType count) { return leave() && document_.EndObject(count); }
  bool StartArray() { return enter() && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType count) { return leave() && document_.EndArray(count); }

 private:
  // Counts before comparing: the root makes the depth 1, so level 1000 passes and level 1001 is
  // refused.
  bool enter() { return ++depth_ <= max_configuration_depth; }
  bool leave() {
    --depth_;
    return true;
  }

  rapidjson::Document& document_;
  std::size_t depth_ = 0;
};

// Fills a document from the text through the depth limit; remembers whether the
// whole text was one JSON value.
struct BoundedParse {
  const char* text;
  bool parsed = false;

  bool operator()(rapidjson::Document& document) {
    DepthLimitedHandler handler(document);
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text);
    parsed = !reader.Parse(stream, handler).IsError();
    // Populate takes over the built value only when this returns true; otherwise the document
    // stays null.
    return parsed;
  }
};

}  // namespace

void read_string_map(const rapidjson::Value& object, std::map<std::string, std::string>& target) {
  for (const auto& member : object.GetObject())
    if (member.value.IsString()) target.emplace(string_of(member.name), string_of(member.value));
}

std::string get_string_member(const rapidjson::Value& object, const char* name) {
  auto member = object.FindMember(name);
  return member != object.MemberEnd() && member->value.IsString() ? string_of(member->value) : std::string();
}

double get_number_member(const rapidjson::Value& object, const char* name) {
  auto member = object.FindMember(name);
  return member != object.MemberEnd() && member->value.IsNumber() ? member->value.GetDouble()
                                                                  : std::numeric_limits<double>::quiet_NaN();
}

void read_wait(const rapidjson::Value& wait, const std::string& name, Task& task) {
  // Each pair ties a member name to the field it fills; "after" comes first, so its error wins
  // when both are too long.
  for (auto [member, field] : {std::pair{"after", &task.after_ms}, std::pair{"before", &task.before_ms}}) {
    double seconds = get_number_member(wait, member);
    if (std::isnan(seconds)) continue;
    auto ms = wait_ms(seconds);
    if (!ms) throw std::runtime_error("Invalid value: [tasks." + name + ".wait." + member + "]");
    *field = *ms;
  }
}

std::shared_ptr<Task> parse_task(const rapidjson::Value& tasks, const std::string& name) {
  // StringRef only points at the bytes of name, which outlive the lookup, so no allocator is
  // needed.
  auto member = tasks.FindMember(rapidjson::Value(rapidjson::StringRef(name.data(), name.size())));
  if (member == tasks.MemberEnd() || !member->value.IsObject())
    throw std::runtime_error("Missing object: [tasks." + name + "]");
  const rapidjson::Value& object = member->value;

  std::string executable = get_string_member(object, "executable");
  if (executable.empty()) throw std::runtime_error("Missing value: [tasks." + name + ".executable]");
  auto task = std::make_shared<Task>();
  task->executable = std::move(executable);
  task->cwd = get_string_member(object, "cwd");
  if (auto args = object.FindMember("args"); args != object.MemberEnd() && args->value.IsArray()) {
    // Elements that are not strings drop out and the rest close up: ["a", 1, "b"] gives a, b.
    for (const auto& element : args->value.GetArray())
      if (element.IsString()) task->args.push_back(string_of(element));
  }
  if (const auto* env = object_member(object, "env")) read_string_map(*env, task->env);
  if (const auto* wait = object_member(object, "wait")) read_wait(*wait, name, *task);
  return task;
}

std::shared_ptr<Settings> parse_settings(const char* text) {
  if (text == nullptr) throw std::invalid_argument("Invalid argument:text");
  rapidjson::Document document;
  BoundedParse parse{text};
  document.Populate(parse);
  // An array or a plain value parses too, so the root's type is checked separately, before the
  // member lookups, which need an object.
  if (!parse.parsed || !document.IsObject()) throw std::runtime_error("Invalid configuration file");
  const auto* tasks = object_member(document, "tasks");
  if (tasks == nullptr) throw std::runtime_error("Missing object: [tasks]");

  auto settings = std::make_shared<Settings>();
  // Only the main task is read; other members of tasks are not checked.
  settings->main = parse_task(*tasks, "main");
  if (const auto* variables = object_member(document, "variables")) read_string_map(*variables, settings->variables);
  // base_dir is still empty here; the text alone does not tell the folder, and MainDocument::load
  // fills it in.
  return settings;
}

}  // namespace Tovrin
