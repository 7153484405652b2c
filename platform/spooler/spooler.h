#pragma once
// The print spooler: the machine's printers, their descriptions, driver settings,
// capabilities and printer device contexts.
//
// The spooler behind it is a CUPS server (the one CUPS_SERVER names, else the
// machine's): its queues are the printers. Every call reports failure by its result
// and the thread's last error (platform/error.h); none throws for a spooler failure.
// Queue descriptions come from IPP attributes. A printer handle takes one snapshot
// of its queue when it is opened; the name-based calls of the same thread
// (document_properties, device_capabilities, create_dc) use the snapshot of a
// handle that the thread holds open for that name, so describing one printer asks
// the server once. An enumeration keeps the snapshots of all queues from one
// request, and opening a printer from it asks nothing more.
//
// Nothing here creates queues: discovered network printers that are not queues of
// the server are not listed.
//
// A printer device context prints documents (start_doc .. end_doc): each becomes one
// job of the queue, its pages a PDF that goes to the server while it is written. The
// context's driver settings become the job's options. Pages are drawn in device
// pixels with the printable area's top left corner as the origin, by the drawing
// layers (GDI, GDI+) through what their backings reach of the page (linux/page.h).
// The abort procedure is asked before each piece of the document goes to the
// server; when it answers false the job is cancelled and the later calls of the
// document fail with ERROR_PRINT_CANCELLED.
//
// The job of a document that fails or is abandoned is cancelled; when its server
// does not answer, before the next request to that server, and only while that
// server still holds that very job (a server started afresh since numbers its jobs
// from 1 again). A cancellation dropped for that reason is told to the note writer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_caps.h"
#include "platform/error.h"
#include "platform/spooler/devmode.h"

