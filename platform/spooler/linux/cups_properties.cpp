// The properties of a queue from the print server: its IPP description, and the
// PPD that the server keeps for it.

#include <cups/cups.h>
#include <cups/ppd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/error.h"
#include "platform/spooler/linux/cups_connection.h"
#include "platform/spooler/linux/cups_ppd.h"
#include "platform/spooler/properties.h"
#include "platform/unicode.h"

// The PPD interface of libcups is the only way to read a queue's own options; it is
// marked deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace platform::spooler {
namespace {

// Upper end of the copies list. Each count becomes a choice of its own, so a server range of
// 1-9999 yields 99 choices.
constexpr int kMaxCopies = 99;

// These names have to match the lookups in get_printer_properties: an attribute that is looked up
// there but not requested here is absent from the answer, and its property silently drops out.
const char* const kRequested[] = {
    "media-supported",         "media-source-supported",     "orientation-requested-supported",
    "print-quality-supported", "print-color-mode-supported", "sides-supported",
    "copies-supported",
};

// The PPD options that the IPP properties cover.
constexpr std::string_view kCovered[] = {"PageSize", "PageRegion", "InputSlot", "ColorModel", "Duplex"};

// Keeps the server's order. With an empty `known` any non-empty value passes; otherwise values
// outside it are dropped. A missing attribute gives a property without choices, which
// get_printer_properties leaves out.
Property keywords(PropertyKind kind, ipp_attribute_t* attr, std::initializer_list<const char*> known = {}) {
  Property property;
  property.kind = kind;
  if (!attr) return property;
  for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
    const char* value = ippGetString(attr, i, nullptr);
    if (!value || !*value) continue;
    if (known.size() &&
        std::none_of(known.begin(), known.end(), [&](const char* k) { return std::strcmp(k, value) == 0; }))
      continue;
    // The text stays empty here; PropertyRules::describe fills it in for the dialog's language.
    property.choices.push_back({value, {}});
  }
  return property;
}

// The outer loop runs over `known`, so the choices take the table's order and a number the server
// repeats is added once: qualities 5, 4, 4 become "4", "5".
Property enums(PropertyKind kind, ipp_attribute_t* attr, std::initializer_list<std::pair<int, const char*>> known) {
  Property property;
  property.kind = kind;
  if (!attr) return property;
  for (const auto& [number, value] : known)
    for (int i = 0, n = ippGetCount(attr); i < n; ++i)
      if (ippGetInteger(attr, i) == number) {
        property.choices.push_back({value, {}});
        break;
      }
  return property;
}

Property copies(ipp_attribute_t* attr) {
  Property property;
  property.kind = PropertyKind::Copies;
  int upper = 1;
  // ippGetRange returns the lower bound, which is not used, and stores the upper one. Without a
  // range `upper` stays 1, so the property has the single choice "1".
  if (attr && ippGetValueTag(attr) == IPP_TAG_RANGE) ippGetRange(attr, 0, &upper);
  upper = std::clamp(upper, 1, kMaxCopies);
  for (int i = 1; i <= upper; ++i) property.choices.push_back({std::to_string(i), {}});
  return property;
}

// The PPD's options that the IPP properties do not cover, in the PPD's order; the
// PPD read.
PpdFile ppdProperties(const std::string& queue, std::vector<Property>& out) {
  PpdFile ppd = open_queue_ppd(queue);
  if (!ppd) return ppd;
  for (ppd_option_t* option = ppdFirstOption(ppd.get()); option; option = ppdNextOption(ppd.get())) {
    std::string_view keyword = option->keyword;
    // Covered options are skipped because the dialog would otherwise offer, say, the paper size
    // twice: once from IPP and once from the PPD.
    if (!is_ppd_keyword(keyword) || std::find(std::begin(kCovered), std::end(kCovered), keyword) != std::end(kCovered))
      continue;
    Property property;
    property.keyword = option->keyword;
    property.text = option->text[0] ? option->text : option->keyword;
    for (int i = 0; i < option->num_choices; ++i) {
      const ppd_choice_t& choice = option->choices[i];
      std::string_view value = choice.choice;
      // A single space, control character or non-ASCII byte drops the whole choice. Bytes from
      // 0x80 fail whether char is signed (negative) or unsigned (above 0x7F).
      if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
        continue;
      // The index counts the choices kept so far, not the PPD's own. If choice 0 was dropped and
      // the default is choice 2, defaultChoice is 1; if the default itself was dropped,
      // defaultChoice is left untouched.
      if (std::strcmp(choice.choice, option->defchoice) == 0) property.defaultChoice = int(property.choices.size());
      property.choices.push_back({choice.choice, choice.text[0] ? choice.text : choice.choice});
    }
    if (!property.choices.empty()) out.push_back(std::move(property));
  }
  return ppd;
}

}  // namespace

