/*
 * Turns the text of one JSON-RPC request into a checked Request and builds the JSON document of
 * its answer. The values of a text are counted before it is parsed: over the limit it is read for
 * its root members and leaves as a refusal, otherwise it is parsed whole. Both ways go through
 * check, which fills the method, id and params or throws. A handler then reads the params through
 * the getters and adds its result to the response that forMessage keeps in the message. A failure
 * is answered by error, which builds a separate response with the same id.
 */
#include "service/protocol.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "service/json.h"
#include "service/transport.h"

namespace ozn {
namespace protocol {

const char* errorText(int code) noexcept {
  switch (code) {
    case kParseError: return "The request body does not contains a valid JSON document.";
    case kInvalidRequest: return "The JSON document sent does not contains a valid JSON-RPC Request object.";
    case kMethodNotFound: return "The method being requested is not available.";
    default: return "An unexpected condition prevents to fulfil the request.";
  }
}

// The floor holds up to 256 KiB of text and the ceiling from 4 MiB on: 100,000 bytes give 25,000,
// raised to 65,536; 1 MiB gives 262,144; 8 MiB gives 2,097,152, cut to 1,048,576.
std::size_t valueLimit(std::size_t textBytes) noexcept {
  return std::min(kMostValues, std::max(kValuesAlways, textBytes / kBytesPerValue));
}

}  // namespace protocol

namespace {

// Refers to the characters without copying them, so the result must not outlive the name unless it
// is copied with an allocator, as addString does.
rapidjson::Value::StringRefType nameRef(std::string_view name) {
  return rapidjson::Value::StringRefType(name.data(), static_cast<rapidjson::SizeType>(name.size()));
}

// A number counts as an id when its stored value is not all zero bits: 0, -0 and
// 0.0 are refused, the double -0.0 is not.
bool isNonZeroNumber(const rapidjson::Value& value) {
  if (value.IsDouble()) {
    double d = value.GetDouble();
    // Comparing d with 0 would take -0.0 for zero as well, so the bits are compared instead.
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits != 0;
  }
  // RapidJSON reports every non-negative integer as Uint64, so only negative ones reach the last
  // line.
  if (value.IsUint64()) return value.GetUint64() != 0;
  return value.GetInt64() != 0;
}

}  // namespace

// The pointer leads into params and is good only while the request lives. A member that is present
// but null gives a pointer to a null value, not nullptr, which is how requiredString tells a wrong
// type from a missing argument.
const rapidjson::Value* Request::param(std::string_view name) const {
  if (!params.IsObject()) return nullptr;
  auto it = params.FindMember(nameRef(name));
  return it == params.MemberEnd() ? nullptr : &it->value;
}

// A value of another type counts as missing here, without an error. The copy goes by length, so it
// keeps embedded zero characters and may outlive the request.
std::optional<std::string> Request::optionalString(std::string_view name) const {
  const rapidjson::Value* value = param(name);
  if (value == nullptr || !value->IsString()) return std::nullopt;
  return std::string(value->GetString(), value->GetStringLength());
}

std::optional<bool> Request::optionalBool(std::string_view name) const {
  const rapidjson::Value* value = param(name);
  if (value == nullptr || !value->IsBool()) return std::nullopt;
  return value->GetBool();
}

// An empty string is accepted. When a handler lets the exception through, the Dispatcher answers
// with its code and text.
std::string Request::requiredString(std::string_view name) const {
  const rapidjson::Value* value = param(name);
  if (value == nullptr) throw protocol::BadRequestException("Missing argument:" + std::string(name));
  if (!value->IsString()) throw protocol::BadRequestException("Invalid argument type:" + std::string(name));
  return std::string(value->GetString(), value->GetStringLength());
}

std::shared_ptr<Response> Response::create() { return std::make_shared<Response>(); }

// Repeated calls give the same response, so members added earlier stay. If the handler throws
// later, the Dispatcher puts an error response in its place and the half-built one is dropped.
std::shared_ptr<Response> Response::forMessage(const std::shared_ptr<Message>& message) {
  if (!message) throw std::invalid_argument("Invalid argument:message");
  if (!message->request) throw std::invalid_argument("Invalid argument:request");
  if (message->response) return message->response;
  auto response = create();
  auto& document = response->document;
  auto& allocator = document.GetAllocator();
  document.SetObject();
  document.AddMember("jsonrpc", "2.0", allocator);
  document.AddMember("id", json::ownedCopy(message->request->id, allocator), allocator);
  message->response = response;
  return response;
}

// The document must already be an object, as forMessage leaves it. AddMember does not look for an
// existing name, so a second call would add a second "result".
void Response::setResult(Response& response, const rapidjson::Value& value) {
  auto& allocator = response.document.GetAllocator();
  response.document.AddMember("result", json::ownedCopy(value, allocator), allocator);
}

void Response::setResult(Response& response, const std::vector<std::string>& strings) {
  auto& allocator = response.document.GetAllocator();
  rapidjson::Value array(rapidjson::kArrayType);
  for (const auto& text : strings) array.PushBack(rapidjson::Value(text, allocator), allocator);
  response.document.AddMember("result", array, allocator);
}

// Both name and value are copied, so the caller's buffers may go at once. The object must belong
// to this document, because its members are allocated there.
rapidjson::Value& Response::addString(rapidjson::Value& object, std::string_view name, std::string_view value) {
  auto& allocator = document.GetAllocator();
  object.AddMember(rapidjson::Value(nameRef(name), allocator),
                   rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator),
                   allocator);
  return object;
}

