#pragma once
// What a printer handle and a printer device context hold, shared by the queue
// code (cups_spooler.cpp) and the document code (cups_document.cpp,
// cups_raw_document.cpp).

#include <memory>
#include <string>
#include <thread>

#include "platform/spooler/devmode.h"
#include "platform/spooler/queue.h"
#include "platform/spooler/spooler.h"

namespace platform::spooler {

// One RAW document in progress (cups_raw_document.cpp); deleting it cancels its job.
struct RawDocument;
struct RawDocumentDeleter {
  void operator()(RawDocument* document) const noexcept;
};

struct Printer {
  std::shared_ptr<const Queue> queue;
  std::thread::id owner;
  std::unique_ptr<RawDocument, RawDocumentDeleter> document;
};

// The printer behind a handle, or null (ERROR_INVALID_HANDLE) when it is not one
// that open_printer made and close_printer has not freed yet.
Printer* live_printer(HANDLE printer) noexcept;

// One document in progress (cups_document.cpp).
struct Document;
struct DocumentDeleter {
  void operator()(Document* document) const noexcept;
};

struct PrinterContext {
  std::shared_ptr<const Queue> queue;
  std::string devmode;  // the block the context was made with
  TailOptions options;
  PageGeometry page;
  int mapMode = MM_TEXT;
  ABORTPROC abortProc = nullptr;
  std::unique_ptr<Document, DocumentDeleter> document;
};

// The context behind a handle, or null (ERROR_INVALID_HANDLE) when it is not one
// that create_dc made and delete_dc has not freed yet.
PrinterContext* live_dc(HPRINTERDC dc) noexcept;

}  // namespace platform::spooler
