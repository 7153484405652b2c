#pragma once
// Everything the service reports about a printer: the spooler's description, the
// driver's capabilities and whether it is the default printer, and its JSON form.

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::spooler {
class Enumeration;
}

namespace ozn::printing::model {

struct PrinterInfo {
  bool isDefault = false;
  std::uint32_t attributes = 0;
  std::uint32_t status = 0;
  std::uint32_t jobCount = 0;
  std::uint32_t averagePpm = 0;
  bool collating = false;
  bool duplex = false;
  bool color = false;
  std::int32_t maxCopies = 0;
  std::int32_t maxPaperLength = 0;  // tenths of a millimetre
  std::int32_t maxPaperWidth = 0;
  std::int32_t minPaperLength = 0;
  std::int32_t minPaperWidth = 0;
  std::int32_t orientation = 0;
  std::int32_t driverVersion = 0;
  std::int32_t availableMemory = 0;  // kilobytes
  std::u16string printerName;
  std::u16string serverName;
  std::u16string shareName;
  std::u16string portName;
  std::u16string driverName;
  std::u16string location;
  std::u16string dataType;
  // Empty for a complete description; otherwise why it failed to load, and every
  // other member but the printer name is empty or 0.
  std::u16string error;
};

// The result of an enumeration: the descriptions in the spooler's order.
struct PrinterList {
  std::vector<std::shared_ptr<PrinterInfo>> printers;
  std::u16string defaultPrinterName;
};

// The default printer's name; empty when there is none. Never throws.
std::u16string getDefaultPrinterName();
// False with an empty pointer for a null or empty name; otherwise true with a
// description that may carry an error.
bool loadPrinterInfo(const char16_t* printerName, const std::u16string& defaultPrinterName,
                     std::shared_ptr<PrinterInfo>& info);
// loadPrinterInfo with the description an enumeration took.
bool loadPrinterInfo(const char16_t* printerName, const std::u16string& defaultPrinterName,
                     std::shared_ptr<PrinterInfo>& info, const platform::spooler::Enumeration* from);
// loadPrinterInfo for a whole name: one that holds a null character names no
// printer, and is described with the error of a name the spooler does not know.
bool loadPrinterInfo(const std::u16string& printerName, const std::u16string& defaultPrinterName,
                     std::shared_ptr<PrinterInfo>& info);
// loadPrinterInfo of a whole name with the current default printer's name.
bool getPrinterInfo(const std::u16string& printerName, std::shared_ptr<PrinterInfo>& info);
// Every printer; throws std::runtime_error "EnumPrinters failed to return the info
// buffer size" when there is none.
void enumeratePrinters(PrinterList& list);

void writePrinterInfo(const PrinterInfo& info, rapidjson::Value& target, rapidjson::Document::AllocatorType& allocator);

}  // namespace ozn::printing::model
