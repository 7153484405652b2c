// The worker pool: order, growth to its maximum, cleanup groups.

#include "platform/thread_pool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/wait.h"

using namespace platform;
using namespace std::chrono_literals;
using quillet::testing::waitUntil;

namespace {
// A gate the test opens; work items wait at it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Whether the thread `tid` of this process sleeps (waits on a lock or a condition);
// a thread that has ended does not.
bool sleeping(pid_t tid) {
  const std::string text = quillet::testing::readTextFile("/proc/self/task/" + std::to_string(tid) + "/stat");
  const auto name = text.rfind(')');
  return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
}
}  // namespace

TEST(ThreadPool, RunsWorkFirstInFirstOutOnOneThread) {
  ThreadPool pool;
  pool.set_thread_maximum(1);
  pool.set_thread_minimum(1);
  CleanupGroup group;
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(pool.submit(
        [&, i](CallbackInstance&) {
          std::lock_guard lock(mutex);
          order.push_back(i);
        },
        &group));
  group.close_members(false);
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadPool, KeepsItsMinimumAndGrowsOnlyToItsMaximum) {
  ThreadPool pool;
  pool.set_thread_maximum(8);
  ASSERT_TRUE(pool.set_thread_minimum(4));
  EXPECT_EQ(pool.thread_count(), 4u);

  Gate gate;
  std::atomic<int> started{0};
  CleanupGroup group;
  for (int i = 0; i < 9; ++i)
    pool.submit(
        [&](CallbackInstance& instance) {
          instance.may_run_long();
          ++started;
          gate.wait();
        },
        &group);
  EXPECT_TRUE(waitUntil([&] { return started.load() >= 8; }, quillet::testing::kWaitBound, 1ms));
  EXPECT_EQ(pool.thread_count(), 8u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started.load(), 8) << "the ninth item ran although all eight threads were busy";
  gate.open();
  group.close_members(false);
  EXPECT_EQ(started.load(), 9);
}

TEST(ThreadPool, WorkThatThrowsDoesNotStopTheWorker) {
  ThreadPool pool;
  pool.set_thread_maximum(1);
  CleanupGroup group;
  std::atomic<bool> ran{false};
  pool.submit([](CallbackInstance&) { throw std::runtime_error("x"); }, &group);
  pool.submit([&](CallbackInstance&) { ran = true; }, &group);
  group.close_members(false);
  EXPECT_TRUE(ran);
}

TEST(CleanupGroup, CancelDropsMembersThatHaveNotStarted) {
  ThreadPool pool;
  pool.set_thread_maximum(1);
  CleanupGroup group;
  Gate gate;
  std::atomic<int> ran{0};
  Gate started;
  pool.submit(
      [&](CallbackInstance&) {
        started.open();
        gate.wait();
        ++ran;
      },
      &group);
  for (int i = 0; i < 5; ++i) pool.submit([&](CallbackInstance&) { ++ran; }, &group);
  started.wait();  // the first member runs before the group is closed
  std::atomic<pid_t> closerId{0};
  std::thread closer([&] {
    closerId = ::gettid();
    group.close_members(true);
  });
  // Once the closer sleeps, it has marked the group cancelled and waits for the
  // running member.
  EXPECT_TRUE(waitUntil([&] { return closerId.load() != 0 && sleeping(closerId.load()); }));
  gate.open();
  closer.join();
  EXPECT_EQ(ran.load(), 1);
}
