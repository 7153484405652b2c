// The spooler on a CUPS server through libcups.
//
// Queue descriptions are read with one IPP request: Get-Printer-Attributes for one
// queue, CUPS-Get-Printers for the list of all queues of an enumeration, both asking
// only for the attributes that describe a queue. The media with their margins
// (media-col-database, the bulk of a response) are asked for only when a device
// context is made, which needs its page. The default queue comes from
// the list itself where it marks the server's default and the user has named none of
// their own, else from the server (by name alone, or through cupsGetNamedDest for a
// default the user named). Requests go over connections kept for any thread
// (cups_connection.h); the response to a description is read in large pieces and
// parsed from memory, since libcups would read it from the socket a value at a time.
// A request that does not go through so (a server that asks for authentication, a
// connection gone) is made again through libcups on a new connection, which reports
// its failure; a server that did not answer in time is not asked again.

#include <cups/cups.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "platform/spooler/devmode.h"
#include "platform/spooler/linux/cups_connection.h"
#include "platform/spooler/linux/device_context.h"
#include "platform/spooler/queue.h"
#include "platform/spooler/spooler.h"
#include "platform/unicode.h"

namespace platform::spooler {

namespace {

const char* const* const kRequestedAttributes = kQueueAttributes;
constexpr int kRequestedCount = kQueueAttributeCount + 1;  // with the media database
constexpr int kDescriptionCount = kQueueAttributeCount;

// Open handles and device contexts, so that a stale or foreign pointer is refused.
struct Registry {
  std::mutex mutex;
  std::unordered_set<Printer*> printers;
  std::unordered_set<PrinterContext*> contexts;
};

Registry& registry() {
  static Registry* instance = new Registry;  // lives as long as the process
  return *instance;
}

std::string toUtf8(const std::u16string& text) { return platform::unicode::to_utf8(text); }
std::u16string toUtf16(const std::string& text) { return platform::unicode::to_utf16(text); }

// The last error for a request that the server refused with `status`.
DWORD lastErrorOf(ipp_status_t status) {
  switch (status) {
    case IPP_STATUS_OK:
    case IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED:
    case IPP_STATUS_OK_CONFLICTING: return ERROR_GEN_FAILURE;
    case IPP_STATUS_ERROR_NOT_FOUND: return ERROR_INVALID_PRINTER_NAME;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED: return ERROR_ACCESS_DENIED;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_TIMEOUT: return RPC_S_SERVER_UNAVAILABLE;
    case IPP_STATUS_ERROR_INTERNAL: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PRINTER_STATE;
  }
}

std::string text(ipp_attribute_t* attr, int index = 0) {
  const char* value = attr ? ippGetString(attr, index, nullptr) : nullptr;
  return value ? value : "";
}

int integer(ipp_attribute_t* attr, int fallback = 0) {
  if (!attr) return fallback;
  switch (ippGetValueTag(attr)) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_ENUM: return ippGetInteger(attr, 0);
    default: return fallback;
  }
}

bool contains(ipp_attribute_t* attr, const char* value) { return attr && ippContainsString(attr, value); }

bool containsPrefix(ipp_attribute_t* attr, const char* prefix) {
  if (!attr) return false;
  for (int i = 0, n = ippGetCount(attr); i < n; ++i)
    if (text(attr, i).starts_with(prefix)) return true;
  return false;
}

// A dimension of a media-size collection: an integer or the bounds of a range.
bool dimension(ipp_t* size, const char* name, int& low, int& high) {
  ipp_attribute_t* attr = ippFindAttribute(size, name, IPP_TAG_ZERO);
  if (!attr) return false;
  if (ippGetValueTag(attr) == IPP_TAG_INTEGER) {
    low = high = ippGetInteger(attr, 0);
    return true;
  }
  if (ippGetValueTag(attr) == IPP_TAG_RANGE) {
    low = ippGetRange(attr, 0, &high);
    return true;
  }
  return false;
}

}  // namespace

