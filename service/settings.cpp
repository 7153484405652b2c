#include "service/settings.h"

#include <rapidjson/pointer.h>

#include <cstring>
#include <stdexcept>

#include "cutl/encoding.h"
#include "service/context.h"
#include "service/json.h"
#include "service/util.h"

namespace ozn::configuration {
namespace {

// A copy of the document in a fresh allocator, owning all its strings. Replaced
// values of a merge are not freed by the document's pool, so a long-running
// service compacts after each.
rapidjson::Document ownedDocument(const rapidjson::Value& value) {
  rapidjson::Document copy;
  static_cast<rapidjson::Value&>(copy) = json::ownedCopy(value, copy.GetAllocator());
  return copy;
}

void compact(rapidjson::Document& document) {
  rapidjson::Document fresh = ownedDocument(document);
  document.Swap(fresh);
}

void debugFailure() {
  util::LastError error;
  error.capture();
  error.debugPrint();
}

}  // namespace

void mergeObject(rapidjson::Value& target, const rapidjson::Value& source,
                 rapidjson::Document::AllocatorType& allocator) {
  if (!source.IsObject()) throw std::invalid_argument("source");
  if (!target.IsObject()) throw std::invalid_argument("target");
  for (auto member = source.MemberBegin(); member != source.MemberEnd(); ++member) {
    auto existing = target.FindMember(member->name);
    if (existing != target.MemberEnd()) {
      if (existing->value.IsObject() && member->value.IsObject()) {
        mergeObject(existing->value, member->value, allocator);
        continue;
      }
      // The last member moves into the slot of the removed one.
      target.RemoveMember(existing);
    }
    target.AddMember(json::ownedCopy(member->name, allocator), json::ownedCopy(member->value, allocator), allocator);
  }
}

Settings::Settings() { document.SetObject(); }

void Settings::merge(std::string_view text) {
  if (text.empty()) throw std::invalid_argument("The specified text is empty.");
  rapidjson::Document fragment;
  if (!json::parse(fragment, text) || !fragment.IsObject()) throw std::runtime_error("Invalid configuration fragment");
  std::lock_guard guard(lock);
  mergeObject(document, fragment, document.GetAllocator());
  compact(document);
}

std::optional<std::string> Settings::getString(const char* pointer) const {
  std::lock_guard guard(lock);
  const rapidjson::Value* value = rapidjson::Pointer(pointer).Get(document);
  if (value == nullptr || !value->IsString()) return std::nullopt;
  return std::string(value->GetString(), value->GetStringLength());
}

std::vector<std::string> Settings::getStringArray(const char* pointer) const {
  std::lock_guard guard(lock);
  std::vector<std::string> strings;
  const rapidjson::Value* value = rapidjson::Pointer(pointer).Get(document);
  if (value == nullptr || !value->IsArray()) return strings;
  for (const auto& element : value->GetArray())
    if (element.IsString()) strings.emplace_back(element.GetString(), element.GetStringLength());
  return strings;
}

void Settings::copyTo(rapidjson::Document& target) const {
  std::lock_guard guard(lock);
  static_cast<rapidjson::Value&>(target) = json::ownedCopy(document, target.GetAllocator());
}

SharedSettings::SharedSettings(const std::u16string& name) {
  if (name.empty()) throw std::invalid_argument("name");
  baseName = u"Local\\" + name;
  const std::string base = cutl::encoding::to_utf8(baseName);
  mutex = platform::NamedMutex::open(base + ".mutex");
  if (!mutex) debugFailure();
  mapping = platform::SharedSection::open(base + ".data", kSectionSize);
  if (!mapping) debugFailure();
  if (mapping) view = mapping->map(kSectionSize);
  if (!mapping) platform::set_last_error(platform::ERROR_INVALID_HANDLE);
  if (!view) debugFailure();
}

SharedSettings::~SharedSettings() {
  view.reset();
  mapping.reset();
  mutex.reset();
}

// The named mutex, then the document's own lock: taken in that order everywhere, so
// that no thread holds the document while it waits for another process.
class SharedSettings::Held {
 public:
  explicit Held(SharedSettings& settings) : settings_(settings), wait_(settings.mutex->lock(kMutexWait)) {
    if (held()) document_ = std::unique_lock(settings.lock);
  }
  ~Held() {
    if (!held()) return;
    document_.unlock();
    settings_.mutex->unlock();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  bool held() const { return wait_ == platform::WAIT_OBJECT_0; }
  // Throws when another process kept the mutex for longer than the wait.
  void throwWhenTimedOut() const {
    if (wait_ == platform::WAIT_TIMEOUT)
      throw protocol::MethodFailedException("The shared document is locked by another process.");
  }

 private:
  SharedSettings& settings_;
  platform::DWORD wait_;
  std::unique_lock<std::recursive_mutex> document_;
};

SharedSettings::Saved SharedSettings::saveLocked() {
  try {
    std::string text = json::toString(document);
    if (text.size() > kMaxText) return Saved::tooLarge;
    const std::size_t length = text.size();
    text.append(8, '\0');
    if (!view->write(0, text.data(), text.size())) return Saved::failed;
    text.resize(length);
    lastSeen_ = std::move(text);
    return Saved::ok;
  } catch (const std::exception&) {
    return Saved::failed;
  }
}

bool SharedSettings::loadLocked() {
  char bytes[kSectionSize];
  if (!view->read(0, bytes, kSectionSize)) return false;
  std::string text(bytes, strnlen(bytes, kSectionSize));
  if (text.empty()) return false;
  // What this process wrote or took in last is in the document already; merging
  // it again would only move members about.
  if (text == lastSeen_) return true;
  try {
    merge(text);
    lastSeen_ = std::move(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool SharedSettings::save() {
  if (!isShared()) return false;
  Held held(*this);
  return held.held() && saveLocked() == Saved::ok;
}

bool SharedSettings::load() {
  if (!isShared()) return false;
  Held held(*this);
  return held.held() && loadLocked();
}

void SharedSettings::refresh() {
  if (!isShared()) return;
  Held held(*this);
  held.throwWhenTimedOut();
  if (held.held()) loadLocked();
}

bool SharedSettings::isUntouched() const {
  char first = 1;
  return isShared() && view->read(0, &first, 1) && first == '\0';
}

void SharedSettings::mergeAndSave(const rapidjson::Value& params) {
  if (!isShared()) {
    // Without the kernel objects the document is this process's alone.
    std::lock_guard guard(lock);
    mergeObject(document, params, document.GetAllocator());
    compact(document);
    return;
  }
  if (!params.IsObject()) throw std::invalid_argument("source");
  Held held(*this);
  held.throwWhenTimedOut();
  if (!held.held()) throw protocol::MethodFailedException("The document could not be saved.");
  loadLocked();
  rapidjson::Document before = ownedDocument(document);
  mergeObject(document, params, document.GetAllocator());
  compact(document);
  Saved saved = saveLocked();
  if (saved == Saved::ok) return;
  document.Swap(before);
  throw protocol::MethodFailedException(saved == Saved::tooLarge
                                            ? "The document exceeds the 4080 bytes that can be shared."
                                            : "The document could not be saved.");
}

}  // namespace ozn::configuration

namespace ozn::methods {
namespace {

void answerWithDocument(const std::shared_ptr<Message>& message, const configuration::Settings& settings) {
  auto response = Response::forMessage(message);
  rapidjson::MemoryPoolAllocator<> allocator(65536);
  rapidjson::Document copy(&allocator);
  settings.copyTo(copy);
  Response::setResult(*response, copy);
}

}  // namespace

void getSettings(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  context->settings->refresh();
  answerWithDocument(message, *context->settings);
}

void setSettings(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  context->settings->mergeAndSave(message->request->params);
  answerWithDocument(message, *context->settings);
}

void getAppProfile(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  context->profile->refresh();
  answerWithDocument(message, *context->profile);
}

void setAppProfile(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  context->profile->mergeAndSave(message->request->params);
  answerWithDocument(message, *context->profile);
}

}  // namespace ozn::methods
