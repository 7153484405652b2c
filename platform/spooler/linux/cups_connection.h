#pragma once
// What the documents of the spooler (cups_document.cpp, cups_raw_document.cpp)
// share of libcups: a connection of their own to the print server, the creation of
// a job on it, the last error of a failed request on it, and the cancellation of a
// job that must not print.

#include <cups/cups.h>

#include <string>

#include "platform/error.h"

namespace platform::spooler {

// A new connection to the server that CUPS_SERVER names (else the machine's); null
// when it cannot be reached.
http_t* connect_to_server();

// Whether the server accepted a request.
constexpr bool accepted(ipp_status_t status) { return status <= IPP_STATUS_OK_CONFLICTING; }

// A new job on `queue` with the title and job options, asked for in one Create-Job
// request on `http`: its id, else 0 with cupsLastError() telling why.
int create_job(http_t* http, const std::string& queue, const char* title, int count, cups_option_t* options);

// The last error for a failed request on `http`.
DWORD error_of(ipp_status_t status, http_t* http);

// Closes the document's connection (whose request may be cut short) and cancels the
// job `job` of `queue` over a connection of its own; job becomes 0.
void cancel_job(http_t*& http, const std::string& queue, int& job) noexcept;

}  // namespace platform::spooler
