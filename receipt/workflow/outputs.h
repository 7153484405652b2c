#pragma once
// The renderer and the receipt printer of a profile format ("RAW" or "EMF"). A
// format without them gets empty pointers, and a job that reaches the print step
// with it fails with a render error instead of printing.

#include <memory>
#include <string>

#include "receipt/printer/receipt_printer.h"
#include "receipt/render/render.h"

namespace ozn::receipt::workflow {

std::unique_ptr<render::Render> createRender(const std::string& format);
std::unique_ptr<printer::ReceiptPrinter> createPrinter(const std::string& format);

}  // namespace ozn::receipt::workflow
