// The GDI receipt printer: documents of played pages, batched to the driver's copies.

#include "receipt/printer/gdi_printer.h"

#include <algorithm>

#include "cutl/encoding.h"
#include "platform/error.h"
#include "platform/gdi/metafile.h"
#include "printing/printer.h"
#include "printing/workflow/print_workflow.h"
#include "printing/workflow/workflow.h"
#include "receipt/render/emf_render.h"

namespace ozn::receipt::printer {

namespace {

namespace spooler = platform::spooler;
using cutl::encoding::to_utf8;
using printing::workflow::lastErrorText;

// Ends what one document opened, on every path: the document (abandoned unless it
// ended), the device context and the printer.
struct DocumentScope {
  // Filled in step by step as printDocument opens things, so an early return finds null in
  // whatever was not reached yet.
  printing::PrinterHandle handle = nullptr;
  printing::DeviceContext dc = nullptr;
  bool started = false;

  // The order matters: the abort needs the device context, so it comes before deleteDc, and the
  // printer handle goes last.
  ~DocumentScope() {
    if (started) spooler::abort_doc(dc);
    printing::deleteDc(dc);
    printing::closePrinter(handle);
  }
};

// A failed document or page call: a cancellation when the abort procedure gave the
// document up, else a spooler failure with the system's text.
void spoolerFailure(PrintResult& result, const std::string& what) {
  // Call this straight after the failing call: both this test and lastErrorText depend on the
  // thread's last error, which a later system call may replace.
  if (platform::last_error() == platform::ERROR_PRINT_CANCELLED) {
    result.cancel();
    return;
  }
  result.fail(503, "print_error", "spooler_failure", what + " (" + lastErrorText() + ")");
}

// One document of `copies` copies; false once the result failed.
bool printDocument(std::shared_ptr<PrinterContext>& context, const printing::model::PrinterInfo& info,
                   const render::EmfJob& job, int copies, int index) {
  auto& result = context->result;
  if (!pumpMessages(result)) return false;
  // Converted before the first call that can fail, so that nothing but the message itself is built
  // between a failure and the reading of its error.
  const std::string name = to_utf8(info.printerName);
  DocumentScope scope;
  if (!printing::openPrinter(info.printerName.c_str(), scope.handle)) {
    result->fail(503, "print_error", "invalid_printer", "Cannot open printer (" + lastErrorText() + ") " + name);
    return false;
  }
  auto& settings = context->printer->settings;
  // Written into the Printer that the context shares, so each document sets its own count before
  // its device context is created from these settings.
  settings.setCopies(copies);
  if (!printing::createPrinterDc(info.printerName, settings, scope.dc)) {
    result->fail(503, "print_error", "invalid_printer",
                 "Cannot create the printer DC (" + lastErrorText() + ") " + name);
    return false;
  }
  // GDI wants the abort procedure in place before the document starts; a document given up there
  // shows as ERROR_PRINT_CANCELLED in spoolerFailure.
  spooler::set_abort_proc(scope.dc, &printing::workflow::abortProc);
  if (!pumpMessages(result)) return false;

  std::shared_ptr<printing::model::PaperInfo> paper;
  if (!printing::model::PaperInfo::load(scope.dc, paper) || !paper) {
    result->fail(503, "print_error", "invalid_printer", "Cannot get the printer paper information: " + name);
    return false;
  }

  const std::u16string documentName =
      cutl::encoding::to_utf16(job.name.empty() ? std::string("Ticket") : job.name) +
      cutl::encoding::to_utf16(" (" + std::to_string(index) + "/" + std::to_string(copies) + ")");
  spooler::DOCINFO document;
  document.cbSize = sizeof document;
  document.lpszDocName = documentName.c_str();
  if (spooler::start_doc(scope.dc, document) <= 0) {
    result->fail(503, "print_error", "spooler_failure", "Cannot start the spooler print job (" + lastErrorText() + ")");
    return false;
  }
  // From here on every early return makes the scope abort the document, pages already played
  // included.
  scope.started = true;
  if (!pumpMessages(result)) return false;

  const platform::gdi::RECT area{0, 0, paper->printableWidth, paper->printableHeight};
  for (const auto& page : job.pages) {
    if (!pumpMessages(result)) return false;
    if (spooler::start_page(scope.dc) <= 0) {
      spoolerFailure(*result, "Cannot start the spooler print job page");
      return false;
    }
    // An absent page fails like one that cannot be played, so a receipt with a missing page is
    // never completed.
    if (!page || !platform::gdi::play_enh_metafile(scope.dc, page->get(), area)) {
      result->fail(503, "print_error", "spooler_failure", "Cannot play enhaced metafile (" + lastErrorText() + ")");
      // The page is closed only after the failure has been recorded, since this call could change
      // the last error that the message quotes.
      spooler::end_page(scope.dc);
      return false;
    }
    if (spooler::end_page(scope.dc) <= 0) {
      spoolerFailure(*result, "Cannot finish the spooler print job page");
      return false;
    }
  }
  // Cleared before the call, so that the destructor does not abort a document whose end was
  // already requested, even when end_doc fails.
  scope.started = false;
  if (spooler::end_doc(scope.dc) <= 0) {
    spoolerFailure(*result, "Cannot finish the spooler print job");
    return false;
  }
  return true;
}

}  // namespace

void GdiPrinter::doPrint(std::shared_ptr<PrinterContext>& context, boost::any* output) {
  // Gives a null output the same exception as an output of another type.
  if (output == nullptr) throw boost::bad_any_cast();
  auto job = boost::any_cast<std::shared_ptr<render::EmfJob>>(*output);
  auto info = beginPrint(*context, job && !job->pages.empty());
  if (!info) return;
  int remaining = context->copies;
  // A driver maximum of 0 or 1, or a negative one, counts as 1, which also keeps the loop below
  // advancing.
  const int most = info->maxCopies < 2 ? 1 : info->maxCopies;
  auto& result = context->result;
  // A count below 2 takes this path whatever the driver allows, and is handed to the driver as it
  // stands.
  if (remaining < 2 || remaining <= most) {
    if (printDocument(context, *info, *job, remaining, 1)) result->printed = remaining;
    return;
  }
  // With 5 copies and a maximum of 2, the documents carry 2, 2 and 1 copies and the names end in
  // (2/2), (4/2) and (5/1). The result's count is raised only after a document succeeds, so a
  // failure in the second one leaves it at 2.
  int printed = 0;
  while (remaining > 0) {
    const int copies = std::min(most, remaining);
    printed += copies;
    remaining -= copies;
    if (!printDocument(context, *info, *job, copies, printed)) return;
    result->printed = printed;
  }
}

}  // namespace ozn::receipt::printer
