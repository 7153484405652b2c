#pragma once
// The handlers of the printing methods, which the composition root binds to their
// names. Each runs on a pool thread with its request's Context and Message and
// answers through the message's response; what it throws (a protocol exception,
// 400 for bad params) the dispatcher answers as an error. enumPrinters,
// getPrinterStatus and getPrinterSettings answer on that thread; printJob checks its
// params there and runs the photo job on the window thread while the pool thread
// waits.

#include <memory>

#include "service/context.h"
#include "service/protocol.h"

namespace ozn {
class Task;
}
namespace ozn::printing::model {
class DigitalPrinting;
}
namespace ozn::printing::workflow {
class PrintWorkflow;
}

namespace ozn::methods {

void enumPrinters(std::shared_ptr<Context> context, std::shared_ptr<Message> message);
void getPrinterStatus(std::shared_ptr<Context> context, std::shared_ptr<Message> message);
void getPrinterSettings(std::shared_ptr<Context> context, std::shared_ptr<Message> message);
void printJob(std::shared_ptr<Context> context, std::shared_ptr<Message> message);

// The body of printJob's task: runs the workflow, puts its result document into the
// message's response and completes the task.
void runPrintJob(const std::shared_ptr<Message>& message,
                 const std::shared_ptr<printing::workflow::PrintWorkflow>& workflow,
                 const std::shared_ptr<printing::model::DigitalPrinting>& order, const std::shared_ptr<Task>& task);

}  // namespace ozn::methods
