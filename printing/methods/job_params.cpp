// The params and the window-thread task of the print methods.

#include "printing/methods/job_params.h"

#include "printing/workflow/workflow.h"

namespace ozn::methods::jobs {

// Returns the request's own value, not a copy, so the reference must not be used after the request
// is gone.
const rapidjson::Value& objectParam(const Message& message, const char* name) {
  const rapidjson::Value* value = message.request->param(name);
  if (value == nullptr) throw protocol::BadRequestException(std::string("Missing argument:") + name);
  if (!value->IsObject()) throw protocol::BadRequestException(std::string("Invalid argument type:") + name);
  return *value;
}

void refuse(const char* name, const std::string& complaint) {
  throw protocol::BadRequestException(std::string("Invalid argument:") + name + " - " + complaint);
}

std::shared_ptr<printing::model::Printer> readPrinterParam(const Message& message) {
  const rapidjson::Value& value = objectParam(message, "printer");
  auto printer = std::make_shared<printing::model::Printer>();
  try {
    // Only the reader is inside the try, so the refusal below is not caught and wrapped a second
    // time.
    printing::model::readPrinter(value, *printer);
  } catch (const std::exception& e) {
    refuse("printer", e.what());
  }
  if (printer->printerName.empty() || printing::model::holdsNull(printer->printerName))
    refuse("printer", "Validation failed.");
  return printer;
}

void runOnWindowThread(const std::shared_ptr<Context>& context, const std::shared_ptr<Message>& message,
                       Task::Body body) {
  auto task = Task::create(context->taskGroup, true, std::move(body));
  context->uiScheduler->schedule(task);
  try {
    // Blocks the pool thread until the task ends. The captured references in a body can stay valid
    // only because of this wait.
    task->future.get();
  } catch (const std::exception&) {
    // The job's own failure goes on to the caller; only an abandoned task gets a normal answer.
    if (!task->abandoned()) throw;
    // The window thread's loop ended before the job could start.
    auto ctx = std::make_shared<printing::workflow::WorkflowContext>();
    // Cancelling comes before result(), so that the document is built from the cancelled state.
    ctx->cancel();
    Response::setResult(*Response::forMessage(message), ctx->result());
  }
}

}  // namespace ozn::methods::jobs
