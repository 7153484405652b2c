#pragma once
// The receipt job: a workflow of three steps on the window thread.
//
// validate checks the order (one resource, at most 100 copies), describes the
// printer, takes the printer's default driver settings when the order brings none,
// and checks the profile's format; preflight checks the markup file; print reads and
// parses the markup, lays the receipt out for the profile, renders it with the
// format's renderer and hands the result to the format's receipt printer, whose
// print result becomes the job's result document. Every failure is recorded in the
// workflow's context with the domain "receipt"; nothing reaches the printer after a
// failed step.

#include <memory>

#include "printing/model/print_order.h"
#include "printing/workflow/workflow.h"
#include "receipt/job.h"
#include "receipt/profile.h"

namespace ozn::receipt::workflow {

using printing::workflow::WorkflowContext;

// The receipt print order: the job, the job's private profile and the printer.
class ReceiptPrinting : public printing::model::PressProcess {
 public:
  ReceiptPrinting(std::shared_ptr<ReceiptJob> job, std::shared_ptr<Profile> profile,
                  std::shared_ptr<printing::model::Printer> printer)
      : job(std::move(job)), profile(std::move(profile)), printer(std::move(printer)) {}

  std::shared_ptr<ReceiptJob> job;
  std::shared_ptr<Profile> profile;
  std::shared_ptr<printing::model::Printer> printer;
};

class ReceiptWorkflow : public printing::workflow::Workflow {
 public:
  ReceiptWorkflow();

  // A new context with the order in it, after the run; std::invalid_argument
  // "options" for an empty order.
  std::shared_ptr<WorkflowContext> execute(std::shared_ptr<ReceiptPrinting> order);

  static void validate(std::shared_ptr<WorkflowContext> ctx);
  static void preflight(std::shared_ptr<WorkflowContext> ctx);
  static void print(std::shared_ptr<WorkflowContext> ctx);
};

// The most copies of one receipt.
inline constexpr int kMaxReceiptCopies = 100;

}  // namespace ozn::receipt::workflow