std::string media_name(int width, int length) {
  if (pwg_media_t* pwg = pwgMediaForSize(width, length)) return pwg->pwg;
  char name[64];
  if (pwgFormatSizeName(name, sizeof name, "custom", nullptr, width, length, nullptr)) return name;
  return {};
}

namespace {

// A media-col collection: size, margins and the name that goes with the size.
std::optional<Media> mediaFrom(ipp_t* col) {
  if (!col) return std::nullopt;
  ipp_attribute_t* sizeAttr = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
  ipp_t* size = sizeAttr ? ippGetCollection(sizeAttr, 0) : nullptr;
  int w, wmax, l, lmax;
  if (!size || !dimension(size, "x-dimension", w, wmax) || !dimension(size, "y-dimension", l, lmax) || w != wmax ||
      l != lmax)
    return std::nullopt;
  Media media;
  media.width = w;
  media.length = l;
  media.left = integer(ippFindAttribute(col, "media-left-margin", IPP_TAG_INTEGER));
  media.right = integer(ippFindAttribute(col, "media-right-margin", IPP_TAG_INTEGER));
  media.top = integer(ippFindAttribute(col, "media-top-margin", IPP_TAG_INTEGER));
  media.bottom = integer(ippFindAttribute(col, "media-bottom-margin", IPP_TAG_INTEGER));
  if (pwg_media_t* pwg = pwgMediaForSize(w, l)) media.keyword = pwg->pwg;
  return media;
}

// The attributes of one queue (one printer group of a response), looked up by name.
class Attributes {
 public:
  explicit Attributes(const std::vector<ipp_attribute_t*>& attrs) {
    named_.reserve(attrs.size());
    for (ipp_attribute_t* attr : attrs)
      if (const char* name = ippGetName(attr)) named_.emplace_back(name, attr);
  }
  ipp_attribute_t* find(std::string_view name) const {
    for (const auto& [n, attr] : named_)
      if (n == name) return attr;
    return nullptr;
  }

