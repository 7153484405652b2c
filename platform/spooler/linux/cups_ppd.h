#pragma once
// The PPD that the print server keeps for a queue, read through libcups.

#include <cups/ppd.h>

#include <memory>
#include <string>

#include "platform/spooler/property_rules.h"

namespace platform::spooler {

struct PpdCloser {
  void operator()(ppd_file_t* ppd) const noexcept;
};
using PpdFile = std::unique_ptr<ppd_file_t, PpdCloser>;

// The PPD of `queue`, fetched into a temporary file that is removed as soon as it is
// read; null when the queue has none or the server does not give it.
PpdFile open_queue_ppd(const std::string& queue);

struct PropertyRules::Ppd {
  PpdFile file;
};

}  // namespace platform::spooler
