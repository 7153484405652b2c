// Fuzzes the configuration reader and the expansion of a start's templates, without
// starting anything.
//
// The input is read twice: whole as a configuration text, whose task (when it
// parses) is then expanded; and cut at its NUL bytes into the texts of a task built
// directly (executable, cwd, then pairs of variable name and value, an env entry and
// an argument), so that template expansion is reached without valid JSON. The
// expansion sees a fixed environment. Only the failures the reader and the binder
// document may come out as exceptions.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "starter/launch.h"
#include "starter/settings.h"

namespace {

Tovrin::StartContext context() {
  return {Tovrin::Environment({"PATH=/usr/bin:/bin", "HOME=/home/station", "LOOP=%LOOP%", "WIDE=%HOME%%HOME%"}),
          u"en-US", u"/start"};
}

void expand(const Tovrin::Settings& settings) {
  try {
    Tovrin::prepare_task(&settings, context());
  } catch (const std::runtime_error&) {
    // template and limit failures
  } catch (const std::out_of_range&) {
    // the converter's size limit
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    auto settings = Tovrin::parse_settings(text.c_str());
    settings->base_dir = u"/config";
    expand(*settings);
  } catch (const std::runtime_error&) {
    // an invalid configuration
  }

  std::vector<std::string> parts;
  for (std::size_t begin = 0; begin <= text.size();) {
    std::size_t end = std::min(text.find('\0', begin), text.size());
    parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  Tovrin::Settings settings;
  settings.base_dir = u"/config";
  settings.main = std::make_shared<Tovrin::Task>();
  settings.main->executable = parts[0];
  if (parts.size() > 1) settings.main->cwd = parts[1];
  for (std::size_t i = 2; i + 1 < parts.size(); i += 2) {
    settings.variables.emplace(parts[i], parts[i + 1]);
    settings.main->env.emplace(parts[i], parts[i + 1]);
    settings.main->args.push_back(parts[i + 1]);
  }
  expand(settings);
  return 0;
}
