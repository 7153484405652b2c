// The dispatcher's answers, tasks and the UI scheduler's window.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/ui/window.h"
#include "service/context.h"
#include "service/protocol.h"
#include "service/server.h"
#include "service/tasks.h"
#include "service/transport.h"

using namespace ozn;

namespace {

// Drives the service's request handling from the dispatcher down to the thread that runs its
// tasks. The helper sends a request with id 9 through a dispatcher and returns the rendered
// answer, or an empty string when the handler left no response. The task tests follow a task from
// create through start to its single end, by complete, fail or abandon, and read the outcome from
// its future. The scheduler tests need the window's thread to pump messages, because a scheduled
// task runs when its message is dispatched there.
std::string answer(const Dispatcher& dispatcher, const std::string& method) {
  auto message = std::make_shared<Message>();
  message->request = RequestParser().parse(R"({"jsonrpc":"2.0","method":")" + method + R"(","id":9})");
  dispatcher.dispatch(std::make_shared<Context>(), message);
  return message->response ? message->response->toChunk()->join() : "";
}

}  // namespace

TEST(Dispatcher, AnswersEveryKindOfOutcome) {
  Dispatcher dispatcher;
  dispatcher.handlers["ok"] = [](auto, std::shared_ptr<Message> m) {
    auto r = Response::forMessage(m);
    r->addString(r->document, "result", "OK");
  };
  // The handler has already stored a result when it throws. The expected answer holds the error
  // alone, so the error has to replace the result and not be added to it.
  dispatcher.handlers["resultThenThrow"] = [](auto, std::shared_ptr<Message> m) {
    auto r = Response::forMessage(m);
    r->addString(r->document, "result", "OK");
    throw protocol::MethodFailedException("late failure");
  };
  dispatcher.handlers["bad"] = [](auto, auto) { throw protocol::BadRequestException("Missing argument:x"); };
  dispatcher.handlers["protocol"] = [](auto, auto) { throw protocol::ProtocolException(-32000, "own code"); };
  dispatcher.handlers["std"] = [](auto, auto) { throw std::runtime_error("broke"); };
  // An int is no std::exception, so it has no text to pass on; the answer carries code -32603 and
  // a fixed message. The runtime_error above gives 500 with its own text.
  dispatcher.handlers["other"] = [](auto, auto) { throw 42; };
  dispatcher.handlers["silent"] = [](auto, auto) {};

  const std::string head = R"({"jsonrpc":"2.0","id":9,)";
  EXPECT_EQ(answer(dispatcher, "ok"), head + R"("result":"OK"})");
  EXPECT_EQ(answer(dispatcher, "resultThenThrow"), head + R"("error":{"code":500,"message":"late failure"}})");
  EXPECT_EQ(answer(dispatcher, "bad"), head + R"("error":{"code":400,"message":"Missing argument:x"}})");
  EXPECT_EQ(answer(dispatcher, "protocol"), head + R"("error":{"code":-32000,"message":"own code"}})");
  EXPECT_EQ(answer(dispatcher, "std"), head + R"("error":{"code":500,"message":"broke"}})");
  EXPECT_EQ(answer(dispatcher, "other"),
            head + R"("error":{"code":-32603,"message":"An unexpected condition prevents to fulfil the request."}})");
  // Method names are matched with case: "Ok" misses the handler registered as "ok".
  EXPECT_EQ(answer(dispatcher, "Ok"),
            head + R"("error":{"code":-32601,"message":"The method being requested is not available."}})");
  EXPECT_EQ(answer(dispatcher, "silent"), "");
}

TEST(Dispatcher, ChecksItsArguments) {
  Dispatcher dispatcher;
  auto message = std::make_shared<Message>();
  EXPECT_THROW(dispatcher.dispatch(nullptr, message), std::invalid_argument);
  EXPECT_THROW(dispatcher.dispatch(std::make_shared<Context>(), nullptr), std::invalid_argument);
  // Both pointers are set here; what is refused is a message without a request.
  EXPECT_THROW(dispatcher.dispatch(std::make_shared<Context>(), message), std::invalid_argument);
}

