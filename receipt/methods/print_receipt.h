#pragma once
// printReceipt: the params ("printer", "job", "profile") are checked on the pool
// thread, then the receipt job runs as a task on the window thread while the pool
// thread waits; the job's result document is the method's "result".

#include <memory>

#include "service/context.h"
#include "service/protocol.h"

namespace ozn {
class Task;
}
namespace ozn::receipt::workflow {
class ReceiptPrinting;
class ReceiptWorkflow;
}  // namespace ozn::receipt::workflow

namespace ozn::methods {

void printReceipt(std::shared_ptr<Context> context, std::shared_ptr<Message> message);

// The body of printReceipt's task: runs the workflow, puts its result document into
// the message's response and completes the task.
void runPrintReceipt(const std::shared_ptr<Message>& message,
                     const std::shared_ptr<receipt::workflow::ReceiptWorkflow>& workflow,
                     const std::shared_ptr<receipt::workflow::ReceiptPrinting>& order,
                     const std::shared_ptr<Task>& task);

}  // namespace ozn::methods
