#pragma once
// The workflow engine: a print order carried out as an ordered list of steps on the
// window thread, all working on one `WorkflowContext`.
//
// The context collects the JSON result document, the log lines and the typed
// objects that one step hands to the next (at most one object per type). Once a
// workflow runs no failure leaves it as an exception: a step records its error in
// the context (which stops the run) or throws, and the engine records the generic
// failure for it. The document the context finally holds is the method's "result".
//
// pumpMessages and abortProc serve the window thread's messages while a job runs,
// so other window-thread work runs nested inside it. A quit message that either of
// them takes cancels the job, and is posted again at once, so that every job under
// way and finally the main thread's message loop see it too: a shutdown during a
// job ends the job as cancelled and still ends the service.

#include <boost/any.hpp>
#include <rapidjson/document.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/spooler/spooler.h"

namespace ozn::printing::workflow {

class WorkflowContext {
 public:
  WorkflowContext();

  // The object stored for T; std::out_of_range "invalid unordered_map<K, T> key"
  // when there is none.
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = items.find(std::type_index(typeid(std::shared_ptr<T>)));
    if (it == items.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
    return boost::any_cast<std::shared_ptr<T>>(it->second);
  }
  template <class T>
  void set(std::shared_ptr<T> item) {
    setItem(std::type_index(typeid(std::shared_ptr<T>)), boost::any(std::move(item)));
  }
  // Inserts the pair, or replaces the value of a key that is there.
  void setItem(std::type_index key, boost::any value);

  // Records a failure: failed, "success": false and the "error" object (replacing
  // those that are there).
  void setError(const char* domain, int statusCode, const char* error, const char* reason, const std::string& message);
  // The cancellation: 410 "cancelled" / "gone", "Cancelled", domain "printing".
  void cancel();
  // Appends "[" + level + "] " + text.
  void log(const char* level, const std::string& text);
  // Completes the document ("success", and "detail" with the log unless a step put a
  // "detail" there) and returns it.
  rapidjson::Document& result();

  bool failed = false;
  rapidjson::Document document;
  std::unordered_map<std::type_index, boost::any> items;
  std::vector<std::string> logLines;
};

// The status codes of a job's error record ("statusCode"), each with its meaning.
//
// Something the job was given is wrong (its order, its printer, one of its files)
// or a picture could not be drawn: the same job fails again.
inline constexpr int kStatusBadRequest = 400;
// The job was cancelled: the window thread took the quit message.
inline constexpr int kStatusGone = 410;
// A step failed in a way that has no code of its own (it threw), or a receipt could
// not be rendered.
inline constexpr int kStatusInternalError = 500;
// The printer, its spooler or the picture decoder could not be had or failed.
inline constexpr int kStatusUnavailable = 503;

// The "ERROR" log line that goes with a failure that a workflow records through its
// fail(): the failure's message (the default), another text (logLine), or none
// (kNoLogLine).
struct LogLine {
  enum Kind { Message, Text, None } kind = Message;
  std::string text;

  // The line's text for a failure of that message; null for none.
  const std::string* of(const std::string& message) const {
    return kind == None ? nullptr : kind == Text ? &text : &message;
  }
};
inline const LogLine kNoLogLine{LogLine::None, {}};
inline LogLine logLine(std::string text) { return {LogLine::Text, std::move(text)}; }

// The parts of a job's result document, shared with the receipt printers' result:
// a root member replaced in place or appended; "success": false and the "error"
// object {"domain", "scope", "statusCode", "error", "reason", "message"}; and
// "detail": {"log": [...]} unless the document has a "detail" already.
void putMember(rapidjson::Document& document, const char* name, rapidjson::Value value);
void putError(rapidjson::Document& document, const char* domain, const char* scope, int statusCode, const char* error,
              const char* reason, const std::string& message);
void putLog(rapidjson::Document& document, const std::vector<std::string>& lines);

using Step = std::function<void(std::shared_ptr<WorkflowContext>)>;

class Workflow {
 public:
  virtual ~Workflow() = default;

  // Runs the steps until one records an error or throws, then every final step;
  // std::invalid_argument "ctx" for an empty context.
  void run(std::shared_ptr<WorkflowContext> ctx);

  std::vector<Step> steps;
  std::vector<Step> finalSteps;
};

// Handles every message waiting in the calling thread's queue; false (the job
// cancelled) when it takes the quit message. Never throws.
bool pumpMessages(std::shared_ptr<WorkflowContext>& ctx);
// The pump without a context: false when it took the quit message (posted again).
bool serveMessages() noexcept;

// The abort procedure of the printer device contexts that drawing jobs create: false
// for a non-zero error and when it takes the quit message, after handling the
// waiting messages as the pump does.
bool abortProc(platform::spooler::HPRINTERDC dc, int error);

}  // namespace ozn::printing::workflow
