#include "service/settings.h"

#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "cutl/encoding.h"
#include "service/json.h"
#include "service/util.h"

namespace ozn::configuration {
namespace {

using Allocator = rapidjson::Document::AllocatorType;

void debugFailure() {
  util::LastError error;
  error.capture();
  error.debugPrint();
}

std::string_view nameOf(const rapidjson::Value& name) { return {name.GetString(), name.GetStringLength()}; }

// An object as a merge makes it: its members in order, each a value of the target or
// of the source, copied only when the result is built, or an object merged into. A
// name is found through an index, so that each member merged costs one look-up
// however large the object; a name that the object repeats (as a host may send it)
// keeps all its places, and the first of them is the one found, as a scan would.
// The values and names it points to must stay as they are until the result is built.
class MergedObject {
 public:
  explicit MergedObject(const rapidjson::Value& object) {
    members_.reserve(object.MemberCount());
    first_.reserve(object.MemberCount());
    for (const auto& member : object.GetObject()) append(nameOf(member.name), &member.value);
  }

  void merge(const rapidjson::Value& source) {
    for (const auto& member : source.GetObject()) {
      const std::string_view name = nameOf(member.name);
      auto found = first_.find(name);
      if (found == first_.end()) {
        append(name, &member.value);
        continue;
      }
      Member& existing = members_[found->second];
      if (existing.isObject() && member.value.IsObject()) {
        if (!existing.object) existing.object = std::make_unique<MergedObject>(*existing.value);
        existing.object->merge(member.value);
        continue;
      }
      remove(found->second);
      append(name, &member.value);
    }
  }

  rapidjson::Value build(Allocator& allocator) const {
    rapidjson::Value object(rapidjson::kObjectType);
    for (const auto& member : members_)
      object.AddMember(
          rapidjson::Value(member.name.data(), static_cast<rapidjson::SizeType>(member.name.size()), allocator),
          member.object ? member.object->build(allocator) : json::ownedCopy(*member.value, allocator), allocator);
    return object;
  }

 private:
  struct Member {
    std::string_view name;
    const rapidjson::Value* value;
    std::unique_ptr<MergedObject> object;  // once merged into, in place of `value`
    bool isObject() const { return object || value->IsObject(); }
  };

  void append(std::string_view name, const rapidjson::Value* value) {
    const std::size_t at = members_.size();
    members_.push_back({name, value, nullptr});
    auto [first, fresh] = first_.try_emplace(name, at);
    if (fresh) return;
    auto& places = repeated_[name];
    if (places.empty()) places.insert(first->second);
    places.insert(at);
  }

  // The last member moves into the slot of the removed one.
  void remove(std::size_t at) {
    const std::size_t last = members_.size() - 1;
    forget(members_[at].name, at);
    if (at != last) {
      move(members_[last].name, last, at);
      members_[at] = std::move(members_[last]);
    }
    members_.pop_back();
  }

  void forget(std::string_view name, std::size_t at) {
    auto repeated = repeated_.find(name);
    if (repeated == repeated_.end()) {
      first_.erase(name);
      return;
    }
    repeated->second.erase(at);
    first_[name] = *repeated->second.begin();
    if (repeated->second.size() == 1) repeated_.erase(repeated);
  }

  void move(std::string_view name, std::size_t from, std::size_t to) {
    auto repeated = repeated_.find(name);
    if (repeated == repeated_.end()) {
      first_[name] = to;
      return;
    }
    repeated->second.erase(from);
    repeated->second.insert(to);
    first_[name] = *repeated->second.begin();
  }

