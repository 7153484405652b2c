// ping, echo, getVersion and shutdown.

#include <rapidjson/document.h>

#include <string>

#include "cutl/encoding.h"
#include "platform/event.h"
#include "service/app.h"
#include "service/methods/handlers.h"
#include "service/tasks.h"
#include "service/transport.h"

namespace ozn::methods {

void ping(std::shared_ptr<Context>, std::shared_ptr<Message> message) {
  auto response = Response::forMessage(message);
  response->addString(response->document, "result", "OK");
}

void echo(std::shared_ptr<Context>, std::shared_ptr<Message> message) {
  auto response = Response::forMessage(message);
  std::string text = message->request->requiredString("text");
  response->addString(response->document, "result", text);
}

void getVersion(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  auto response = Response::forMessage(message);
  const ModuleInfo& info = context->app->moduleInfo;
  std::string version =
      std::to_string(info.version[0]) + "." + std::to_string(info.version[1]) + "." + std::to_string(info.version[2]);
  // The allocator owns the memory of result and must outlive it. The version and path strings are
  // temporaries and are copied into it, while the literal "x64" is only referenced.
  rapidjson::MemoryPoolAllocator<> allocator(65536);
  rapidjson::Value result(rapidjson::kObjectType);
  result.AddMember("version", rapidjson::Value(version, allocator), allocator);
  result.AddMember("architecture", "x64", allocator);
  result.AddMember("executable", rapidjson::Value(cutl::encoding::to_utf8(info.path), allocator), allocator);
  Response::setResult(*response, result);
}

void shutdown(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  auto response = Response::forMessage(message);
  response->addString(response->document, "result", "OK");
  // Nothing after the shutdown is read; what was read before it is still answered.
  if (context->transportReader) context->transportReader->stop();
  // Only queued here: the handler returns without waiting for the task, so the half-second delay
  // does not hold up its own reply.
  scheduleShutdown(context);
}

// Blocks its pool thread for the whole wait, then asks the app to stop; the task is completed
// last.
void runShutdown(const std::shared_ptr<Context>& context, const std::shared_ptr<Task>& task) {
  platform::sleep_ms(500);
  context->app->shutdown(0);
  task->complete();
}

// The lambda holds its own reference to the context, which therefore stays alive until the task
// has run, even after the handler has returned.
void scheduleShutdown(const std::shared_ptr<Context>& context) {
  context->threadScheduler->schedule(Task::create(
      context->taskGroup, false, [context](const std::shared_ptr<Task>& task) { runShutdown(context, task); }));
}

}  // namespace ozn::methods
