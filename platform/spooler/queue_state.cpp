// The status and attribute bits of a print-server queue.
//
// Status bits come from printer-state, printer-is-accepting-jobs, printer-type and
// the printer-state-reasons keywords (matched without their "-error", "-warning"
// or "-report" suffix):
//
//   PAUSED              printer-state stopped, or "paused"
//   ERROR               any reason with the "-error" suffix
//   PENDING_DELETION    printer-type "delete" bit
//   PAPER_JAM           "media-jam"
//   PAPER_OUT           "media-empty", "media-needed"
//   MANUAL_FEED         "input-manual-input-request"
//   PAPER_PROBLEM       "media-misfeed", "media-path-..."
//   OFFLINE             "offline", "shutdown", "timed-out"
//   IO_ACTIVE           "connecting-to-device"
//   BUSY                "moving-to-paused", "stopping"
//   PRINTING            printer-state processing
//   OUTPUT_BIN_FULL     "output-area-full"
//   NOT_AVAILABLE       not accepting jobs
//   WAITING             "hold-new-jobs", "cups-waiting-for-job-completed"
//   PROCESSING          printer-state processing
//   INITIALIZING        "printer-restarted", "resuming"
//   WARMING_UP          "fuser-under-temp", "warming-up"
//   TONER_LOW           "toner-low", "marker-supply-low"
//   NO_TONER            "toner-empty", "marker-supply-empty"
//   PAGE_PUNT           "interpreter-complex-page-encountered"
//   USER_INTERVENTION   "cover-open", "interlock-open", "input-tray-missing", "output-tray-missing",
//                       "marker-supply-missing", "identify-printer-requested"
//   OUT_OF_MEMORY       "spool-area-full", "interpreter-resource-unavailable"
//   DOOR_OPEN           "door-open"
//   SERVER_UNKNOWN      no printer-state reported
//   POWER_SAVE          "sleep", "power-saver"
//   SERVER_OFFLINE      "offline" on a remote queue
//   DRIVER_UPDATE_NEEDED "cups-missing-filter", "cups-insecure-filter"
//
// Attribute bits: QUEUED and DO_COMPLETE_FIRST always (the server spools whole
// documents and starts only complete jobs); DEFAULT for the server's default queue; SHARED
// when printer-is-shared; NETWORK for a remote queue (printer-type "remote" bit),
// LOCAL otherwise; ENABLE_BIDI when the device URI is one the backends read status
// from (ipp, ipps, usb, dnssd, snmp); RAW_ONLY for a raw queue (make and model
// "Local Raw Printer"); FAX for the printer-type "fax" bit. DIRECT, ENABLE_DEVQ,
// KEEPPRINTEDJOBS, WORK_OFFLINE, PUBLISHED and MACHINE have no counterpart on the
// server and stay clear.

#include <algorithm>
#include <string_view>

#include "platform/spooler/spooler.h"

