// The receipt printer frame and the print result.

#include "receipt/printer/receipt_printer.h"

#include <stdexcept>

#include "printing/workflow/workflow.h"

namespace ozn::receipt::printer {

namespace report = printing::workflow;

PrintResult::PrintResult(std::string name, int copies) : name(std::move(name)), copies(copies) { document.SetObject(); }

void PrintResult::setError(int statusCode, const char* error, const char* reason, const std::string& message) {
  failed = true;
  report::putError(document, "receipt", "printer", statusCode, error, reason, message);
}

void PrintResult::log(const char* level, const std::string& text) {
  logLines.push_back(std::string("[") + level + "] " + text);
}

void PrintResult::cancel() { setError(410, "cancelled", "gone", "Cancelled"); }

rapidjson::Document& PrintResult::result() {
  auto& allocator = document.GetAllocator();
  report::putMember(document, "name",
                    rapidjson::Value(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), allocator));
  report::putMember(document, "success", rapidjson::Value(!failed));
  report::putLog(document, logLines);
  return document;
}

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

bool pumpMessages(std::shared_ptr<PrintResult>& result) noexcept {
  if (report::serveMessages()) return true;
  if (result) result->cancel();
  return false;
}

}  // namespace ozn::receipt::printer
