/*
 * Keeps one shared set of pictures, made on the first request; a mutex covers creation and
 * release, while callers' pointers outlive release.
 */
#include "shell/assets.h"

#include <mutex>

#include "shell/util/wic_bitmap.h"

namespace ozn::shell {
namespace {
std::mutex g_mutex;
std::shared_ptr<Assets> g_assets;
}  // namespace

std::shared_ptr<Assets> Assets::instance() {
  std::lock_guard lock(g_mutex);
  if (!g_assets) g_assets = std::make_shared<Assets>();
  return g_assets;
}

void Assets::release() noexcept {
  std::lock_guard lock(g_mutex);
  g_assets.reset();
}

}  // namespace ozn::shell