 private:
  std::vector<std::pair<std::string_view, ipp_attribute_t*>> named_;
};

std::shared_ptr<Queue> describe(const Attributes& a) {
  auto queue = std::make_shared<Queue>();
  queue->name = text(a.find("printer-name"));
  QueueState& state = queue->state;
  state.state = integer(a.find("printer-state"));
  if (ipp_attribute_t* reasons = a.find("printer-state-reasons"))
    for (int i = 0, n = ippGetCount(reasons); i < n; ++i)
      if (std::string reason = text(reasons, i); !reason.empty() && reason != "none") state.reasons.push_back(reason);
  state.type = static_cast<std::uint32_t>(integer(a.find("printer-type")));
  state.isDefault = (state.type & 0x00020000) != 0;
  if (ipp_attribute_t* accepting = a.find("printer-is-accepting-jobs")) state.accepting = ippGetBoolean(accepting, 0);
  if (ipp_attribute_t* shared = a.find("printer-is-shared")) state.shared = ippGetBoolean(shared, 0);
  state.deviceUri = text(a.find("device-uri"));
  state.makeAndModel = text(a.find("printer-make-and-model"));
  queue->info = text(a.find("printer-info"));
  queue->location = text(a.find("printer-location"));
  queue->uri = text(a.find("printer-uri-supported"));
  queue->jobCount = static_cast<std::uint32_t>(std::max(0, integer(a.find("queued-job-count"))));
  queue->pagesPerMinute = static_cast<std::uint32_t>(std::max(0, integer(a.find("pages-per-minute"))));

  if (ipp_attribute_t* color = a.find("color-supported")) queue->color = ippGetBoolean(color, 0);
  if (ipp_attribute_t* copies = a.find("copies-supported"); copies && ippGetValueTag(copies) == IPP_TAG_RANGE) {
    int upper;
    ippGetRange(copies, 0, &upper);
    queue->maxCopies = upper;
  }
  queue->duplex = containsPrefix(a.find("sides-supported"), "two-sided-");
  queue->collate = contains(a.find("multiple-document-handling-supported"), "separate-documents-collated-copies");
  if (ipp_attribute_t* orientations = a.find("orientation-requested-supported"))
    for (int i = 0, n = ippGetCount(orientations); i < n; ++i)
      if (ippGetInteger(orientations, i) == IPP_ORIENT_LANDSCAPE) queue->landscape = true;

  if (ipp_attribute_t* database = a.find("media-col-database"))
    for (int i = 0, n = ippGetCount(database); i < n; ++i)
      if (auto media = mediaFrom(ippGetCollection(database, i))) queue->media.push_back(*media);
  if (ipp_attribute_t* sizes = a.find("media-size-supported")) {
    Media low, high;
    bool any = false;
    for (int i = 0, n = ippGetCount(sizes); i < n; ++i) {
      int w, wmax, l, lmax;
      ipp_t* size = ippGetCollection(sizes, i);
      if (!size || !dimension(size, "x-dimension", w, wmax) || !dimension(size, "y-dimension", l, lmax)) continue;
      if (!any) {
        low = Media{{}, w, l};
        high = Media{{}, wmax, lmax};
        any = true;
      }
      low.width = std::min(low.width, w);
      low.length = std::min(low.length, l);
      high.width = std::max(high.width, wmax);
      high.length = std::max(high.length, lmax);
      if (queue->media.empty() && w == wmax && l == lmax) {
        Media media{{}, w, l};
        if (pwg_media_t* pwg = pwgMediaForSize(w, l)) media.keyword = pwg->pwg;
        queue->media.push_back(media);
      }
    }
    if (any) {
      queue->minSize = low;
      queue->maxSize = high;
    }
  }
  if (ipp_attribute_t* resolution = a.find("printer-resolution-default")) {
    ipp_res_t units;
    int y;
    int x = ippGetResolution(resolution, 0, &y, &units);
    if (units == IPP_RES_PER_CM) {
      x = static_cast<int>(x * 2.54 + 0.5);
      y = static_cast<int>(y * 2.54 + 0.5);
    }
    queue->xdpi = x;
    queue->ydpi = y;
  }

  // Defaults: media-col-default with the name of media-default.
  std::string mediaName = text(a.find("media-default"));
  if (ipp_attribute_t* col = a.find("media-col-default"); col && ippGetValueTag(col) == IPP_TAG_BEGIN_COLLECTION) {
    ipp_t* collection = ippGetCollection(col, 0);
    queue->defaultMedia = mediaFrom(collection);
    queue->defaultSource = text(ippFindAttribute(collection, "media-source", IPP_TAG_ZERO));
    queue->defaultType = text(ippFindAttribute(collection, "media-type", IPP_TAG_ZERO));
  }
  if (!mediaName.empty()) {
    if (!queue->defaultMedia) {
      if (pwg_media_t* pwg = pwgMediaForPWG(mediaName.c_str()))
        queue->defaultMedia = Media{{}, pwg->width, pwg->length};
    }
    if (queue->defaultMedia) queue->defaultMedia->keyword = mediaName;
  }
  if (queue->defaultSource.empty()) queue->defaultSource = text(a.find("media-source-default"));
  if (queue->defaultType.empty()) queue->defaultType = text(a.find("media-type-default"));
  queue->defaultOutputBin = text(a.find("output-bin-default"));
  queue->defaultColorMode = text(a.find("print-color-mode-default"));
  queue->defaultSides = text(a.find("sides-default"));
  queue->defaultCollation = text(a.find("multiple-document-handling-default"));
  queue->defaultQuality = integer(a.find("print-quality-default"));
  queue->defaultOrientation = integer(a.find("orientation-requested-default"));
  queue->defaultCopies = integer(a.find("copies-default"), 1);
  return queue;
}

std::vector<ipp_attribute_t*> printerGroup(ipp_t* response, ipp_attribute_t*& cursor) {
  std::vector<ipp_attribute_t*> group;
  while (cursor && ippGetGroupTag(cursor) != IPP_TAG_PRINTER) cursor = ippNextAttribute(response);
  while (cursor && ippGetGroupTag(cursor) == IPP_TAG_PRINTER) {
    group.push_back(cursor);
    cursor = ippNextAttribute(response);
  }
  return group;
}

struct MemorySource {
  const std::string* bytes;
  std::size_t at = 0;
};

ssize_t readMemory(void* context, ipp_uchar_t* buffer, size_t wanted) {
  auto* source = static_cast<MemorySource*>(context);
  const std::size_t n = std::min(wanted, source->bytes->size() - source->at);
  std::memcpy(buffer, source->bytes->data() + source->at, n);
  source->at += n;
  return static_cast<ssize_t>(n);
}

// How a request on a connection went.
enum class Outcome { answered, unanswered, failed };

// The response to a request on the connection, read whole and parsed from memory.
// Without one the connection is discarded, and the outcome says whether the server
// did not answer in time or the request failed otherwise (a connection that the
// server had closed, a server that asks for authentication).
ipp_t* bufferedResponse(KeptConnection& connection, ipp_t* request, Outcome& outcome) {
  outcome = Outcome::failed;
  http_t* http = connection.get();
  auto fail = [&]() -> ipp_t* {
    if (connection.unanswered() || (http && httpError(http) == ETIMEDOUT)) outcome = Outcome::unanswered;
    connection.discard();
    return nullptr;
  };
  if (!http) return fail();
  if (cupsSendRequest(http, request, "/", ippLength(request)) != HTTP_STATUS_CONTINUE) return fail();
  http_status_t status;
  do status = httpUpdate(http);
  while (status == HTTP_STATUS_CONTINUE);
  if (status != HTTP_STATUS_OK) return fail();
  // The body is read into a buffer the thread keeps, so that large responses need
  // no fresh memory each time.
  thread_local std::string body;
  body.clear();
  if (const off_t length = httpGetLength2(http); length > 0 && length < (off_t{64} << 20))
    body.reserve(static_cast<std::size_t>(length));
  char piece[65536];
  ssize_t n;
  while ((n = httpRead2(http, piece, sizeof piece)) > 0) body.append(piece, static_cast<std::size_t>(n));
  if (n < 0) return fail();
  MemorySource source{&body};
  ipp_t* response = ippNew();
  const bool parsed = ippReadIO(&source, readMemory, 1, nullptr, response) == IPP_STATE_DATA;
  if (body.capacity() > (std::size_t{16} << 20)) std::string().swap(body);  // a very large one is not kept
  if (!parsed) {
    ippDelete(response);
    return fail();
  }
  outcome = Outcome::answered;
  return response;
}

// The response to a request (which is freed), on a kept connection; the server's
// refusal is a response too. A request that does not go through that way is made
// again through libcups on a new connection, unless the server did not answer in
// time. Null, with the last error set, when there is no response.
ipp_t* doRequest(ipp_t* request) {
  Outcome outcome;
  {
    KeptConnection connection;
    if (ipp_t* response = bufferedResponse(connection, request, outcome)) {
      ippDelete(request);
      return response;
    }
  }
  if (outcome == Outcome::unanswered) {
    ippDelete(request);
    set_last_error(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  KeptConnection fresh(KeptConnection::Fresh);
  ipp_t* response = fresh.get() ? cupsDoRequest(fresh.get(), request, "/") : (ippDelete(request), nullptr);
  if (!response)
    set_last_error(connection_failed(fresh.get()) ? RPC_S_SERVER_UNAVAILABLE : lastErrorOf(cupsLastError()));
  return response;
}

bool requestSucceeded(ipp_t* response) { return response && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING; }

// The last error of a request that did not succeed: the server's refusal, else the
// one doRequest set when there was no response.
void setLastErrorOfRequest(ipp_t* response) {
  if (response) set_last_error(lastErrorOf(ippGetStatusCode(response)));
}

// Whether `path` has a line that names a default destination ("Default name ...",
// in any case), as the user's and the system's lpoptions files do.
bool namesDefault(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.size() < at + 8) continue;
    std::string word = line.substr(at, 7);
    std::transform(word.begin(), word.end(), word.begin(), [](char c) { return std::tolower(c); });
    if (word == "default" && (line[at + 7] == ' ' || line[at + 7] == '\t')) return true;
  }
  return false;
}

// Whether the user's default destination may differ from the server's: one named by
// the environment (LPDEST, or PRINTER other than "lp") or by an lpoptions file
// (the user's, under HOME or the account's home folder, or the system's).
bool userDefaultConfigured() {
  if (std::getenv("LPDEST") != nullptr) return true;
  if (const char* printer = std::getenv("PRINTER"); printer != nullptr && std::strcmp(printer, "lp") != 0) return true;
  std::vector<std::string> files;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home)
    files.push_back(std::string(home) + "/.cups/lpoptions");
  if (const passwd* account = ::getpwuid(::getuid()); account != nullptr && account->pw_dir != nullptr)
    files.push_back(std::string(account->pw_dir) + "/.cups/lpoptions");
  const char* root = std::getenv("CUPS_SERVERROOT");
  files.push_back(std::string(root != nullptr && *root ? root : "/etc/cups") + "/lpoptions");
  if (root != nullptr && *root) files.push_back("/etc/cups/lpoptions");
  return std::any_of(files.begin(), files.end(), namesDefault);
}

