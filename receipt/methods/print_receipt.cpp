// printReceipt.

#include "receipt/methods/handlers.h"

#include "printing/methods/job_params.h"
#include "receipt/profile.h"
#include "receipt/workflow/receipt_workflow.h"
#include "service/tasks.h"

namespace ozn::methods {

namespace workflow = receipt::workflow;

// The three params are read before anything is handed to the window thread, so a refused param
// starts no print job.
void printReceipt(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  if (!message->request->params.IsObject()) throw protocol::BadRequestException("Missing arguments");
  auto printer = jobs::readPrinterParam(*message);
  auto job = jobs::readJobParam<workflow::ReceiptJob>(*message);
  const rapidjson::Value& selection = jobs::objectParam(*message, "profile");
  std::shared_ptr<receipt::Profile> profile;
  try {
    profile = receipt::selectProfile(selection);
  } catch (const std::exception& e) {
    // Keeps the reason selectProfile gave and ties it to the param at fault.
    jobs::refuse("profile", e.what());
  }
  auto order = std::make_shared<workflow::ReceiptPrinting>(job, profile, printer);
  auto flow = std::make_shared<workflow::ReceiptWorkflow>();
  // The captures are shared pointers held by value, so the message, workflow and order live as
  // long as the task.
  jobs::runOnWindowThread(context, message, [message, flow, order](const std::shared_ptr<Task>& self) {
    runPrintReceipt(message, flow, order, self);
  });
}

void runPrintReceipt(const std::shared_ptr<Message>& message, const std::shared_ptr<workflow::ReceiptWorkflow>& flow,
                     const std::shared_ptr<workflow::ReceiptPrinting>& order, const std::shared_ptr<Task>& task) {
  auto ctx = flow->execute(order);
  // The result has to be in the response before the task completes, because completion is what the
  // waiting pool thread continues on.
  Response::setResult(*Response::forMessage(message), ctx->result());
  task->complete();
}

}  // namespace ozn::methods
