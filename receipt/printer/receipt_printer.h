#pragma once
// The receipt printer frame: a receipt printer delivers a renderer's job to a
// printer and reports the outcome as a JSON document (`PrintResult`) that becomes
// the printReceipt method's result.
//
// `ReceiptPrinter::print` makes the context of one print run and calls the
// printer's `doPrint`, which creates the print result first and records every
// failure of the spooler or the device in it (one "[ERROR]" log line, then
// setError); it throws only when the output does not hold the job type it expects.
// While it prints, pumpMessages serves the window thread; a quit message taken there
// cancels the run with 410 in the print result.

#include <boost/any.hpp>
#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

#include "printing/model/print_order.h"
#include "printing/model/printer_info.h"
#include "receipt/job.h"
#include "receipt/profile.h"

namespace ozn::receipt::printer {

class PrintResult {
 public:
  PrintResult(std::string name, int copies);

  // failed, "success": false, and the "error" object of domain "receipt" and scope
  // "printer" (replacing an earlier one).
  void setError(int statusCode, const char* error, const char* reason, const std::string& message);
  // Appends "[" + level + "] " + text.
  void log(const char* level, const std::string& text);
  // An "ERROR" log line of the message, then setError.
  void fail(int statusCode, const char* error, const char* reason, const std::string& message);
  // 410 "cancelled" / "gone", "Cancelled", without a log line.
  void cancel();
  // Completes the document: "name", "success", "copies_printed" when it failed
  // after the printer took some copies, and "detail" with the log unless there is
  // one.
  rapidjson::Document& result();

  std::string name;
  int copies = 0;
  int printed = 0;  // the copies that the printer took
  bool failed = false;
  rapidjson::Document document;
  std::vector<std::string> logLines;
};

class PrinterContext {
 public:
  std::string error;  // no printer writes it
  std::shared_ptr<PrintResult> result;
  std::string name;
  int copies = 0;
  std::shared_ptr<Profile> profile;
  std::shared_ptr<printing::model::Printer> printer;
};

class ReceiptPrinter {
 public:
  virtual ~ReceiptPrinter() = default;

  // The context after doPrint, holding the print result; std::invalid_argument
  // "profile" or "printer" for an empty one.
  std::shared_ptr<PrinterContext> print(const workflow::ReceiptJob& job, int copies, std::shared_ptr<Profile> profile,
                                        std::shared_ptr<printing::model::Printer> printer, boost::any* output);

  virtual void doPrint(std::shared_ptr<PrinterContext>& context, boost::any* output) = 0;
};

// The start that every doPrint shares: the print result (with the context's name
// and copies, not failed, an empty document) stored in the context, then the checks
// of the job and the printer: the pump; a job with nothing to print (`hasContent`
// false) 400 "Invalid job", a printer without a name 400 "Invalid printer" (both
// without a log line); a printer whose status cannot be read, or reports an error
// text, 400 "invalid_printer". Returns the printer's description, or an empty
// pointer when the result failed or the pump took the quit message.
std::shared_ptr<printing::model::PrinterInfo> beginPrint(PrinterContext& context, bool hasContent);

// Serves every waiting message of the window thread; false (the result cancelled)
// when it takes the quit message. A cancellation that cannot be recorded ends the
// process rather than let the job print on.
bool pumpMessages(std::shared_ptr<PrintResult>& result) noexcept;

}  // namespace ozn::receipt::printer