// The server's default destination, asked for by name alone.
bool serverDefault(std::u16string& name) {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  ipp_t* response = doRequest(request);
  if (!response) return false;
  if (requestSucceeded(response)) name = toUtf16(text(ippFindAttribute(response, "printer-name", IPP_TAG_NAME)));
  const DWORD error = lastErrorOf(ippGetStatusCode(response));
  ippDelete(response);
  if (!name.empty()) return true;
  set_last_error(error == RPC_S_SERVER_UNAVAILABLE ? error : ERROR_NOT_FOUND);
  return false;
}

// One queue's description from the server, with its media database for a device
// context.
std::shared_ptr<const Queue> fetchQueue(const std::string& name, bool forPage) {
  ipp_t* request =
      printer_attributes_request(name, forPage ? kRequestedCount : kDescriptionCount, kRequestedAttributes);
  if (!request) return nullptr;
  ipp_t* response = doRequest(request);
  std::shared_ptr<Queue> queue;
  if (requestSucceeded(response)) {
    ipp_attribute_t* cursor = ippFirstAttribute(response);
    auto group = printerGroup(response, cursor);
    if (!group.empty()) queue = describe(Attributes(group));
    if (queue) queue->withMarginsOfMedia = forPage;
  }
  if (!queue) setLastErrorOfRequest(response);
  ippDelete(response);
  // The server answers for a class or printer of another spelling; keep the name asked.
  if (queue && queue->name != name) queue->name = name;
  return queue;
}

