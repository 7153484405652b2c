#include "service/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/writer.h>

#include <cstring>

namespace ozn::json {
namespace {

// The deepest nesting of arrays and objects, counted outside strings; stops
// counting once the limit is passed.
bool nestingWithinLimit(std::string_view text) {
  unsigned depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;

// Whether the text may go to the parser; otherwise leaves a parse error in the document.
bool admissible(rapidjson::Document& document, std::string_view text) {
  if (std::memchr(text.data(), '\0', text.size()) == nullptr && nestingWithinLimit(text)) return true;
  document.SetNull();
  document.Parse("");
  return false;
}

// RapidJSON's output stream on a std::string, which the writer fills directly.
struct StringStream {
  using Ch = char;
  std::string text;
  void Put(char c) { text.push_back(c); }
  void Flush() {}
};

}  // namespace

bool parse(rapidjson::Document& document, std::string_view text) {
  if (!admissible(document, text)) return false;
  document.Parse<kFlags>(text.data(), text.size());
  return !document.HasParseError();
}

bool parseInPlace(rapidjson::Document& document, std::string& text) {
  if (!admissible(document, text)) return false;
  document.ParseInsitu<kFlags>(text.data());
  return !document.HasParseError();
}

std::string toString(const rapidjson::Value& value) {
  StringStream stream;
  stream.text.reserve(128);  // most responses in one allocation
  rapidjson::Writer<StringStream> writer(stream);
  value.Accept(writer);
  return std::move(stream.text);
}

}  // namespace ozn::json
