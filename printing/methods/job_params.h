#pragma once
// What the print methods (printJob, printReceipt) share: the checks of their
// "printer" and "job" params on the pool thread, each refusal a BadRequestException
// (400), and the run of the job's task on the window thread while the pool thread
// waits for it.

#include <rapidjson/document.h>

#include <algorithm>
#include <memory>
#include <string>

#include "printing/model/print_order.h"
#include "service/context.h"
#include "service/protocol.h"
#include "service/tasks.h"

namespace ozn::methods::jobs {

// The object param of that name: "Missing argument:" + name, "Invalid argument
// type:" + name.
const rapidjson::Value& objectParam(const Message& message, const char* name);
// "Invalid argument:" + name + " - " + complaint.
[[noreturn]] void refuse(const char* name, const std::string& complaint);

// The "printer" param; a reader's failure, an empty name or one that holds a null
// character is refused.
std::shared_ptr<printing::model::Printer> readPrinterParam(const Message& message);

// The "job" param, read by the print orders' job reader; it must hold a resource
// with a print count above 0, and neither its name nor a resource's url may hold a
// null character.
template <class Job>
std::shared_ptr<Job> readJobParam(const Message& message) {
  const rapidjson::Value& value = objectParam(message, "job");
  auto job = std::make_shared<Job>();
  try {
    printing::model::readPrintJob(value, *job);
  } catch (const std::exception& e) {
    refuse("job", e.what());
  }
  if (std::none_of(job->resources.begin(), job->resources.end(),
                   [](const auto& resource) { return resource && resource->printCount > 0; }))
    refuse("job", "Validation failed.");
  if (printing::model::holdsNull(job->name) ||
      std::any_of(job->resources.begin(), job->resources.end(),
                  [](const auto& resource) { return resource && printing::model::holdsNull(resource->url); }))
    refuse("job", "Validation failed.");
  return job;
}

// Schedules the body as a long-running task on the UI scheduler and waits for it;
// a failure stored in the task is rethrown. A task that the window thread can no
// longer start (the service is shutting down) is answered as cancelled.
void runOnWindowThread(const std::shared_ptr<Context>& context, const std::shared_ptr<Message>& message,
                       Task::Body body);

}  // namespace ozn::methods::jobs
