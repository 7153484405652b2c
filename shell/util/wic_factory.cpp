/*
 * Keeps a single holder object behind a global mutex and hands out shared references to the
 * imaging factory in it. Calls that need both locks take g_mutex before the holder's own, an order
 * that new code must keep.
 */
#include "shell/util/wic_factory.h"

#include "platform/wic/imaging.h"

namespace ozn::shell::util {
namespace {
std::mutex g_mutex;
std::unique_ptr<WicFactory> g_holder;
}  // namespace

platform::HRESULT WicFactory::initialize() {
  std::lock_guard lock(g_mutex);
  if (g_holder) return platform::S_OK;
  g_holder = std::make_unique<WicFactory>();
  std::lock_guard inner(g_holder->criticalSection);
  if (g_holder->imagingFactory) return platform::S_OK;
  return platform::wic::create_imaging_factory(g_holder->imagingFactory);
}

std::shared_ptr<platform::wic::imaging_factory> WicFactory::factory() {
  std::lock_guard lock(g_mutex);
  if (!g_holder) return nullptr;
  std::lock_guard inner(g_holder->criticalSection);
  return g_holder->imagingFactory;
}

platform::HRESULT WicFactory::acquire(std::shared_ptr<platform::wic::imaging_factory>& result) {
  result.reset();
  std::lock_guard lock(g_mutex);
  if (!g_holder) return platform::E_FAIL;
  std::lock_guard inner(g_holder->criticalSection);
  // The holder exists without a factory after initialize failed to make one; a later initialize
  // answers S_OK without retrying, so the retry happens here.
  if (!g_holder->imagingFactory) {
    const platform::HRESULT hr = platform::wic::create_imaging_factory(g_holder->imagingFactory);
    if (platform::failed(hr)) return hr;
  }
  result = g_holder->imagingFactory;
  return platform::S_OK;
}

void WicFactory::release() noexcept {
  std::lock_guard lock(g_mutex);
  if (!g_holder) return;
  // Only the holder's reference goes: a factory already handed out lives until its last user drops
  // it.
  g_holder->imagingFactory.reset();
  g_holder.reset();
}

}  // namespace ozn::shell::util
