// Clocks and the animation timer: the steady clock with its calling thread, the
// manual clock of tests, and the frame pacing on top of either.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/animation/animation.h"

namespace platform::animation {

namespace {

// Calls waiting for their time, by due time and then by ticket.
struct call_queue {
  // The key pairs the due time with the ticket, so calls due at the same moment stay distinct and
  // run in the order they were added.
  std::map<std::pair<double, clock::ticket>, std::function<void()>> calls;
  // Tickets start at 1, which leaves 0 free to mean "no call" in `pacing::pending`.
  clock::ticket next = 1;

  clock::ticket add(double due, std::function<void()> fire) {
    const clock::ticket id = next++;
    calls.emplace(std::pair{due, id}, std::move(fire));
    return id;
  }
  // The ticket is the second half of the key, so this scans the whole map. A ticket whose call was
  // already taken removes nothing.
  void remove(clock::ticket id) {
    std::erase_if(calls, [&](const auto& entry) { return entry.first.second == id; });
  }
  // Takes the calls due by `time`, earliest first.
  std::vector<std::function<void()>> take_due(double time) {
    std::vector<std::function<void()>> due;
    // A call due exactly at `time` is taken too: with calls due at 1, 2 and 3, a `time` of 2 takes
    // the first two. They are moved out so that the caller can run them after releasing its lock.
    while (!calls.empty() && calls.begin()->first.first <= time) {
      due.push_back(std::move(calls.begin()->second));
      calls.erase(calls.begin());
    }
    return due;
  }
};

class monotonic_clock final : public clock {
 public:
  monotonic_clock() : epoch_(std::chrono::steady_clock::now()), thread_([this] { run(); }) {}
  ~monotonic_clock() override {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so the thread can't miss it between testing `stopping_` and going to
      // sleep. The join then waits for calls already running; calls still queued are dropped
      // without being run.
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  monotonic_clock(const monotonic_clock&) = delete;
  monotonic_clock& operator=(const monotonic_clock&) = delete;

  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count();
  }

  ticket call_at(double due, std::function<void()> fire) override {
    ticket id;
    {
      std::lock_guard lock(mutex_);
      id = queue_.add(due, std::move(fire));
    }
    // The thread may be asleep until a later due time than this one, so it has to look at the
    // queue again.
    wake_.notify_all();
    return id;
  }

  // Stops a call only while it is queued: one that run() has already taken still runs.
  void cancel(ticket id) override {
    std::lock_guard lock(mutex_);
    queue_.remove(id);
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (queue_.calls.empty()) {
        // Each wake goes back to the top of the loop, so a spurious wake, a cancelled call or a
        // new earlier call is handled by looking at the queue afresh.
        wake_.wait(lock);
        continue;
      }
      const double due = queue_.calls.begin()->first.first;
      if (now() < due) {
        wake_.wait_until(lock, epoch_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            std::chrono::duration<double>(due)));
        continue;
      }
      auto calls = queue_.take_due(now());
      // The calls run without the mutex, so they may use call_at() and cancel() on this same
      // clock, which lock it.
      lock.unlock();
      for (auto& call : calls) call();
      lock.lock();
    }
  }

  const std::chrono::steady_clock::time_point epoch_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  call_queue queue_;
  bool stopping_ = false;
  std::thread thread_;  // last, so that it starts once the rest exists
};

// The pacing state, shared with the clock's pending call so that the call finds
// out when the timer is gone.
struct pacing {
  std::mutex mutex;
  std::function<void(double)> handler;
  clock::ticket pending = 0;
  bool closed = false;  // the timer is gone
  Event frame{Event::Reset::automatic};
};

class frame_timer final : public timer {
 public:
  frame_timer(std::shared_ptr<clock> source, double interval)
      : clock_(std::move(source)), interval_(interval), pacing_(std::make_shared<pacing>()) {}
  ~frame_timer() override {
    // `closed` covers a call the clock has already taken, which cancel() can't stop. Holding this
    // lock while calling the clock can't deadlock with a running call, because the clocks here
    // release their own mutex before they run calls.
    std::lock_guard lock(pacing_->mutex);
    pacing_->closed = true;
    if (pacing_->pending) clock_->cancel(pacing_->pending);
  }
  frame_timer(const frame_timer&) = delete;
  frame_timer& operator=(const frame_timer&) = delete;

