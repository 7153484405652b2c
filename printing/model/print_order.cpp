// Printers, resources and their JSON.

#include "printing/model/print_order.h"

#include <boost/algorithm/string/predicate.hpp>

#include <locale>

#include "cutl/encoding.h"
#include "printing/model/printer_info.h"

namespace ozn::printing::model {

namespace {

// A missing member or one of another type leaves `out` untouched, so the caller sets the default
// first. Copying by length keeps embedded nulls, which holdsNull could not find if the text were
// cut at the first one.
void takeString(const rapidjson::Value& object, const char* name, std::string& out) {
  if (auto it = object.FindMember(name); it != object.MemberEnd() && it->value.IsString())
    out.assign(it->value.GetString(), it->value.GetStringLength());
}

// Works like takeString, with a conversion from the JSON's UTF-8 to the UTF-16 used in a Printer.
void takeName(const rapidjson::Value& object, const char* name, std::u16string& out) {
  if (auto it = object.FindMember(name); it != object.MemberEnd() && it->value.IsString())
    out = cutl::encoding::to_utf16(std::string(it->value.GetString(), it->value.GetStringLength()));
}

}  // namespace

// The settings are a deep copy, so later changes to `devMode` do not reach this printer. A
// `devMode` that is not valid gives empty settings.
Printer::Printer(const PrinterInfo& info, const DevMode& devMode)
    : printerName(info.printerName),
      serverName(info.serverName),
      portName(info.portName),
      driverName(info.driverName),
      settings(devMode) {}

void writePrinter(const Printer& printer, rapidjson::Value& target, rapidjson::Document::AllocatorType& allocator) {
  target.SetObject();
  auto name = [&](const char* member, const std::u16string& value) {
    target.AddMember(rapidjson::StringRef(member), rapidjson::Value(cutl::encoding::to_utf8(value), allocator),
                     allocator);
  };
  name("printer_name", printer.printerName);
  name("driver_name", printer.driverName);
  name("port_name", printer.portName);
  name("server_name", printer.serverName);
  // Without valid settings the member is left out altogether; readPrinter accepts its absence and
  // leaves the settings empty.
  if (printer.settings.valid()) {
    rapidjson::Value settings;
    writeDevMode(printer.settings, settings, allocator);
    target.AddMember("settings", settings, allocator);
  }
}

void readPrinter(const rapidjson::Value& value, Printer& printer) {
  // Everything is emptied before the first check, so a failure cannot leave names or settings of
  // an earlier printer behind.
  printer.printerName.clear();
  printer.serverName.clear();
  printer.portName.clear();
  printer.driverName.clear();
  printer.settings.release();
  if (!value.IsObject()) throw std::invalid_argument("An object is expected.");
  // Only this name is mandatory. It is checked by hand because takeName would pass over a missing
  // or mistyped member without an error.
  auto name = value.FindMember("printer_name");
  if (name == value.MemberEnd()) throw std::invalid_argument("The 'printer_name' member is missing.");
  if (!name->value.IsString()) throw std::invalid_argument("The 'printer_name' member is not a string.");
  takeName(value, "printer_name", printer.printerName);
  takeName(value, "driver_name", printer.driverName);
  takeName(value, "port_name", printer.portName);
  takeName(value, "server_name", printer.serverName);
  auto settings = value.FindMember("settings");
  // Missing settings are no failure: the printer is then complete with its names and an empty
  // settings holder.
  if (settings == value.MemberEnd() || !settings->value.IsObject()) return;
  auto devmode = settings->value.FindMember("devmode");
  if (devmode == settings->value.MemberEnd() || !devmode->value.IsObject()) return;
  // The four names are already filled in when this throws, so after an exception the printer is
  // not empty.
  readDevMode(devmode->value, printer.settings);
}

void readResource(const rapidjson::Value& value, Resource& resource) {
  resource.url.clear();
  resource.printCount = 0;
  resource.autoRotate = false;
  resource.fitMode = kFitNone;
  if (!value.IsObject()) throw std::invalid_argument("An object is expected.");
  takeString(value, "role", resource.role);
  takeString(value, "type", resource.type);
  takeString(value, "url", resource.url);
  // IsInt accepts only integers that fit 32 bits, so 2.0, "2" and 3000000000 all leave the count
  // at 0.
  if (auto count = value.FindMember("print_count"); count != value.MemberEnd() && count->value.IsInt())
    resource.printCount = count->value.GetInt();
  if (auto rotate = value.FindMember("auto_rotate"); rotate != value.MemberEnd() && rotate->value.IsBool())
    resource.autoRotate = rotate->value.GetBool();
  if (auto fit = value.FindMember("fit_mode"); fit != value.MemberEnd() && fit->value.IsString()) {
    std::string mode(fit->value.GetString(), fit->value.GetStringLength());
    // A default-constructed locale is a copy of the global one and decides how case is ignored.
    // "FIT" and "Fit" both select kFit; an unknown word leaves kFitNone.
    const std::locale locale;
    if (boost::algorithm::iequals(mode, "fit", locale))
      resource.fitMode = kFit;
    else if (boost::algorithm::iequals(mode, "fill", locale))
      resource.fitMode = kFill;
  }
}

}  // namespace ozn::printing::model
