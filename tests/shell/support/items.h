#pragma once
// The catalog's item for a path of the file system, made as the Shell makes it (null
// when there is nothing at the path).

#include <filesystem>
#include <memory>
#include <string>

#include "shell/model/shell_item.h"

namespace quillet::testing {

inline std::shared_ptr<ozn::shell::model::ShellItem> itemAt(const std::string& path) {
  platform::shell::id_list identity{{"fs"}};
  for (const auto& part : std::filesystem::path(path)) {
    const std::string text = part.string();
    if (!text.empty() && text != "/") identity.segments.push_back(text);
  }
  ozn::shell::model::ShellItemPtr shell;
  if (platform::failed(platform::shell::create_item_from_id_list(identity, shell))) return nullptr;
  return std::make_shared<ozn::shell::model::ShellItem>(shell);
}

}  // namespace quillet::testing
