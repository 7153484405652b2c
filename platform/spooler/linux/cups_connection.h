#pragma once
// What the spooler's parts (cups_spooler.cpp, cups_properties.cpp, the documents of
// cups_document.cpp and cups_raw_document.cpp) share of libcups: connections to the
// print server, the creation of a job on one, the last error of a failed request,
// and the cancellation of a job that must not print.
//
// Every connection waits at most server_timeout() for the server at a time (to
// answer, or to take more of a request): a server that does not answer (one that is
// stopped, say) fails the request as unreachable instead of holding its caller.
//
// A cancellation that such a server does not answer is kept, and sent again on the
// next connection to that server before any other request on it; a connection on
// which the server again does not answer is given up at once, so that the request
// waits no longer than it would have for its own answer. So a job given up on does
// not stay on the server once it answers again. A job is cancelled only while the
// server still holds that very job, told by the job-uuid it gave the job when it
// was created: a server started afresh since numbers its jobs from 1 again, and its
// job of the same number is someone else's. A cancellation dropped for that reason
// is told to the spooler's note writer (set_note_writer).

#include <cups/cups.h>

#include <string>

#include "platform/error.h"

namespace platform::spooler {

// How long one wait for the print server may last, in seconds: the environment
// variable QUILLET_PRINT_SERVER_TIMEOUT (a positive number), 10 without it.
double server_timeout();

// A new connection to the server that CUPS_SERVER names (else the machine's), with
// the time-out on its waits, on which the cancellations kept for that server have
// been sent; null when it cannot be reached or does not answer them.
http_t* connect_to_server();

// Whether the last request on `http` failed on the connection itself (the server did
// not answer in time, or the connection broke) rather than being refused.
bool connection_failed(http_t* http);

// A connection for a few requests: one of those that earlier requests gave back, on
// any thread, else a new one, on which the cancellations kept for its server have
// been sent. Its destructor gives it back to be kept for the next request; a
// connection on which a request failed is discarded instead.
class KeptConnection {
 public:
  enum FreshTag { Fresh };
  KeptConnection();
  // A new connection, never a kept one (for a request that failed on a kept one).
  explicit KeptConnection(FreshTag);
  ~KeptConnection();
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  // Null when the server cannot be reached, or did not answer the kept
  // cancellations (unanswered() then says so).
  http_t* get() const { return http_; }
  bool unanswered() const { return unanswered_; }
  // Closes the connection; get() is null afterwards.
  void discard() noexcept;

 private:
  // Sends the kept cancellations of its server; a connection on which the server
  // does not answer them is discarded.
  void sendKept();

  http_t* http_ = nullptr;
  std::string server_;  // the server and port it was made for
  bool unanswered_ = false;
};

// The attributes that describe a queue, in the order the spooler asks for them
// (CUPS-Get-Printers, Get-Printer-Attributes); the media database, which only a
// device context needs, follows them as the array's last entry.
extern const char* const kQueueAttributes[];
inline constexpr int kQueueAttributeCount = 31;

// Whether the server accepted a request.
constexpr bool accepted(ipp_status_t status) { return status <= IPP_STATUS_OK_CONFLICTING; }

// A Get-Printer-Attributes request for `queue` that asks for the first `count` of
// `attributes`; null, with the last error ERROR_INVALID_PRINTER_NAME, for a name that
// can name no queue (empty, or holding a '/').
ipp_t* printer_attributes_request(const std::string& queue, int count, const char* const* attributes);

// A job on a print server: its id, and its job-uuid (empty when the server did not
// tell it), which tells it from a later job of that number.
struct ServerJob {
  int id = 0;
  std::string uuid;
};

// A new job on `queue` with the title and job options, asked for in one Create-Job
// request on `http`, and its job-uuid in a Get-Job-Attributes request after it
// (unless the server gave it at once): the job, else id 0 with cupsLastError()
// telling why.
ServerJob create_job(http_t* http, const std::string& queue, const char* title, int count, cups_option_t* options);

// Ends the document that cupsStartDocument began on `http` and reads the server's
// answer: its status, IPP_STATUS_ERROR_SERVICE_UNAVAILABLE when none came (the
// server did not answer in time, or the connection broke).
ipp_status_t finish_document(http_t* http, const std::string& queue);

// The last error for a failed request on `http`.
DWORD error_of(ipp_status_t status, http_t* http);

// Closes the document's connection (whose request may be cut short) and cancels the
// job `job` of `queue` over a connection of its own, or, when the server does not
// answer, before the next request to it; job becomes empty.
void cancel_job(http_t*& http, const std::string& queue, ServerJob& job) noexcept;

}  // namespace platform::spooler
