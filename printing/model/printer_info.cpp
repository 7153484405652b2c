// Printer descriptions: the default printer, one printer, the enumeration and the
// JSON form.

#include "printing/model/printer_info.h"

#include <stdexcept>

#include "cutl/encoding.h"
#include "platform/error.h"
#include "platform/spooler/spooler.h"
#include "printing/model/devmode.h"
#include "printing/model/print_order.h"
#include "printing/printer.h"
#include "service/util.h"

namespace ozn::printing::model {

namespace spooler = platform::spooler;

namespace {

// flags() hands `name` to the JSON without copying it, so it must point to static text such as the
// literals in the tables below.
struct Flag {
  const char* name;
  std::uint32_t bit;
};

// The names become JSON keys in this order, so renaming or moving a row changes what the host
// receives. The bits are those of the Windows printer status.
constexpr Flag kStatusFlags[] = {
    {"PAUSED", 0x1},
    {"ERROR", 0x2},
    {"PENDING_DELETION", 0x4},
    {"PAPER_JAM", 0x8},
    {"PAPER_OUT", 0x10},
    {"MANUAL_FEED", 0x20},
    {"PAPER_PROBLEM", 0x40},
    {"OFFLINE", 0x80},
    {"IO_ACTIVE", 0x100},
    {"BUSY", 0x200},
    {"PRINTING", 0x400},
    {"OUTPUT_BIN_FULL", 0x800},
    {"NOT_AVAILABLE", 0x1000},
    {"WAITING", 0x2000},
    {"PROCESSING", 0x4000},
    {"INITIALIZING", 0x8000},
    {"WARMING_UP", 0x10000},
    {"TONER_LOW", 0x20000},
    {"NO_TONER", 0x40000},
    {"PAGE_PUNT", 0x80000},
    {"USER_INTERVENTION", 0x100000},
    {"OUT_OF_MEMORY", 0x200000},
    {"DOOR_OPEN", 0x400000},
    {"SERVER_UNKNOWN", 0x800000},
    {"POWER_SAVE", 0x1000000},
    {"SERVER_OFFLINE", 0x2000000},
    {"DRIVER_UPDATE_NEEDED", 0x4000000},
};

// Not every bit has a row: 0x20 and those between 0x4000 and 0x80000 are missing. Such a bit shows
// up only in the numeric "value", not among the named flags.
constexpr Flag kAttributeFlags[] = {
    {"QUEUED", 0x1},
    {"DIRECT", 0x2},
    {"DEFAULT", 0x4},
    {"SHARED", 0x8},
    {"NETWORK", 0x10},
    {"LOCAL", 0x40},
    {"ENABLE_DEVQ", 0x80},
    {"KEEPPRINTEDJOBS", 0x100},
    {"DO_COMPLETE_FIRST", 0x200},
    {"WORK_OFFLINE", 0x400},
    {"ENABLE_BIDI", 0x800},
    {"RAW_ONLY", 0x1000},
    {"PUBLISHED", 0x2000},
    {"FAX", 0x4000},
    {"MACHINE", 0x80000},
};

// Builds a description that carries only the name and the reason. A non-empty `error` is what
// marks a failure for requestedPrinter and writePrinterInfo, so the text passed in should not be
// empty.
std::shared_ptr<PrinterInfo> failed(const std::u16string& name, std::u16string error) {
  auto info = std::make_shared<PrinterInfo>();
  info->printerName = name;
  info->error = std::move(error);
  return info;
}

// A capability query answers -1 when it fails or is not supported; such a value is reported as 0.
std::int32_t orZero(std::int32_t value) { return value == -1 ? 0 : value; }

// Writes the raw number and one boolean for each row of the table, set or not. For a status of
// 0x12, "value" is 18, "ERROR" (0x2) and "PAPER_OUT" (0x10) are true and all other flags are
// false.
template <std::size_t N>
rapidjson::Value flags(std::uint32_t value, const Flag (&table)[N], rapidjson::Document::AllocatorType& allocator) {
  rapidjson::Value object(rapidjson::kObjectType);
  object.AddMember("value", rapidjson::Value(value), allocator);
  rapidjson::Value bits(rapidjson::kObjectType);
  for (const Flag& flag : table)
    bits.AddMember(rapidjson::StringRef(flag.name), rapidjson::Value((value & flag.bit) != 0), allocator);
  object.AddMember("flags", bits, allocator);
  return object;
}

}  // namespace

// An empty result stands for no default printer. No printer is then marked as default, because
// loadPrinterInfo does not describe a printer with an empty name.
std::u16string getDefaultPrinterName() {
  std::u16string name;
  if (!spooler::get_default_printer(name)) return {};
  return name;
}

bool loadPrinterInfo(const char16_t* printerName, const std::u16string& defaultPrinterName,
                     std::shared_ptr<PrinterInfo>& info) {
  return loadPrinterInfo(printerName, defaultPrinterName, info, nullptr);
}

bool loadPrinterInfo(const char16_t* printerName, const std::u16string& defaultPrinterName,
                     std::shared_ptr<PrinterInfo>& info, const spooler::Enumeration* from) {
  // The result is false only for a null or empty name, and `info` is then null. Every failure
  // after this point returns true with a description that holds the error.
  info.reset();
  if (printerName == nullptr || *printerName == u'\0') return false;

  PrinterHandle handle = nullptr;
  if (!openPrinter(printerName, handle, from)) {
    util::LastError error;
    // The last error has to be captured before any other call can overwrite it. No handle was
    // opened, so this branch returns without closing one.
    error.capture();
    info = failed(printerName, error.message());
    return true;
  }
  spooler::PrinterInfo2 record;
  DevMode devMode;
  // From here on no branch returns early, so the handle reaches closePrinter below on success and
  // on both failures.
  if (!spooler::get_printer(handle, record)) {
    info = failed(printerName, u"GetPrinter failed to fill the info buffer");
  } else if (!loadDefaultDevMode(printerName, devMode)) {
    info = failed(printerName, u"Cannot get the printer default DEVMODE");
  } else {
    auto result = std::make_shared<PrinterInfo>();
    result->printerName = printerName;
    result->serverName = record.pServerName;
    result->portName = record.pPortName;
    result->driverName = record.pDriverName;
    result->shareName = record.pShareName;
    result->location = record.pLocation;
    result->dataType = record.pDatatype;
    // The comparison is exact, including case.
    result->isDefault = result->printerName == defaultPrinterName;
    result->attributes = record.Attributes;
    result->status = record.Status;
    result->jobCount = record.cJobs;
    result->averagePpm = record.AveragePPM;

    // The queries use the name and port from the spooler's record, not the name the caller gave,
    // together with the default settings loaded above.
    auto ask = [&](std::uint16_t index) {
      return spooler::device_capabilities(record.pPrinterName, record.pPortName, index, devMode.lock(), devMode.size());
    };
    // Comparing with 1 turns both 0 and the failure value -1 into false.
    result->collating = ask(spooler::DC_COLLATE) == 1;
    result->duplex = ask(spooler::DC_DUPLEX) == 1;
    result->color = ask(spooler::DC_COLORDEVICE) == 1;
    result->maxCopies = orZero(ask(spooler::DC_COPIES));
    // One number carries both sizes, the length in the upper 16 bits and the width in the lower
    // 16. 0x0B9A0834 gives a length of 2970 and a width of 2100. The unsigned cast keeps the shift
    // from copying the sign bit down. On -1 the fields keep their defaults.
    if (std::int32_t extent = ask(spooler::DC_MAXEXTENT); extent != -1) {
      result->maxPaperLength = static_cast<std::int16_t>(static_cast<std::uint32_t>(extent) >> 16);
      result->maxPaperWidth = static_cast<std::int16_t>(extent & 0xFFFF);
    }
    if (std::int32_t extent = ask(spooler::DC_MINEXTENT); extent != -1) {
      result->minPaperLength = static_cast<std::int16_t>(static_cast<std::uint32_t>(extent) >> 16);
      result->minPaperWidth = static_cast<std::int16_t>(extent & 0xFFFF);
    }
    result->orientation = orZero(ask(spooler::DC_ORIENTATION));
    result->driverVersion = orZero(ask(spooler::DC_VERSION));
    result->availableMemory = orZero(ask(spooler::DC_PRINTERMEM));
    info = result;
  }
  closePrinter(handle);
  return true;
}

bool loadPrinterInfo(const std::u16string& printerName, const std::u16string& defaultPrinterName,
                     std::shared_ptr<PrinterInfo>& info) {
  // This check must come before c_str(), which would pass on only the part up to the null: a name
  // made of "Lab", a null and "2" would open "Lab". The last error is set by hand so that
  // LastError can supply the message text.
  if (holdsNull(printerName)) {
    platform::set_last_error(platform::ERROR_INVALID_PRINTER_NAME);
    util::LastError error;
    error.capture();
    info = failed(printerName, error.message());
    return true;
  }
  return loadPrinterInfo(printerName.c_str(), defaultPrinterName, info);
}

// The default printer is looked up again on each call. A caller that already knows it can use
// loadPrinterInfo directly, as requestedPrinter does.
bool getPrinterInfo(const std::u16string& printerName, std::shared_ptr<PrinterInfo>& info) {
  return loadPrinterInfo(printerName, getDefaultPrinterName(), info);
}

void enumeratePrinters(PrinterList& list) {
  list.printers.clear();
  list.defaultPrinterName.clear();
  auto enumeration = spooler::enum_printers();
  // A system without printers is treated like a failed enumeration and throws, so a normal return
  // means there was at least one record.
  if (!enumeration || enumeration->printers.empty())
    throw std::runtime_error("EnumPrinters failed to return the info buffer size");
  // The list itself tells the default printer where it can.
  if (!spooler::get_default_printer(list.defaultPrinterName, enumeration.get())) list.defaultPrinterName.clear();
  for (const auto& record : enumeration->printers) {
    std::shared_ptr<PrinterInfo> info;
    // Only records with an empty name are skipped. A printer that cannot be opened or queried is
    // still added, with its error.
    if (loadPrinterInfo(record.pPrinterName.c_str(), list.defaultPrinterName, info, enumeration.get()))
      list.printers.push_back(info);
  }
}

void writePrinterInfo(const PrinterInfo& info, rapidjson::Value& target,
                      rapidjson::Document::AllocatorType& allocator) {
  using cutl::encoding::to_utf8;
  target.SetObject();
  // The member name is referenced, not copied, so these three helpers may only be given literals;
  // the converted text is copied into the allocator.
  auto text = [&](const char* name, const std::u16string& value) {
    target.AddMember(rapidjson::StringRef(name), rapidjson::Value(to_utf8(value), allocator), allocator);
  };
  auto number = [&](const char* name, std::int32_t value) {
    // The cast to unsigned undoes the cast to int32 at the calls below: a job count of 3000000000
    // arrives as -1294967296 and is written as 3000000000 again.
    target.AddMember(rapidjson::StringRef(name), rapidjson::Value(static_cast<std::uint32_t>(value)), allocator);
  };
  auto boolean = [&](const char* name, bool value) {
    target.AddMember(rapidjson::StringRef(name), rapidjson::Value(value), allocator);
  };
  text("driver_name", info.driverName);
  text("printer_name", info.printerName);
  text("port_name", info.portName);
  // A failed description ends here with four members, of which the driver and port names are empty
  // when it comes from failed(). A reader should look for "error" before it expects any of the
  // others.
  if (!info.error.empty()) {
    text("error", info.error);
    return;
  }
  text("server_name", info.serverName);
  text("share_name", info.shareName);
  text("location", info.location);
  text("data_type", info.dataType);
  boolean("is_default", info.isDefault);
  number("job_count", static_cast<std::int32_t>(info.jobCount));
  number("average_ppm", static_cast<std::int32_t>(info.averagePpm));
  boolean("collating", info.collating);
  boolean("duplex_printing", info.duplex);
  boolean("color_printing", info.color);
  number("max_copies", info.maxCopies);
  number("min_paper_width", info.minPaperWidth);
  number("max_paper_width", info.maxPaperWidth);
  number("min_paper_length", info.minPaperLength);
  number("max_paper_length", info.maxPaperLength);
  number("orientation", info.orientation);
  number("available_memory", info.availableMemory);
  number("driver_version", info.driverVersion);
  target.AddMember("status", flags(info.status, kStatusFlags, allocator), allocator);
  target.AddMember("attributes", flags(info.attributes, kAttributeFlags, allocator), allocator);
}

}  // namespace ozn::printing::model
