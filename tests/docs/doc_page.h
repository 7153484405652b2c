#pragma once
// The requests and answers of one page of the manual (docs/*.md), as the page
// writes them: a fenced block with the info string "json request" and the next
// block with "json answer" make one exchange ("customer" after either marks a
// request that needs a customer at the screen). What stands in the answer as "…"
// matches what varies; what stands in a request as "…" is filled in from the
// page's earlier answers.

#include <rapidjson/document.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::testing::docs {

// The wildcard and fill-in, U+2026 alone.
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

struct Exchange {
  int line = 0;                 // of the request block's opening fence, from 1
  std::string request;          // the block's text as written, without its last line end
  bool customer = false;        // "json request customer"
  std::string method;           // the request's "method", empty when it has none
  int answerLine = 0;           // of the answer block's opening fence
  std::string answer;           // the answer block's text
  bool answerCustomer = false;  // "json answer customer": what a customer's choice gives
};

struct Page {
  std::vector<Exchange> exchanges;
  // What makes the page malformed, each "line N: what is wrong".
  std::vector<std::string> problems;
};

// The exchanges of a page's Markdown text. Every other block is free text.
Page readPage(std::string_view markdown);

// Whether `actual` matches the answer written in the page: the same JSON, member
// order included, where the string "…" matches any value, a last array element
// "…" any number of further elements, and a member "…": "…" any number of members
// at its place in the object.
bool matches(const rapidjson::Value& written, const rapidjson::Value& actual);

// The request as it is sent: its text as written, or, when a member's value is
// "…", the request with each such value replaced by the value of the member of the
// same name found first in the "result" of the most recent answer that has one
// (answers oldest first), as compact JSON. Nothing, with the reason in `error`,
// when a "…" has no member name or no answer has that member.
std::optional<std::string> fillIn(const std::string& request, const std::vector<rapidjson::Document>& answers,
                                  std::string& error);

// A JSON text laid out over several lines, for failure messages.
std::string pretty(const rapidjson::Value& value);

}  // namespace quillet::testing::docs