TEST(ServerWorker, BlankChunksAreNoRequestAndBadOnesAreReported) {
  ServerWorker worker(std::make_shared<Dispatcher>());
  Chunk blank;
  // The blank text is split over two segments and includes \v and \f, which JSON does not count as
  // whitespace, so the blank check has to accept more than a JSON parser would skip.
  blank.segments = {"\r\n\r\n", " \t\v\f"};
  EXPECT_EQ(worker.parseChunk(blank), nullptr);
  Chunk good;
  good.segments = {R"({"jsonrpc":"2.0","method":"m","id":1})", "\r\n\r\n"};
  ASSERT_NE(worker.parseChunk(good), nullptr);
  // The same chunk is parsed a second time, so parsing has to leave its segments as they were.
  EXPECT_EQ(worker.parseChunk(good)->method, "m");
}

TEST(Task, RunsOnceAndEndsOnce) {
  auto group = std::make_shared<TaskGroup>();
  EXPECT_THROW(Task::create(nullptr, false, {}), std::invalid_argument);

  auto empty = Task::create(group, false, {});
  empty->start();
  EXPECT_EQ(empty->state(), Task::State::Terminated);
  EXPECT_EQ(empty->future.get(), 1);
  // The task has ended by now, yet a second start is reported as already started, while a second
  // end has its own message.
  try {
    empty->start();
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "The task has already been started.");
  }
  try {
    empty->complete();
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "The task has already been terminated.");
  }
}

TEST(Task, AFailureReachesEveryWaiterAsAPlainException) {
  auto group = std::make_shared<TaskGroup>();
  auto task = Task::create(group, false, [](auto) { throw protocol::BadRequestException("Missing argument:x"); });
  task->start();
  for (int waiter = 0; waiter < 2; ++waiter) {
    // The ProtocolException handler stands first, because a std::exception handler ahead of it
    // would also take a derived type and hide that the thrown type got through.
    try {
      task->future.get();
      FAIL();
    } catch (const protocol::ProtocolException&) {
      FAIL() << "the thrown type must not reach the waiter";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Missing argument:x");
    }
  }
}

TEST(Task, ABodyMayCompleteItsTaskLaterFromAnotherThread) {
  auto group = std::make_shared<TaskGroup>();
  std::shared_ptr<Task> kept;
  auto task = Task::create(group, true, [&](const std::shared_ptr<Task>& self) { kept = self; });
  task->start();
  EXPECT_EQ(task->state(), Task::State::Running);
  // kept was filled during start, before this thread exists, so reading it here needs no lock.
  std::thread later([&] { kept->complete(); });
  EXPECT_EQ(task->future.get(), 1);
  later.join();
}

// Waiters that come before the end, while it happens and after it: each one sees
// the end, a failure is rethrown to every one of them, and a timed wait before the
// end times out. Many rounds, so that both orders of the end and a wait occur.
TEST(Task, EveryWaiterSeesTheEndWhenEverItComes) {
  struct Case {
    const char* name;
    bool fails;
    int waiters;
  };
  const Case cases[] = {
      {"one waiter, success", false, 1}, {"four waiters, success", false, 4}, {"four waiters, failure", true, 4}};
  auto group = std::make_shared<TaskGroup>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 200; ++round) {
      std::shared_ptr<Task> kept;
      auto task = Task::create(group, false, [&](const std::shared_ptr<Task>& self) { kept = self; });
      task->start();
      // A wait that times out costs its full millisecond, so one round per case does it.
      if (round == 0) {
        EXPECT_EQ(task->future.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);
      }
      std::atomic<int> succeeded{0}, failed{0};
      std::vector<std::thread> waiters;
      for (int i = 0; i < c.waiters; ++i)
        waiters.emplace_back([&] {
          try {
            if (task->future.get() == 1) ++succeeded;
          } catch (const std::exception& e) {
            if (std::string(e.what()) == "broke") ++failed;
          }
        });
      std::thread ender([&] {
        if (c.fails)
          kept->fail(std::runtime_error("broke"));
        else
          kept->complete();
      });
      ender.join();
      for (auto& waiter : waiters) waiter.join();
      EXPECT_EQ(task->future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
      // A waiter adds to one counter at most: the case of four waiters and a failure ends with 0
      // succeeded and 4 failed. A failure with another text would count in neither.
      EXPECT_EQ(succeeded.load(), c.fails ? 0 : c.waiters);
      EXPECT_EQ(failed.load(), c.fails ? c.waiters : 0);
      // Stops at the first bad round, so that the same failure is not reported up to 200 times.
      if (HasFailure()) return;
    }
  }
}

