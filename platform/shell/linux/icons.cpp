// The pictures of items that have no content of their own (drives), from the
// desktop's icon themes.

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "platform/shell/linux/fd_stream.h"
#include "platform/shell/linux/items.h"

namespace platform::shell::detail {
namespace {

// The themes looked in, in order: the desktop's default and the fallback theme
// every icon theme inherits.
constexpr std::array<const char*, 2> kThemes = {"Adwaita", "hicolor"};
// The sizes of the themes' bitmap folders ("<size>x<size>"), ascending.
constexpr std::array<int, 11> kSizes = {16, 22, 24, 32, 48, 64, 96, 128, 192, 256, 512};

bool is_regular_file(const std::string& path) {
  struct ::stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string find_icon(const std::vector<std::string>& names, std::uint32_t size) {
  const auto dirs = current_system_roots().data_dirs;
  for (const auto& name : names)
    for (const char* theme : kThemes)
      for (const auto& dir : dirs) {
        // The smallest picture that covers the size, else the largest there is.
        std::string larger, largest;
        for (int edge : kSizes) {
          const std::string path = dir + "/icons/" + theme + "/" + std::to_string(edge) + "x" + std::to_string(edge) +
                                   "/devices/" + name + ".png";
          if (!is_regular_file(path)) continue;
          largest = path;
          if (larger.empty() && static_cast<std::uint32_t>(edge) >= size) larger = path;
        }
        if (!larger.empty()) return larger;
        if (!largest.empty()) return largest;
      }
  return {};
}

HRESULT icon_image(const std::vector<std::string>& names, std::uint32_t width, std::uint32_t height, image& result) {
  result = {};
  const std::string path = find_icon(names, std::max(width, height));
  if (path.empty()) return E_FAIL;
  std::shared_ptr<stream> data;
  const HRESULT hr = open_regular_file(path, data);
  if (failed(hr)) return hr;
  return content_image(*data, width, height, result);
}

}  // namespace platform::shell::detail
