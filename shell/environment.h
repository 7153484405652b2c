#pragma once
// The process-wide state of the device and media catalog: the locks its searches
// share (`deviceLock` lets one read from a portable device run at a time), and the
// content handler through which the shell layer learns the kinds, dates and
// pictures of files (shell/util/content_handler.h), registered while the
// environment exists.

#include <memory>
#include <mutex>

namespace ozn::shell {

class Environment {
 public:
  static std::shared_ptr<Environment> instance();
  // Drops the process's reference (and withdraws the content handler).
  static void release() noexcept;

  std::recursive_mutex mutex;
  std::recursive_mutex deviceLock;
};

}  // namespace ozn::shell
