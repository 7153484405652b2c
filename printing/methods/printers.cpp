// enumPrinters, getPrinterStatus and getPrinterSettings.

#include <rapidjson/document.h>

#include "cutl/encoding.h"
#include "printing/methods/handlers.h"
#include "printing/model/devmode.h"
#include "printing/model/printer_info.h"

namespace ozn::methods {

namespace model = printing::model;

namespace {

// The description of the printer named by "printer_name", else of the default
// printer; a printer that cannot be described fails the request with 500.
std::shared_ptr<model::PrinterInfo> requestedPrinter(const Message& message) {
  // An absent "printer_name" and an empty one both leave `name` empty, so both fall back to the
  // default printer. If there is no default either, the empty name makes loadPrinterInfo return
  // false and the request fails below.
  std::u16string name;
  if (auto given = message.request->optionalString("printer_name")) name = cutl::encoding::to_utf16(*given);
  std::u16string defaultName = model::getDefaultPrinterName();
  if (name.empty()) name = defaultName;
  std::shared_ptr<model::PrinterInfo> info;
  if (!model::loadPrinterInfo(name, defaultName, info) || !info)
    throw protocol::MethodFailedException("Cannot get the specified printer information.");
  // loadPrinterInfo also returns true for a printer it could not open or query and puts the reason
  // in `error`, so its result alone does not prove success.
  if (!info->error.empty()) throw protocol::MethodFailedException(cutl::encoding::to_utf8(info->error));
  return info;
}

}  // namespace

// A printer that cannot be described does not fail this request: it stays in the list as an item
// with an "error" member.
void enumPrinters(std::shared_ptr<Context>, std::shared_ptr<Message> message) {
  auto response = Response::forMessage(message);
  model::PrinterList list;
  model::enumeratePrinters(list);
  // Written straight into the response's document: the list can be large.
  auto& allocator = response->document.GetAllocator();
  rapidjson::Value items(rapidjson::kArrayType);
  items.Reserve(static_cast<rapidjson::SizeType>(list.printers.size()), allocator);
  for (const auto& info : list.printers) {
    rapidjson::Value item;
    model::writePrinterInfo(*info, item, allocator);
    // PushBack moves the value out and leaves `item` null, hence a new one for each printer.
    items.PushBack(item, allocator);
  }
  rapidjson::Value result(rapidjson::kObjectType);
  result.AddMember("items", items, allocator);
  response->document.AddMember("result", result, allocator);
}

void getPrinterStatus(std::shared_ptr<Context>, std::shared_ptr<Message> message) {
  auto response = Response::forMessage(message);
  auto info = requestedPrinter(*message);
  // The members of `result` live in this document's allocator, so the document has to outlive it.
  rapidjson::Document document;
  rapidjson::Value result;
  model::writePrinterInfo(*info, result, document.GetAllocator());
  Response::setResult(*response, result);
}

void getPrinterSettings(std::shared_ptr<Context>, std::shared_ptr<Message> message) {
  auto response = Response::forMessage(message);
  auto info = requestedPrinter(*message);
  rapidjson::Document document;
  auto& allocator = document.GetAllocator();
  rapidjson::Value result;
  model::writePrinterInfo(*info, result, allocator);
  model::DevMode devMode;
  // The return value can be ignored because a failed load leaves the holder empty, which valid()
  // reports next.
  model::loadDefaultDevMode(info->printerName, devMode);
  if (!devMode.valid())
    throw protocol::MethodFailedException("Cannot get the specified printer device mode information.");
  rapidjson::Value settings;
  model::writeDevMode(devMode, settings, allocator);
  result.AddMember("settings", settings, allocator);
  Response::setResult(*response, result);
}

}  // namespace ozn::methods
