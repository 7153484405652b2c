#pragma once
// Owners of spooler printer handles and printer device contexts, and the geometry
// of a printer page.
//
// A slot is a variable that holds one handle or null; the operations below replace,
// close and clear the value in the caller's slot, so every handle is closed on every
// path. Failures are reported by the result and the thread's last error (for the
// caller's message); nothing here throws for a spooler failure.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/spooler/spooler.h"
#include "printing/model/devmode.h"

namespace ozn::printing {

using PrinterHandle = platform::spooler::HANDLE;
using DeviceContext = platform::spooler::HPRINTERDC;

// Opens the named printer into the slot; a null or empty name closes what the slot
// holds and fails with ERROR_BAD_ARGUMENTS. With an enumeration, the printer's
// description is the one the enumeration took.
bool openPrinter(const char16_t* name, PrinterHandle& slot, const platform::spooler::Enumeration* from = nullptr);
void closePrinter(PrinterHandle& slot);
// A device context for the printer with a copy of the driver settings (the
// printer's defaults when the holder is empty); later changes to the holder do not
// reach it.
bool createPrinterDc(const std::u16string& deviceName, const model::DevMode& devMode, DeviceContext& slot);
void deleteDc(DeviceContext& slot);

std::u16string utf8ToWide(const std::string& text);

}  // namespace ozn::printing

namespace ozn::printing::model {

// The page of a printer device context, in device pixels.
struct PaperInfo {
  std::int32_t dpiX = 0;
  std::int32_t dpiY = 0;
  std::int32_t physicalWidth = 0;
  std::int32_t physicalHeight = 0;
  std::int32_t offsetX = 0;
  std::int32_t offsetY = 0;
  std::int32_t printableWidth = 0;   // HORZRES
  std::int32_t printableHeight = 0;  // VERTRES
  std::int32_t orientation = 0;      // the driver's DC_ORIENTATION answer, set by the printing step

  // The geometry of the device context; false (and an empty pointer) for a null
  // context or one without a resolution.
  static bool load(DeviceContext dc, std::shared_ptr<PaperInfo>& paper);
};

}  // namespace ozn::printing::model
