/*
 * Runs one-shot tasks either on a thread pool or on the thread of a window, and lets others wait
 * for their result. Both schedulers queue the task first and then send a signal that names no
 * task: a pool callback or a WM_APP message, which pops one task and starts it. A compare-exchange
 * on the task's state admits one start and one ending, and the ending settles the future that
 * waiters block on. A task still unstarted when the window goes is abandoned, so its waiters get a
 * failure instead of blocking.
 */
#include "service/tasks.h"

#include <stdexcept>

#include "platform/process.h"
#include "service/context.h"
#include "service/util.h"

namespace ozn {

// The failure is read only after the wait has seen the end, and is thrown again to each caller
// that asks; success is always 1.
int TaskFuture::get() const {
  wait();
  if (failure_) std::rethrow_exception(failure_);
  return 1;
}

void TaskFuture::wait() const { waitUntil(std::chrono::steady_clock::time_point::max()); }

std::future_status TaskFuture::waitUntil(std::chrono::steady_clock::time_point deadline) const {
  if (ready()) return std::future_status::ready;
  std::unique_lock lock(mutex_);
  // Announced under the lock, so that the end either sees the waiter or is seen by it.
  if (state_.fetch_or(kWaited, std::memory_order_acq_rel) & kEnded) return std::future_status::ready;
  auto ended = [this] { return ready(); };
  // The largest time point stands for no deadline and takes the untimed wait, so it never reaches
  // wait_until.
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    ended_.wait(lock, ended);
    return std::future_status::ready;
  }
  return ended_.wait_until(lock, deadline, ended) ? std::future_status::ready : std::future_status::timeout;
}

// The failure is stored before kEnded is set, so whoever sees the end can read it. With no kWaited
// there is nobody to wake, and the mutex is not touched.
void TaskFuture::end(std::exception_ptr failure) const {
  failure_ = std::move(failure);
  if ((state_.fetch_or(kEnded, std::memory_order_acq_rel) & kWaited) == 0) return;
  { std::lock_guard lock(mutex_); }
  // A waiter sets kWaited and keeps the mutex until it sleeps. Passing through the mutex first
  // means this notification cannot fall between its check of the predicate and its sleep, where it
  // would be lost.
  ended_.notify_all();
}

Task::Task(std::shared_ptr<TaskGroup> group, bool longRunning, Body body)
    : group(std::move(group)), body(std::move(body)), longRunning(longRunning) {}

std::shared_ptr<Task> Task::create(std::shared_ptr<TaskGroup> group, bool longRunning, Body body) {
  if (!group) throw std::invalid_argument("Invalid argument:group");
  return std::shared_ptr<Task>(new Task(std::move(group), longRunning, std::move(body)));
}

// Throws std::logic_error when the task was started or abandoned before. An exception from the
// body does not reach the caller: it becomes the task's failure, unless the body had already ended
// the task, when fail itself throws.
void Task::start() {
  State expected = State::New;
  if (!state_.compare_exchange_strong(expected, State::Running, std::memory_order_acq_rel))
    throw std::logic_error("The task has already been started.");
  try {
    execute();
  } catch (const std::exception& e) {
    fail(e);
  }
}

// A body must end the task itself, through complete or fail: its return ends nothing, so the work
// may finish later on another thread.
void Task::execute() {
  if (!body) {
    complete();
    return;
  }
  body(shared_from_this());
}

void Task::complete() { end(nullptr); }

// Goes from New straight to Terminated; a task already running or ended is left alone and gives
// false.
bool Task::abandon() {
  State expected = State::New;
  if (!state_.compare_exchange_strong(expected, State::Terminated, std::memory_order_acq_rel)) return false;
  abandoned_ = true;
  future.end(std::make_exception_ptr(TaskFailure("The service is shutting down.")));
  return true;
}

// Waiters get a TaskFailure with the text alone; the original exception type is lost.
void Task::fail(const std::exception& exception) { end(std::make_exception_ptr(TaskFailure(exception.what()))); }

void Task::end(std::exception_ptr failure) {
  State expected = State::Running;
  if (!state_.compare_exchange_strong(expected, State::Terminated, std::memory_order_acq_rel))
    throw std::logic_error("The task has already been terminated.");
  future.end(std::move(failure));
}

ThreadScheduler::~ThreadScheduler() {
  // The callbacks hold a bare pointer to this scheduler, so they are closed before the pool and
  // the members go.
  if (cleanupGroup) cleanupGroup->close_members(true);
  pool.reset();
}

