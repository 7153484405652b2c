#pragma once
// The road from a framed request to its response, in one direction: the Server
// starts the reader and writer loops on the thread pool and hands the reader's
// completed requests to the ServerWorker (the reader's onRequests); the worker
// has a processing task on its way for them, which takes them from the reader's
// queue, parses each, has the Dispatcher run its handler and hands the response to
// the writer; the Dispatcher owns the method table.
//
// There is one Server per process. The design reaches it two ways, both asked
// for: context->server, like every long-lived service, and the process-wide
// pointer of instance(), through which App::shutdown and the console control
// handler (a thread of the system, with no Context) find the Context. They are
// the same object: createContext puts the singleton into the Context.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/event.h"
#include "service/protocol.h"

namespace ozn {

struct Context;
class Task;

using Handler = std::function<void(std::shared_ptr<Context>, std::shared_ptr<Message>)>;

class Dispatcher {
 public:
  // Runs the handler of the message's method and leaves the outcome in the
  // message's response (an error response when it throws, or when the parser
  // refused the request).
  void dispatch(const std::shared_ptr<Context>& context, const std::shared_ptr<Message>& message) const;
  // Whether the method's handler answers at once, waiting for nothing (no other
  // thread, no device, no file): a request of such a method holds up no other.
  bool answersAtOnce(const std::string& method) const noexcept;

  std::unordered_map<std::string, Handler> handlers;
  std::vector<std::string> immediate;  // the methods that answer at once
};

class ServerWorker {
 public:
  explicit ServerWorker(std::shared_ptr<Dispatcher> dispatcher);

  // Handles the queued requests, oldest first, until none is left; does nothing
  // once stopped. Before a request that may take long (any of a method that does
  // not answer at once), it writes the responses it holds and, while requests wait
  // behind it, has another processing task on its way for them (one at a time), so
  // that a slow request holds up no other while the pool has a thread for it.
  void process(const std::shared_ptr<Context>& context);
  // Has a processing task on its way on the thread scheduler for the requests that
  // wait, unless one is on its way already (it takes them all).
  void schedule(const std::shared_ptr<Context>& context);
  // The Request of a Chunk, or nothing (blank text, or a text that failed to parse,
  // whose reason goes to standard error).
  std::shared_ptr<Request> parseChunk(const Chunk& chunk) const;
  // Queues the message's response for writing; `later` as TransportWriter::push.
  void send(const std::shared_ptr<Context>& context, const std::shared_ptr<Message>& message, bool later = false) const;

  std::shared_ptr<Dispatcher> dispatcher;
  platform::Event stopEvent{platform::Event::Reset::manual};
  RequestParser parser;

 private:
  // Answers one parsed request.
  void handle(const std::shared_ptr<Context>& context, std::shared_ptr<Request> request);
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

  std::shared_ptr<Context> context() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Context> context_;
};

}  // namespace ozn
