// Fuzzes the request path with a stream of requests as a host writes them (each
// ended by CR LF CR LF): every request is parsed in place in its own text, as the
// service parses what it reads, dispatched, answered, and freed before the next.
//
// What outlives a request is checked after the request is gone:
// - the settings and the profile (shared documents of this process's own names):
//   every answer of setSettings, getSettings, setAppProfile and getAppProfile is
//   compared with a model of the merge kept by this target from its own copies;
// - the printer and the job that a host hands back with printJob and printReceipt,
//   kept as the print methods keep them for the window thread, are compared with
//   what the same params read from a copy of the request give.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "printing/methods/job_params.h"
#include "printing/model/print_order.h"
#include "service/context.h"
#include "service/json.h"
#include "service/methods/handlers.h"
#include "service/protocol.h"
#include "service/server.h"
#include "service/settings.h"

namespace {

using namespace ozn;

[[noreturn]] void fail(const std::string& what, const std::string& got, const std::string& expected) {
  std::fprintf(stderr, "request_path_fuzz: %s\n  got:      %s\n  expected: %s\n", what.c_str(), got.c_str(),
               expected.c_str());
  std::abort();
}

// A JSON string as the service's writer writes it.
std::string quoted(std::string_view text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  return {buffer.GetString(), buffer.GetSize()};
}

// The model of a stored document: an object is its members in order (names may
// repeat, as in the JSON the host sent); any other value is its compact text,
// replaced whole.
struct Member;

struct Node {
  bool object = false;
  std::string text;
  std::vector<Member> members;

  static Node of(const rapidjson::Value& value);
  std::string render() const;
  // A member of the same name is replaced (the last member moves into its slot and
  // the new value goes last) or, when both are objects, merged into.
  void merge(const Node& source);
};

struct Member {
  std::string name;
  Node value;
};

Node Node::of(const rapidjson::Value& value) {
  Node node;
  if (!value.IsObject()) {
    node.text = json::toString(value);
    return node;
  }
  node.object = true;
  for (const auto& member : value.GetObject())
    node.members.push_back({std::string(member.name.GetString(), member.name.GetStringLength()), of(member.value)});
  return node;
}

std::string Node::render() const {
  if (!object) return text;
  std::string out = "{";
  for (const auto& member : members) {
    if (out.size() > 1) out += ',';
    out += quoted(member.name) + ':' + member.value.render();
  }
  return out + '}';
}

void Node::merge(const Node& source) {
  for (const auto& member : source.members) {
    auto it = members.begin();
    while (it != members.end() && it->name != member.name) ++it;
    if (it != members.end()) {
      if (it->value.object && member.value.object) {
        it->value.merge(member.value);
        continue;
      }
      if (it + 1 != members.end()) *it = std::move(members.back());
      members.pop_back();
    }
    members.push_back(member);
  }
}

struct StoredDocument {
  std::shared_ptr<configuration::SharedSettings> settings;
  Node model;
};

// A print order as the print methods hand it to the window thread, with the params
// it came from, read again later from a copy of the request.
struct KeptOrder {
  std::shared_ptr<printing::model::Printer> printer;
  std::shared_ptr<printing::model::PrintJob> job;
  std::string text;  // the whole request
};

std::string printerText(const printing::model::Printer& printer) {
  rapidjson::Document document;
  printing::model::writePrinter(printer, document, document.GetAllocator());
  return json::toString(document);
}

std::string jobText(const printing::model::PrintJob& job) {
  std::string out = job.name;
  for (const auto& resource : job.resources)
    out += '\n' + resource->role + '|' + resource->type + '|' + resource->url + '|' +
           std::to_string(resource->printCount) + '|' + std::to_string(resource->autoRotate) + '|' +
           std::to_string(resource->fitMode);
  return out;
}

// The sections of earlier runs that ended without closing them (a finding aborts the
// run, a time-out kills it): their names carry the run's process id, so none of them
// is ever taken again. Those of runs that no longer exist are removed.
void removeSectionsOfEndedRuns() {
  const std::string prefix = "local." + std::to_string(getuid()) + ".quillet_request_fuzz_";
  DIR* folder = ::opendir("/dev/shm");
  if (folder == nullptr) return;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, prefix.size()) != prefix) continue;
    // quillet_request_fuzz_<pid>.<part> or quillet_request_fuzz_profile_<pid>.<part>
    const auto dot = name.rfind('.');
    const auto underscore = name.rfind('_', dot);
    if (dot == std::string_view::npos || underscore == std::string_view::npos || underscore + 1 >= dot) continue;
    const std::string digits(name.substr(underscore + 1, dot - underscore - 1));
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::strtol(digits.c_str(), nullptr, 10));
    if (::kill(pid, 0) != 0 && errno == ESRCH) ::unlink(("/dev/shm/" + std::string(name)).c_str());
  }
  ::closedir(folder);
}

struct Harness {
  std::shared_ptr<Context> context = std::make_shared<Context>();
  Dispatcher dispatcher;
  RequestParser parser;
  StoredDocument settings, profile;
  std::deque<KeptOrder> orders;

