#pragma once
// The loaded configuration of Tovrin: the configuration file read whole and parsed
// into the Settings, or the failure that keeps it from being used.
//
// Failure texts (UTF-8):
//   "Cannot open the Tovrin configuration file:\r\n" + path + "\r\n" + system text
//   "Cannot open the Tovrin configuration file:\r\n" + path + "\r\nIt is not a regular
//    file."                                                      (a pipe, a device)
//   "Invalid Tovrin configuration file:\r\n" + path              (above 4 MiB)
//   "Invalid Tovrin configuration file:\r\n" + path + "\r\n" + the parser's reason

#include <memory>
#include <string>

#include "starter/settings.h"
#include "starter/shell.h"

namespace Tovrin {

class MainDocument {
 public:
  // Reads and parses the file at the absolute `path`; on failure reports it and
  // answers false, leaving the document without settings.
  bool load(const std::string& path, FailureReporter& failures);

  // The settings with their base_dir, the file's folder; null until a load succeeded.
  const std::shared_ptr<Settings>& settings() const { return settings_; }

 private:
  std::shared_ptr<Settings> settings_;
};

}  // namespace Tovrin
