#pragma once
// Named shared memory and named mutexes that every process of the user shares.
//
// A name "Local\<name>" is the POSIX shared-memory object "/<name>", created with
// access for its owner only. A section lives as long as some process holds it:
// each holder keeps a shared lock on it, and the first holder after the last one
// went finds it unlocked and starts it from zeros, so a section whose processes
// have all ended is gone, whatever is left of it in the file system.
//
// A named mutex is an exclusive lock on an object of its own name; the kernel
// releases it when its holder dies, so no waiter is left waiting for a dead owner.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/error.h"

namespace platform {

class SharedSection {
 public:
  // Opens the section, creating it with `size` zero bytes when it does not exist;
  // an existing one keeps its size and content. Null with the last error set on
  // failure (ERROR_INVALID_NAME, ERROR_ACCESS_DENIED, ...).
  static std::unique_ptr<SharedSection> open(const std::string& name, std::size_t size);
  ~SharedSection();
  SharedSection(const SharedSection&) = delete;
  SharedSection& operator=(const SharedSection&) = delete;

  // Maps the first `size` bytes for reading and writing; null with the last error
  // set on failure. The mapping lives until unmap or the section's destruction.
  void* map(std::size_t size);
  void unmap();

 private:
  SharedSection(int fd) : fd_(fd) {}
  int fd_;
  void* view_ = nullptr;
  std::size_t viewSize_ = 0;
};

class NamedMutex {
 public:
  // Null with the last error set on failure.
  static std::unique_ptr<NamedMutex> open(const std::string& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Blocks until this thread owns the mutex: WAIT_OBJECT_0, or WAIT_FAILED with the
  // last error set.
  DWORD lock() noexcept;
  bool unlock() noexcept;

 private:
  NamedMutex(int fd) : fd_(fd) {}
  int fd_;
  std::mutex threads_;  // the lock excludes processes; this excludes our own threads
};

// The shared-memory object name for a "Local\" name; empty for a name that has no
// such form.
std::string shared_object_name(const std::string& name);

}  // namespace platform
