// Connections, request errors and job cancellation of the spooler.

#include "platform/spooler/linux/cups_connection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/spooler/spooler.h"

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
    ServerJob job;
  };
  std::mutex mutex;
  std::vector<Job> jobs;
};

KeptCancellations& cancellations() {
  static KeptCancellations* instance = new KeptCancellations;  // lives as long as the process
  return *instance;
}

void keepCancellation(const std::string& server, const std::string& queue, const ServerJob& job) {
  auto& kept = cancellations();
  std::lock_guard lock(kept.mutex);
  if (kept.jobs.size() >= KeptCancellations::kMost) kept.jobs.erase(kept.jobs.begin());
  kept.jobs.push_back({server, queue, job});
}

std::atomic<NoteWriter> noteWriter{nullptr};

void note(const std::string& line) noexcept {
  if (NoteWriter writer = noteWriter.load()) writer(line);
}

// The printer URI of a queue, as requests name it.
std::string printerUri(const std::string& queue) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  return uri;
}

// The resource that the requests about a queue's jobs go to.
std::string printerResource(const std::string& queue) { return "/printers/" + queue; }

// A new connection with the time-out on its waits, nothing sent on it yet.
http_t* newConnection() {
  const double timeout = server_timeout();
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              static_cast<int>(timeout * 1000), nullptr);
  if (http) httpSetTimeout(http, timeout, stopWaiting, nullptr);
  return http;
}

// A Get-Job-Attributes request for the job-uuid of job `id`.
ipp_t* jobUuidRequest(const std::string& queue, int id) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(queue).c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-uuid");
  return request;
}

// The job-uuid of an accepted response; empty without one.
std::string uuidOf(ipp_t* response) {
  if (response == nullptr || !accepted(ippGetStatusCode(response))) return {};
  ipp_attribute_t* uuid = ippFindAttribute(response, "job-uuid", IPP_TAG_URI);
  const char* text = uuid ? ippGetString(uuid, 0, nullptr) : nullptr;
  return text ? text : "";
}

// What a server tells of the job that a kept cancellation names.
enum class Held {
  same,        // the job given up on
  other,       // another job of that number
  none,        // no job of that number
  unknown,     // it cannot be told (no job-uuid on either side, a refusal)
  unanswered,  // the server did not answer
};

Held heldJob(http_t* http, const KeptCancellations::Job& kept) {
  ipp_t* response = cupsDoRequest(http, jobUuidRequest(kept.queue, kept.job.id), "/");
  if (response == nullptr) return connection_failed(http) ? Held::unanswered : Held::unknown;
  const ipp_status_t status = ippGetStatusCode(response);
  const std::string uuid = uuidOf(response);
  ippDelete(response);
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return Held::none;
  if (uuid.empty() || kept.job.uuid.empty()) return Held::unknown;
  return uuid == kept.job.uuid ? Held::same : Held::other;
}

// Sends one kept cancellation on `http`, once the server tells that it still holds
// that job: false when the server does not answer. A refusal (a job that has ended)
// answers it as well as a cancellation does. A cancellation dropped because the
// server holds another job or none of that number, or cannot tell, goes to
// `dropped` as a note.
bool sendCancellation(http_t* http, const KeptCancellations::Job& kept, std::vector<std::string>& dropped) {
  const Held held = heldJob(http, kept);
  if (held == Held::unanswered) return false;
  if (held == Held::same)
    return accepted(cupsCancelJob2(http, kept.queue.c_str(), kept.job.id, 0)) || !connection_failed(http);
  const char* why = held == Held::other  ? "the server holds another job of that number"
                    : held == Held::none ? "the server holds no job of that number"
                                         : "whether the server still holds that job cannot be told";
  dropped.push_back("The cancellation of job " + std::to_string(kept.job.id) + " of " + kept.queue +
                    ", kept while its print server did not answer, is dropped: " + why + ".");
  return true;
}

// Sends the kept cancellations of `server` on `http`: false when the server does not
// answer one, which then stays kept with those after it.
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
  std::vector<std::string> dropped;
  bool answered = true;
  for (std::size_t i = 0; i < mine.size() && answered; ++i) {
    if (sendCancellation(http, mine[i], dropped)) continue;
    std::lock_guard lock(kept.mutex);
    kept.jobs.insert(kept.jobs.begin(), std::make_move_iterator(mine.begin() + static_cast<std::ptrdiff_t>(i)),
                     std::make_move_iterator(mine.end()));
    answered = false;
  }
  for (const std::string& line : dropped) note(line);
  return answered;
}

}  // namespace

void set_note_writer(NoteWriter writer) noexcept { noteWriter.store(writer); }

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
ServerJob create_job(http_t* http, const std::string& queue, const char* title, int count, cups_option_t* options) {
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(queue).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  if (title != nullptr) ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title);
  cupsEncodeOptions2(request, count, options, IPP_TAG_OPERATION);
  cupsEncodeOptions2(request, count, options, IPP_TAG_JOB);
  ipp_t* response = cupsDoRequest(http, request, printerResource(queue).c_str());
  ServerJob job;
  if (response != nullptr && accepted(ippGetStatusCode(response)))
    if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) job.id = ippGetInteger(id, 0);
  if (job.id > 0) job.uuid = uuidOf(response);
  ippDelete(response);
  if (job.id > 0 && job.uuid.empty()) {
    ipp_t* told = cupsDoRequest(http, jobUuidRequest(queue, job.id), "/");
    job.uuid = uuidOf(told);
    ippDelete(told);
  }
  if (job.id <= 0) job.id = 0;
  return job;
}

ipp_status_t finish_document(http_t* http, const std::string& queue) {
  // cupsFinishDocument gives the last error, which a response that did not come
  // (a wait that timed out) leaves as the earlier request's success.
  ipp_t* response = cupsGetResponse(http, printerResource(queue).c_str());
  const ipp_status_t status = response                    ? ippGetStatusCode(response)
                              : accepted(cupsLastError()) ? IPP_STATUS_ERROR_SERVICE_UNAVAILABLE
                                                          : cupsLastError();
  ippDelete(response);
  return status;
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

void cancel_job(http_t*& http, const std::string& queue, ServerJob& job) noexcept {
  if (http) httpClose(http);
  http = nullptr;
  if (job.id <= 0) return;
  // Kept until the server answers it: sent now with any kept before it, else on the
  // next connection to the server.
  const ServerJob given = std::exchange(job, ServerJob{});
  try {
    keepCancellation(currentServer(), queue, given);
    if (http_t* other = connect_to_server()) httpClose(other);
  } catch (...) {
    // No room to keep it: sent once, now.
    if (http_t* other = newConnection()) {
      try {
        std::vector<std::string> dropped;
        sendCancellation(other, {currentServer(), queue, given}, dropped);
        for (const std::string& line : dropped) note(line);
      } catch (...) {
      }
      httpClose(other);
    }
  }
}

}  // namespace platform::spooler
