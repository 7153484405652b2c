#pragma once
// What the drawn-receipt suites share: one private CUPS server for the test program,
// with capture queues of an 80 mm receipt printer whose printable area is the whole
// paper ("Receipt80", 200 mm pages; "Receipt80Short", 100 mm), and helpers that lay
// markup out, render it and play its pages. GDI+ and the imaging library that decodes
// pictures run as start-up brings them up (imaging_environment.cpp).

#include <memory>
#include <string>
#include <vector>

#include "printing/model/print_order.h"
#include "receipt/profile.h"
#include "receipt/render/emf_render.h"
#include "tests/printing/support/cups_server.h"
#include "tests/support/gdi_canvas.h"

namespace ozn::receipt::emf_test {

quillet::testing::CupsServer& server();
const quillet::testing::TempFolder& folder();

// A receipt of one section with the content (tables, pictures, barcodes).
std::string receipt(const std::string& content);
// The rows (<tr> elements) as a table.
std::string table(const std::string& rows);
// A barcode of its own row.
std::string barcode(const std::string& type, const std::string& value);
// A private copy of a built-in profile with the override (a JSON object) applied.
std::shared_ptr<Profile> profileFor(const std::string& name, const std::string& override = "{}");
// A printer with the queue's default driver settings.
std::shared_ptr<printing::model::Printer> printerFor(const std::u16string& queue);
// Parses and lays out the markup for the profile and renders it for the queue.
std::shared_ptr<render::RenderContext> renderMarkup(const std::string& markup, const std::shared_ptr<Profile>& profile,
                                                    const std::u16string& queue);
// The rendered job; null when the render recorded an error.
std::shared_ptr<render::EmfJob> jobOf(const render::RenderContext& context);

// A page played at its own size and resolution, and lengths on it.
std::unique_ptr<quillet::testing::GdiCanvas> play(const util::gdi::BasicEmf& page);
double millimetres(int pixels, int dpi);
// The runs of rows that hold ink between the columns `left` and `right` (pixels),
// top to bottom, as rectangles of their ink.
std::vector<platform::gdi::RECT> inkBands(const quillet::testing::GdiCanvas& canvas, int left, int right);

}  // namespace ozn::receipt::emf_test