// The snapshot of an open handle of this thread for the name (one with the media
// database when the page is wanted), else a fresh one.
std::shared_ptr<const Queue> queueFor(const std::u16string& name, bool forPage = false) {
  std::string utf8 = toUtf8(name);
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto self = std::this_thread::get_id();
    for (Printer* printer : reg.printers)
      if (printer->owner == self && printer->queue->name == utf8 && (!forPage || printer->queue->withMarginsOfMedia))
        return printer->queue;
  }
  return fetchQueue(utf8, forPage);
}

bool isLocalServer(const char* server) {
  if (!server || !*server || server[0] == '/') return true;
  std::string host(server);
  if (auto colon = host.rfind(':');
      colon != std::string::npos && host.find(']') == std::string::npos && host.find(':') == colon)
    host.resize(colon);
  return host == "localhost" || host.starts_with("127.") || host == "[::1]" || host == "::1";
}

std::u16string serverName() {
  const char* server = cupsServer();
  return isLocalServer(server) ? std::u16string() : toUtf16(server);
}

// A checked copy of driver settings: empty for none, nothing when they are not ours.
std::optional<std::string> settingsCopy(const DEVMODE* devmode, std::size_t size, TailOptions* options) {
  if (!devmode) return std::string();
  if (!is_our_devmode(devmode, size, options)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(devmode), size);
}

}  // namespace

