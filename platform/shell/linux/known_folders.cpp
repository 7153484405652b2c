// Known folders: This PC, Printers, and the user's folders from the XDG user
// folders file (user-dirs.dirs), which names them as "$HOME/Pictures" or an
// absolute path.

#include <filesystem>
#include <fstream>

#include "platform/shell/linux/items.h"

namespace platform::shell {
namespace {

// Finds the item of a known folder from its id. This PC and Printers have fixed identities; the
// others become a path, from the profile, the user's configuration or a default name below the
// home folder. That path is resolved to its real form before it becomes a file-system identity, so
// the folder must exist.
struct user_folder {
  guid id;
  const char* variable;
  const char* fallback;  // below the home folder
};

constexpr user_folder kUserFolders[] = {
    {FOLDERID_Desktop, "XDG_DESKTOP_DIR", "Desktop"},      {FOLDERID_Documents, "XDG_DOCUMENTS_DIR", "Documents"},
    {FOLDERID_Downloads, "XDG_DOWNLOAD_DIR", "Downloads"}, {FOLDERID_Music, "XDG_MUSIC_DIR", "Music"},
    {FOLDERID_Pictures, "XDG_PICTURES_DIR", "Pictures"},   {FOLDERID_Videos, "XDG_VIDEOS_DIR", "Videos"},
};

// The folder that user-dirs.dirs gives the variable, or nothing.
std::string read_user_dir(const system_roots& roots, const std::string& variable) {
  // A missing file yields no lines, and the caller then takes the fallback name.
  std::ifstream in(roots.config_home + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    // Comparing with the "=" included keeps a longer variable name with the same beginning from
    // matching.
    if (line.compare(start, variable.size() + 1, variable + "=") != 0) continue;
    std::string value = line.substr(start + variable.size() + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
    value = value.substr(1, value.size() - 2);
    // "$HOME/Pictures" has "$HOME" replaced by the home folder, while "$HOMEWORK" isn't taken for
    // it.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) return roots.home + value.substr(5);
    // A relative path counts as no setting.
    return !value.empty() && value.front() == '/' ? value : std::string();
  }
  return {};
}

}  // namespace

HRESULT get_known_folder_item(const guid& folder_id, std::shared_ptr<item>& result) {
  result.reset();
  if (folder_id == FOLDERID_ComputerFolder) return create_item_from_id_list({{"computer"}}, result);
  if (folder_id == FOLDERID_PrintersFolder) return create_item_from_id_list({{"printers"}}, result);
  const system_roots roots = current_system_roots();
  std::string path;
  if (folder_id == FOLDERID_Profile) path = roots.home;
  for (const auto& folder : kUserFolders)
    if (folder.id == folder_id) {
      path = read_user_dir(roots, folder.variable);
      if (path.empty() && !roots.home.empty()) path = roots.home + "/" + folder.fallback;
    }
  if (path.empty()) return E_INVALIDARG;
  std::error_code ec;
  // create_file_item refuses a link, so a Pictures folder that is a link to another disk must be
  // replaced by its target first.
  const auto real = std::filesystem::canonical(path, ec);
  if (ec) return hresult_from_win32(ERROR_FILE_NOT_FOUND);
  return detail::create_file_item(detail::file_identity(real.string()), result);
}

}  // namespace platform::shell
