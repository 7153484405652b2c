#pragma once
// The GDI receipt printer: delivers the drawn pages of an `EmfJob` to a printer
// through the spooler. Each document opens its own printer handle and device
// context, with the driver settings' copy count, and plays every page stretched over
// the page's printable area. The copies go in one document when the driver takes
// them all, else in documents of the driver's maximum; a document is named after the
// job ("Ticket" without a name), followed by " (" + index + "/" + the document's
// copies + ")", the index being 1 for a single document and the copies printed so far
// when they are split.
//
// Every spooler result is examined: a failure stops the job with the first error and
// abandons the document in progress, so that no partial or blank receipt is printed
// and no failure passes as printed; a document that the abort procedure gave up on
// reports the job cancelled.

#include "receipt/printer/receipt_printer.h"

namespace ozn::receipt::printer {

class GdiPrinter : public ReceiptPrinter {
 public:
  // The output must hold a std::shared_ptr<render::EmfJob>, otherwise
  // boost::bad_any_cast is thrown.
  void doPrint(std::shared_ptr<PrinterContext>& context, boost::any* output) override;
};

}  // namespace ozn::receipt::printer
