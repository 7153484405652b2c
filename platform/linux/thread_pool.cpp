// The worker pool on std::thread, with the process's console signals blocked in
// every worker so that only the console thread receives them.

#include "platform/thread_pool.h"

#include <system_error>

#include "platform/error.h"
#include "platform/linux/signals.h"

namespace platform {

void CleanupGroup::enter(std::size_t count) {
  std::lock_guard lock(mutex_);
  outstanding_ += count;
}

void CleanupGroup::leave() {
  std::lock_guard lock(mutex_);
  // Notifying under the lock keeps a waiter in close_members from returning, and perhaps
  // destroying the group, while notify_all is still running.
  if (--outstanding_ == 0) idle_.notify_all();
}

// Waits until every entered item has left. Cancelling removes nothing from the pool's queue:
// workers still take the items, see the flag and leave without running them. An item that waits
// for its own group here would wait forever.
void CleanupGroup::close_members(bool cancel_pending) {
  std::unique_lock lock(mutex_);
  if (cancel_pending) cancelled_ = true;
  idle_.wait(lock, [this] { return outstanding_ == 0; });
}

bool CallbackInstance::may_run_long() noexcept {
  std::lock_guard lock(pool_.mutex_);
  // True when an idle worker or room for a new one remains to serve the queue while this callback
  // keeps its thread.
  return pool_.idle_ > 0 || pool_.threads_.size() < pool_.maximum_;
}

ThreadPool::ThreadPool() = default;

ThreadPool::~ThreadPool() {
  std::deque<Item> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Queued items are taken out unrun, and their groups are told below, outside the pool's lock;
    // otherwise close_members would wait for work that no longer exists.
    dropped.swap(queue_);
  }
  work_ready_.notify_all();
  for (auto& item : dropped)
    if (item.group) item.group->leave();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

bool ThreadPool::set_thread_maximum(unsigned count) {
  if (count == 0) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard lock(mutex_);
  maximum_ = count;
  // Keeps minimum_ <= maximum_; set_thread_minimum keeps the same rule by raising the maximum.
  if (minimum_ > maximum_) minimum_ = maximum_;
  return true;
}

bool ThreadPool::set_thread_minimum(unsigned count) {
  std::lock_guard lock(mutex_);
  if (count > maximum_) maximum_ = count;
  minimum_ = count;
  return grow_locked();
}

unsigned ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(threads_.size());
}

bool ThreadPool::grow_locked() {
  // Grows to the minimum, then for each queued item without an idle worker. With 3 queued, 1 idle
  // and room for more, two threads start, as each new one raises idle_.
  auto wanted = [&] { return threads_.size() < minimum_ || (queue_.size() > idle_ && threads_.size() < maximum_); };
  while (!stopping_ && wanted()) {
    try {
      threads_.emplace_back([this] { worker(); });
    } catch (const std::system_error& e) {
      set_last_error_from_errno(e.code().value());
      return false;
    }
    ++idle_;  // counted idle until it takes its first item
  }
  return true;
}

bool ThreadPool::submit(Work work, CleanupGroup* group, std::size_t copies) {
  if (!work || copies == 0) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Entered before the items are queued, since a worker could otherwise finish one and leave
  // first, taking the count below zero.
  if (group) group->enter(copies);
  unsigned idle = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      for (std::size_t i = 0; i < copies; ++i)
        if (group) group->leave();
      set_last_error(ERROR_INVALID_STATE);
      return false;
    }
    // All but the last item copy the work; the last one takes it by move, so it has to come after
    // the copies.
    for (std::size_t i = 1; i < copies; ++i) queue_.push_back(Item{work, group});
    queue_.push_back(Item{std::move(work), group});
    idle = idle_;
    grow_locked();
  }
  // Threads just started need no wake-up, as they test the queue before they wait.
  if (copies >= idle)
    work_ready_.notify_all();
  else
    for (std::size_t i = 0; i < copies; ++i) work_ready_.notify_one();
  return true;
}

void ThreadPool::worker() {
  detail::block_console_signals();
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Stopping wins over queued work, so a worker leaves without taking another item.
    if (stopping_) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    lock.unlock();

    bool cancelled = false;
    if (item.group) {
      // Read with the pool's lock released; a cancellation after this point doesn't stop the item.
      std::lock_guard group_lock(item.group->mutex_);
      cancelled = item.group->cancelled_;
    }
    if (!cancelled) {
      CallbackInstance instance(*this);
      try {
        item.work(instance);
      } catch (...) {
        // Work items handle their own failures; one that escapes must not take
        // the worker thread down.
      }
    }
    if (item.group) item.group->leave();

    lock.lock();
    ++idle_;
  }
}

}  // namespace platform