bool get_default_printer(std::u16string& name, const Enumeration* from) {
  name.clear();
  if (!userDefaultConfigured()) {
    // The server's default: the list's queue that says so, else the server's answer
    // (a default class is in no list of printers).
    if (from)
      for (const auto& queue : from->queues)
        if (queue && queue->state.isDefault) {
          name = toUtf16(queue->name);
          return true;
        }
    return serverDefault(name);
  }
  KeptConnection connection;
  cups_dest_t* dest = connection.get() ? cupsGetNamedDest(connection.get(), nullptr, nullptr) : nullptr;
  if (!dest) {
    const ipp_status_t status = cupsLastError();
    if (connection_failed(connection.get()))
      set_last_error(RPC_S_SERVER_UNAVAILABLE);
    else if (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_TIMEOUT)
      set_last_error(lastErrorOf(status));
    else
      set_last_error(ERROR_NOT_FOUND);
    return false;
  }
  name = toUtf16(dest->name);
  cupsFreeDests(1, dest);
  return true;
}

std::shared_ptr<const Enumeration> enum_printers() {
  // Every queue with its description in one request, in the server's order (by name).
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", kDescriptionCount, nullptr,
                kRequestedAttributes);
  ipp_t* response = doRequest(request);
  auto enumeration = std::make_shared<Enumeration>();
  if (!requestSucceeded(response)) {
    // No queues at all is an empty list, not a failure.
    const bool none = response && ippGetStatusCode(response) == IPP_STATUS_ERROR_NOT_FOUND;
    setLastErrorOfRequest(response);
    ippDelete(response);
    if (none) return enumeration;
    return nullptr;
  }
  const std::u16string server = serverName();
  ipp_attribute_t* cursor = ippFirstAttribute(response);
  while (cursor) {
    auto group = printerGroup(response, cursor);
    if (group.empty()) break;
    auto queue = describe(Attributes(group));
    if (queue->name.empty()) continue;
    PrinterInfo4 record;
    record.pPrinterName = toUtf16(queue->name);
    record.pServerName = server;
    record.Attributes = printer_attributes(queue->state);
    enumeration->printers.push_back(std::move(record));
    enumeration->queues.push_back(std::move(queue));
  }
  ippDelete(response);
  return enumeration;
}

