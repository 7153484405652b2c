// The renderers and receipt printers by format: "RAW" has the ESC/POS stream; the
// drawn metafile pages join here.

#include "receipt/workflow/outputs.h"

#include "receipt/printer/raw_printer.h"
#include "receipt/render/raw_render.h"

namespace ozn::receipt::workflow {

std::unique_ptr<render::Render> createRender(const std::string& format) {
  if (format == "RAW") return std::make_unique<render::RawRender>();
  return nullptr;
}

std::unique_ptr<printer::ReceiptPrinter> createPrinter(const std::string& format) {
  if (format == "RAW") return std::make_unique<printer::RawPrinter>();
  return nullptr;
}

}  // namespace ozn::receipt::workflow
