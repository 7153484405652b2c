#include "service/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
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
  // Written into a buffer that the thread keeps, then copied out at its size: a
  // large text grows in memory that is already there instead of in fresh blocks.
  thread_local rapidjson::StringBuffer buffer;
  buffer.Clear();
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  std::string text(buffer.GetString(), buffer.GetSize());
  if (buffer.GetSize() > (std::size_t{16} << 20)) {
    buffer.Clear();
    buffer.ShrinkToFit();  // a very large one is not kept
  }
  return text;
}

}  // namespace ozn::json
