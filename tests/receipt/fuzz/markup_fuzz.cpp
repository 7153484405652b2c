// Fuzzes the receipt markup parser with the model, the layout and the raw renderer
// behind it: any input ends in error texts or a laid-out receipt on a narrow and a
// wide profile, rendered to ESC/POS or refused with render errors; the layout's own
// refusals are exceptions.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "receipt/html/markup.h"
#include "receipt/layout/layout.h"
#include "receipt/render/raw_render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ozn::receipt;
  static const auto names = html::MarkupNames::create();
  static const StyleKeywords keywords;
  static const auto profiles = Profiles::instance();
  auto parsed = html::parseReceipt(*names, data, size);
  if (!parsed->errors.empty() || !parsed->receipt) return 0;
  for (const char* name : {"epson_tm88VI_58mm", "generic_210mm"}) {
    try {
      auto profile = profiles->find(name)->copy("");
      auto layout = layout::layoutReceipt(keywords, profile, parsed->receipt);
      render::RawRender renderer;
      renderer.prepare(workflow::ReceiptJob{}, profile, layout->script, {});
    } catch (const std::exception&) {
    }
  }
  return 0;
}
