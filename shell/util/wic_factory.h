#pragma once
// The process's one imaging factory (the codec layer of platform/wic), made on the
// main thread at start-up and released at exit.

#include <memory>
#include <mutex>

#include "platform/error.h"

namespace platform::wic {
class imaging_factory;
}

namespace ozn::shell::util {

class WicFactory {
 public:
  // S_OK at once when the holder exists; otherwise makes the holder and, under its
  // lock, the factory; returns the result of making it.
  static platform::HRESULT initialize();
  // The factory, or null before initialize or after release.
  static std::shared_ptr<platform::wic::imaging_factory> factory();
  // What every picture loader does first: E_FAIL without the holder; otherwise,
  // under its lock, the factory is made when it is missing and a reference taken.
  static platform::HRESULT acquire(std::shared_ptr<platform::wic::imaging_factory>& result);
  // Deletes the holder with its factory.
  static void release() noexcept;

  std::mutex criticalSection;
  std::shared_ptr<platform::wic::imaging_factory> imagingFactory;
};

}  // namespace ozn::shell::util