std::shared_ptr<Response> Response::error(const std::shared_ptr<Request>& request, int code, std::string_view text) {
  if (!request) throw std::invalid_argument("Invalid argument:request");
  auto response = create();
  auto& document = response->document;
  auto& allocator = document.GetAllocator();
  rapidjson::Value error(rapidjson::kObjectType);
  error.AddMember("code", code, allocator);
  // The text is copied because it may be the what() of an exception that is gone before the
  // response is written.
  error.AddMember("message", rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator),
                  allocator);
  document.SetObject();
  document.AddMember("jsonrpc", "2.0", allocator);
  document.AddMember("id", json::ownedCopy(request->id, allocator), allocator);
  document.AddMember("error", error, allocator);
  return response;
}

// The code is kept even when it has no text of its own: 500 goes out as 500 with the message of
// kInternalError.
std::shared_ptr<Response> Response::error(const std::shared_ptr<Request>& request, int code) {
  return error(request, code, protocol::errorText(code));
}

std::shared_ptr<Chunk> Response::toChunk() const {
  auto chunk = std::make_shared<Chunk>();
  chunk->segments.push_back(json::toString(document));
  return chunk;
}

// Missing and mistyped members both come back empty, so check needs one comparison: a "jsonrpc"
// given as the number 2.0 fails just as an absent one does.
std::string RequestParser::stringMember(const rapidjson::Value& document, const char* name) {
  if (!document.IsObject()) return {};
  auto it = document.FindMember(name);
  if (it == document.MemberEnd() || !it->value.IsString()) return {};
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

rapidjson::Value RequestParser::valueMember(const rapidjson::Value& document, const char* name,
                                            rapidjson::Document::AllocatorType& allocator) {
  if (!document.IsObject()) return rapidjson::Value();
  auto it = document.FindMember(name);
  if (it == document.MemberEnd()) return rapidjson::Value();
  // This copy keeps strings parsed in place by reference, so such a value still depends on the
  // text it was parsed from.
  return rapidjson::Value(it->value, allocator);
}

namespace {

// What the document of a request of that many values takes (its strings too, when
// they are copied out of a text of `copiedBytes`): 16 bytes for each but the root.
std::size_t documentBytes(std::size_t values, std::size_t copiedBytes) {
  // Seven values from a text of 40 bytes take 7 * 16 + 40 = 152 bytes when strings are copied, and
  // 112 when parsed in place.
  return values * sizeof(rapidjson::Value) + copiedBytes;
}

}  // namespace

template <class Read>
std::shared_ptr<Request> RequestParser::refuse(std::size_t limit, Read&& read) const {
  auto request = std::make_shared<Request>();
  if (!read(*request, std::initializer_list<std::string_view>{jsonrpc_, method_, params_, id_}))
    throw protocol::ParseErrorException();
  // The checks come before the refusal, since it can only be answered with a valid id. They also
  // fill params, so these are cleared afterwards.
  check(*request);
  request->params.SetNull();
  request->refusal = Request::Refusal{protocol::kTooManyValues, "The request holds more than the " +
                                                                    std::to_string(limit) +
                                                                    " values that a request of its size may hold."};
  return request;
}

std::shared_ptr<Request> RequestParser::parse(std::string_view text) const {
  if (text.empty()) throw std::invalid_argument("Invalid argument:text");
  const std::size_t limit = protocol::valueLimit(text.size());
  const std::size_t values = json::countValues(text, limit);
  if (values > limit)
    return refuse(limit, [&](Request& request, std::initializer_list<std::string_view> names) {
      return json::parseRootMembers(request.document, text, names);
    });
  auto request = std::make_shared<Request>(documentBytes(values, text.size()));
  if (!json::parse(request->document, text)) throw protocol::ParseErrorException();
  check(*request);
  return request;
}

std::shared_ptr<Request> RequestParser::parseInPlace(std::string text) const {
  if (text.empty()) throw std::invalid_argument("Invalid argument:text");
  const std::size_t limit = protocol::valueLimit(text.size());
  const std::size_t values = json::countValues(text, limit);
  if (values > limit)
    return refuse(limit, [&](Request& request, std::initializer_list<std::string_view> names) {
      return json::parseRootMembersInPlace(request.document, text, names);
    });
  auto request = std::make_shared<Request>(documentBytes(values, 0));
  // The text must be in its final place before the parse: the document's strings point into it,
  // and moving a short std::string later would change the address of its characters.
  request->text = std::move(text);
  if (!json::parseInPlace(request->document, request->text)) throw protocol::ParseErrorException();
  check(*request);
  return request;
}

void RequestParser::check(Request& request) const {
  auto& document = request.document;
  // A valid JSON text with another root, such as an array, counts as a parse error rather than an
  // invalid request.
  if (!document.IsObject()) throw protocol::ParseErrorException();
  auto& allocator = document.GetAllocator();

  if (stringMember(document, jsonrpc_.c_str()) != version_) throw protocol::InvalidRequestException();

  request.method = stringMember(document, method_.c_str());
  if (request.method.empty()) throw protocol::InvalidRequestException();

  request.id = valueMember(document, id_.c_str(), allocator);
  const auto& id = request.id;
  // The string "0" passes, while the number 0, an empty string, null and a missing id do not. A
  // notification, which has no id, is therefore refused as an invalid request.
  bool validId = (id.IsString() && id.GetStringLength() > 0 && id.GetString()[0] != '\0') ||
                 (id.IsNumber() && isNonZeroNumber(id));
  if (!validId) throw protocol::InvalidRequestException();

  // The params are taken out of the document rather than copied: they may be most
  // of the request.
  auto params = document.FindMember(params_.c_str());
  // Absent and null params are alike: request.params stays null and param finds nothing. An array
  // is refused below, since params are looked up by name.
  if (params == document.MemberEnd() || params->value.IsNull()) return;
  if (!params->value.IsObject()) throw protocol::InvalidRequestException();
  // The move leaves null in the document's own member, so params are read from request.params from
  // here on. Their memory still belongs to the document's allocator.
  request.params = std::move(params->value);
}

}  // namespace ozn
