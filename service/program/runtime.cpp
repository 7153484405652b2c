#include "service/program/runtime.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cutl/encoding.h"
#include "cutl/log_channel.h"
#include "media/environment.h"
#include "pickers/ui/resources.h"
#include "platform/com.h"
#include "platform/controls/controls.h"
#include "platform/fonts.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/shell/private_folder.h"
#include "printing/literals.h"
#include "receipt/encoding.h"
#include "receipt/profile.h"
#include "service/util.h"
#include "shell/assets.h"
#include "shell/environment.h"
#include "shell/util/file_cache.h"
#include "shell/util/wic_factory.h"

namespace ozn {
namespace {
// What the drawing layer's start-up returned, for its shut-down.
std::uintptr_t g_gdiplusToken = 0;
bool g_gdiplusStarted = false;
}  // namespace

void initializeRuntime(const std::shared_ptr<cutl::log_channel>& logChannel) {
  if (platform::failed(platform::com::enter_apartment())) throw std::runtime_error("CoInitializeEx failed");
  if (platform::gdiplus::startup(g_gdiplusToken) != platform::gdiplus::Ok)
    throw std::runtime_error("Cannot initialize Gdiplus.");
  g_gdiplusStarted = true;

  if (platform::failed(shell::util::WicFactory::initialize())) throw std::runtime_error("Cannot initialize WIC.");

  shell::util::FileCache::instance();
  shell::Environment::instance();
  printing::Literals::initialize();
  receipt::Encoding::initialize();
  receipt::Profiles::initialize();
  // An imaging library that fails to come up does not stop start-up.
  media::environment::initialize(logChannel);

  // The pickers' controls (buttons, texts, tips, bars). The icon font is added for
  // this process alone; without it the pickers draw no symbols, which is no reason
  // to stop.
  platform::controls::init_common_controls();
  if (auto font = platform::resources::find("BINARY", ui::resource::iconFont); font && !font->empty())
    platform::fonts::add_private_font(font->data(), font->size());
}

namespace {

constexpr char kCacheName[] = "VelmorQuilletCache";

// The value of a variable that names an absolute path; empty otherwise.
std::string absolutePath(std::string_view variable) {
  const auto value = platform::process::get_environment_variable(variable);
  return value && !value->empty() && value->front() == '/' ? *value : std::string();
}

// The cache folders in folders of the user's own, best first: in the user's cache
// folder (XDG_CACHE_HOME, else ~/.cache), then in the user's runtime folder.
std::vector<std::string> ownCacheFolders() {
  std::vector<std::string> folders;
  if (const std::string cache = absolutePath("XDG_CACHE_HOME"); platform::shell::is_own_folder(cache))
    folders.push_back(cache + "/" + kCacheName);
  else if (const std::string home = absolutePath("HOME"); platform::shell::is_own_folder(home))
    folders.push_back(home + "/.cache/" + kCacheName);
  if (const std::string runtime = absolutePath("XDG_RUNTIME_DIR"); platform::shell::is_own_folder(runtime))
    folders.push_back(runtime + "/" + kCacheName);
  return folders;
}

}  // namespace

void initFileCache() {
  auto cache = shell::util::FileCache::instance();
  if (std::u16string folder = util::getEnvironmentVariable(u"QUILLET_CACHE"); !folder.empty()) {
    cache->open(folder);
    return;
  }
  for (const std::string& folder : ownCacheFolders()) {
    try {
      cache->open(cutl::encoding::to_utf16(folder));
      return;
    } catch (const std::filesystem::filesystem_error&) {
      // The next place is tried.
    }
  }
  std::string temp = platform::process::temp_path();
  if (temp.empty()) throw std::runtime_error("Cannot get the temp dir path.");
  // The temporary folder is shared: the cache's name carries the user's, and when
  // someone else has taken that name, a fresh private folder beside it serves.
  const std::string usual = temp + kCacheName + "-" + platform::shell::current_user_name();
  try {
    cache->open(cutl::encoding::to_utf16(usual));
  } catch (const std::filesystem::filesystem_error&) {
    const std::string fresh = platform::shell::private_folder_with_prefix(usual + "-");
    if (fresh.empty()) throw;
    cache->open(cutl::encoding::to_utf16(fresh));
    util::writeStandardError("The cache folder " + usual + " is not the user's own; the cache is in " + fresh +
                             " instead.");
  }
}

void releaseSingletons() noexcept {
  media::environment::release();
  receipt::Profiles::release();
  receipt::Encoding::release();
  printing::Literals::release();
  shell::Assets::release();
  shell::util::FileCache::release();
  shell::Environment::release();
}

void releaseRuntime() noexcept {
  shell::util::WicFactory::release();
  if (g_gdiplusStarted) platform::gdiplus::shutdown(g_gdiplusToken);
  g_gdiplusStarted = false;
  platform::com::leave_apartment();
}

}  // namespace ozn
