// printJob: the params are checked on the pool thread, the photo job runs as a task
// on the window thread and the handler waits for it.

#include <rapidjson/document.h>

#include <chrono>

#include "printing/methods.h"
#include "printing/model/print_order.h"
#include "printing/workflow/print_workflow.h"
#include "service/tasks.h"

namespace ozn::methods {

namespace model = printing::model;
namespace workflow = printing::workflow;

namespace {

const rapidjson::Value& objectParam(const Message& message, const char* name) {
  const rapidjson::Value* value = message.request->param(name);
  if (value == nullptr) throw protocol::BadRequestException(std::string("Missing argument:") + name);
  if (!value->IsObject()) throw protocol::BadRequestException(std::string("Invalid argument type:") + name);
  return *value;
}

[[noreturn]] void refuse(const char* name, const std::string& complaint) {
  throw protocol::BadRequestException(std::string("Invalid argument:") + name + " - " + complaint);
}

}  // namespace

void printJob(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  if (!message->request->params.IsObject()) throw protocol::BadRequestException("Missing arguments");

  const rapidjson::Value& printerValue = objectParam(*message, "printer");
  auto printer = std::make_shared<model::Printer>();
  try {
    model::readPrinter(printerValue, *printer);
  } catch (const std::exception& e) {
    refuse("printer", e.what());
  }
  if (printer->printerName.empty()) refuse("printer", "Validation failed.");

  const rapidjson::Value& jobValue = objectParam(*message, "job");
  auto job = std::make_shared<model::PrintJob>();
  try {
    model::readPrintJob(jobValue, *job);
  } catch (const std::exception& e) {
    refuse("job", e.what());
  }
  if (std::none_of(job->resources.begin(), job->resources.end(),
                   [](const auto& resource) { return resource->printCount > 0; }))
    refuse("job", "Validation failed.");

  auto order = std::make_shared<model::DigitalPrinting>(job, printer);
  auto flow = std::make_shared<workflow::PrintWorkflow>();
  auto task = Task::create(context->taskGroup, true, [message, flow, order](const std::shared_ptr<Task>& self) {
    runPrintJob(message, flow, order, self);
  });
  context->uiScheduler->schedule(task);

  // A task that the window thread can no longer start (the service is shutting
  // down and the scheduler's window is gone) is answered as cancelled.
  using namespace std::chrono_literals;
  while (task->future.wait_for(100ms) != std::future_status::ready) {
    if (context->taskGroup->cancelled && context->uiScheduler->window.load() == nullptr &&
        task->state() == Task::State::New) {
      auto ctx = std::make_shared<workflow::WorkflowContext>();
      ctx->cancel();
      Response::setResult(*Response::forMessage(message), ctx->result());
      return;
    }
  }
  task->future.get();
}

void runPrintJob(const std::shared_ptr<Message>& message, const std::shared_ptr<workflow::PrintWorkflow>& flow,
                 const std::shared_ptr<model::DigitalPrinting>& order, const std::shared_ptr<Task>& task) {
  auto ctx = flow->execute(order);
  auto response = Response::forMessage(message);
  Response::setResult(*response, ctx->result());
  task->complete();
}

}  // namespace ozn::methods
