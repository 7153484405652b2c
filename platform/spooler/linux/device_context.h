#pragma once
// What a printer device context holds, shared by the queue code (cups_spooler.cpp)
// and the document code (cups_document.cpp).

#include <memory>
#include <string>

#include "platform/spooler/devmode.h"
#include "platform/spooler/queue.h"
#include "platform/spooler/spooler.h"

namespace platform::spooler {

// One document in progress (cups_document.cpp).
struct Document;
struct DocumentDeleter {
  void operator()(Document* document) const noexcept;
};

struct DeviceContext {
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
DeviceContext* live_dc(HDC dc) noexcept;

}  // namespace platform::spooler
