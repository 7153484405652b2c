// Fuzzes the receipt markup parser with the model and the layout behind it: any
// input ends in error texts or a laid-out receipt on a narrow and a wide profile;
// the layout's own refusals are exceptions.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "receipt/html/markup.h"
#include "receipt/layout/layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ozn::receipt;
  static const auto names = html::MarkupNames::create();
  static const StyleKeywords keywords;
  static const auto profiles = Profiles::instance();
  auto parsed = html::parseReceipt(*names, data, size);
  if (!parsed->errors.empty() || !parsed->receipt) return 0;
  for (const char* name : {"epson_tm88VI_58mm", "generic_210mm"}) {
    try {
      layout::layoutReceipt(keywords, profiles->find(name)->copy(""), parsed->receipt);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
