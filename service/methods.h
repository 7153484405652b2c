#pragma once
// The method handlers of the service core. Each receives the Context and the
// Message of its request, runs on a pool thread and answers through the
// message's response.

#include <memory>

#include "service/context.h"
#include "service/protocol.h"

namespace ozn {
class Task;
}

namespace ozn::methods {

void ping(std::shared_ptr<Context> context, std::shared_ptr<Message> message);
void echo(std::shared_ptr<Context> context, std::shared_ptr<Message> message);
void getVersion(std::shared_ptr<Context> context, std::shared_ptr<Message> message);
void shutdown(std::shared_ptr<Context> context, std::shared_ptr<Message> message);

// The shutdown method's deferred half: a pool task that waits 500 ms, so that the
// reply leaves first, and then stops the service with exit code 0.
void scheduleShutdown(const std::shared_ptr<Context>& context);
void runShutdown(const std::shared_ptr<Context>& context, const std::shared_ptr<Task>& task);

// showKeyboard: brings up the on-screen keyboard on the window thread; the result
// is "OK" when one was shown or started, "ERROR" otherwise.
void showKeyboard(std::shared_ptr<Context> context, std::shared_ptr<Message> message);
void runShowKeyboard(const std::shared_ptr<Message>& message, const std::shared_ptr<Task>& task);

}  // namespace ozn::methods