namespace platform::spooler {
namespace {

constexpr std::uint32_t kTypeRemote = 0x00000002;
constexpr std::uint32_t kTypeFax = 0x00040000;
constexpr std::uint32_t kTypeDelete = 0x00100000;

constexpr int kStateProcessing = 4;
constexpr int kStateStopped = 5;

struct ReasonBit {
  std::string_view keyword;
  DWORD bit;
};

constexpr ReasonBit kReasonBits[] = {
    {"paused", PRINTER_STATUS_PAUSED},
    {"media-jam", PRINTER_STATUS_PAPER_JAM},
    {"media-empty", PRINTER_STATUS_PAPER_OUT},
    {"media-needed", PRINTER_STATUS_PAPER_OUT},
    {"input-manual-input-request", PRINTER_STATUS_MANUAL_FEED},
    {"media-misfeed", PRINTER_STATUS_PAPER_PROBLEM},
    {"offline", PRINTER_STATUS_OFFLINE},
    {"shutdown", PRINTER_STATUS_OFFLINE},
    {"timed-out", PRINTER_STATUS_OFFLINE},
    {"connecting-to-device", PRINTER_STATUS_IO_ACTIVE},
    {"moving-to-paused", PRINTER_STATUS_BUSY},
    {"stopping", PRINTER_STATUS_BUSY},
    {"output-area-full", PRINTER_STATUS_OUTPUT_BIN_FULL},
    {"hold-new-jobs", PRINTER_STATUS_WAITING},
    {"cups-waiting-for-job-completed", PRINTER_STATUS_WAITING},
    {"printer-restarted", PRINTER_STATUS_INITIALIZING},
    {"resuming", PRINTER_STATUS_INITIALIZING},
    {"fuser-under-temp", PRINTER_STATUS_WARMING_UP},
    {"warming-up", PRINTER_STATUS_WARMING_UP},
    {"toner-low", PRINTER_STATUS_TONER_LOW},
    {"marker-supply-low", PRINTER_STATUS_TONER_LOW},
    {"toner-empty", PRINTER_STATUS_NO_TONER},
    {"marker-supply-empty", PRINTER_STATUS_NO_TONER},
    {"interpreter-complex-page-encountered", PRINTER_STATUS_PAGE_PUNT},
    {"cover-open", PRINTER_STATUS_USER_INTERVENTION},
    {"interlock-open", PRINTER_STATUS_USER_INTERVENTION},
    {"input-tray-missing", PRINTER_STATUS_USER_INTERVENTION},
    {"output-tray-missing", PRINTER_STATUS_USER_INTERVENTION},
    {"marker-supply-missing", PRINTER_STATUS_USER_INTERVENTION},
    {"identify-printer-requested", PRINTER_STATUS_USER_INTERVENTION},
    {"spool-area-full", PRINTER_STATUS_OUT_OF_MEMORY},
    {"interpreter-resource-unavailable", PRINTER_STATUS_OUT_OF_MEMORY},
    {"door-open", PRINTER_STATUS_DOOR_OPEN},
    {"sleep", PRINTER_STATUS_POWER_SAVE},
    {"power-saver", PRINTER_STATUS_POWER_SAVE},
    {"cups-missing-filter", PRINTER_STATUS_DRIVER_UPDATE_NEEDED},
    {"cups-insecure-filter", PRINTER_STATUS_DRIVER_UPDATE_NEEDED},
};

// The keyword without its severity suffix; `error` tells whether it was "-error".
std::string_view baseKeyword(std::string_view reason, bool& error) {
  error = false;
  for (std::string_view suffix : {"-error", "-warning", "-report"}) {
    if (reason.size() > suffix.size() && reason.ends_with(suffix)) {
      error = suffix == "-error";
      return reason.substr(0, reason.size() - suffix.size());
    }
  }
  return reason;
}

bool hasScheme(std::string_view uri, std::string_view scheme) {
  return uri.size() > scheme.size() && uri.starts_with(scheme) && uri[scheme.size()] == ':';
}

}  // namespace

DWORD printer_status(const QueueState& state) {
  DWORD status = 0;
  if (state.state == 0) status |= PRINTER_STATUS_SERVER_UNKNOWN;
  if (state.state == kStateStopped) status |= PRINTER_STATUS_PAUSED;
  if (state.state == kStateProcessing) status |= PRINTER_STATUS_PRINTING | PRINTER_STATUS_PROCESSING;
  if (!state.accepting) status |= PRINTER_STATUS_NOT_AVAILABLE;
  if (state.type & kTypeDelete) status |= PRINTER_STATUS_PENDING_DELETION;
  for (const std::string& reason : state.reasons) {
    bool error;
    std::string_view keyword = baseKeyword(reason, error);
    if (error) status |= PRINTER_STATUS_ERROR;
    if (keyword.starts_with("media-path-")) status |= PRINTER_STATUS_PAPER_PROBLEM;
    if (keyword == "offline" && (state.type & kTypeRemote)) status |= PRINTER_STATUS_SERVER_OFFLINE;
    for (const auto& entry : kReasonBits)
      if (entry.keyword == keyword) status |= entry.bit;
  }
  return status;
}

DWORD printer_attributes(const QueueState& state) {
  DWORD attributes = PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST;
  if (state.isDefault) attributes |= PRINTER_ATTRIBUTE_DEFAULT;
  if (state.shared) attributes |= PRINTER_ATTRIBUTE_SHARED;
  attributes |= (state.type & kTypeRemote) ? PRINTER_ATTRIBUTE_NETWORK : PRINTER_ATTRIBUTE_LOCAL;
  const std::string& uri = state.deviceUri;
  if (hasScheme(uri, "ipp") || hasScheme(uri, "ipps") || hasScheme(uri, "usb") || hasScheme(uri, "dnssd") ||
      hasScheme(uri, "snmp"))
    attributes |= PRINTER_ATTRIBUTE_ENABLE_BIDI;
  if (state.makeAndModel == "Local Raw Printer") attributes |= PRINTER_ATTRIBUTE_RAW_ONLY;
  if (state.type & kTypeFax) attributes |= PRINTER_ATTRIBUTE_FAX;
  return attributes;
}

}  // namespace platform::spooler
