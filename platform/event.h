#pragma once
// Kernel objects that a thread can wait on, and the wait itself.
//
// Every waitable object is backed by a file descriptor that poll(2) watches. An
// Event is an eventfd: a manual-reset event stays signalled until reset, an
// auto-reset event releases exactly one waiter and is then unsignalled again. A
// manual-reset event also keeps its state in memory, so that testing it costs no
// system call.
// InputHandle makes a readable descriptor (standard input) waitable: it is
// signalled while data, end of input or an error is pending on it.
//
// wait_for_objects() returns WAIT_OBJECT_0 + the index of the first signalled
// object, WAIT_TIMEOUT, or WAIT_FAILED with the last error set, as
// WaitForMultipleObjects does when it waits for any one object.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>

#include "platform/error.h"

namespace platform {

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

class Waitable {
 public:
  virtual ~Waitable() = default;
  // The descriptor that becomes readable when the object may be signalled.
  virtual int wait_descriptor() const noexcept = 0;
  // Called after poll reported the descriptor readable: takes the signal (an
  // auto-reset event consumes it) and tells whether the object was signalled.
  virtual bool acquire() noexcept = 0;
};

class Event final : public Waitable {
 public:
  enum class Reset { manual, automatic };

  // Throws std::system_error when no eventfd can be made.
  explicit Event(Reset reset, bool initially_signalled = false);
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() noexcept;
  void reset() noexcept;
  // Tests the event without blocking; an auto-reset event is consumed.
  bool try_wait() noexcept;
  // Blocks until signalled or the timeout (milliseconds, INFINITE) passes.
  DWORD wait(DWORD timeout_ms = INFINITE) noexcept;

  int wait_descriptor() const noexcept override { return fd_; }
  bool acquire() noexcept override;

 private:
  int fd_;
  Reset reset_;
  // A manual-reset event's state; set() and reset() change it and the descriptor
  // together under the mutex.
  std::atomic<bool> signalled_;
  std::mutex mutex_;
};

// A readable descriptor as a waitable object. It does not own the descriptor.
class InputHandle final : public Waitable {
 public:
  explicit InputHandle(int fd) noexcept : fd_(fd) {}
  int wait_descriptor() const noexcept override { return fd_; }
  bool acquire() noexcept override { return true; }

 private:
  int fd_;
};

// Waits until one of the objects is signalled; the objects are tested in order.
DWORD wait_for_objects(std::span<Waitable* const> objects, DWORD timeout_ms = INFINITE) noexcept;
inline DWORD wait_for_objects(std::initializer_list<Waitable*> objects, DWORD timeout_ms = INFINITE) noexcept {
  return wait_for_objects(std::span<Waitable* const>(objects.begin(), objects.size()), timeout_ms);
}

namespace detail {
// The poll loop shared by wait_for_objects and the message-queue wait: `extra` is
// one more descriptor (the queue's wake-up), reported as index objects.size().
DWORD poll_objects(std::span<Waitable* const> objects, int extra_fd, DWORD timeout_ms) noexcept;
}  // namespace detail

void sleep_ms(DWORD ms) noexcept;

}  // namespace platform
