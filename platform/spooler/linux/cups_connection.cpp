// Connections, request errors and job cancellation of the spooler's documents.

#include "platform/spooler/linux/cups_connection.h"

namespace platform::spooler {

http_t* connect_to_server() {
  return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
}

// cupsCreateJob would first ask the server for the queue's whole description, twice
// (its destination, then its capabilities), for a job that needs neither.
int create_job(http_t* http, const std::string& queue, const char* title, int count, cups_option_t* options) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  if (title != nullptr) ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title);
  cupsEncodeOptions2(request, count, options, IPP_TAG_OPERATION);
  cupsEncodeOptions2(request, count, options, IPP_TAG_JOB);
  const std::string resource = "/printers/" + queue;
  ipp_t* response = cupsDoRequest(http, request, resource.c_str());
  int job = 0;
  if (response != nullptr && accepted(ippGetStatusCode(response)))
    if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) job = ippGetInteger(id, 0);
  ippDelete(response);
  return job;
}

DWORD error_of(ipp_status_t status, http_t* http) {
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND: return ERROR_INVALID_PRINTER_NAME;
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED: return ERROR_INVALID_PRINTER_STATE;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED: return ERROR_ACCESS_DENIED;
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_TIMEOUT: return RPC_S_SERVER_UNAVAILABLE;
    default: break;
  }
  if (http == nullptr || httpError(http) != 0) return RPC_S_SERVER_UNAVAILABLE;
  return ERROR_GEN_FAILURE;
}

void cancel_job(http_t*& http, const std::string& queue, int& job) noexcept {
  if (http) httpClose(http);
  http = nullptr;
  if (job <= 0) return;
  if (http_t* other = connect_to_server()) {
    cupsCancelJob2(other, queue.c_str(), job, 0);
    httpClose(other);
  }
  job = 0;
}

}  // namespace platform::spooler
