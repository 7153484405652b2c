#pragma once
// The handlers of the service core's own methods, which the composition root binds
// to their names. Each runs on a pool thread with its request's Context and Message
// and answers through the message's response; what it throws (a protocol exception,
// 400 for bad params) the dispatcher answers as an error. ping, echo, getVersion
// and shutdown answer at once; showKeyboard runs on the window thread while the
// pool thread waits; the settings and profile methods answer with the whole
// document once they have taken in its shared section or merged into it
// (service/settings.h).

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

// getSettings and getAppProfile: the application settings or the profile as the
// shared section holds them; setSettings and setAppProfile: the params merged into
// it, then the whole document.
void getSettings(std::shared_ptr<Context> context, std::shared_ptr<Message> message);
void setSettings(std::shared_ptr<Context> context, std::shared_ptr<Message> message);
void getAppProfile(std::shared_ptr<Context> context, std::shared_ptr<Message> message);
void setAppProfile(std::shared_ptr<Context> context, std::shared_ptr<Message> message);

}  // namespace ozn::methods