void ThreadScheduler::initialize(const std::shared_ptr<Context>& context, unsigned minimum, unsigned maximum) {
  if (!context) throw std::invalid_argument("Invalid argument:context");
  this->context = context;
  try {
    pool = std::make_unique<platform::ThreadPool>();
  } catch (const std::exception&) {
    throw std::runtime_error("CreateThreadpool failed.");
  }
  pool->set_thread_maximum(maximum);
  if (!pool->set_thread_minimum(minimum)) throw std::runtime_error("SetThreadpoolThreadMinimum failed.");
  try {
    cleanupGroup = std::make_unique<platform::CleanupGroup>();
  } catch (const std::exception&) {
    throw std::runtime_error("CreateThreadpoolCleanupGroup failed.");
  }
}

void ThreadScheduler::schedule(const std::shared_ptr<Task>& task) {
  if (!task) return;
  queue.push(task);
  submit(1);
}

// Each callback pops at most one task, so the count should match the tasks pushed: 3 after three
// calls of push, 1 in schedule.
void ThreadScheduler::submit(std::size_t count) {
  bool submitted = pool && pool->submit([this](platform::CallbackInstance& instance) { workCallback(instance); },
                                        cleanupGroup.get(), count);
  if (!submitted) throw std::runtime_error("CreateThreadpoolWork failed.");
}

void ThreadScheduler::push(const std::shared_ptr<Task>& task) {
  if (task) queue.push(task);
}

std::shared_ptr<Task> ThreadScheduler::pop() { return queue.pop(); }

void ThreadScheduler::workCallback(platform::CallbackInstance& instance) {
  auto task = pop();
  if (!task) return;
  if (task->longRunning) instance.may_run_long();
  runTask(task);
}

void ThreadScheduler::runTask(const std::shared_ptr<Task>& task) {
  try {
    task->start();
    // Holds the pool thread until the task has ended, even if its body returned earlier, and
    // brings its failure here to be written out.
    task->future.get();
  } catch (const std::exception& e) {
    util::writeStandardError(e.what());
  }
}

UIScheduler::UIScheduler(std::string className, std::string windowName)
    : className(std::move(className)), windowName(std::move(windowName)) {}

void UIScheduler::initialize(const std::shared_ptr<Context>& context, platform::ui::HWND parent) {
  using namespace platform::ui;
  if (window.load()) throw std::logic_error("The scheduler is already running.");
  this->context = context;
  HINSTANCE instance = platform::process::module_handle();
  // The class is registered once; a later call, after the window has gone, uses it again.
  if (classAtom == 0) classAtom = register_class(WNDCLASS{className, &UIScheduler::windowProc, instance});
  HWND created = create_window(0, className, windowName, WS_CHILD, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, parent, instance, this);
  if (created == nullptr) throw std::runtime_error("Cannot create the scheduler window");
  window = created;
}

void UIScheduler::schedule(const std::shared_ptr<Task>& task) {
  if (!task) return;
  push(task);
  // The window goes before its queue is abandoned, and the task was queued before
  // the window is looked at: a task queued as the window goes is abandoned by one
  // side or the other.
  platform::ui::HWND target = window.load();
  if (target == nullptr) return abandonQueued();
  // One message is posted per task queued, since windowProc pops a single task for each.
  platform::ui::post_message(target, platform::ui::WM_APP, 0, 0);
}

void UIScheduler::abandonQueued() {
  while (auto task = pop()) task->abandon();
}

void UIScheduler::push(const std::shared_ptr<Task>& task) {
  if (task) queue.push(task);
}

std::shared_ptr<Task> UIScheduler::pop() { return queue.pop(); }

platform::ui::LRESULT UIScheduler::windowProc(platform::ui::HWND hwnd, platform::ui::UINT message,
                                              platform::ui::WPARAM wparam, platform::ui::LPARAM lparam) {
  using namespace platform::ui;
  auto* self = attached_object<UIScheduler>(hwnd, message, lparam);
  // A zero here would make the window's creation fail.
  if (message == WM_NCCREATE) return 1;
  if (self == nullptr) return def_window_proc(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_CLOSE: destroy_window(hwnd); return 0;
    case WM_NCDESTROY:
      self->window = nullptr;
      self->abandonQueued();
      return 0;
    case WM_APP:
      // The future is not waited for, unlike in runTask: that would block the window's thread,
      // which the task may need in order to end.
      if (auto task = self->pop()) {
        try {
          task->start();
        } catch (const std::exception&) {
          // A second start of a task: nobody waits here, the task is not disturbed.
        }
      }
      return 0;
    default: return def_window_proc(hwnd, message, wparam, lparam);
  }
}

}  // namespace ozn
