#pragma once
// Parsing of JSON texts that come from outside the process (requests, settings,
// documents of the host). The grammar is strict JSON (RapidJSON's default rules),
// and a text is also refused when it is not valid UTF-8, holds a NUL byte, or
// nests arrays and objects deeper than kMaxDepth: such texts could never be
// answered safely (the copies and writers of nested values recurse).

#include <rapidjson/document.h>

#include <string>
#include <string_view>

namespace ozn::json {

inline constexpr unsigned kMaxDepth = 512;

// False (the document then holds a parse error) when the text is not accepted.
bool parse(rapidjson::Document& document, std::string_view text);
// The same, parsed inside the text's own buffer: the document's strings point into
// it, so the text must outlive the document and stay where it is.
bool parseInPlace(rapidjson::Document& document, std::string& text);

// The compact JSON text of a value.
std::string toString(const rapidjson::Value& value);

}  // namespace ozn::json
