#include "platform/spooler/linux/cups_ppd.h"

#include <cups/cups.h>
#include <unistd.h>

#include "platform/spooler/linux/cups_connection.h"

// The PPD interface of libcups is the only way to read a queue's own options; it is
// marked deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace platform::spooler {

void PpdCloser::operator()(ppd_file_t* ppd) const noexcept { ppdClose(ppd); }

PpdFile open_queue_ppd(const std::string& queue) {
  char path[1024] = "";
  time_t modified = 0;
  KeptConnection connection;
  if (!connection.get() ||
      cupsGetPPD3(connection.get(), queue.c_str(), &modified, path, sizeof path) != HTTP_STATUS_OK) {
    if (path[0]) unlink(path);
    return nullptr;
  }
  PpdFile ppd(ppdOpenFile(path));
  unlink(path);
  return ppd;
}

}  // namespace platform::spooler