TEST(UIScheduler, RunsOneTaskPerMessageOnTheWindowThread) {
  auto context = std::make_shared<Context>();
  UIScheduler scheduler("TestSchedulerClass", "TestScheduler");
  scheduler.initialize(context);
  EXPECT_THROW(scheduler.initialize(context), std::logic_error);

  auto group = std::make_shared<TaskGroup>();
  std::vector<int> order;
  const auto mainThread = std::this_thread::get_id();
  std::vector<std::shared_ptr<Task>> tasks;
  for (int i = 0; i < 3; ++i) {
    // i is captured by value because the loop changes it before the body runs. order needs no
    // lock, as the bodies run on the main thread.
    tasks.push_back(Task::create(group, false, [&, i](const std::shared_ptr<Task>& self) {
      EXPECT_EQ(std::this_thread::get_id(), mainThread);
      order.push_back(i);
      self->complete();
    }));
  }
  std::thread producer([&] {
    for (auto& task : tasks) scheduler.schedule(task);
  });
  // Joining first puts the messages of the three tasks in the queue before the loop below, which
  // stops as soon as the queue is empty.
  producer.join();
  platform::ui::MSG msg;
  while (platform::ui::peek_message(msg, nullptr, 0, 0, platform::ui::PM_REMOVE)) platform::ui::dispatch_message(msg);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  platform::ui::destroy_window(scheduler.window);
  EXPECT_EQ(scheduler.window.load(), nullptr);
}

// Once the scheduler's window is gone, its tasks will never run: those it holds and
// those scheduled later end at once, failed, so that nobody waits for them forever.
TEST(UIScheduler, TasksThatCanNoLongerRunAreAbandoned) {
  auto context = std::make_shared<Context>();
  UIScheduler scheduler("TestAbandoningClass", "TestAbandoning");
  scheduler.initialize(context);
  auto group = std::make_shared<TaskGroup>();
  bool ran = false;
  auto body = [&](const std::shared_ptr<Task>& self) {
    ran = true;
    self->complete();
  };
  auto queued = Task::create(group, false, body);
  scheduler.schedule(queued);  // its WM_APP is never taken
  platform::ui::destroy_window(scheduler.window);
  auto later = Task::create(group, false, body);
  scheduler.schedule(later);

  for (const auto& task : {queued, later}) {
    // A get on a task that has not ended would block for good, so the test stops here unless the
    // future is ready.
    ASSERT_EQ(task->future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(task->abandoned());
    EXPECT_EQ(task->state(), Task::State::Terminated);
    try {
      task->future.get();
      ADD_FAILURE() << "an abandoned task succeeded";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "The service is shutting down.");
    }
  }
  EXPECT_FALSE(ran);
  // A task that has started is not abandoned.
  auto started = Task::create(group, false, {});
  // With an empty body the task also ends here, so the refused abandon must leave its result of 1
  // in place.
  started->start();
  EXPECT_FALSE(started->abandon());
  EXPECT_FALSE(started->abandoned());
  EXPECT_EQ(started->future.get(), 1);
}
