#pragma once
// The receipt job as printReceipt runs it, in the test's process: one markup file,
// its copies, a profile and a printer, and the job's JSON result.

#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "printing/model/print_order.h"
#include "receipt/profile.h"
#include "receipt/workflow/receipt_workflow.h"
#include "tests/support/child_process.h"

namespace receipt_test {

// Writes the markup to `path` and prints it as the job `name`.
inline rapidjson::Document runReceiptJob(const std::string& path, const std::string& markup, int copies,
                                         const std::string& name, std::shared_ptr<ozn::receipt::Profile> profile,
                                         std::shared_ptr<ozn::printing::model::Printer> printer) {
  namespace workflow = ozn::receipt::workflow;
  quillet::testing::writeTextFile(path, markup);
  auto job = std::make_shared<workflow::ReceiptJob>();
  job->name = name;
  auto resource = std::make_shared<ozn::printing::model::Resource>();
  resource->url = path;
  resource->printCount = copies;
  job->resources.push_back(resource);
  auto order = std::make_shared<workflow::ReceiptPrinting>(job, std::move(profile), std::move(printer));
  workflow::ReceiptWorkflow flow;
  auto ctx = flow.execute(order);
  rapidjson::Document result;
  result.CopyFrom(ctx->result(), result.GetAllocator());
  return result;
}

}  // namespace receipt_test
