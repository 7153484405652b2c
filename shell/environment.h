#pragma once
// The process-wide state of the device and media catalog: the locks its searches
// share. `deviceLock` lets one read from a portable device run at a time.

#include <memory>
#include <mutex>

namespace ozn::shell {

class Environment {
 public:
  static std::shared_ptr<Environment> instance();
  static void release() noexcept;

  std::recursive_mutex mutex;
  std::recursive_mutex deviceLock;
};

}  // namespace ozn::shell