HANDLE open_printer(const std::u16string& name, const Enumeration* from) {
  if (name.empty()) {
    set_last_error(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  std::shared_ptr<const Queue> queue;
  if (from) {
    for (std::size_t i = 0; i < from->printers.size() && i < from->queues.size(); ++i)
      if (from->printers[i].pPrinterName == name && from->queues[i]) queue = from->queues[i];
  }
  if (!queue) queue = fetchQueue(toUtf8(name), false);
  if (!queue) return nullptr;
  auto* printer = new Printer{std::move(queue), std::this_thread::get_id(), nullptr};
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.printers.insert(printer);
  return printer;
}

bool close_printer(HANDLE printer) {
  auto& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    if (!reg.printers.erase(printer)) {
      set_last_error(ERROR_INVALID_HANDLE);
      return false;
    }
  }
  delete printer;
  return true;
}

Printer* live_printer(HANDLE printer) noexcept {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (!reg.printers.count(printer)) {
    set_last_error(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return printer;
}

bool get_printer(HANDLE printer, PrinterInfo2& info) {
  std::shared_ptr<const Queue> queue;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (!reg.printers.count(printer)) {
      set_last_error(ERROR_INVALID_HANDLE);
      return false;
    }
    queue = printer->queue;
  }
  info = PrinterInfo2{};
  info.pServerName = serverName();
  info.pPrinterName = toUtf16(queue->name);
  if (queue->state.shared) info.pShareName = info.pPrinterName;
  info.pPortName = toUtf16(queue->state.deviceUri.empty() ? queue->uri : queue->state.deviceUri);
  info.pDriverName = toUtf16(queue->state.makeAndModel);
  info.pComment = toUtf16(queue->info);
  info.pLocation = toUtf16(queue->location);
  info.pDatatype = u"RAW";
  info.Attributes = printer_attributes(queue->state);
  info.Status = printer_status(queue->state);
  info.cJobs = queue->jobCount;
  info.AveragePPM = queue->pagesPerMinute;
  return true;
}

int document_properties(const std::u16string& name, DEVMODE* output, std::size_t outputSize, DWORD mode) {
  auto queue = queueFor(name);
  if (!queue) return -1;
  std::string block = default_devmode(*queue);
  if (mode == 0) return static_cast<int>(block.size());
  if (mode != DM_OUT_BUFFER || output == nullptr) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (outputSize < block.size()) {
    set_last_error(ERROR_INSUFFICIENT_BUFFER);
    return -1;
  }
  std::memcpy(output, block.data(), block.size());
  return IDOK;
}

std::int32_t device_capabilities(const std::u16string& name, const std::u16string&, std::uint16_t index,
                                 const DEVMODE* devmode, std::size_t size) {
  if (devmode && !is_our_devmode(devmode, size)) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto queue = queueFor(name);
  if (!queue) return -1;
  return capability(*queue, index);
}

HPRINTERDC create_dc(const std::u16string& name, const DEVMODE* devmode, std::size_t size) {
  TailOptions options;
  auto settings = settingsCopy(devmode, size, &options);
  if (!settings) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto queue = queueFor(name, true);
  if (!queue) return nullptr;
  if (settings->empty()) {
    *settings = default_devmode(*queue);
    is_our_devmode(settings->data(), settings->size(), &options);
  }
  auto* dc = new PrinterContext{queue, std::move(*settings), std::move(options), {}, MM_TEXT, nullptr, nullptr};
  DEVMODE header;
  std::memcpy(&header, dc->devmode.data(), kDevModeSize);
  dc->page = page_geometry(*queue, header, dc->options);
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.contexts.insert(dc);
  return dc;
}

bool delete_dc(HPRINTERDC dc) {
  auto& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    if (!reg.contexts.erase(dc)) {
      set_last_error(ERROR_INVALID_HANDLE);
      return false;
    }
  }
  delete dc;
  return true;
}

PrinterContext* live_dc(HPRINTERDC dc) noexcept {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (!reg.contexts.count(dc)) {
    set_last_error(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return dc;
}

int get_device_caps(HPRINTERDC dc, int index) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (!reg.contexts.count(dc)) return 0;
  const PageGeometry& page = dc->page;
  switch (index) {
    case LOGPIXELSX: return page.xdpi;
    case LOGPIXELSY: return page.ydpi;
    case PHYSICALWIDTH: return page.width;
    case PHYSICALHEIGHT: return page.height;
    case PHYSICALOFFSETX: return page.offsetX;
    case PHYSICALOFFSETY: return page.offsetY;
    case HORZRES: return page.horzRes;
    case VERTRES: return page.vertRes;
    default: return 0;
  }
}

}  // namespace platform::spooler
