// The worker pool on std::thread, with the process's console signals blocked in
// every worker so that only the console thread receives them.

#include "platform/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/error.h"
#include "platform/linux/signals.h"

namespace platform {
namespace {
// How long a thread beyond the maximum stays idle before it ends.
constexpr auto kSurplusLinger = std::chrono::seconds(10);

// The pool whose worker the calling thread is, if any.
thread_local ThreadPool* t_pool = nullptr;
}  // namespace

void CleanupGroup::enter(std::size_t count) {
  std::lock_guard lock(mutex_);
  outstanding_ += count;
}

void CleanupGroup::leave() {
  std::lock_guard lock(mutex_);
  if (--outstanding_ == 0) idle_.notify_all();
}

void CleanupGroup::close_members(bool cancel_pending) {
  std::unique_lock lock(mutex_);
  if (cancel_pending) cancelled_ = true;
  idle_.wait(lock, [this] { return outstanding_ == 0; });
}

bool CallbackInstance::may_run_long() noexcept {
  std::lock_guard lock(pool_.mutex_);
  const std::size_t running = pool_.threads_.size() - pool_.idle_ - pool_.waiting_;
  return pool_.idle_ > 0 || running + pool_.idle_ < pool_.maximum_;
}

ThreadPool::WaitScope::WaitScope() noexcept : pool_(t_pool) {
  if (pool_ == nullptr) return;
  std::lock_guard lock(pool_->mutex_);
  ++pool_->waiting_;
  // This thread's place may go to queued work: an idle worker's, or a new one's.
  if (pool_->queue_.empty()) return;
  if (pool_->idle_ > 0)
    pool_->work_ready_.notify_one();
  else
    pool_->grow_locked();
}

ThreadPool::WaitScope::~WaitScope() {
  if (pool_ == nullptr) return;
  std::lock_guard lock(pool_->mutex_);
  --pool_->waiting_;
}

ThreadPool::ThreadPool() = default;

ThreadPool::~ThreadPool() {
  std::deque<Item> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  work_ready_.notify_all();
  for (auto& item : dropped)
    if (item.group) item.group->leave();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
  std::lock_guard lock(mutex_);
  join_retired_locked();
}

bool ThreadPool::set_thread_maximum(unsigned count) {
  if (count == 0) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard lock(mutex_);
  maximum_ = count;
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

bool ThreadPool::may_start_locked() const { return !queue_.empty() && threads_.size() - idle_ - waiting_ < maximum_; }

bool ThreadPool::grow_locked() {
  join_retired_locked();
  auto wanted = [&] {
    if (threads_.size() < minimum_) return true;
    const std::size_t running = threads_.size() - idle_ - waiting_;
    return queue_.size() > idle_ && running + idle_ < maximum_;
  };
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

void ThreadPool::join_retired_locked() {
  for (auto& thread : retired_)
    if (thread.joinable()) thread.join();
  retired_.clear();
}

bool ThreadPool::submit(Work work, CleanupGroup* group, std::size_t copies) {
  if (!work || copies == 0) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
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
    for (std::size_t i = 1; i < copies; ++i) queue_.push_back(Item{work, group});
    queue_.push_back(Item{std::move(work), group});
    idle = idle_;
    grow_locked();
  }
  if (copies >= idle)
    work_ready_.notify_all();
  else
    for (std::size_t i = 0; i < copies; ++i) work_ready_.notify_one();
  return true;
}

void ThreadPool::worker() {
  detail::block_console_signals();
  t_pool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!stopping_ && !may_start_locked()) {
      if (threads_.size() <= maximum_) {
        work_ready_.wait(lock);
        continue;
      }
      // A thread beyond the maximum that finds nothing to do for a while ends.
      if (work_ready_.wait_for(lock, kSurplusLinger) == std::cv_status::timeout && !stopping_ &&
          threads_.size() > maximum_ && !may_start_locked()) {
        --idle_;
        auto self = std::find_if(threads_.begin(), threads_.end(),
                                 [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
        retired_.push_back(std::move(*self));
        threads_.erase(self);
        return;
      }
    }
    if (stopping_) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    lock.unlock();

    bool cancelled = false;
    if (item.group) {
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
