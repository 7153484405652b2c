#pragma once
// RAW spooler documents: bytes that a printer handle sends to its printer unchanged,
// as ESC/POS receipt printers are driven.
//
// A handle opened with defaults (open_printer with PRINTER_DEFAULTS) checks the data
// type ("RAW" is the only one offered), the driver settings (a block of ours or
// none) and the access asked for; the settings do not reach the printer, whose
// bytes go unchanged. A document (start_doc_printer .. end_doc_printer) is one job
// of the print server's queue, created over a connection of the document's own and
// started as application/vnd.cups-raw; write_printer streams its bytes to the server
// as they come. A write that fails cancels the job at once, so that a truncated
// stream never prints: end_doc_printer then fails with the write's error. The job
// is the server's only once end_doc_printer succeeds, which it does only when the
// server accepted the whole document. Closing a handle whose document is not ended
// cancels its job.
//
// Like the rest of the spooler, every call reports failure by its result and the
// thread's last error (RPC_S_SERVER_UNAVAILABLE when the server cannot be reached,
// ERROR_INVALID_PRINTER_STATE when the queue does not accept jobs); none throws.

#include <cstddef>
#include <string>

#include "platform/error.h"
#include "platform/spooler/spooler.h"

namespace platform::spooler {

// PRINTER_DEFAULTS::DesiredAccess.
inline constexpr DWORD PRINTER_ACCESS_USE = 0x00000008;

struct PRINTER_DEFAULTS {
  const char16_t* pDatatype = nullptr;  // null or "RAW"
  const DEVMODE* pDevMode = nullptr;    // dmSize + dmDriverExtra bytes, or null
  DWORD DesiredAccess = 0;              // 0 or PRINTER_ACCESS_USE
};

// OpenPrinterW with defaults: a handle as open_printer gives it; null with
// ERROR_INVALID_PARAMETER for another data type or settings that are not ours,
// ERROR_ACCESS_DENIED for other access.
HANDLE open_printer(const std::u16string& name, const PRINTER_DEFAULTS& defaults);

// DOC_INFO_1: the name becomes the job's; output to a file is not offered.
struct DOC_INFO_1 {
  const char16_t* pDocName = nullptr;
  const char16_t* pOutputFile = nullptr;
  const char16_t* pDatatype = nullptr;  // null or "RAW"
};

// StartDocPrinterW at level 1: the job id, 0 on failure.
DWORD start_doc_printer(HANDLE printer, const DOC_INFO_1& info);
// StartPagePrinter and EndPagePrinter: the pages of a RAW document only count.
bool start_page_printer(HANDLE printer);
bool end_page_printer(HANDLE printer);
// WritePrinter: `written` is `count` on success, 0 on failure.
bool write_printer(HANDLE printer, const void* bytes, DWORD count, DWORD& written);
// EndDocPrinter: true once the server has accepted the whole document.
bool end_doc_printer(HANDLE printer);

}  // namespace platform::spooler
