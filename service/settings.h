#pragma once
// The service's small JSON documents: the i18n settings (the languages the pickers
// may offer), the application settings and the application profile. The last two
// live in named shared memory, so that every quillet process of the user, and any
// program that opens the same names, sees the same text.
//
// Settings is a JSON object document with a recursive merge and getters by JSON
// Pointer; SharedSettings adds a named mutex and a 4096-byte section into which the
// document is saved (compact JSON, at most 4080 bytes, then 8 zero bytes) and from
// which it is taken. The section is the document: whatever a process reads there
// becomes its document as it stands, so that every process answers the same members
// in the same order. A section that cannot be read (no JSON object, not UTF-8, no
// terminating zero, over 4080 bytes, cut short or grown) is reported once and written
// again, under the mutex, from the document this process last read or wrote there
// (its defaults when it has none). Every operation on a document holds its
// in-process lock; one that needs the named mutex waits for it a bounded time.
//
// Objects removed or replaced under a running process (as the login manager removes
// the user's at log-out) are noticed as the mutex is taken, from a stat of each name:
// the process opens the names again, reports it once, and a section that is new
// receives its document in the same way. Objects the names lead to that are not the
// user's own are refused, reported once, and the process goes on with those it has.
//
// A merge costs time linear in the members it is given and in the document, and a
// set whose params alone cannot fit the section is refused before the mutex is
// taken, so no request holds other processes for longer than a moment.

#include <rapidjson/document.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shared_memory.h"
#include "service/protocol.h"

namespace ozn::util {
class LastError;
}

namespace ozn::configuration {

// Merges the members of `source` into `target` (both objects), in the order of
// `source`: a member of the same name (the first one, when the target repeats a
// name) is replaced, or merged when both values are objects; new members go last;
// a replaced member's slot takes the target's last member. What comes from `source`
// is copied with its strings (json::ownedCopy), so that the target keeps nothing of
// a request's text.
// std::invalid_argument "source" or "target" when either is no object.
void mergeObject(rapidjson::Value& target, const rapidjson::Value& source,
                 rapidjson::Document::AllocatorType& allocator);

// The fewest bytes of compact JSON that any object into which `source` is merged can
// take: every name of `source` stays in it, with the last value given for it (or an
// object holding at least that one's names). Counting stops once it passes `limit`.
std::size_t leastMergedLength(const rapidjson::Value& source, std::size_t limit);

class Settings {
 public:
  Settings();
  virtual ~Settings() = default;

  // Merges a JSON text whose root is an object: std::invalid_argument "The
  // specified text is empty.", std::runtime_error "Invalid configuration fragment".
  void merge(std::string_view text);
  std::optional<std::string> getString(const char* pointer) const;
  std::vector<std::string> getStringArray(const char* pointer) const;
  // A deep copy of the whole document.
  void copyTo(rapidjson::Document& target) const;

  rapidjson::Document document;
  // Guards `document` against concurrent handlers of this process.
  mutable std::recursive_mutex lock;
};

class SharedSettings : public Settings {
 public:
  static constexpr std::size_t kSectionSize = 4096;
  static constexpr std::size_t kMaxText = 4080;
  // How long a call waits for the named mutex, which only a process that went wrong
  // keeps for more than a moment.
  static constexpr platform::DWORD kMutexWait = 3000;

  // Makes the kernel objects of "Local\" + name; their failures are debugger lines.
  explicit SharedSettings(const std::u16string& name);
  ~SharedSettings() override;

  // Writes the document into the section; false when it could not.
  bool save();
  // Takes in the section: its document becomes this one. False when it held none: a
  // section nobody saved into then receives this document, a damaged one is
  // reported and written again from it; and when the section cannot be had.
  bool load();
  // getSettings/getAppProfile: load, except that a named mutex still taken after
  // kMutexWait throws MethodFailedException rather than answer from this process's
  // document alone.
  void refresh();
  // setSettings/setAppProfile: merges `params` into the document as one step among
  // all processes (the section is taken in first) and saves it. Throws
  // MethodFailedException when the section exists but the document could not be
  // saved, leaving the document as it was: params that cannot fit the section are
  // refused before the named mutex is waited for. Without the section the document
  // is merged alone, within the same 4080 bytes.
  void mergeAndSave(const rapidjson::Value& params);
  // Start-up: under the named mutex, reads the section: saves the document (the
  // defaults) when nobody has saved into it yet, writes it again when the section is
  // damaged, and leaves a document that is there as it is.
  void shareDefaults();
  // Whether the kernel objects exist.
  bool isShared() const { return mutex && view; }

  std::u16string baseName;
  std::unique_ptr<platform::NamedMutex> mutex;
  std::unique_ptr<platform::SharedSection> mapping;
  std::unique_ptr<platform::SectionView> view;

 private:
  class Held;
  class Report;
  struct Reading;
  enum class Saved { ok, tooLarge, failed };
  // These run inside a Held.
  void followed(Report& report, platform::Follow mutexFollowed, platform::Follow sectionFollowed,
                const util::LastError& refusal);
  Reading readLocked() const;
  bool takeInLocked(Report& report, bool keepDocument = false);
  Saved saveLocked(const rapidjson::Value& value);
  // The section's text as this process last wrote or took it in.
  std::string lastSeen_;
  // Whether the last damage found was reported and could not be mended: it is not
  // reported again until the section is sound.
  bool unmended_ = false;
  // Whether the names lead to objects that were reported refused.
  bool refused_ = false;
};

std::shared_ptr<Settings> createI18nSettings();
std::shared_ptr<SharedSettings> createAppSettings();
std::shared_ptr<SharedSettings> createProfileSettings();

}  // namespace ozn::configuration
