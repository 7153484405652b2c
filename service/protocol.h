#pragma once
// One JSON-RPC 2.0 exchange: the parsed request, the response built for it, and the
// protocol exceptions that carry JSON-RPC error codes.
//
// A request and a response each own one RapidJSON document; every value put into
// a response is a deep copy, with its strings, made with its document's allocator. Handlers read
// their params through the Request getters and answer through Response: take
// Response::forMessage, do the work, then setResult or addString with "result".
//
// A request read from the transport is parsed in place: its strings (names and
// values, at every depth) point into Request::text and live exactly as long as the
// request. RapidJSON's own copies (its copy constructor, CopyFrom) keep such
// strings by reference, so nothing of a request may be kept that way past its
// answer, nor handed to work that another thread does after the request is gone:
// what outlives the request (the settings and profile documents, a printer or a
// job read into the model) is read out into std::string and model types, or
// copied with json::ownedCopy, which copies every string.

#include <rapidjson/document.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/json.h"

namespace ozn {

class Chunk;

namespace protocol {

// The error codes of an answer, each with its meaning; errorText gives the message
// of those that have one of their own.

// The text is not one JSON document with an object root.
inline constexpr int kParseError = -32700;
// The document is not a valid JSON-RPC request object.
inline constexpr int kInvalidRequest = -32600;
// No method of that name.
inline constexpr int kMethodNotFound = -32601;
// A failure of no known kind.
inline constexpr int kInternalError = -32603;
// The params of a request are missing or wrong (the text says which).
inline constexpr int kBadRequest = 400;
// The work of a method failed (the text says why).
inline constexpr int kMethodFailed = 500;
// The request holds more values than a request of its size may (the text says how
// many it may): it is refused before it is parsed whole.
inline constexpr int kTooManyValues = 413;

// The values a request may hold (every string, number, true, false, null, array and
// object, and every name of a member): one for every kBytesPerValue bytes of its
// text, and never fewer than kValuesAlways nor more than kMostValues. Parsed, each
// takes 16 bytes of the request's document and for a while as much of the parser's
// stack: beyond the text, at most 2 MiB or 8 times its size, and never 32 MiB.
inline constexpr std::size_t kBytesPerValue = 4;
inline constexpr std::size_t kValuesAlways = std::size_t{1} << 16;
inline constexpr std::size_t kMostValues = std::size_t{1} << 20;
std::size_t valueLimit(std::size_t textBytes) noexcept;

// The message of a JSON-RPC error code: of kParseError, kInvalidRequest and
// kMethodNotFound their own, of any other that of kInternalError.
const char* errorText(int code) noexcept;

class ProtocolException : public std::logic_error {
 public:
  ProtocolException(int code, const std::string& text) : std::logic_error(text), code(code) {}
  int code;
};

class ParseErrorException : public ProtocolException {
 public:
  ParseErrorException() : ProtocolException(kParseError, errorText(kParseError)) {}
};

class InvalidRequestException : public ProtocolException {
 public:
  InvalidRequestException() : ProtocolException(kInvalidRequest, errorText(kInvalidRequest)) {}
};

class BadRequestException : public ProtocolException {
 public:
  explicit BadRequestException(const std::string& text) : ProtocolException(kBadRequest, text) {}
};

class MethodFailedException : public ProtocolException {
 public:
  explicit MethodFailedException(const std::string& text) : ProtocolException(kMethodFailed, text) {}
  explicit MethodFailedException(const char* text) : ProtocolException(kMethodFailed, text) {}
};

}  // namespace protocol

class Request {
 public:
  // `documentBytes`: what its document is expected to take.
  explicit Request(std::size_t documentBytes = 0) : memory(documentBytes) {}

  // The text of the request when it was parsed in place: the document's strings
  // point into it. Declared first, so that it outlives the document.
  std::string text;
  json::MessageMemory memory;
  json::KeptStackDocument document{&memory.allocator, 1024, json::KeptStackAllocator::instance()};
  rapidjson::Value id;
  std::string method;
  rapidjson::Value params;  // an object, or null

  // Why the parser refused a request whose id it could read (too many values): the
  // request is answered with this error, and its method is not run. Its params are
  // then null.
  struct Refusal {
    int code;
    std::string text;
  };
  std::optional<Refusal> refusal;

  std::optional<std::string> optionalString(std::string_view name) const;
  std::optional<bool> optionalBool(std::string_view name) const;
  // Throws BadRequestException "Missing argument:<name>" or "Invalid argument type:<name>".
  std::string requiredString(std::string_view name) const;
  // The params member, or null when there is none.
  const rapidjson::Value* param(std::string_view name) const;
};

class Response;

struct Message {
  std::shared_ptr<Request> request;
  std::shared_ptr<Response> response;
};

class Response {
 public:
  json::MessageMemory memory;
  rapidjson::Document document{&memory.allocator};

  static std::shared_ptr<Response> create();
  // The message's response, created as {"jsonrpc":"2.0","id":...} when it has none.
  static std::shared_ptr<Response> forMessage(const std::shared_ptr<Message>& message);
  static void setResult(Response& response, const rapidjson::Value& value);
  static void setResult(Response& response, const std::vector<std::string>& strings);
  // Appends a string member to an object of this response's document; returns
  // the object, so calls chain.
  rapidjson::Value& addString(rapidjson::Value& object, std::string_view name, std::string_view value);
  static std::shared_ptr<Response> error(const std::shared_ptr<Request>& request, int code, std::string_view text);
  static std::shared_ptr<Response> error(const std::shared_ptr<Request>& request, int code);

  std::shared_ptr<Chunk> toChunk() const;
};

// Turns the text of one request into a Request, with every check of the protocol.
// A text of more values than valueLimit of its size is not parsed whole: it is only
// read through, in memory that does not grow with its values, for the members the
// checks look at; when they pass, the Request has its id and method, no params, and
// its refusal (kTooManyValues).
class RequestParser {
 public:
  // Throws std::invalid_argument for an empty text, ParseErrorException and
  // InvalidRequestException.
  std::shared_ptr<Request> parse(std::string_view text) const;
  // The same with the text given over to the request, which is parsed inside it:
  // no copy is made of the text or of its strings.
  std::shared_ptr<Request> parseInPlace(std::string text) const;

  // The string value of a root member; empty when missing or not a string.
  static std::string stringMember(const rapidjson::Value& document, const char* name);
  // A deep copy of a root member (null when missing) made with the allocator.
  static rapidjson::Value valueMember(const rapidjson::Value& document, const char* name,
                                      rapidjson::Document::AllocatorType& allocator);

 private:
  const std::string jsonrpc_ = "jsonrpc";
  const std::string method_ = "method";
  const std::string params_ = "params";
  const std::string id_ = "id";
  const std::string version_ = "2.0";

  // The checks of the protocol on a parsed document.
  void check(Request& request) const;
  // A request of more values than it may hold: read for its root members and checked.
  template <class Read>
  std::shared_ptr<Request> refuse(std::size_t limit, Read&& read) const;
};

}  // namespace ozn
