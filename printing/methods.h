#pragma once
// The printer methods: enumPrinters, getPrinterStatus and getPrinterSettings, which
// answer on their pool thread, and printJob, which checks its params there and runs
// the photo job on the window thread while the pool thread waits.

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
