// The receipt printer frame and the print result.

#include "receipt/printer/receipt_printer.h"

#include <stdexcept>

#include "cutl/encoding.h"
#include "printing/workflow/workflow.h"

namespace ozn::receipt::printer {

namespace report = printing::workflow;

// The document must be a JSON object before setError or result() can put members into it.
PrintResult::PrintResult(std::string name, int copies) : name(std::move(name)), copies(copies) { document.SetObject(); }

// Writes the error into the document at once, while the log lines wait in logLines until result()
// adds them.
void PrintResult::setError(int statusCode, const char* error, const char* reason, const std::string& message) {
  failed = true;
  report::putError(document, "receipt", "printer", statusCode, error, reason, message);
}

void PrintResult::log(const char* level, const std::string& text) {
  logLines.push_back(std::string("[") + level + "] " + text);
}

void PrintResult::fail(int statusCode, const char* error, const char* reason, const std::string& message) {
  log("ERROR", message);
  setError(statusCode, error, reason, message);
}

void PrintResult::cancel() { setError(410, "cancelled", "gone", "Cancelled"); }

// Call it once the run is over: success and the copy count are taken from the fields as they stand
// now. The name is copied into the document's allocator with its explicit length, so the JSON does
// not depend on the name member.
rapidjson::Document& PrintResult::result() {
  auto& allocator = document.GetAllocator();
  report::putMember(document, "name",
                    rapidjson::Value(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), allocator));
  report::putMember(document, "success", rapidjson::Value(!failed));
  // So that a host that prints the receipt again prints only the copies missing.
  if (failed && printed > 0) report::putMember(document, "copies_printed", rapidjson::Value(printed));
  report::putLog(document, logLines);
  return document;
}

// An exception from doPrint passes straight through, and the caller then gets no context and no
// print result. The copy count and the output are not checked here; they go to doPrint as given.
std::shared_ptr<PrinterContext> ReceiptPrinter::print(const workflow::ReceiptJob& job, int copies,
                                                      std::shared_ptr<Profile> profile,
                                                      std::shared_ptr<printing::model::Printer> printer,
                                                      boost::any* output) {
  if (!profile) throw std::invalid_argument("profile");
  if (!printer) throw std::invalid_argument("printer");
  auto context = std::make_shared<PrinterContext>();
  context->name = job.name;
  context->copies = copies;
  context->profile = std::move(profile);
  context->printer = std::move(printer);
  doPrint(context, output);
  return context;
}

std::shared_ptr<printing::model::PrinterInfo> beginPrint(PrinterContext& context, bool hasContent) {
  // Made before the first check, so that each refusal below has a result to be recorded in. It
  // replaces any result the context held, so references to the old one must not be kept across
  // this call.
  context.result = std::make_shared<PrintResult>(context.name, context.copies);
  auto& result = context.result;
  if (!pumpMessages(result)) return nullptr;
  if (!hasContent) {
    result->setError(400, "validation_error", "bad_argument", "Invalid job");
    return nullptr;
  }
  // Must precede the lines below, which dereference the printer and query it by name.
  if (!context.printer || context.printer->printerName.empty()) {
    result->setError(400, "validation_error", "bad_argument", "Invalid printer");
    return nullptr;
  }
  const std::u16string& printerName = context.printer->printerName;
  const std::string name = cutl::encoding::to_utf8(printerName);
  std::shared_ptr<printing::model::PrinterInfo> info;
  if (!printing::model::getPrinterInfo(printerName, info) || !info) {
    result->fail(400, "validation_error", "invalid_printer", "Cannot get the specified printer status: " + name);
    return nullptr;
  }
  // The query itself worked here, but the description carries an error text of its own, which is
  // quoted in the message.
  if (!info->error.empty()) {
    result->fail(400, "validation_error", "invalid_printer",
                 "Cannot get the specified printer status (" + cutl::encoding::to_utf8(info->error) + ") " + name);
    return nullptr;
  }
  return info;
}

// Callers must return at once on false and start no further spooler work. With an empty result
// there is nowhere to record the cancellation, and the return value is the only sign of it.
bool pumpMessages(std::shared_ptr<PrintResult>& result) noexcept {
  if (report::serveMessages()) return true;
  if (result) result->cancel();
  return false;
}

}  // namespace ozn::receipt::printer