  std::vector<Member> members_;
  std::unordered_map<std::string_view, std::size_t> first_;
  // Every place of each name that stands more than once.
  std::unordered_map<std::string_view, std::set<std::size_t>> repeated_;
};

rapidjson::Value mergedValue(const rapidjson::Value& target, const rapidjson::Value& source, Allocator& allocator) {
  if (!source.IsObject()) throw std::invalid_argument("source");
  if (!target.IsObject()) throw std::invalid_argument("target");
  MergedObject merged(target);
  merged.merge(source);
  return merged.build(allocator);
}

// The merge in a document of its own, owning all its strings: the values that a
// merge replaced are not kept in the document's pool.
rapidjson::Document mergedDocument(const rapidjson::Value& target, const rapidjson::Value& source) {
  rapidjson::Document merged;
  static_cast<rapidjson::Value&>(merged) = mergedValue(target, source, merged.GetAllocator());
  return merged;
}

// The fewest bytes of the compact text of a value copied as it is (its repeated
// names too); counting stops once it passes `limit`.
std::size_t leastCopiedLength(const rapidjson::Value& value, std::size_t limit) {
  switch (value.GetType()) {
    case rapidjson::kStringType: return 2 + value.GetStringLength();
    case rapidjson::kNullType:
    case rapidjson::kTrueType: return 4;
    case rapidjson::kFalseType: return 5;
    case rapidjson::kNumberType: return 1;
    case rapidjson::kArrayType: {
      std::size_t length = 1;
      for (const auto& element : value.GetArray()) {
        length += 1 + leastCopiedLength(element, limit);  // a comma or the opening bracket
        if (length > limit) return length;
      }
      return length + (value.Empty() ? 1 : 0);
    }
    case rapidjson::kObjectType: {
      std::size_t length = 1;
      for (const auto& member : value.GetObject()) {
        length += 1 + 3 + member.name.GetStringLength() + leastCopiedLength(member.value, limit);
        if (length > limit) return length;
      }
      return length + (value.ObjectEmpty() ? 1 : 0);
    }
  }
  return 1;
}

// Why the section could not be taken in, for the report.
constexpr const char* kCutOrGrown = "it is not 4096 bytes long";
constexpr const char* kUnreadable = "it cannot be read";
constexpr const char* kNoTerminator = "it holds no terminating zero byte";
constexpr const char* kTooLong = "its text is longer than 4080 bytes";
constexpr const char* kNotUtf8 = "its text is not valid UTF-8";
constexpr const char* kNotJson = "its text is not JSON";
constexpr const char* kNoObject = "its text is no JSON object";

// The compact text of a document taken from the section; nothing when one of its
// strings is not valid UTF-8, as an escaped lone surrogate decodes.
std::optional<std::string> validatedText(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                    rapidjson::kWriteValidateEncodingFlag>
      writer(buffer);
  if (!value.Accept(writer)) return std::nullopt;
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

void mergeObject(rapidjson::Value& target, const rapidjson::Value& source, Allocator& allocator) {
  rapidjson::Value merged = mergedValue(target, source, allocator);
  target = merged;
}

std::size_t leastMergedLength(const rapidjson::Value& source, std::size_t limit) {
  if (!source.IsObject()) return leastCopiedLength(source, limit);
  // Each name once, with the last value given for it.
  std::unordered_map<std::string_view, const rapidjson::Value*> last;
  std::size_t length = 2;
  for (const auto& member : source.GetObject()) {
    auto [entry, fresh] = last.try_emplace(nameOf(member.name), &member.value);
    if (!fresh) {
      entry->second = &member.value;
      continue;
    }
    length += (last.size() > 1 ? 1 : 0) + 3 + member.name.GetStringLength();  // comma, quotes, colon
    if (length > limit) return length;
  }
  for (const auto& entry : last) {
    length += leastMergedLength(*entry.second, limit);
    if (length > limit) return length;
  }
  return length;
}

Settings::Settings() { document.SetObject(); }

void Settings::merge(std::string_view text) {
  if (text.empty()) throw std::invalid_argument("The specified text is empty.");
  rapidjson::Document fragment;
  if (!json::parse(fragment, text) || !fragment.IsObject()) throw std::runtime_error("Invalid configuration fragment");
  std::lock_guard guard(lock);
  rapidjson::Document merged = mergedDocument(document, fragment);
  document.Swap(merged);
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
// that no thread holds the document while it waits for another process. The mutex
// follows its name as it is locked, the section then follows its own: whatever was
// removed or replaced, the process works on the objects that the names lead to.
class SharedSettings::Held {
 public:
  Held(SharedSettings& settings, Report& report) : settings_(settings) {
    platform::Follow mutexFollowed = platform::Follow::same;
    wait_ = settings.mutex->lock(kMutexWait, &mutexFollowed);
    if (!held()) return;
    try {
      util::LastError refusal;
      if (mutexFollowed == platform::Follow::refused) refusal.capture();
      document_ = std::unique_lock(settings.lock);
      const platform::Follow sectionFollowed = settings.mapping->follow_name();
      if (sectionFollowed == platform::Follow::refused && mutexFollowed != platform::Follow::refused)
        refusal.capture();
      settings.followed(report, mutexFollowed, sectionFollowed, refusal);
    } catch (...) {
      // No destructor runs for a constructor that throws: the mutex goes here.
      settings.mutex->unlock();
      throw;
    }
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

// The lines on what was found under the named mutex (objects removed or replaced, a
// damaged section), written once the mutex is let go (declared before the Held), so
// that a slow standard error never holds up other processes.
class SharedSettings::Report {
 public:
  explicit Report(const SharedSettings& settings) : settings_(settings) {}
  ~Report() {
    for (const auto& line : lines_) util::writeStandardError(line);
  }
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  void reopened() { lines_.push_back(start() + " was removed or replaced; it is opened again."); }
  void refused(const util::LastError& error) {
    lines_.push_back(start() + " was removed or replaced and cannot be opened again (" +
                     cutl::encoding::to_utf8(error.message()) + "); this process goes on with the one it has.");
  }
  void damaged(const char* reason) {
    lines_.push_back(start() + " cannot be taken in (" + reason + "); it is written again from this process's copy.");
  }

 private:
  std::string start() const {
    return "The shared document " +
           cutl::encoding::to_utf8(settings_.baseName.substr(std::u16string_view(u"Local\\").size()));
  }

  const SharedSettings& settings_;
  std::vector<std::string> lines_;
};

// A removal or replacement is reported once by each process that finds it; a
// replacement that cannot be opened (another user's object, or one that others may
// open) is not reported again while the names lead there. A section opened again that
// is new (all zero) receives this process's document as the section is next read.
void SharedSettings::followed(Report& report, platform::Follow mutexFollowed, platform::Follow sectionFollowed,
                              const util::LastError& refusal) {
  using platform::Follow;
  if (mutexFollowed == Follow::refused || sectionFollowed == Follow::refused) {
    if (!refused_) report.refused(refusal);
    refused_ = true;
    return;
  }
  refused_ = false;
  if (mutexFollowed == Follow::reopened || sectionFollowed == Follow::reopened) report.reopened();
}

// What the section holds: a document (its text, and the document unless it is the
// text this process last saw), nothing yet, or damage and its reason.
struct SharedSettings::Reading {
  enum class State { document, untouched, damaged } state = State::damaged;
  const char* reason = kUnreadable;
  std::string text;
  std::optional<rapidjson::Document> parsed;
};

SharedSettings::Reading SharedSettings::readLocked() const {
  Reading reading;
  if (!mapping->has_its_size()) {
    reading.reason = kCutOrGrown;
    return reading;
  }
  char bytes[kSectionSize];
  if (!view->read(0, bytes, kSectionSize)) return reading;
  const std::size_t length = strnlen(bytes, kSectionSize);
  if (length == kSectionSize) {
    reading.reason = kNoTerminator;
    return reading;
  }
  if (length > kMaxText) {
    reading.reason = kTooLong;
    return reading;
  }
  reading.text.assign(bytes, length);
  if (reading.text.empty()) {
    reading.state = Reading::State::untouched;
    return reading;
  }
  if (reading.text != lastSeen_) {
    rapidjson::Document& parsed = reading.parsed.emplace();
    if (!json::parse(parsed, reading.text)) {
      reading.reason = parsed.GetParseError() == rapidjson::kParseErrorStringInvalidEncoding ? kNotUtf8 : kNotJson;
      return reading;
    }
    if (!parsed.IsObject()) {
      reading.reason = kNoObject;
      return reading;
    }
    // What is taken in must be written again as it is by the next save.
    auto compact = validatedText(parsed);
    if (!compact) {
      reading.reason = kNotUtf8;
      return reading;
    }
    if (compact->size() > kMaxText) {
      reading.reason = kTooLong;
      return reading;
    }
  }
  reading.state = Reading::State::document;
  return reading;
}

// Takes in what the section holds, or, when it holds no document, puts this
// process's document there (reporting damage). `keepDocument`: a sound document in
// the section is left there without taking it in. True when the section held one.
bool SharedSettings::takeInLocked(Report& report, bool keepDocument) {
  Reading reading = readLocked();
  const bool damaged = reading.state == Reading::State::damaged;
  if (!damaged) unmended_ = false;
  if (reading.state == Reading::State::document) {
    if (!keepDocument && reading.parsed) {
      document.Swap(*reading.parsed);
      lastSeen_ = std::move(reading.text);
    }
    return true;
  }
  if (damaged) {
    if (!unmended_) report.damaged(reading.reason);
    if (!mapping->has_its_size() && !mapping->restore_size()) debugFailure();
  }
  const bool saved = saveLocked(document) == Saved::ok;
  if (damaged) unmended_ = !saved;
  return false;
}

SharedSettings::Saved SharedSettings::saveLocked(const rapidjson::Value& value) {
  try {
    std::string text = json::toString(value);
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

bool SharedSettings::save() {
  if (!isShared()) return false;
  Report report(*this);
  Held held(*this, report);
  return held.held() && saveLocked(document) == Saved::ok;
}

bool SharedSettings::load() {
  if (!isShared()) return false;
  Report report(*this);
  Held held(*this, report);
  return held.held() && takeInLocked(report);
}

void SharedSettings::refresh() {
  if (!isShared()) return;
  Report report(*this);
  Held held(*this, report);
  held.throwWhenTimedOut();
  if (held.held()) takeInLocked(report);
}

void SharedSettings::shareDefaults() {
  if (!isShared()) return;
  Report report(*this);
  Held held(*this, report);
  if (held.held()) takeInLocked(report, true);
}

void SharedSettings::mergeAndSave(const rapidjson::Value& params) {
  if (!params.IsObject()) throw std::invalid_argument("source");
  const char* const tooLarge = "The document exceeds the 4080 bytes that can be shared.";
  if (leastMergedLength(params, kMaxText) > kMaxText) throw protocol::MethodFailedException(tooLarge);
  if (!isShared()) {
    // Without the kernel objects the document is this process's alone; it stays
    // within what could be shared all the same, so that no set makes it grow
    // without bound nor costs more than a shared one.
    std::lock_guard guard(lock);
    rapidjson::Document merged = mergedDocument(document, params);
    if (json::render(merged).size() > kMaxText) throw protocol::MethodFailedException(tooLarge);
    document.Swap(merged);
    return;
  }
  Report report(*this);
  Held held(*this, report);
  held.throwWhenTimedOut();
  if (!held.held()) throw protocol::MethodFailedException("The document could not be saved.");
  takeInLocked(report);
  rapidjson::Document merged = mergedDocument(document, params);
  Saved saved = saveLocked(merged);
  if (saved == Saved::ok) {
    document.Swap(merged);
    return;
  }
  throw protocol::MethodFailedException(saved == Saved::tooLarge ? tooLarge : "The document could not be saved.");
}

}  // namespace ozn::configuration