namespace platform::spooler {

struct Printer;
struct PrinterContext;
using HANDLE = Printer*;
// A printer's device context. The drawing layer's contexts (windows, the screen,
// recordings) are platform::gdi::HDC; both answer get_device_caps with the
// indices of platform/device_caps.h.
using HPRINTERDC = PrinterContext*;
class Enumeration;

// Printer status bits (PrinterInfo2::Status).
inline constexpr DWORD PRINTER_STATUS_PAUSED = 0x00000001;
inline constexpr DWORD PRINTER_STATUS_ERROR = 0x00000002;
inline constexpr DWORD PRINTER_STATUS_PENDING_DELETION = 0x00000004;
inline constexpr DWORD PRINTER_STATUS_PAPER_JAM = 0x00000008;
inline constexpr DWORD PRINTER_STATUS_PAPER_OUT = 0x00000010;
inline constexpr DWORD PRINTER_STATUS_MANUAL_FEED = 0x00000020;
inline constexpr DWORD PRINTER_STATUS_PAPER_PROBLEM = 0x00000040;
inline constexpr DWORD PRINTER_STATUS_OFFLINE = 0x00000080;
inline constexpr DWORD PRINTER_STATUS_IO_ACTIVE = 0x00000100;
inline constexpr DWORD PRINTER_STATUS_BUSY = 0x00000200;
inline constexpr DWORD PRINTER_STATUS_PRINTING = 0x00000400;
inline constexpr DWORD PRINTER_STATUS_OUTPUT_BIN_FULL = 0x00000800;
inline constexpr DWORD PRINTER_STATUS_NOT_AVAILABLE = 0x00001000;
inline constexpr DWORD PRINTER_STATUS_WAITING = 0x00002000;
inline constexpr DWORD PRINTER_STATUS_PROCESSING = 0x00004000;
inline constexpr DWORD PRINTER_STATUS_INITIALIZING = 0x00008000;
inline constexpr DWORD PRINTER_STATUS_WARMING_UP = 0x00010000;
inline constexpr DWORD PRINTER_STATUS_TONER_LOW = 0x00020000;
inline constexpr DWORD PRINTER_STATUS_NO_TONER = 0x00040000;
inline constexpr DWORD PRINTER_STATUS_PAGE_PUNT = 0x00080000;
inline constexpr DWORD PRINTER_STATUS_USER_INTERVENTION = 0x00100000;
inline constexpr DWORD PRINTER_STATUS_OUT_OF_MEMORY = 0x00200000;
inline constexpr DWORD PRINTER_STATUS_DOOR_OPEN = 0x00400000;
inline constexpr DWORD PRINTER_STATUS_SERVER_UNKNOWN = 0x00800000;
inline constexpr DWORD PRINTER_STATUS_POWER_SAVE = 0x01000000;
inline constexpr DWORD PRINTER_STATUS_SERVER_OFFLINE = 0x02000000;
inline constexpr DWORD PRINTER_STATUS_DRIVER_UPDATE_NEEDED = 0x04000000;

// Printer attribute bits (PrinterInfo2::Attributes).
inline constexpr DWORD PRINTER_ATTRIBUTE_QUEUED = 0x00000001;
inline constexpr DWORD PRINTER_ATTRIBUTE_DIRECT = 0x00000002;
inline constexpr DWORD PRINTER_ATTRIBUTE_DEFAULT = 0x00000004;
inline constexpr DWORD PRINTER_ATTRIBUTE_SHARED = 0x00000008;
inline constexpr DWORD PRINTER_ATTRIBUTE_NETWORK = 0x00000010;
inline constexpr DWORD PRINTER_ATTRIBUTE_LOCAL = 0x00000040;
inline constexpr DWORD PRINTER_ATTRIBUTE_ENABLE_DEVQ = 0x00000080;
inline constexpr DWORD PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS = 0x00000100;
inline constexpr DWORD PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST = 0x00000200;
inline constexpr DWORD PRINTER_ATTRIBUTE_WORK_OFFLINE = 0x00000400;
inline constexpr DWORD PRINTER_ATTRIBUTE_ENABLE_BIDI = 0x00000800;
inline constexpr DWORD PRINTER_ATTRIBUTE_RAW_ONLY = 0x00001000;
inline constexpr DWORD PRINTER_ATTRIBUTE_PUBLISHED = 0x00002000;
inline constexpr DWORD PRINTER_ATTRIBUTE_FAX = 0x00004000;
inline constexpr DWORD PRINTER_ATTRIBUTE_MACHINE = 0x00080000;

// device_capabilities indices.
inline constexpr std::uint16_t DC_MINEXTENT = 4;
inline constexpr std::uint16_t DC_MAXEXTENT = 5;
inline constexpr std::uint16_t DC_DUPLEX = 7;
inline constexpr std::uint16_t DC_VERSION = 10;
inline constexpr std::uint16_t DC_ORIENTATION = 17;
inline constexpr std::uint16_t DC_COPIES = 18;
inline constexpr std::uint16_t DC_COLLATE = 22;
inline constexpr std::uint16_t DC_PRINTERMEM = 28;
inline constexpr std::uint16_t DC_COLORDEVICE = 32;

// get_device_caps indices (platform/device_caps.h): a printer context answers all.
using platform::HORZRES;
using platform::LOGPIXELSX;
using platform::LOGPIXELSY;
using platform::PHYSICALHEIGHT;
using platform::PHYSICALOFFSETX;
using platform::PHYSICALOFFSETY;
using platform::PHYSICALWIDTH;
using platform::VERTRES;

// Mapping modes.
inline constexpr int MM_TEXT = 1;

// Document call results below 1.
inline constexpr int SP_ERROR = -1;
inline constexpr int SP_APPABORT = -2;

// document_properties modes and result.
inline constexpr DWORD DM_OUT_BUFFER = 2;
inline constexpr int IDOK = 1;

// The high and low words of a DC_MAXEXTENT / DC_MINEXTENT answer.
constexpr std::int32_t make_extent(std::int16_t width, std::int16_t length) noexcept {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(length)) << 16) |
                                   static_cast<std::uint16_t>(width));
}

// One printer as get_printer describes it; empty strings stand for absent texts.
struct PrinterInfo2 {
  std::u16string pServerName;  // empty for the local print server
  std::u16string pPrinterName;
  std::u16string pShareName;   // the queue name when the queue is shared
  std::u16string pPortName;    // the queue's device URI
  std::u16string pDriverName;  // the make and model
  std::u16string pComment;
  std::u16string pLocation;
  std::u16string pDatatype;
  DWORD Attributes = 0;
  DWORD Status = 0;
  DWORD cJobs = 0;
  DWORD AveragePPM = 0;
};

// One record of an enumeration.
struct PrinterInfo4 {
  std::u16string pPrinterName;
  std::u16string pServerName;
  DWORD Attributes = 0;
};

// What the print server says about a queue's state, for the status and attribute
// bits.
struct QueueState {
  int state = 0;                     // printer-state: 3 idle, 4 processing, 5 stopped, 0 unknown
  std::vector<std::string> reasons;  // printer-state-reasons, with their severity suffixes
  std::uint32_t type = 0;            // printer-type
  bool accepting = true;             // printer-is-accepting-jobs
  bool shared = false;               // printer-is-shared
  bool isDefault = false;            // the server's default queue (printer-type "default" bit)
  std::string deviceUri;             // device-uri
  std::string makeAndModel;          // printer-make-and-model
};

