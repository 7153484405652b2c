#pragma once
// A pool of worker threads that runs submitted work first in, first out.
//
// The pool keeps at least its minimum number of threads and grows, one thread at a
// time, up to its maximum whenever work is waiting and no thread is idle; the
// maximum bounds the pool's threads, whatever its work waits for. Work beyond it
// waits its turn in order. Work that may block for long tells the pool so through
// its CallbackInstance, as the service's transport loops do. A CleanupGroup
// collects work items so that their owner can wait for all of them (and drop those
// not yet started) before it goes.
//
// Where the system has no thread to give (a process at its limit of threads or of
// address space), the pool runs its work on the threads it has.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class ThreadPool;

class CallbackInstance {
 public:
  // The callback may run long: returns true when the pool still has a free or
  // creatable thread for other work.
  bool may_run_long() noexcept;

 private:
  friend class ThreadPool;
  explicit CallbackInstance(ThreadPool& pool) : pool_(pool) {}
  ThreadPool& pool_;
};

class CleanupGroup {
 public:
  CleanupGroup() = default;
  CleanupGroup(const CleanupGroup&) = delete;
  CleanupGroup& operator=(const CleanupGroup&) = delete;

  // Waits until every member has run; with cancel_pending, members that have not
  // started yet are dropped instead.
  void close_members(bool cancel_pending);

 private:
  friend class ThreadPool;
  void enter(std::size_t count);
  void leave();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t outstanding_ = 0;
  bool cancelled_ = false;
};

class ThreadPool {
 public:
  using Work = std::function<void(CallbackInstance&)>;

  ThreadPool();
  // Waits for running work, drops queued work and joins every thread.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Both return false with the last error set when they cannot take effect.
  bool set_thread_maximum(unsigned count);
  bool set_thread_minimum(unsigned count);

  // Queues `copies` items of the same work at once (one wake-up for the lot); false
  // (last error set) when they cannot be queued.
  bool submit(Work work, CleanupGroup* group = nullptr, std::size_t copies = 1);

  unsigned thread_count() const;

 private:
  friend class CallbackInstance;
  struct Item {
    Work work;
    CleanupGroup* group;
  };

  void worker();
  // Starts threads while the pool is below its minimum, or while work waits that
  // no idle thread can take and the pool is below its maximum. Holds mutex_.
  bool grow_locked();

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Item> queue_;
  std::vector<std::thread> threads_;
  unsigned minimum_ = 1;
  unsigned maximum_ = 512;
  unsigned idle_ = 0;  // waiting for work
  bool stopping_ = false;
};

}  // namespace platform
