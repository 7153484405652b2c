// The user's locale from the POSIX locale variables of the environment.

#include "platform/locale.h"

#include <algorithm>

#include "platform/process.h"

namespace platform::locale {

std::string user_default_locale_name() {
  for (const char* variable : {"LC_ALL", "LANG"}) {
    std::string value = process::get_environment_variable(variable).value_or(std::string());
    if (value.empty()) continue;
    value.erase(std::min(value.find_first_of(".@"), value.size()));
    if (value == "C" || value == "POSIX") return {};
    std::replace(value.begin(), value.end(), '_', '-');
    return value;
  }
  return {};
}

}  // namespace platform::locale
