// The workflow engine, its context, the message pump and the abort procedure.

#include "printing/workflow/workflow.h"

#include "platform/ui/window.h"
#include "service/util.h"

namespace ozn::printing::workflow {

using Allocator = rapidjson::Document::AllocatorType;

// Runs a job's steps in order over one shared context and turns failures into fields of its JSON
// document. A step reports failure through setError or by throwing; run stops at the first of
// either, then goes through the final steps, and result adds the success flag and the log. The
// message functions let window messages be handled in the middle of a job and report a quit
// message by returning false.
void putMember(rapidjson::Document& document, const char* name, rapidjson::Value value) {
  // A new member stores only a reference to the name, so the name must outlive the document, as a
  // string literal does.
  if (auto it = document.FindMember(name); it != document.MemberEnd())
    it->value = std::move(value);
  else
    document.AddMember(rapidjson::StringRef(name), std::move(value), document.GetAllocator());
}

void putError(rapidjson::Document& document, const char* domain, const char* scope, int statusCode, const char* error,
              const char* reason, const std::string& message) {
  Allocator& allocator = document.GetAllocator();
  putMember(document, "success", rapidjson::Value(false));
  rapidjson::Value object(rapidjson::kObjectType);
  object.AddMember("domain", rapidjson::Value(domain, allocator), allocator);
  object.AddMember("scope", rapidjson::Value(scope, allocator), allocator);
  object.AddMember("statusCode", statusCode, allocator);
  object.AddMember("error", rapidjson::Value(error, allocator), allocator);
  object.AddMember("reason", rapidjson::Value(reason, allocator), allocator);
  object.AddMember("message",
                   rapidjson::Value(message.c_str(), static_cast<rapidjson::SizeType>(message.size()), allocator),
                   allocator);
  putMember(document, "error", std::move(object));
}

void putLog(rapidjson::Document& document, const std::vector<std::string>& lines) {
  // This also makes a repeated result() keep the first log: lines added after that call do not
  // reach the document.
  if (document.HasMember("detail")) return;
  Allocator& allocator = document.GetAllocator();
  rapidjson::Value log(rapidjson::kArrayType);
  for (const std::string& line : lines)
    log.PushBack(rapidjson::Value(line.c_str(), static_cast<rapidjson::SizeType>(line.size()), allocator), allocator);
  rapidjson::Value detail(rapidjson::kObjectType);
  detail.AddMember("log", log, allocator);
  document.AddMember("detail", detail, allocator);
}

bool serveMessages() noexcept {
  using namespace platform::ui;
  MSG msg;
  while (peek_message(msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      post_quit_message(static_cast<int>(msg.wParam));
      // Returns at once, because another pass of the loop would take the quit message just posted
      // and never end.
      return false;
    }
    // The function is noexcept, so an exception from a window procedure that got past these
    // handlers would terminate the process.
    try {
      translate_message(msg);
      dispatch_message(msg);
    } catch (const std::exception& e) {
      util::writeStandardError(e.what());
    } catch (...) {
      util::writeStandardError("An unexpected condition prevents to fulfil the request.");
    }
  }
  return true;
}

WorkflowContext::WorkflowContext() : items(8) {
  items.max_load_factor(1.0f);
  document.SetObject();
}

void WorkflowContext::setItem(std::type_index key, boost::any value) { items.insert_or_assign(key, std::move(value)); }

void WorkflowContext::setError(const char* domain, int statusCode, const char* error, const char* reason,
                               const std::string& message) {
  failed = true;
  putError(document, domain, "workflow", statusCode, error, reason, message);
}

void WorkflowContext::cancel() { setError("printing", kStatusGone, "cancelled", "gone", "Cancelled"); }

void WorkflowContext::log(const char* level, const std::string& text) {
  logLines.push_back(std::string("[") + level + "] " + text);
}

rapidjson::Document& WorkflowContext::result() {
  putMember(document, "success", rapidjson::Value(!failed));
  putLog(document, logLines);
  return document;
}

void Workflow::run(std::shared_ptr<WorkflowContext> ctx) {
  if (!ctx) throw std::invalid_argument("ctx");
  bool threw = false;
  std::string text;
  for (const Step& step : steps) {
    try {
      step(ctx);
    } catch (const std::exception& e) {
      threw = true;
      text = e.what();
      break;
    }
    if (ctx->failed) break;
  }
  // An error that the step recorded before it threw is kept; the generic one is for an exception
  // alone.
  if (threw && !ctx->failed) ctx->setError("printing", kStatusInternalError, "runtime_error", "task_failed", text);
  // Final steps run after a failure too. Each has its own try, so one that throws is logged and
  // the next still runs.
  for (const Step& step : finalSteps) {
    try {
      step(ctx);
    } catch (const std::exception& e) {
      ctx->log("ERROR", e.what());
    }
  }
}

bool pumpMessages(std::shared_ptr<WorkflowContext>& ctx) {
  if (serveMessages()) return true;
  if (ctx) ctx->cancel();
  return false;
}

bool abortProc(platform::spooler::HPRINTERDC, int error) {
  // False tells GDI to stop the print job; with an error set, no messages are handled first.
  if (error != 0) return false;
  return serveMessages();
}

}  // namespace ozn::printing::workflow
