#pragma once
// The handler of the receipt method, which the composition root binds to its name.
// It runs on a pool thread with its request's Context and Message and answers
// through the message's response; what it throws (a protocol exception, 400 for bad
// params) the dispatcher answers as an error. printReceipt checks its params
// ("printer", "job", "profile") on that thread, then the receipt job runs as a task
// on the window thread while the pool thread waits; the job's result document is
// the method's "result".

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
