// printJob: the params are checked on the pool thread, the photo job runs as a task
// on the window thread and the handler waits for it.

#include "printing/methods/handlers.h"
#include "printing/methods/job_params.h"
#include "printing/model/print_order.h"
#include "printing/workflow/print_workflow.h"
#include "service/tasks.h"

namespace ozn::methods {

namespace model = printing::model;
namespace workflow = printing::workflow;

void printJob(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  if (!message->request->params.IsObject()) throw protocol::BadRequestException("Missing arguments");
  auto printer = jobs::readPrinterParam(*message);
  auto job = jobs::readJobParam<model::PrintJob>(*message);
  auto order = std::make_shared<model::DigitalPrinting>(job, printer);
  auto flow = std::make_shared<workflow::PrintWorkflow>();
  jobs::runOnWindowThread(context, message, [message, flow, order](const std::shared_ptr<Task>& self) {
    runPrintJob(message, flow, order, self);
  });
}

void runPrintJob(const std::shared_ptr<Message>& message, const std::shared_ptr<workflow::PrintWorkflow>& flow,
                 const std::shared_ptr<model::DigitalPrinting>& order, const std::shared_ptr<Task>& task) {
  auto ctx = flow->execute(order);
  auto response = Response::forMessage(message);
  Response::setResult(*response, ctx->result());
  task->complete();
}

}  // namespace ozn::methods
