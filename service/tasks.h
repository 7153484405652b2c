#pragma once
// Tasks and the two schedulers that run them.
//
// All work of the service runs as Task objects: on a ThreadScheduler, a pool of
// threads (4 to 8 for the transport loops and request processing; a bounded pool
// of its own for the method handlers that may wait, see ServerWorker); or on the
// UIScheduler, which runs tasks one at a time on the main thread, one per WM_APP
// message to its hidden window, for everything that needs the window thread. A
// handler that needs the window thread wraps its work in a task, schedules it on
// the UI scheduler and waits on the task's future.
//
// A task's future is a small completion record of its own: the task that ends
// stores the outcome and publishes it with one atomic store, and takes the lock
// and wakes anybody only when a waiter came before the end. Most
// tasks (request processing) end before anyone waits, so they end without a
// system call.
//
// A task's body ends its task with complete() (or by throwing, which fails it),
// either before it returns or later from elsewhere; waiters receive a failure as
// a plain std::exception with the same text, whatever type was thrown. A task of
// the window thread that can no longer start, because the window thread's loop has
// ended, is abandoned: it ends failed without running, and its waiters go on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread_pool.h"
#include "platform/ui/window.h"
#include "service/locked_queue.h"

namespace ozn {

struct Context;

struct TaskGroup {
  std::atomic<bool> cancelled{false};
};

// The failure a waiter receives: only the text of what the body threw.
class TaskFailure final : public std::exception {
 public:
  explicit TaskFailure(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The end of a task as its waiters see it: any number of threads may wait, and
// each wait of a failed task rethrows the stored failure.
class TaskFuture {
 public:
  TaskFuture() = default;
  TaskFuture(const TaskFuture&) = delete;
  TaskFuture& operator=(const TaskFuture&) = delete;

  // Waits for the end; 1 for success, otherwise throws the stored failure.
  int get() const;
  void wait() const;
  template <class Rep, class Period>
  std::future_status wait_for(const std::chrono::duration<Rep, Period>& timeout) const {
    return waitUntil(std::chrono::steady_clock::now() + timeout);
  }
  bool ready() const noexcept { return (state_.load(std::memory_order_acquire) & kEnded) != 0; }

 private:
  friend class Task;
  static constexpr unsigned kEnded = 1, kWaited = 2;

  // Stores the outcome (no failure for success) once; wakes the waiters that came
  // before it. Const, because the task holds its future as a const member.
  void end(std::exception_ptr failure) const;
  std::future_status waitUntil(std::chrono::steady_clock::time_point deadline) const;

  mutable std::atomic<unsigned> state_{0};
  mutable std::exception_ptr failure_;  // written before kEnded is published, read after
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
};

class Task : public std::enable_shared_from_this<Task> {
 public:
  enum class State { New = 0, Running = 1, Terminated = 2 };
  using Body = std::function<void(const std::shared_ptr<Task>&)>;

  // Throws std::invalid_argument "Invalid argument:group" for an empty group.
  static std::shared_ptr<Task> create(std::shared_ptr<TaskGroup> group, bool longRunning, Body body);
  virtual ~Task() = default;

  // Runs the task on the calling thread; std::logic_error "The task has already
  // been started." when it is not new.
  void start();
  void execute();
  // std::logic_error "The task has already been terminated." when not running.
  void complete();
  void fail(const std::exception& exception);
  // Ends a task that has not started with the failure "The service is shutting
  // down.", without running its body; false when it has started already.
  bool abandon();

  State state() const noexcept { return state_.load(); }
  // Whether the task ended by abandon().
  bool abandoned() const noexcept { return abandoned_.load(); }

  const std::shared_ptr<TaskGroup> group;
  const Body body;
  const bool longRunning;
  const TaskFuture future;

 protected:
  Task(std::shared_ptr<TaskGroup> group, bool longRunning, Body body);

 private:
  // Running -> Terminated with the outcome; the logic_error when not running.
  void end(std::exception_ptr failure);

  std::atomic<State> state_{State::New};
  std::atomic<bool> abandoned_{false};
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void schedule(const std::shared_ptr<Task>& task) = 0;
};

class ThreadScheduler : public Scheduler {
 public:
  ~ThreadScheduler() override;
  // A pool of 4 to 8 threads; the bounds may be given.
  void initialize(const std::shared_ptr<Context>& context, unsigned minimum = 4, unsigned maximum = 8);
  // Queues the task and submits one work item; std::runtime_error
  // "CreateThreadpoolWork failed." when it cannot be submitted.
  void schedule(const std::shared_ptr<Task>& task) override;
  void push(const std::shared_ptr<Task>& task);
  std::shared_ptr<Task> pop();
  void workCallback(platform::CallbackInstance& instance);
  static void runTask(const std::shared_ptr<Task>& task);

  std::unique_ptr<platform::ThreadPool> pool;
  std::unique_ptr<platform::CleanupGroup> cleanupGroup;
  LockedQueue<std::shared_ptr<Task>> queue;
  std::shared_ptr<Context> context;

 private:
  // Submits `count` work items, one for each task queued.
  void submit(std::size_t count);
};

class UIScheduler : public Scheduler {
 public:
  UIScheduler(std::string className, std::string windowName);
  // Creates the scheduler's window as a child of `parent` (the App's window).
  void initialize(const std::shared_ptr<Context>& context, platform::ui::HWND parent = nullptr);
  // Queues the task and posts WM_APP; each WM_APP starts one queued task. Once the
  // window is gone, the task is abandoned.
  void schedule(const std::shared_ptr<Task>& task) override;
  void push(const std::shared_ptr<Task>& task);
  std::shared_ptr<Task> pop();
  // Abandons every queued task (the window is gone: none of them will run).
  void abandonQueued();
  static platform::ui::LRESULT windowProc(platform::ui::HWND window, platform::ui::UINT message,
                                          platform::ui::WPARAM wparam, platform::ui::LPARAM lparam);

  const std::string className;
  const std::string windowName;
  platform::ui::ATOM classAtom = 0;
  std::atomic<platform::ui::HWND> window{nullptr};
  std::shared_ptr<Context> context;
  LockedQueue<std::shared_ptr<Task>> queue;
};

}  // namespace ozn
