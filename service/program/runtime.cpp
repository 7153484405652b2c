#include "service/program/runtime.h"

#include <filesystem>
#include <stdexcept>

#include "cutl/encoding.h"
#include "cutl/log_channel.h"
#include "platform/com.h"
#include "platform/fonts.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/shell/private_folder.h"
#include "media/environment.h"
#include "printing/literals.h"
#include "receipt/encoding.h"
#include "receipt/profile.h"
#include "shell/assets.h"
#include "shell/environment.h"
#include "shell/util/file_cache.h"
#include "shell/util/wic_factory.h"
#include "service/util.h"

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

  // Common controls need nothing here. The icon font is added for this process
  // alone; without it the pickers draw no symbols, which is no reason to stop.
  if (auto font = platform::resources::find("BINARY", 204); font && !font->empty())
    platform::fonts::add_private_font(font->data(), font->size());
}

void initFileCache() {
  auto cache = shell::util::FileCache::instance();
  std::u16string folder = util::getEnvironmentVariable(u"QUILLET_CACHE");
  if (folder.empty()) {
    std::string temp = platform::process::temp_path();
    if (temp.empty()) throw std::runtime_error("Cannot get the temp dir path.");
    // The temporary folder is shared: the cache's name carries the user's.
    folder = cutl::encoding::to_utf16(
        (std::filesystem::path(temp) / ("VelmorQuilletCache-" + platform::shell::current_user_name())).string());
  }
  cache->open(folder);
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
