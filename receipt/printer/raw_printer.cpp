// The raw receipt printer.

#include "receipt/printer/raw_printer.h"

#include <limits>

#include "cutl/encoding.h"
#include "platform/error.h"
#include "platform/spooler/raw_document.h"
#include "receipt/render/raw_render.h"
#include "service/util.h"

namespace ozn::receipt::printer {

namespace spooler = platform::spooler;

namespace {

// Reads the calling thread's last error, so it must run before any other call that could overwrite
// it.
std::string lastErrorText() {
  util::LastError error;
  error.capture();
  return cutl::encoding::to_utf8(error.message());
}

// Records a spooler failure of a RAW print with the thread's last error.
void failed(PrintResult& result, const char* what, const std::string& printerName) {
  result.fail(503, "print_error", "invalid_printer", std::string(what) + " (" + lastErrorText() + ") " + printerName);
}

}  // namespace

// The slot belongs to the caller, who closes it whether or not this succeeds. On failure the
// result already holds the error, so the caller only has to return.
bool openRawPrinter(std::shared_ptr<PrintResult>& result, const printing::model::Printer& printer,
                    const printing::model::PrinterInfo& info, printing::PrinterHandle& slot) {
  if (!pumpMessages(result)) return false;
  const std::u16string& name = info.printerName;
  bool open = false;
  if (printer.settings.valid() && !name.empty()) {
    // The settings stay locked while the defaults point at them, which is why the open happens
    // inside this block.
    const spooler::PRINTER_DEFAULTS defaults{u"RAW", printer.settings.lock(), spooler::PRINTER_ACCESS_USE};
    printing::PrinterHandle handle = spooler::open_printer(name, defaults);
    const platform::DWORD error = platform::last_error();  // kept across the close below
    // Whatever the slot held is closed before it is replaced, so calling this again with the same
    // slot leaks no handle.
    printing::closePrinter(slot);
    slot = handle;
    open = handle != nullptr;
    // Puts the open's own error back, because failed() below reads it for the message.
    if (!open) platform::set_last_error(error);
  } else {
    // Without driver settings; an empty name fails with ERROR_BAD_ARGUMENTS.
    open = printing::openPrinter(name.c_str(), slot);
  }
  if (!open) failed(*result, "Cannot open printer", cutl::encoding::to_utf8(name));
  return open;
}

// Once the document has started, each later step runs its matching end call even after a failure,
// and only the first failure is recorded.
bool writeRawDocument(PrintResult& result, printing::PrinterHandle handle, const std::string& printerName,
                      const std::string& data) {
  const spooler::DOC_INFO_1 document{u"Receipt", nullptr, u"RAW"};
  if (spooler::start_doc_printer(handle, document) == 0) {
    failed(result, "Cannot start printer document", printerName);
    return false;
  }
  bool ok = spooler::start_page_printer(handle);
  if (!ok) {
    failed(result, "Cannot start printer page", printerName);
  } else {
    platform::DWORD written = 0;
    // The spooler takes a 32-bit length. Without this test the cast would wrap: 4294967297 bytes
    // would be sent as 1. The error is set by hand because no system call has failed here.
    if (data.size() > std::numeric_limits<platform::DWORD>::max()) {
      platform::set_last_error(platform::ERROR_INVALID_PARAMETER);
      ok = false;
    } else {
      // A write that succeeds but takes fewer bytes than given is a failure too, since the stream
      // would be cut short.
      ok = spooler::write_printer(handle, data.data(), static_cast<platform::DWORD>(data.size()), written) &&
           written == data.size();
    }
    if (!ok) failed(result, "Cannot write to printer", printerName);
    // The end call stands first in the condition so that it runs even when ok is false; testing ok
    // first would skip it and leave the page open.
    if (!spooler::end_page_printer(handle) && ok) {
      failed(result, "Cannot end printer page", printerName);
      ok = false;
    }
  }
  // Also after a failed page or write: the document ends (a failed write's job is
  // already cancelled), and the server's refusal at its end is a failure of its own.
  if (!spooler::end_doc_printer(handle) && ok) {
    failed(result, "Cannot end printer document", printerName);
    ok = false;
  }
  return ok;
}

void RawPrinter::doPrint(std::shared_ptr<PrinterContext>& context, boost::any* output) {
  // Stands in for a null output: casting an empty any throws the documented boost::bad_any_cast.
  static const boost::any none;
  const auto job = boost::any_cast<std::shared_ptr<render::RawJob>>(output ? *output : none);
  const auto info = beginPrint(*context, job && !job->data.empty());
  if (!info) return;
  auto& result = context->result;
  printing::PrinterHandle handle = nullptr;
  // Holds a reference, not a copy, so it closes the handle that openRawPrinter stores later. Being
  // declared after the handle, it is destroyed before it.
  struct Closer {
    printing::PrinterHandle& slot;
    ~Closer() { printing::closePrinter(slot); }
  } closer{handle};
  if (!openRawPrinter(result, *context->printer, *info, handle)) return;
  const std::string name = cutl::encoding::to_utf8(info->printerName);
  // All copies share one open handle. If the second of three fails, printed stays at 1 and the
  // third is not started.
  for (int copy = 0; copy < context->copies && !result->failed; ++copy)
    if (writeRawDocument(*result, handle, name, job->data)) ++result->printed;
}

}  // namespace ozn::receipt::printer
