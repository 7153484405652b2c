#include "service/server.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "service/context.h"
#include "service/json.h"
#include "service/tasks.h"
#include "service/transport.h"
#include "service/util.h"

namespace ozn {
namespace {
std::mutex g_serverMutex;
std::shared_ptr<Server> g_server;

// The size of a request text whose parse alone may hold up the requests behind it.
constexpr std::size_t kLongText = std::size_t{64} << 10;
// The size of a request text whose memory is given back to the system once it is done.
constexpr std::size_t kLargeText = std::size_t{16} << 20;

bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }
}  // namespace

Dispatcher::Pace Dispatcher::pace(const std::string& method) const noexcept {
  for (const auto& name : immediate)
    if (name == method) return Pace::immediate;
  for (const auto& name : brief)
    if (name == method) return Pace::brief;
  return handlers.count(method) != 0 ? Pace::waiting : Pace::immediate;
}

void Dispatcher::dispatch(const std::shared_ptr<Context>& context, const std::shared_ptr<Message>& message) const {
  if (!context) throw std::invalid_argument("Invalid argument:context");
  if (!message) throw std::invalid_argument("Invalid argument:message");
  if (!message->request) throw std::invalid_argument("Invalid argument:request");
  const auto& request = message->request;
  if (request->refusal) {
    message->response = Response::error(request, request->refusal->code, request->refusal->text);
    return;
  }
  auto handler = handlers.find(request->method);
  if (handler == handlers.end()) {
    message->response = Response::error(request, protocol::kMethodNotFound);
    return;
  }
  try {
    handler->second(context, message);
  } catch (const protocol::ProtocolException& e) {
    message->response = Response::error(request, e.code, e.what());
  } catch (const std::exception& e) {
    message->response = Response::error(request, protocol::kMethodFailed, e.what());
  } catch (...) {
    message->response = Response::error(request, protocol::kInternalError);
  }
}

ServerWorker::ServerWorker(std::shared_ptr<Dispatcher> dispatcher) : dispatcher(std::move(dispatcher)) {}

unsigned ServerWorker::handlerThreads() noexcept {
  return std::clamp(4 * std::thread::hardware_concurrency(), 8u, 32u);
}

void ServerWorker::process(const std::shared_ptr<Context>& context) {
  if (!context) throw std::invalid_argument("Invalid argument:context");
  TransportReader& reader = *context->transportReader;
  TransportWriter& writer = *context->transportWriter;
  for (;;) {
    bool more = false;
    auto chunk = reader.pop(more);
    if (!chunk) break;
    // The request counts against what the service holds until it is answered.
    Backlog::Hold hold = std::move(chunk->hold);
    std::string text = chunk->take();
    chunk.reset();
    const bool large = text.size() > kLargeText;
    // A long text takes long to parse already.
    if (more && text.size() > kLongText && coming_.load() == 0) schedule(context);
    if (auto request = parseText(std::move(text))) {
      // A refused request is answered at once, whatever its method.
      switch (request->refusal ? Dispatcher::Pace::immediate : dispatcher->pace(request->method)) {
        case Dispatcher::Pace::waiting:
          if (handlerScheduler) {
            handOff(context, std::move(request), std::move(hold));
            break;
          }
          [[fallthrough]];
        case Dispatcher::Pace::brief:
          // Whoever comes next takes the requests behind this one meanwhile.
          if (more && coming_.load() == 0) schedule(context);
          [[fallthrough]];
        case Dispatcher::Pace::immediate:
          // With requests still queued, the response leaves with theirs: whoever
          // takes the last of them writes it.
          handle(context, std::move(request), !reader.empty(), std::move(hold));
      }
    }
    // What a large request took goes back to the system once it is done.
    if (large) platform::process::release_free_memory();
  }
  writer.flush();
}

void ServerWorker::handle(const std::shared_ptr<Context>& context, std::shared_ptr<Request> request, bool later,
                          Backlog::Hold answered) {
  auto message = std::make_shared<Message>();
  message->request = std::move(request);
  dispatcher->dispatch(context, message);
  send(context, message, later, std::move(answered));
}

void ServerWorker::handOff(const std::shared_ptr<Context>& context, std::shared_ptr<Request> request,
                           Backlog::Hold hold) {
  // A task's body is copied, and a Hold is not: the two travel together.
  struct Held {
    std::shared_ptr<Request> request;
    Backlog::Hold hold;
  };
  auto held = std::make_shared<Held>(Held{std::move(request), std::move(hold)});
  handlerScheduler->schedule(
      Task::create(context->taskGroup, false, [this, context, held](const std::shared_ptr<Task>& task) {
        handle(context, std::move(held->request), false, std::move(held->hold));
        task->complete();
      }));
}

