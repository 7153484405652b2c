// The renderers and receipt printers by format: "RAW" has the ESC/POS stream,
// "EMF" the drawn metafile pages.

#include "receipt/workflow/outputs.h"

#include "receipt/printer/gdi_printer.h"
#include "receipt/printer/raw_printer.h"
#include "receipt/render/emf_render.h"
#include "receipt/render/raw_render.h"

namespace ozn::receipt::workflow {

std::unique_ptr<render::Render> createRender(const std::string& format) {
  if (format == "RAW") return std::make_unique<render::RawRender>();
  if (format == "EMF") return std::make_unique<render::EmfRender>();
  return nullptr;
}

std::unique_ptr<printer::ReceiptPrinter> createPrinter(const std::string& format) {
  if (format == "RAW") return std::make_unique<printer::RawPrinter>();
  if (format == "EMF") return std::make_unique<printer::GdiPrinter>();
  return nullptr;
}

}  // namespace ozn::receipt::workflow
