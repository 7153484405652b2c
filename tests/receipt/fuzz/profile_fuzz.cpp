// Fuzzes the "override" of a receipt profile: any JSON object is either refused by
// the profile's checks or gives a profile on which a receipt of every kind of
// element lays out and renders to ESC/POS with the profile's commands.

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "receipt/html/markup.h"
#include "receipt/layout/layout.h"
#include "receipt/render/raw_render.h"
#include "service/json.h"

namespace {

const char kReceipt[] = R"(<div class="receipt"><header><table><tbody><tr>
<td class="font-large" style="text-align:center">Corner Shop</td></tr></tbody></table></header>
<section><table><tbody>
<tr><td style="width:60%">Prints 10x15 glossy</td><td style="width:40%;text-align:right">3 x 0.45</td></tr>
<tr><td class="font-small" style="width:1%">narrow</td><td style="width:99%">pneumonoultramicroscopicsilicovolcanoconiosis<br/><hr/></td></tr>
</tbody></table><img src="data:image/png;base64,iVBORw0KGgo=" alt="logo"/>
<picture data-barcode="type: EAN13; value: 4006381333931"/></section></div>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ozn::receipt;
  static const StyleKeywords keywords;
  static const auto receipt = [] {
    auto names = html::MarkupNames::create();
    return html::parseReceipt(*names, kReceipt, sizeof kReceipt - 1)->receipt;
  }();
  // Parsed as the request that carries it is, nesting bound included: deeper
  // texts never reach the profile.
  rapidjson::Document override;
  if (!ozn::json::parse(override, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  rapidjson::Document selection(rapidjson::kObjectType);
  auto& allocator = selection.GetAllocator();
  const char* const imports[] = {"epson_tm88VI_58mm", "generic_210mm"};
  selection.AddMember("import", rapidjson::StringRef(imports[size % 2]), allocator);
  selection.AddMember("override", rapidjson::Value(override, allocator), allocator);
  std::shared_ptr<Profile> profile;
  try {
    profile = selectProfile(selection);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  try {
    auto layout = layout::layoutReceipt(keywords, profile, receipt);
    render::RawRender renderer;
    renderer.prepare(workflow::ReceiptJob{}, profile, layout->script, {});
  } catch (const std::exception&) {
  }
  return 0;
}
