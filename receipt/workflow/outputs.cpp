// The renderers and receipt printers by format. No format has them yet: the raw
// ESC/POS output and the drawn metafile pages join here.

#include "receipt/workflow/outputs.h"

namespace ozn::receipt::workflow {

std::unique_ptr<render::Render> createRender(const std::string&) { return nullptr; }

std::unique_ptr<printer::ReceiptPrinter> createPrinter(const std::string&) { return nullptr; }

}  // namespace ozn::receipt::workflow
