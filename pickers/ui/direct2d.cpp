/*
 * Hands out two process-wide graphics factories, each made under its own lock by the first call
 * that succeeds and shared from then on.
 */
#include "pickers/ui/direct2d.h"

#include <mutex>

#include "platform/d2d/surface.h"

namespace ozn::ui {

platform::HRESULT d2dFactory(std::shared_ptr<platform::d2d::factory>& out) {
  static std::mutex lock;
  static std::shared_ptr<platform::d2d::factory> factory;
  std::lock_guard guard(lock);
  if (!factory) {
    const platform::HRESULT hr = platform::d2d::create_factory(platform::d2d::factory_type::multi_threaded, factory);
    // On failure out is emptied, so a caller can't go on with an old pointer.
    if (platform::failed(hr)) {
      out.reset();
      return hr;
    }
    // Runs once, because later calls find factory set and skip this block.
    platform::d2d::install_window_surfaces();
  }
  out = factory;
  return platform::S_OK;
}

platform::HRESULT dwriteFactory(std::shared_ptr<platform::dwrite::factory>& out) {
  static std::mutex lock;
  static std::shared_ptr<platform::dwrite::factory> factory;
  std::lock_guard guard(lock);
  if (!factory) {
    const platform::HRESULT hr = platform::dwrite::create_factory(platform::dwrite::factory_type::shared, factory);
    if (platform::failed(hr)) {
      out.reset();
      return hr;
    }
  }
  out = factory;
  return platform::S_OK;
}

}  // namespace ozn::ui
