// The receipt job's steps: validate, preflight and print.

#include "receipt/workflow/receipt_workflow.h"

#include "cutl/encoding.h"
#include "cutl/io/file_reader.h"
#include "cutl/io/functions.h"
#include "printing/model/devmode.h"
#include "printing/model/printer_info.h"
#include "printing/workflow/print_workflow.h"
#include "receipt/html/markup.h"
#include "receipt/layout/layout.h"
#include "receipt/workflow/outputs.h"

namespace ozn::receipt::workflow {

namespace model = printing::model;
using cutl::encoding::to_utf8;
using printing::workflow::kNoLogLine;
using printing::workflow::kStatusBadRequest;
using printing::workflow::kStatusInternalError;
using printing::workflow::LogLine;
using printing::workflow::logLine;
using printing::workflow::pumpMessages;

namespace {

// Every failure of the receipt job's steps is recorded here: its log line, then its
// error, of the domain "receipt".
void fail(std::shared_ptr<WorkflowContext>& ctx, int status, const char* error, const char* reason,
          const std::string& message, const LogLine& line = {}) {
  if (const std::string* text = line.of(message)) ctx->log("ERROR", *text);
  ctx->setError("receipt", status, error, reason, message);
}

}  // namespace

ReceiptWorkflow::ReceiptWorkflow() {
  // The order matters: validate puts the job, printer and profile into the context, and print
  // takes them from there. preflight reads the order itself, whose single non-null resource
  // validate has already made sure of.
  steps.push_back(&ReceiptWorkflow::validate);
  steps.push_back(&ReceiptWorkflow::preflight);
  steps.push_back(&ReceiptWorkflow::print);
}

std::shared_ptr<WorkflowContext> ReceiptWorkflow::execute(std::shared_ptr<ReceiptPrinting> order) {
  if (!order) throw std::invalid_argument("options");
  auto ctx = std::make_shared<WorkflowContext>();
  ctx->set(std::move(order));
  run(ctx);
  return ctx;
}

void ReceiptWorkflow::validate(std::shared_ptr<WorkflowContext> ctx) {
  if (!pumpMessages(ctx)) return;
  auto order = ctx->get<ReceiptPrinting>();
  // An order lacking one of its parts throws, while bad values inside those parts are recorded
  // through fail.
  if (!order->job) throw std::invalid_argument("job");
  if (!order->profile) throw std::invalid_argument("profile");
  if (!order->printer) throw std::invalid_argument("printer");
  const auto& resources = order->job->resources;
  // The later steps rely on this: preflight dereferences each resource and print takes front()
  // without a check.
  if (resources.size() != 1 || !resources.front())
    return fail(ctx, kStatusBadRequest, "validation_error", "bad_argument", "The number of resources must be one.",
                kNoLogLine);
  if (resources.front()->printCount > kMaxReceiptCopies)
    return fail(ctx, kStatusBadRequest, "validation_error", "bad_argument",
                "The print count must be in the range [1-100].", kNoLogLine);

  const std::u16string& printerName = order->printer->printerName;
  const std::string name = to_utf8(printerName);
  std::shared_ptr<model::PrinterInfo> info;
  // There are two ways to fail: no description at all, or a description that carries its own error
  // text, which the next check adds to the message.
  if (!model::getPrinterInfo(printerName, info) || !info)
    return fail(ctx, kStatusBadRequest, "validation_error", "invalid_printer",
                "Cannot get the specified printer status: " + name);
  if (!info->error.empty())
    return fail(ctx, kStatusBadRequest, "validation_error", "invalid_printer",
                "Cannot get the specified printer status (" + to_utf8(info->error) + ") " + name);

  auto printer = order->printer;
  // The order's printer stays unchanged: the defaults go into a new Printer, held by the local
  // pointer. The outcome of loading them is judged by that Printer's name and settings rather than
  // by the call.
  if (!printer->settings.valid()) {
    model::DevMode defaults;
    model::loadDefaultDevMode(printerName, defaults);
    printer = std::make_shared<model::Printer>(*info, defaults);
    if (printer->printerName.empty() || !printer->settings.valid())
      return fail(ctx, kStatusBadRequest, "validation_error", "invalid_printer",
                  "Cannot get the specified printer default settings " + name);
  }
  const std::string& format = order->profile->format;
  // The match is exact, so "raw" is refused. These are the two names createRender and
  // createPrinter know; another format has to be added in all three places.
  if (format != "RAW" && format != "EMF")
    return fail(ctx, kStatusBadRequest, "validation_error", "bad_argument",
                std::string("Thre profile format must be one of: ") + "RAW, EMF");

  // Stored only after every check has passed. print must take the printer from here, not from the
  // order, since it may be the new one with the default settings.
  ctx->set(order->job);
  ctx->set(info);
  ctx->set(printer);
  ctx->set(order->profile);
}

void ReceiptWorkflow::preflight(std::shared_ptr<WorkflowContext> ctx) {
  auto order = ctx->get<ReceiptPrinting>();
  for (const auto& resource : order->job->resources) {
    if (!pumpMessages(ctx)) return;
    const std::string& url = resource->url;
    if (url.empty())
      return fail(ctx, kStatusBadRequest, "preflight_error", "bad_argument", "Invalid url",
                  logLine("Invalid resource attribute (url) "));
    cutl::io::windows::unbuffered::file_reader file;
    // Opening is only a test that the file can be reached; it is closed at once and print reads it
    // again by its path, so its content can change in between.
    if (!printing::workflow::openResourceFile(ctx, "receipt", url, cutl::encoding::to_utf16(url), file)) return;
    file.close();
  }
}

void ReceiptWorkflow::print(std::shared_ptr<WorkflowContext> ctx) {
  if (!pumpMessages(ctx)) return;
  auto job = ctx->get<ReceiptJob>();
  auto printer = ctx->get<model::Printer>();
  auto profile = ctx->get<Profile>();
  const auto& resource = job->resources.front();
  const std::string& url = resource->url;

  // One byte more than a markup may have tells a file that is too large.
  cutl::memory_buffer bytes;
  if (cutl::io::read_file(bytes, cutl::encoding::to_utf16(url), html::kMaxMarkupBytes + 1).failed() || bytes.empty())
    return fail(ctx, kStatusBadRequest, "preflight_error", "invalid_file", "Cannot read file: " + url);
  // A file of exactly the limit passes; a far larger one is never read whole.
  if (bytes.size() > html::kMaxMarkupBytes)
    return fail(ctx, kStatusBadRequest, "preflight_error", "invalid_file",
                "The file is larger than " + std::to_string(html::kMaxMarkupBytes) + " bytes: " + url);

  auto names = html::MarkupNames::create();
  auto parsed = html::parseReceipt(*names, bytes.data(), bytes.size());
  bytes.release();
  // A parse that gives no receipt fails even when it reports no errors; the message is then empty.
  if (!parsed->errors.empty() || !parsed->receipt)
    return fail(ctx, kStatusBadRequest, "parse_error", "invalid_html", parsed->errors);

  auto keywords = std::make_unique<StyleKeywords>();
  auto layout = layout::layoutReceipt(*keywords, profile, parsed->receipt);

  auto renderer = createRender(profile->format);
  auto receiptPrinter = createPrinter(profile->format);
  // validate lets only formats through that have both, so this catches the format lists drifting
  // apart before a null pointer is used.
  if (!renderer || !receiptPrinter)
    return fail(ctx, kStatusInternalError, "render_error", "failed",
                "There is no renderer for the profile format " + profile->format + ".");
  auto rendered = renderer->prepare(*job, profile, layout->script, boost::any(printer));
  // The last stop before the device: a recorded render error returns before the receipt printer is
  // called.
  if (!rendered->error.empty()) return fail(ctx, kStatusInternalError, "render_error", "failed", rendered->error);

  auto printed = receiptPrinter->print(*job, resource->printCount, profile, printer, &rendered->output);
  if (!printed->result) throw std::logic_error("The receipt printer left no print result.");
  ctx->document = std::move(printed->result->result());
  // A failed print still keeps its result document. The flag is only raised here, so a failure
  // recorded earlier is not cleared.
  if (printed->result->failed) ctx->failed = true;
}

}  // namespace ozn::receipt::workflow
