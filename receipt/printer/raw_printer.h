#pragma once
// The raw receipt printer: the ESC/POS stream of a RawJob sent unchanged to the
// printer as RAW spooler documents named "Receipt", one document (one job of the
// print server) per copy.
//
// The printer is opened with the data type "RAW" and the job's driver settings when
// it has valid ones, plainly otherwise. Every spooler call is examined: a failure
// is logged and recorded (503 "print_error" / "invalid_printer") and no further
// copy starts; a document whose write failed is cancelled by the spooler, so that
// no truncated stream prints, and one that the server did not accept at its end is
// a failure too, so that no job is reported as printed that the server refused.
// The printer handle is closed on every path.

#include <memory>
#include <string>

#include "printing/model/print_order.h"
#include "printing/model/printer_info.h"
#include "printing/printer.h"
#include "receipt/printer/receipt_printer.h"

namespace ozn::receipt::printer {

class RawPrinter final : public ReceiptPrinter {
 public:
  // The output must hold a std::shared_ptr<render::RawJob> (boost::bad_any_cast
  // otherwise).
  void doPrint(std::shared_ptr<PrinterContext>& context, boost::any* output) override;
};

// The two steps of a RAW print, each recording its own failure in the result:
// opening the described printer into the slot (false also when the pump took the
// quit message), and one document of `data` on the open handle.
bool openRawPrinter(std::shared_ptr<PrintResult>& result, const printing::model::Printer& printer,
                    const printing::model::PrinterInfo& info, printing::PrinterHandle& slot);
bool writeRawDocument(PrintResult& result, printing::PrinterHandle handle, const std::string& printerName,
                      const std::string& data);

}  // namespace ozn::receipt::printer
