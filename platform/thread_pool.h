#pragma once
// A pool of worker threads that runs submitted work first in, first out.
//
// The pool keeps at least its minimum number of threads and grows, one thread at a
// time, up to its maximum whenever work is waiting and no thread is idle. Work
// that may block for long tells the pool so through its CallbackInstance, as the
// service's transport loops do. A CleanupGroup collects work items so that their
// owner can wait for all of them (and drop those not yet started) before it goes.
//
// The maximum bounds the threads that run work. A worker that waits for work done
// elsewhere (a request handler waiting for its job on the window thread) holds a
// WaitScope meanwhile: it then does not count against the maximum, and the pool may
// start a thread to stand in for it, so that such waits never starve short work.
// Threads beyond the maximum that stay idle for a while end.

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
  // creatable thread for other work (the pool may add one now).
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

  // Held by a worker of a pool while it waits for something other than this pool's
  // own work; does nothing on any other thread.
  class WaitScope {
   public:
    WaitScope() noexcept;
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

   private:
    ThreadPool* pool_;
  };

 private:
  friend class CallbackInstance;
  struct Item {
    Work work;
    CleanupGroup* group;
  };

  void worker();
  // Whether an idle worker may take the next item now. Holds mutex_.
  bool may_start_locked() const;
  // Starts threads while the pool is below its minimum, or while work waits that
  // no idle thread can take and fewer than the maximum run work. Holds mutex_.
  bool grow_locked();
  // Joins the threads that ended for being idle beyond the maximum. Holds mutex_.
  void join_retired_locked();

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Item> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread> retired_;
  unsigned minimum_ = 1;
  unsigned maximum_ = 512;
  unsigned idle_ = 0;     // waiting for work
  unsigned waiting_ = 0;  // in a WaitScope
  bool stopping_ = false;
};

}  // namespace platform
