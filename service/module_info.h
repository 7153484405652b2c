#pragma once
// What the service knows about its own executable: the path, the last-write time,
// the texts of the version block and the four numbers of its FileVersion.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace ozn {

class ModuleInfo {
 public:
  ModuleInfo();
  ModuleInfo(ModuleInfo&& other) noexcept;
  ModuleInfo& operator=(ModuleInfo&& other) noexcept;

  // The record of the executable behind a module handle.
  static ModuleInfo fromModule(platform::ui::HINSTANCE module, const std::string& ini);
  // The record of a file; an INI text may supply values as well (they win over
  // the version block's).
  static ModuleInfo fromFile(const std::u16string& path, const std::string& ini);
  // Merges the text's top-level INI entries into values; throws the INI reader's
  // parse error for a text that is not INI.
  void mergeIni(const std::string& ini);
  static std::array<std::uint32_t, 4> parseVersion(const std::string& text);

  std::vector<std::string> keys;
  std::u16string path;
  boost::posix_time::ptime fileTime;
  std::array<std::uint32_t, 4> version{0, 0, 0, 0};
  std::map<std::string, std::string> values;

 private:
  static std::vector<std::string> defaultKeys();
};

}  // namespace ozn