  HRESULT get_time(double& seconds) const override {
    seconds = clock_->now();
    return S_OK;
  }

  double frame_interval() const override { return interval_; }

  void set_frame_handler(std::function<void(double)> handler) override {
    std::lock_guard lock(pacing_->mutex);
    pacing_->handler = std::move(handler);
  }

  HRESULT request_frame() override {
    std::lock_guard lock(pacing_->mutex);
    // At most one frame is pending; further requests share it and get S_FALSE.
    if (pacing_->pending) return S_FALSE;
    // The next multiple of the interval strictly after now, so frames keep to a fixed grid instead
    // of drifting. With an interval of 0.5, a request at 1.2 gives floor(2.4) + 1 = 3, due at 1.5;
    // a request at exactly 1.0 is also due at 1.5.
    const double due = (std::floor(clock_->now() / interval_) + 1) * interval_;
    std::weak_ptr<pacing> weak = pacing_;
    // The call waits for this lock, so it finds its ticket stored.
    pacing_->pending = clock_->call_at(due, [weak, due] {
      auto p = weak.lock();
      if (!p) return;
      std::function<void(double)> handler;
      {
        std::lock_guard inner(p->mutex);
        if (p->closed) return;
        // Cleared before the handler runs, so that the handler can request the next frame. The
        // handler is copied for the same reason: it runs after the lock is released, and
        // request_frame() takes that lock.
        p->pending = 0;
        handler = p->handler;
      }
      p->frame.set();
      // The handler gets the planned time of the frame, not the possibly later time at which the
      // call runs.
      if (handler) handler(due);
    });
    return S_OK;
  }

  Event& frame_event() override { return pacing_->frame; }

 private:
  std::shared_ptr<clock> clock_;
  double interval_;
  std::shared_ptr<pacing> pacing_;
};

}  // namespace

std::shared_ptr<clock> steady_clock() {
  static const std::shared_ptr<clock> instance = std::make_shared<monotonic_clock>();
  return instance;
}

struct manual_clock::state {
  mutable std::mutex mutex;
  double time;
  call_queue queue;
};

manual_clock::manual_clock(double start) : state_(std::make_unique<state>()) { state_->time = start; }
manual_clock::~manual_clock() = default;

double manual_clock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->time;
}

// Never fires by itself, even when `due` has already passed: the call waits for the next set()
// that moves the time forward.
clock::ticket manual_clock::call_at(double due, std::function<void()> fire) {
  std::lock_guard lock(state_->mutex);
  return state_->queue.add(due, std::move(fire));
}

void manual_clock::cancel(ticket id) {
  std::lock_guard lock(state_->mutex);
  state_->queue.remove(id);
}

void manual_clock::set(double time) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(state_->mutex);
    // The time only moves forward. The negated comparison also turns away NaN, and setting the
    // current time again fires nothing.
    if (!(time > state_->time)) return;
    state_->time = time;
    due = state_->queue.take_due(time);
  }
  // Runs on the thread that called set(), with the new time already visible through now(). A call
  // added from here waits for a later set(), even if it is already due.
  for (auto& call : due) call();
}

HRESULT create_timer(std::shared_ptr<timer>& result) { return create_timer(steady_clock(), 1.0 / 60, result); }

HRESULT create_timer(std::shared_ptr<clock> source, double frame_interval, std::shared_ptr<timer>& result) {
  result.reset();
  if (!source) return E_POINTER;
  // request_frame() divides by the interval, so it has to be positive and finite.
  if (!std::isfinite(frame_interval) || frame_interval <= 0) return E_INVALIDARG;
  result = std::make_shared<frame_timer>(std::move(source), frame_interval);
  return S_OK;
}

}  // namespace platform::animation
