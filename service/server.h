#pragma once
// The road from a framed request to its response, in one direction: the Server
// starts the reader and writer loops on the thread pool and hands the reader's
// completed requests to the ServerWorker (the reader's onRequests); the worker
// has a processing task on its way for them, which takes them from the reader's
// queue, parses each, has the Dispatcher run its handler and hands the response to
// the writer; the Dispatcher owns the method table.
//
// Requests of the methods that answer at once (ping, echo, getVersion, shutdown)
// and of the settings methods, which wait at most a moment for another process,
// are answered by the processing task itself. Every other handler may wait long
// (for a print server, the window thread, a customer), so it runs on a pool of its
// own with a bounded number of threads, the handler pool, where requests beyond
// its threads wait their turn in order: however many of them wait, the processing
// task goes on reading, parsing and answering the quick ones.
//
// At shutdown the reader stops, and the service ends once every request it had
// read is answered and every answer is written (finish), unless nothing comes
// forward for a while (a host that takes no answers, a handler that never ends).
//
// There is one Server per process. The design reaches it two ways, both asked
// for: context->server, like every long-lived service, and the process-wide
// pointer of instance(), through which App::shutdown and the console control
// handler (a thread of the system, with no Context) find the Context. They are
// the same object: createContext puts the singleton into the Context.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/event.h"
#include "service/protocol.h"
#include "service/transport.h"

namespace ozn {

struct Context;
class Task;
class ThreadScheduler;

using Handler = std::function<void(std::shared_ptr<Context>, std::shared_ptr<Message>)>;

class Dispatcher {
 public:
  // How long a method's handler may take.
  enum class Pace {
    immediate,  // answers at once, waiting for nothing (no other thread, device or file)
    brief,      // answers after at most a short wait (for another process's lock)
    waiting,    // may wait long: a print server, the window thread, a customer
  };

  // Runs the handler of the message's method and leaves the outcome in the
  // message's response (an error response when it throws, or when the parser
  // refused the request).
  void dispatch(const std::shared_ptr<Context>& context, const std::shared_ptr<Message>& message) const;
  // The pace of the method's handler; a method without one is answered at once.
  Pace pace(const std::string& method) const noexcept;

  std::unordered_map<std::string, Handler> handlers;
  std::vector<std::string> immediate;  // the methods that answer at once
  std::vector<std::string> brief;      // the methods that wait at most a moment
};

class ServerWorker {
 public:
  explicit ServerWorker(std::shared_ptr<Dispatcher> dispatcher);

  // The threads of the handler pool: four for each processor, at least 8 and at
  // most 32.
  static unsigned handlerThreads() noexcept;

  // Handles the queued requests, oldest first, until none is left. A request whose
  // handler may wait goes to the handler pool; one whose parse or handler may take a
  // moment has another processing task on its way for the requests behind it (one
  // at a time).
  void process(const std::shared_ptr<Context>& context);
  // Has a processing task on its way on the thread scheduler for the requests that
  // wait, unless one is on its way already (it takes them all).
  void schedule(const std::shared_ptr<Context>& context);
  // The Request of a Chunk, or nothing (blank text, or a text that failed to parse,
  // whose reason goes to standard error).
  std::shared_ptr<Request> parseChunk(const Chunk& chunk) const;
  // Queues the message's response for writing; `later` as TransportWriter::push. The
  // hold of the request goes once the response is queued.
  void send(const std::shared_ptr<Context>& context, const std::shared_ptr<Message>& message, bool later = false,
            Backlog::Hold answered = {}) const;

  std::shared_ptr<Dispatcher> dispatcher;
  RequestParser parser;
  // The handler pool; without one, every handler runs on the processing task.
  std::shared_ptr<ThreadScheduler> handlerScheduler;

 private:
  // Answers one parsed request; `later` and `answered` as send().
  void handle(const std::shared_ptr<Context>& context, std::shared_ptr<Request> request, bool later,
              Backlog::Hold answered);
  // Answers the request on the handler pool; it counts against what the service
  // holds until it is answered.
  void handOff(const std::shared_ptr<Context>& context, std::shared_ptr<Request> request, Backlog::Hold hold);
  // parseChunk on the joined text, which the request takes over.
  std::shared_ptr<Request> parseText(std::string text) const;

  // Processing tasks scheduled that have not started yet.
  std::atomic<int> coming_{0};
};

class Server {
 public:
  // The process-wide Server, or null before it is made.
  static std::shared_ptr<Server> instance();
  // The Server singleton, made on first use.
  static std::shared_ptr<Server> obtain();
  static void release() noexcept;

  // Keeps the context, hands the reader's requests to the worker and starts the
  // reader and writer loops.
  void start(const std::shared_ptr<Context>& context);
  static void runReader(const std::shared_ptr<Context>& context, const std::shared_ptr<Task>& task);
  static void runWriter(const std::shared_ptr<Context>& context, const std::shared_ptr<Task>& task);
  // After the shutdown: waits until every request read is answered and every
  // answer written, or until nothing has come forward for `quiet` (no request
  // answered, no answer taken by the host); what was left goes to standard error
  // and the log. True when nothing was left.
  static bool finish(const std::shared_ptr<Context>& context, std::chrono::milliseconds quiet);

  std::shared_ptr<Context> context() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Context> context_;
};

}  // namespace ozn