// Both outputs are reset first, so a failure leaves an empty list and empty rules. A queue without
// a PPD still succeeds, with the IPP properties alone.
bool get_printer_properties(const std::u16string& name, std::vector<Property>& properties, PropertyRules* rules) {
  properties.clear();
  if (rules) *rules = PropertyRules();
  std::string queue = platform::unicode::to_utf8(name);
  ipp_t* request = printer_attributes_request(queue, int(sizeof kRequested / sizeof kRequested[0]), kRequested);
  if (!request) return false;
  KeptConnection connection;
  // cupsDoRequest frees the request itself, so it is deleted here only when there is no connection
  // to send it on.
  ipp_t* response = connection.get() ? cupsDoRequest(connection.get(), request, "/") : (ippDelete(request), nullptr);
  if (!response || ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
    // The status has to be read before the response is deleted. Without a response, the reason is
    // the one libcups recorded last.
    ipp_status_t status = response ? ippGetStatusCode(response) : cupsLastError();
    ippDelete(response);
    set_last_error(status == IPP_STATUS_ERROR_NOT_FOUND ? ERROR_INVALID_PRINTER_NAME : RPC_S_SERVER_UNAVAILABLE);
    return false;
  }
  // IPP_TAG_ZERO matches any value type. An attribute the server left out comes back null, which
  // the helpers accept.
  auto attr = [&](const char* attribute) { return ippFindAttribute(response, attribute, IPP_TAG_ZERO); };
  // The order here is the order of the resulting list, and Paper must stay first because the
  // filter below reaches it as found[0].
  Property found[] = {
      keywords(PropertyKind::Paper, attr("media-supported")),
      keywords(PropertyKind::Source, attr("media-source-supported")),
      enums(PropertyKind::Orientation, attr("orientation-requested-supported"), {{3, "portrait"}, {4, "landscape"}}),
      enums(PropertyKind::Quality, attr("print-quality-supported"), {{3, "3"}, {4, "4"}, {5, "5"}}),
      keywords(PropertyKind::Color, attr("print-color-mode-supported"), {"monochrome", "color"}),
      keywords(PropertyKind::Duplex, attr("sides-supported"),
               {"one-sided", "two-sided-long-edge", "two-sided-short-edge"}),
      copies(attr("copies-supported")),
  };
  // The attributes belong to the response, so `attr` must not be used from here on.
  ippDelete(response);
  auto& papers = found[0].choices;  // sizes only: no custom ranges, nothing unknown
  // libcups can work out a size from a self-describing name, so the lookup alone would let
  // custom_min_ and custom_max_ entries through; the prefix test removes those range ends.
  std::erase_if(papers, [](const PropertyChoice& choice) {
    return choice.value.starts_with("custom_m") || pwgMediaForPWG(choice.value.c_str()) == nullptr;
  });
  for (Property& property : found)
    if (!property.choices.empty()) properties.push_back(std::move(property));
  PpdFile ppd = ppdProperties(queue, properties);
  // The rules take over the PPD, since describe and conflicts mark choices in it later. When the
  // caller wants no rules, it is closed on return.
  if (rules && ppd) *rules = PropertyRules(std::make_unique<PropertyRules::Ppd>(PropertyRules::Ppd{std::move(ppd)}));
  return true;
}

}  // namespace platform::spooler