void ServerWorker::schedule(const std::shared_ptr<Context>& context) {
  if (!context) throw std::invalid_argument("Invalid argument:context");
  // Whether one is on its way is asked after the requests were queued, and a task
  // says it has started before it takes any, so every request finds a task.
  if (coming_.fetch_add(1) != 0) {
    coming_.fetch_sub(1);
    return;
  }
  try {
    context->threadScheduler->schedule(
        Task::create(context->taskGroup, false, [this, context](const std::shared_ptr<Task>& task) {
          coming_.fetch_sub(1);
          process(context);
          task->complete();
        }));
  } catch (...) {
    coming_.fetch_sub(1);
    throw;
  }
}

std::shared_ptr<Request> ServerWorker::parseChunk(const Chunk& chunk) const { return parseText(chunk.join()); }

std::shared_ptr<Request> ServerWorker::parseText(std::string text) const {
  if (isBlank(text)) return nullptr;
  try {
    return parser.parseInPlace(std::move(text));
  } catch (const std::exception& e) {
    util::writeStandardError(e.what());
  } catch (...) {
    util::writeStandardError("Unspecified error while parsing request.");
  }
  return nullptr;
}

void ServerWorker::send(const std::shared_ptr<Context>& context, const std::shared_ptr<Message>& message, bool later,
                        Backlog::Hold answered) const {
  if (!message || !message->response) return;
  context->transportWriter->pushText(json::render(message->response->document), later, std::move(answered));
  json::releaseLargeText();  // the writer has its own copy
}

std::shared_ptr<Server> Server::instance() {
  std::lock_guard lock(g_serverMutex);
  return g_server;
}

std::shared_ptr<Server> Server::obtain() {
  std::lock_guard lock(g_serverMutex);
  if (!g_server) g_server = std::make_shared<Server>();
  return g_server;
}

void Server::release() noexcept {
  std::lock_guard lock(g_serverMutex);
  g_server.reset();
}

std::shared_ptr<Context> Server::context() const {
  std::lock_guard lock(mutex_);
  return context_;
}

void Server::start(const std::shared_ptr<Context>& context) {
  if (!context) throw std::invalid_argument("Invalid argument:context");
  if (!context->threadScheduler) throw std::invalid_argument("Invalid argument:threadScheduler");
  if (!context->uiScheduler) throw std::invalid_argument("Invalid argument:uiScheduler");
  if (!context->transportReader) throw std::invalid_argument("Invalid argument:transportReader");
  if (!context->transportWriter) throw std::invalid_argument("Invalid argument:transportWriter");
  {
    std::lock_guard lock(mutex_);
    context_ = context;
  }
  // The reader's requests go to the worker; the reader, which the Context owns,
  // does not keep the Context alive.
  context->transportReader->onRequests = [weak = std::weak_ptr<Context>(context)] {
    if (auto context = weak.lock()) context->serverWorker->schedule(context);
  };
  context->threadScheduler->schedule(Task::create(
      context->taskGroup, true, [context](const std::shared_ptr<Task>& task) { runReader(context, task); }));
  context->threadScheduler->schedule(Task::create(
      context->taskGroup, true, [context](const std::shared_ptr<Task>& task) { runWriter(context, task); }));
}

void Server::runReader(const std::shared_ptr<Context>& context, const std::shared_ptr<Task>& task) {
  if (!context) throw std::invalid_argument("Invalid argument:context");
  context->transportReader->run();
  task->complete();
}

void Server::runWriter(const std::shared_ptr<Context>& context, const std::shared_ptr<Task>& task) {
  context->transportWriter->writeLoop(context);
  task->complete();
}

bool Server::finish(const std::shared_ptr<Context>& context, std::chrono::milliseconds quiet) {
  if (!context || !context->transportWriter || !context->transportWriter->backlog) return true;
  TransportWriter& writer = *context->transportWriter;
  Backlog& backlog = *writer.backlog;
  if (backlog.drain(quiet)) return true;
  const std::size_t requests = backlog.requests(), answers = writer.unwrittenLines();
  util::writeStandardError("The service ended after " + std::to_string(quiet.count() / 1000) +
                           " s without progress, with " + std::to_string(answers) +
                           " answers that the host did not take and " + std::to_string(requests) +
                           " requests unanswered.");
  return false;
}

}  // namespace ozn
