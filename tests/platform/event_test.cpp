// Events and the wait for any of several objects.

#include "platform/event.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

using namespace platform;

// Checks when events become signalled and cleared, and how a wait on several objects picks one to
// report. Tests on one thread use a timeout of 0 to poll the state without blocking. Those with
// threads block without a timeout, so a lost signal would hang them.
TEST(Event, ManualResetStaysSignalledUntilReset) {
  Event event(Event::Reset::manual);
  EXPECT_FALSE(event.try_wait());
  event.set();
  EXPECT_TRUE(event.try_wait());
  EXPECT_TRUE(event.try_wait());
  EXPECT_EQ(event.wait(0), WAIT_OBJECT_0);
  event.reset();
  EXPECT_FALSE(event.try_wait());
  EXPECT_EQ(event.wait(0), WAIT_TIMEOUT);
}

TEST(Event, AutoResetReleasesOneWaitAndClears) {
  Event event(Event::Reset::automatic, true);
  EXPECT_EQ(event.wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(event.wait(0), WAIT_TIMEOUT);
  event.set();
  event.set();  // a second set of a signalled event is still one signal
  EXPECT_TRUE(event.try_wait());
  EXPECT_FALSE(event.try_wait());
}

// Position in the list decides, not the order of setting: the third event is set first, yet the
// second is reported.
TEST(Event, WaitReportsTheFirstSignalledObjectInOrder) {
  Event first(Event::Reset::automatic), second(Event::Reset::automatic), third(Event::Reset::manual);
  third.set();
  second.set();
  EXPECT_EQ(wait_for_objects({&first, &second, &third}, 0), WAIT_OBJECT_0 + 1);
  // The auto-reset one was taken; the manual one stays.
  EXPECT_EQ(wait_for_objects({&first, &second, &third}, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(wait_for_objects({&first, &second}, 0), WAIT_TIMEOUT);
}

TEST(Event, WaitWakesWhenAnotherThreadSignals) {
  Event event(Event::Reset::automatic);
  std::thread setter([&] { event.set(); });
  EXPECT_EQ(wait_for_objects({&event}), WAIT_OBJECT_0);
  setter.join();
}

TEST(Event, OneAutoResetSignalWakesExactlyOneOfTwoWaiters) {
  Event event(Event::Reset::automatic), done(Event::Reset::manual);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    if (wait_for_objects({&event, &done}) == WAIT_OBJECT_0) ++woken;
  };
  std::thread a(waiter), b(waiter);
  // One signal for two waiters. The loser keeps waiting until `done` is set, which happens once a
  // winner has been counted, so both threads can be joined.
  event.set();
  while (woken.load() == 0) std::this_thread::yield();
  done.set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(InputHandle, IsSignalledByDataAndByEndOfInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  InputHandle input(fds[0]);
  Event stop(Event::Reset::manual);
  EXPECT_EQ(wait_for_objects({&stop, &input}, 0), WAIT_TIMEOUT);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(wait_for_objects({&stop, &input}, 0), WAIT_OBJECT_0 + 1);
  char c;
  // Takes the byte out of the pipe, so the next wait is satisfied by the end of input and not by
  // leftover data.
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  close(fds[1]);
  EXPECT_EQ(wait_for_objects({&stop, &input}, 0), WAIT_OBJECT_0 + 1);
  close(fds[0]);
}

TEST(Wait, FailsForAClosedDescriptor) {
  InputHandle closed(-1);
  EXPECT_EQ(wait_for_objects({&closed}, 0), WAIT_FAILED);
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
}
