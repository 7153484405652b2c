// Connections, request errors and job cancellation of the spooler.

#include "platform/spooler/linux/cups_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <vector>

namespace platform::spooler {

namespace {

// The connections given back, for any thread to take.
struct KeptConnections {
  static constexpr std::size_t kMost = 16;
  std::mutex mutex;
  std::vector<std::pair<std::string, http_t*>> idle;  // server and port, connection
};

KeptConnections& kept() {
  static KeptConnections* instance = new KeptConnections;  // lives as long as the process
  return *instance;
}

std::string currentServer() {
  const char* server = cupsServer();
  return std::string(server ? server : "") + ":" + std::to_string(ippPort());
}

// Every wait that times out ends the request.
int stopWaiting(http_t*, void*) { return 0; }

// The cancellations that a server did not answer, for the next connection to it.
struct KeptCancellations {
  static constexpr std::size_t kMost = 64;  // past that, the oldest is dropped
  struct Job {
    std::string server;  // server and port
    std::string queue;
    int id = 0;
  };
  std::mutex mutex;
  std::vector<Job> jobs;
};

KeptCancellations& cancellations() {
  static KeptCancellations* instance = new KeptCancellations;  // lives as long as the process
  return *instance;
}

void keepCancellation(const std::string& server, const std::string& queue, int id) {
  auto& kept = cancellations();
  std::lock_guard lock(kept.mutex);
  if (kept.jobs.size() >= KeptCancellations::kMost) kept.jobs.erase(kept.jobs.begin());
  kept.jobs.push_back({server, queue, id});
}

// Sends the kept cancellations of `server` on `http`: false when the server does not
// answer one, which then stays kept with those after it. A refusal (a job that has
// ended) answers it as well as a cancellation does.
bool sendKeptCancellations(http_t* http, const std::string& server) {
  auto& kept = cancellations();
  std::vector<KeptCancellations::Job> mine;
  {
    std::lock_guard lock(kept.mutex);
    auto others = std::stable_partition(kept.jobs.begin(), kept.jobs.end(),
                                        [&](const KeptCancellations::Job& job) { return job.server != server; });
    mine.assign(std::make_move_iterator(others), std::make_move_iterator(kept.jobs.end()));
    kept.jobs.erase(others, kept.jobs.end());
  }
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (accepted(cupsCancelJob2(http, mine[i].queue.c_str(), mine[i].id, 0)) || !connection_failed(http)) continue;
    std::lock_guard lock(kept.mutex);
    kept.jobs.insert(kept.jobs.begin(), std::make_move_iterator(mine.begin() + static_cast<std::ptrdiff_t>(i)),
                     std::make_move_iterator(mine.end()));
    return false;
  }
  return true;
}

// The printer URI of a queue, as requests name it.
std::string printerUri(const std::string& queue) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  return uri;
}

// A new connection with the time-out on its waits, nothing sent on it yet.
http_t* newConnection() {
  const double timeout = server_timeout();
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              static_cast<int>(timeout * 1000), nullptr);
  if (http) httpSetTimeout(http, timeout, stopWaiting, nullptr);
  return http;
}

}  // namespace

const char* const kQueueAttributes[] = {
    "printer-name",
    "printer-state",
    "printer-state-reasons",
    "printer-type",
    "printer-is-accepting-jobs",
    "printer-is-shared",
    "printer-info",
    "printer-location",
    "printer-make-and-model",
    "printer-uri-supported",
    "device-uri",
    "queued-job-count",
    "pages-per-minute",
    "color-supported",
    "copies-supported",
    "copies-default",
    "sides-supported",
    "sides-default",
    "multiple-document-handling-supported",
    "multiple-document-handling-default",
    "orientation-requested-supported",
    "orientation-requested-default",
    "media-col-default",
    "media-default",
    "media-size-supported",
    "media-source-default",
    "media-type-default",
    "output-bin-default",
    "print-color-mode-default",
    "print-quality-default",
    "printer-resolution-default",
    "media-col-database",  // last: asked for a device context only
};
static_assert(sizeof kQueueAttributes / sizeof kQueueAttributes[0] == kQueueAttributeCount + 1);

double server_timeout() {
  const char* text = std::getenv("QUILLET_PRINT_SERVER_TIMEOUT");
  char* end = nullptr;
  const double value = text ? std::strtod(text, &end) : 0;
  return text && end != text && *end == '\0' && value > 0 && value <= 86400 ? value : 10.0;
}

http_t* connect_to_server() {
  http_t* http = newConnection();
  if (http && !sendKeptCancellations(http, currentServer())) {
    httpClose(http);
    return nullptr;
  }
  return http;
}

bool connection_failed(http_t* http) {
  if (http == nullptr) return true;
  const int error = httpError(http);
  return error == ETIMEDOUT || error == EPIPE || error == ECONNRESET || error == ECONNREFUSED || error == ENOTCONN;
}

KeptConnection::KeptConnection() : server_(currentServer()) {
  auto& pool = kept();
  std::vector<http_t*> stale;
  {
    std::lock_guard lock(pool.mutex);
    while (!pool.idle.empty() && !http_) {
      auto [server, http] = pool.idle.back();
      pool.idle.pop_back();
      if (server == server_)
        http_ = http;
      else
        stale.push_back(http);  // made for another server than this thread's
    }
  }
  for (http_t* http : stale) httpClose(http);
  if (!http_) http_ = newConnection();
  sendKept();
}

KeptConnection::KeptConnection(FreshTag) : http_(newConnection()), server_(currentServer()) { sendKept(); }

void KeptConnection::sendKept() {
  if (http_ && !sendKeptCancellations(http_, server_)) {
    discard();
    unanswered_ = true;
  }
}

KeptConnection::~KeptConnection() {
  if (!http_) return;
  if (httpError(http_) != 0) {
    discard();
    return;
  }
  auto& pool = kept();
  {
    std::lock_guard lock(pool.mutex);
    if (pool.idle.size() < KeptConnections::kMost) {
      pool.idle.emplace_back(server_, http_);
      http_ = nullptr;
      return;
    }
  }
  discard();
}

void KeptConnection::discard() noexcept {
  if (http_) httpClose(http_);
  http_ = nullptr;
}

ipp_t* printer_attributes_request(const std::string& queue, int count, const char* const* attributes) {
  if (queue.empty() || queue.find('/') != std::string::npos) {
    set_last_error(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(queue).c_str());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", count, nullptr, attributes);
  return request;
}

// cupsCreateJob would first ask the server for the queue's whole description, twice
// (its destination, then its capabilities), for a job that needs neither.
int create_job(http_t* http, const std::string& queue, const char* title, int count, cups_option_t* options) {
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(queue).c_str());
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
  // Kept until the server answers it: sent now with any kept before it, else on the
  // next connection to the server.
  const int id = job;
  job = 0;
  try {
    keepCancellation(currentServer(), queue, id);
    if (http_t* other = connect_to_server()) httpClose(other);
  } catch (...) {
    // No room to keep it: sent once, now.
    if (http_t* other = newConnection()) {
      cupsCancelJob2(other, queue.c_str(), id, 0);
      httpClose(other);
    }
  }
}

}  // namespace platform::spooler
