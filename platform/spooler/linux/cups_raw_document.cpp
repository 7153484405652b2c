// RAW documents of printer handles: one CUPS job each, its one document
// application/vnd.cups-raw, its bytes streamed to the server as they are written.

#include <cups/cups.h>

#include <algorithm>
#include <cstring>

#include "platform/spooler/devmode.h"
#include "platform/spooler/linux/cups_connection.h"
#include "platform/spooler/linux/device_context.h"
#include "platform/spooler/raw_document.h"
#include "platform/unicode.h"

namespace platform::spooler {

// A document between start_doc_printer and end_doc_printer, owned by its Printer. Destroying it
// cancels the job it still records, so early returns and closing the handle midway leave no
// half-sent job; a delivered job must therefore be cleared from `job` first.
struct RawDocument {
  http_t* http = nullptr;  // the document's own connection
  std::string queue;
  ServerJob job;
  // Pairs start_page_printer with end_page_printer; page boundaries are not sent to the server.
  bool page = false;
  // Once set, documentOf refuses further pages and writes with this error, until end_doc_printer
  // reports it again and drops the document.
  DWORD failure = 0;  // the failed write that cancelled the job

  ~RawDocument() { cancel_job(http, queue, job); }
};

// Defined here, where RawDocument is complete, so that code which sees only its declaration can
// destroy a Printer.
void RawDocumentDeleter::operator()(RawDocument* document) const noexcept { delete document; }

namespace {

// Pieces of a write, so that the server's answers are looked at in between.
constexpr std::size_t kPiece = 64 * 1024;

// A null datatype counts as RAW. Only ASCII letters are folded, independent of the locale: "raw"
// matches, while an empty string or "RAW " with a trailing space does not.
bool isRaw(const char16_t* datatype) {
  if (datatype == nullptr) return true;
  std::u16string text(datatype);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; });
  return text == u"RAW";
}

// The document of a handle, for the calls that need one in progress.
RawDocument* documentOf(HANDLE handle) {
  Printer* printer = live_printer(handle);
  if (printer == nullptr) return nullptr;
  if (!printer->document) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (printer->document->failure != 0) {
    set_last_error(printer->document->failure);
    return nullptr;
  }
  return printer->document.get();
}

}  // namespace

HANDLE open_printer(const std::u16string& name, const PRINTER_DEFAULTS& defaults) {
  if (!isRaw(defaults.pDatatype)) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (defaults.pDevMode != nullptr) {
    // The caller passes no length, so it is taken from the structure's own two size fields; the
    // block must really extend that far.
    const std::size_t size = std::size_t{defaults.pDevMode->dmSize} + defaults.pDevMode->dmDriverExtra;
    if (!is_our_devmode(defaults.pDevMode, size)) {
      set_last_error(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  // Compared for equality, so PRINTER_ACCESS_USE combined with any further right is refused too.
  if (defaults.DesiredAccess != 0 && defaults.DesiredAccess != PRINTER_ACCESS_USE) {
    set_last_error(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return open_printer(name);
}

// Returns the job's id, or 0 with the last error set. The document is attached to the printer only
// after the last step succeeds, so a failed start leaves the handle free for another attempt.
DWORD start_doc_printer(HANDLE handle, const DOC_INFO_1& info) {
  Printer* printer = live_printer(handle);
  if (printer == nullptr) return 0;
  // A document whose write failed still occupies the handle until end_doc_printer removes it.
  if (printer->document || !isRaw(info.pDatatype)) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (info.pOutputFile != nullptr) {
    set_last_error(ERROR_NOT_SUPPORTED);
    return 0;
  }
  std::unique_ptr<RawDocument, RawDocumentDeleter> doc(new RawDocument);
  doc->queue = printer->queue->name;
  // The document needs a connection to itself: its request stays open from cupsStartDocument until
  // the end, and another request in between would break into the stream.
  doc->http = connect_to_server();
  if (doc->http == nullptr) {
    set_last_error(RPC_S_SERVER_UNAVAILABLE);
    return 0;
  }
  const std::string name = info.pDocName ? platform::unicode::to_utf8(info.pDocName) : std::string();
  const char* title = name.empty() ? nullptr : name.c_str();
  doc->job = create_job(doc->http, doc->queue, title, 0, nullptr);
  if (doc->job.id <= 0) {
    set_last_error(error_of(cupsLastError(), doc->http));
    return 0;
  }
  // The final 1 marks this as the job's last document. HTTP_STATUS_CONTINUE means the server is
  // ready for the data.
  if (cupsStartDocument(doc->http, doc->queue.c_str(), doc->job.id, title, CUPS_FORMAT_RAW, 1) !=
      HTTP_STATUS_CONTINUE) {
    // Read before the reset, because cancelling talks to the server and can replace libcups' last
    // error.
    const DWORD error = error_of(cupsLastError(), doc->http);
    doc.reset();  // cancels the job
    set_last_error(error);
    return 0;
  }
  // Taken before the move, which leaves `doc` null.
  const int job = doc->job.id;
  printer->document = std::move(doc);
  return static_cast<DWORD>(job);
}

bool start_page_printer(HANDLE handle) {
  RawDocument* doc = documentOf(handle);
  if (doc == nullptr) return false;
  if (doc->page) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  doc->page = true;
  return true;
}

bool end_page_printer(HANDLE handle) {
  RawDocument* doc = documentOf(handle);
  if (doc == nullptr) return false;
  if (!doc->page) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  doc->page = false;
  return true;
}

// `written` is either the full count or 0, even if some pieces had gone out before a failure. Null
// bytes with a count of 0 succeed and send nothing.
bool write_printer(HANDLE handle, const void* bytes, DWORD count, DWORD& written) {
  written = 0;
  RawDocument* doc = documentOf(handle);
  if (doc == nullptr) return false;
  if (bytes == nullptr && count != 0) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  const char* data = static_cast<const char*>(bytes);
  for (std::size_t at = 0; at < count;) {
    // A write of 150000 bytes goes out as 65536, 65536 and 18928.
    const std::size_t n = std::min<std::size_t>(kPiece, count - at);
    if (cupsWriteRequestData(doc->http, data + at, n) != HTTP_STATUS_CONTINUE) {
      // Nothing of a truncated stream may print.
      doc->failure = error_of(cupsLastError(), doc->http);
      // The failure is stored before this call, since cancelling can change the error libcups
      // reports. The document stays attached, so that later calls meet the same failure.
      cancel_job(doc->http, doc->queue, doc->job);
      set_last_error(doc->failure);
      return false;
    }
    at += n;
  }
  written = count;
  return true;
}

bool end_doc_printer(HANDLE handle) {
  Printer* printer = live_printer(handle);
  if (printer == nullptr) return false;
  if (!printer->document) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Taken off the printer before anything can fail, so the handle can start a new document
  // whatever the outcome here.
  std::unique_ptr<RawDocument, RawDocumentDeleter> doc = std::move(printer->document);
  if (doc->failure != 0) {
    set_last_error(doc->failure);
    return false;
  }
  // The server's verdict on the document arrives only now; successful writes alone do not mean
  // that it accepted the job.
  const ipp_status_t finished = finish_document(doc->http, doc->queue);
  if (!accepted(finished)) {
    const DWORD error = error_of(finished, doc->http);
    doc.reset();  // cancels what the server holds of the job
    set_last_error(error);
    return false;
  }
  // Without this the destructor would cancel the job that was just delivered.
  doc->job = ServerJob{};  // the server has it
  return true;
}

}  // namespace platform::spooler
