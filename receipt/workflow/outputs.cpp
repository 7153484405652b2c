// The renderers and receipt printers by format: the drawn metafile pages for "EMF".

#include "receipt/workflow/outputs.h"

#include "receipt/printer/gdi_printer.h"
#include "receipt/render/emf_render.h"

namespace ozn::receipt::workflow {

std::unique_ptr<render::Render> createRender(const std::string& format) {
  if (format == "EMF") return std::make_unique<render::EmfRender>();
  return nullptr;
}

std::unique_ptr<printer::ReceiptPrinter> createPrinter(const std::string& format) {
  if (format == "EMF") return std::make_unique<printer::GdiPrinter>();
  return nullptr;
}

}  // namespace ozn::receipt::workflow