  Harness() {
    removeSectionsOfEndedRuns();
    const std::u16string pid = [] {
      std::string text = std::to_string(getpid());
      return std::u16string(text.begin(), text.end());
    }();
    settings.settings = std::make_shared<configuration::SharedSettings>(u"quillet_request_fuzz_" + pid);
    profile.settings = std::make_shared<configuration::SharedSettings>(u"quillet_request_fuzz_profile_" + pid);
    settings.model.object = profile.model.object = true;
    context->settings = settings.settings;
    context->profile = profile.settings;
    auto& table = dispatcher.handlers;
    table.emplace("ping", &methods::ping);
    table.emplace("echo", &methods::echo);
    table.emplace("getSettings", &methods::getSettings);
    table.emplace("setSettings", &methods::setSettings);
    table.emplace("getAppProfile", &methods::getAppProfile);
    table.emplace("setAppProfile", &methods::setAppProfile);
    // The print methods' checks of their params; the order is kept instead of run.
    auto keep = [this](std::shared_ptr<Context>, std::shared_ptr<Message> message) {
      auto printer = methods::jobs::readPrinterParam(*message);
      auto job = methods::jobs::readJobParam<printing::model::PrintJob>(*message);
      orders.push_back({printer, job, {}});
      auto response = Response::forMessage(message);
      response->addString(response->document, "result", "queued");
    };
    table.emplace("printJob", keep);
    table.emplace("printReceipt", keep);
  }

  // The answer the service gives to a request: its line, or empty for none.
  std::string answer(std::string text) {
    std::shared_ptr<Request> request;
    try {
      request = parser.parseInPlace(std::move(text));
    } catch (const std::exception&) {
      return {};
    }
    auto message = std::make_shared<Message>();
    message->request = std::move(request);
    dispatcher.dispatch(context, message);
    return message->response ? std::string(json::render(message->response->document)) : std::string();
  }

  // What the model says of a request to one of the documents; empty for no answer.
  std::string expected(const Request& request, StoredDocument& stored, bool set) {
    const std::string head = R"({"jsonrpc":"2.0","id":)" + json::toString(request.id) + ',';
    if (!set) return head + R"("result":)" + stored.model.render() + '}';
    if (!request.params.IsObject()) return head + R"("error":{"code":500,"message":"source"}})";
    Node merged = stored.model;
    merged.merge(Node::of(request.params));
    std::string text = merged.render();
    if (text.size() > configuration::SharedSettings::kMaxText)
      return head +
             R"("error":{"code":500,"message":"The document exceeds the 4080 bytes that can be shared."}})";
    stored.model = std::move(merged);
    return head + R"("result":)" + text + '}';
  }

  void run(std::string text) {
    // The request as the model sees it: a copy that owns its strings.
    std::shared_ptr<Request> copy;
    try {
      copy = parser.parse(text);
    } catch (const std::exception&) {
    }
    const std::size_t ordersBefore = orders.size();
    const std::string got = answer(text);
    if (!copy) {
      if (!got.empty()) fail("a request that does not parse was answered", got, "");
      return;
    }
    if (copy->refusal) {
      const std::string want = R"({"jsonrpc":"2.0","id":)" + json::toString(copy->id) + R"(,"error":{"code":)" +
                               std::to_string(copy->refusal->code) + R"(,"message":)" + quoted(copy->refusal->text) +
                               "}}";
      if (got != want) fail("a refused request was answered otherwise", got, want);
      return;
    }
    const std::string& method = copy->method;
    StoredDocument* stored = method == "setSettings" || method == "getSettings"       ? &settings
                             : method == "setAppProfile" || method == "getAppProfile" ? &profile
                                                                                      : nullptr;
    if (stored) {
      const std::string want = expected(*copy, *stored, method.rfind("set", 0) == 0);
      if (got != want) fail(method + " answered otherwise than the merge of the sets", got, want);
    }
    if (orders.size() > ordersBefore) orders.back().text = text;
    while (orders.size() > 8) orders.pop_front();
    check();
  }

  // Every kept order still reads as its request's params do.
  void check() const {
    for (const auto& order : orders) {
      auto request = parser.parse(order.text);
      Message message{request, nullptr};
      auto printer = methods::jobs::readPrinterParam(message);
      auto job = methods::jobs::readJobParam<printing::model::PrintJob>(message);
      if (printerText(*order.printer) != printerText(*printer))
        fail("a kept printer changed", printerText(*order.printer), printerText(*printer));
      if (jobText(*order.job) != jobText(*job)) fail("a kept job changed", jobText(*order.job), jobText(*job));
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One harness for the process: its documents' names are this process's, and they
  // go when it ends.
  static Harness instance;
  Harness* const harness = &instance;
  // Each input starts from empty documents.
  for (StoredDocument* stored : {&harness->settings, &harness->profile}) {
    std::lock_guard guard(stored->settings->lock);
    stored->settings->document.SetObject();
    stored->settings->save();
    stored->model = Node{};
    stored->model.object = true;
  }
  harness->orders.clear();

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kEnd = "\r\n\r\n";
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find(kEnd, start);
    end = end == std::string_view::npos ? input.size() : end + kEnd.size();
    harness->run(std::string(input.substr(start, end - start)));
    start = end;
  }
  return 0;
}