// The PRINTER_STATUS_ bits of a queue state.
DWORD printer_status(const QueueState& state);
// The PRINTER_ATTRIBUTE_ bits of a queue state.
DWORD printer_attributes(const QueueState& state);

// The user's default printer; false (ERROR_NOT_FOUND, or the server's failure)
// when there is none. With `from`, an enumeration that marks the server's default
// answers for it when the user has named no default of their own.
bool get_default_printer(std::u16string& name, const Enumeration* from = nullptr);

// The queues of the print server in its order, each with the description a later
// open_printer takes from it. Null with the last error when the server cannot be
// asked; an empty list when it has no queue.
std::shared_ptr<const Enumeration> enum_printers();

class Enumeration {
 public:
  struct Queue;
  std::vector<PrinterInfo4> printers;
  std::vector<std::shared_ptr<const Queue>> queues;  // in the order of printers
};

// A handle to the named printer; null with the last error (ERROR_INVALID_PRINTER_NAME
// for a name the server does not know). With `from`, the printer's description is
// the one of that enumeration when it lists the name.
HANDLE open_printer(const std::u16string& name, const Enumeration* from = nullptr);
bool close_printer(HANDLE printer);
bool get_printer(HANDLE printer, PrinterInfo2& info);

// DocumentProperties without window and printer handle: with mode 0 the size of the
// printer's driver settings; with DM_OUT_BUFFER the defaults written to the
// `outputSize` bytes at `output`, IDOK. Below 0 with the last error on failure
// (ERROR_INSUFFICIENT_BUFFER when the settings do not fit).
int document_properties(const std::u16string& name, DEVMODE* output, std::size_t outputSize, DWORD mode);

// A capability of the named printer under the `size` bytes of driver settings at
// `devmode` (null for the defaults); -1 when the printer has none, does not know
// it, or the call fails.
std::int32_t device_capabilities(const std::u16string& name, const std::u16string& port, std::uint16_t index,
                                 const DEVMODE* devmode, std::size_t size);

// A device context for the named printer with a copy of the `size` bytes of driver
// settings at `devmode` (null for the printer's defaults; a block that is not ours
// fails with ERROR_INVALID_PARAMETER).
HPRINTERDC create_dc(const std::u16string& name, const DEVMODE* devmode, std::size_t size);
// Deleting a context with a document in progress cancels the document.
bool delete_dc(HPRINTERDC dc);
// A geometry value of the device context's page; 0 for an unknown index or handle.
int get_device_caps(HPRINTERDC dc, int index);

// SetMapMode: only MM_TEXT (device pixels) is offered; the previous mode, 0 on
// failure.
int set_map_mode(HPRINTERDC dc, int mode);

// The abort procedure (SetAbortProc): asked with error 0 before each piece of a
// document goes to the server, and with the error code when a piece could not be
// sent; false abandons the document.
using ABORTPROC = bool (*)(HPRINTERDC dc, int error);
// Above 0 on success, SP_ERROR for an unknown context.
int set_abort_proc(HPRINTERDC dc, ABORTPROC proc);

// DOCINFOW: cbSize must be sizeof(DOCINFO) (40); the name becomes the job's and the
// document's name. Output to a file is not offered; the data type and the flags
// are not read.
struct DOCINFO {
  int cbSize = 0;
  const char16_t* lpszDocName = nullptr;
  const char16_t* lpszOutput = nullptr;
  const char16_t* lpszDatatype = nullptr;
  DWORD fwType = 0;
};
static_assert(sizeof(DOCINFO) == 40);

// StartDocW: creates the job with the context's settings as its options and starts
// its document; the job id (above 0), else SP_ERROR with the last error
// (RPC_S_SERVER_UNAVAILABLE when the server cannot be reached, ERROR_INVALID_PRINTER_STATE
// when the queue does not accept jobs).
int start_doc(HPRINTERDC dc, const DOCINFO& info);
// StartPage, EndPage, EndDoc and AbortDoc: above 0 on success. After the abort
// procedure abandoned the document they give SP_APPABORT with
// ERROR_PRINT_CANCELLED; other failures SP_ERROR with the last error. EndDoc
// succeeds only once the server has accepted the whole document; a document
// without pages is cancelled rather than printed as a blank sheet.
int start_page(HPRINTERDC dc);
int end_page(HPRINTERDC dc);
int end_doc(HPRINTERDC dc);
int abort_doc(HPRINTERDC dc);

// Where the spooler tells what no caller hears of, one line each (a kept
// cancellation that it dropped, above); nowhere until it is set. It may be called on
// any thread.
using NoteWriter = void (*)(std::string_view line) noexcept;
void set_note_writer(NoteWriter writer) noexcept;

}  // namespace platform::spooler
