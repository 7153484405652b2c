#pragma once
// A print order and its JSON: which printer to use with which driver settings, which
// files to print and how.
//
// `PressProcess` is the base of every order handed to a workflow; the photo job's is
// `DigitalPrinting` (a `PrintJob` and a `Printer`). The readers throw
// std::invalid_argument with the texts that the print methods put behind
// "Invalid argument:" and the member's name; resource members of a wrong type are
// no failure, they keep their defaults. Names are UTF-8 in JSON and UTF-16 in a
// `Printer`.

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "printing/model/devmode.h"

namespace ozn::printing::model {

struct PrinterInfo;

class PressProcess {
 public:
  virtual ~PressProcess() = default;
};

// Fit modes of a resource.
inline constexpr std::int32_t kFitNone = 0;
inline constexpr std::int32_t kFit = 1;   // the whole picture inside the printable area
inline constexpr std::int32_t kFill = 2;  // the printable area covered, the picture cropped

// One file of a job.
struct Resource {
  std::string role;  // carried, not interpreted
  std::string type;  // carried, not interpreted
  std::string url;   // the local path, UTF-8
  std::int32_t printCount = 0;
  bool autoRotate = false;
  std::int32_t fitMode = kFitNone;
};

struct PrintJob {
  std::string name;  // UTF-8
  std::vector<std::shared_ptr<Resource>> resources;
};

// A target printer as the host names it, with its driver settings (empty when the
// host gave none).
struct Printer {
  Printer() = default;
  // Names from the printer's description, the settings a copy of `devMode`.
  Printer(const PrinterInfo& info, const DevMode& devMode);

  std::u16string printerName;
  std::u16string serverName;
  std::u16string portName;
  std::u16string driverName;
  DevMode settings;
};

class DigitalPrinting : public PressProcess {
 public:
  DigitalPrinting(std::shared_ptr<PrintJob> job, std::shared_ptr<Printer> printer)
      : job(std::move(job)), printer(std::move(printer)) {}

  std::shared_ptr<PrintJob> job;
  std::shared_ptr<Printer> printer;
};

// Whether a name or path holds a null character. The spooler's and the file
// system's calls read such a text only up to it, and so would print on another
// printer, or open another file, than the one it names.
template <class Text>
bool holdsNull(const Text& text) {
  return text.find(typename Text::value_type{}) != Text::npos;
}

// {"printer_name", "driver_name", "port_name", "server_name"} and "settings" when the
// printer holds a valid settings block.
void writePrinter(const Printer& printer, rapidjson::Value& target, rapidjson::Document::AllocatorType& allocator);
// Empties the printer, then reads it; "settings" is read only when it is an object
// with an object "devmode" (whose reader's failures pass through).
void readPrinter(const rapidjson::Value& value, Printer& printer);
// Resets the resource, then reads it; every member is optional.
void readResource(const rapidjson::Value& value, Resource& resource);

// Reads a job ("name" and "resources") into a PrintJob or any job type with the same
// two members. The resource list is emptied first (the name is not); on a bad
// element the resources before it stay in the list.
template <class Job>
void readPrintJob(const rapidjson::Value& value, Job& job) {
  job.resources.clear();
  if (!value.IsObject()) throw std::invalid_argument("An object is expected.");
  if (auto name = value.FindMember("name"); name != value.MemberEnd()) {
    if (!name->value.IsString()) throw std::invalid_argument("Invalid member. A string is expected.");
    job.name.assign(name->value.GetString(), name->value.GetStringLength());
  }
  auto resources = value.FindMember("resources");
  if (resources == value.MemberEnd()) return;
  if (!resources->value.IsArray()) throw std::invalid_argument("Invalid member. An array is expected.");
  job.resources.reserve(resources->value.Size());
  for (const auto& element : resources->value.GetArray()) {
    if (!element.IsObject()) throw std::invalid_argument("Invalid array element. An object is expected.");
    auto resource = std::make_shared<Resource>();
    readResource(element, *resource);
    job.resources.push_back(std::move(resource));
  }
}

}  // namespace ozn::printing::model
