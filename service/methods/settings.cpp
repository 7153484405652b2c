// getSettings, setSettings, getAppProfile and setAppProfile: each answers with a
// copy of its whole document, made under the document's lock, once the document
// has taken in its shared section (get) or merged the params into it (set).

#include "service/settings.h"

#include <rapidjson/document.h>

#include "service/methods/handlers.h"

namespace ozn::methods {
namespace {

void answerWithDocument(const std::shared_ptr<Message>& message, const configuration::Settings& settings) {
  auto response = Response::forMessage(message);
  rapidjson::MemoryPoolAllocator<> allocator(65536);
  rapidjson::Document copy(&allocator);
  settings.copyTo(copy);
  Response::setResult(*response, copy);
}

void answerStored(const std::shared_ptr<Message>& message, configuration::SharedSettings& settings) {
  settings.refresh();
  answerWithDocument(message, settings);
}

void answerMerged(const std::shared_ptr<Message>& message, configuration::SharedSettings& settings) {
  settings.mergeAndSave(message->request->params);
  answerWithDocument(message, settings);
}

}  // namespace

void getSettings(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  answerStored(message, *context->settings);
}

void setSettings(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  answerMerged(message, *context->settings);
}

void getAppProfile(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  answerStored(message, *context->profile);
}

void setAppProfile(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  answerMerged(message, *context->profile);
}

}  // namespace ozn::methods
