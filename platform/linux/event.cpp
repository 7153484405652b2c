// Events on eventfd, and the poll(2) loop behind every wait.

#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

// Throws std::system_error when no eventfd can be made. The descriptor is non-blocking so that
// acquire can find the event already taken without stalling; signalled_ is kept up to date only
// for events that are not automatic.
Event::Event(Reset reset, bool initially_signalled) : fd_(-1), reset_(reset), signalled_(initially_signalled) {
  fd_ = ::eventfd(initially_signalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Event::~Event() {
  if (fd_ >= 0) ::close(fd_);
}

void Event::set() noexcept {
  // The counter only ever holds 0 or 1 for our purposes; a second set of a
  // signalled event is harmless (the counter grows, reading resets it to 0).
  auto signal = [this] {
    std::uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  };
  // An automatic event lives in the counter alone: two sets before a wait add up to 2, one read
  // takes both, and a single waiter is released.
  if (reset_ == Reset::automatic) return signal();
  std::lock_guard lock(mutex_);
  if (signalled_.load(std::memory_order_relaxed)) return;
  // Descriptor first, flag second: a waiter woken in between sees acquire fail and polls again,
  // and the still readable descriptor brings it straight back.
  signal();
  signalled_.store(true, std::memory_order_release);
}

void Event::reset() noexcept {
  auto drain = [this] {
    std::uint64_t value;
    while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
    }
  };
  if (reset_ == Reset::automatic) return drain();
  std::lock_guard lock(mutex_);
  if (!signalled_.load(std::memory_order_relaxed)) return;
  drain();
  signalled_.store(false, std::memory_order_release);
}

// For an automatic event a successful read is the claim itself, so of several woken waiters one
// gets true; otherwise the flag is only looked at and stays set for the others.
bool Event::acquire() noexcept {
  if (reset_ == Reset::automatic) {
    std::uint64_t value;
    for (;;) {
      if (::read(fd_, &value, sizeof value) == sizeof value) return true;
      if (errno != EINTR) return false;  // EAGAIN: another waiter took it
    }
  }
  return signalled_.load(std::memory_order_acquire);
}

bool Event::try_wait() noexcept { return acquire(); }

DWORD Event::wait(DWORD timeout_ms) noexcept {
  Waitable* self = this;
  return wait_for_objects(std::span<Waitable* const>(&self, 1), timeout_ms);
}

namespace detail {

// Sleeps in poll, then tries acquire in array order, so the lowest ready index wins and the
// objects behind it keep their signal. A ready extra_fd counts as index objects.size(), after the
// objects.
DWORD poll_objects(std::span<Waitable* const> objects, int extra_fd, DWORD timeout_ms) noexcept {
  if (objects.size() > MAXIMUM_WAIT_OBJECTS) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<pollfd> fds;
  fds.reserve(objects.size() + 1);
  for (Waitable* object : objects) {
    if (object == nullptr || object->wait_descriptor() < 0) {
      set_last_error(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    fds.push_back(pollfd{object->wait_descriptor(), POLLIN, 0});
  }
  if (extra_fd >= 0) fds.push_back(pollfd{extra_fd, POLLIN, 0});

  using clock = std::chrono::steady_clock;
  const bool forever = timeout_ms == INFINITE;
  const auto deadline = clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  for (;;) {
    int wait = -1;
    if (!forever) {
      // Recomputed on each round so that interruptions and lost races do not lengthen the wait; a
      // rest below one millisecond becomes 0 and poll returns at once.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    for (auto& p : fds) p.revents = 0;
    int n = ::poll(fds.data(), fds.size(), wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_last_error_from_errno(errno);
      return WAIT_FAILED;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (fds[i].revents & POLLNVAL) {
        set_last_error(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
      if (fds[i].revents != 0 && objects[i]->acquire()) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    }
    if (extra_fd >= 0 && fds.back().revents != 0) return WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
    // Tested after the objects, so a timeout of 0 still polls them once.
    if (!forever && clock::now() >= deadline) return WAIT_TIMEOUT;
  }
}

}  // namespace detail

DWORD wait_for_objects(std::span<Waitable* const> objects, DWORD timeout_ms) noexcept {
  return detail::poll_objects(objects, -1, timeout_ms);
}

void sleep_ms(DWORD ms) noexcept { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
