/*
 * Reads the JSON examples out of a Markdown page and compares real answers with the written ones.
 * readPage cuts the text into fenced blocks and pairs each request with the answer that follows,
 * noting faults in the page's problem list instead of stopping. fillIn then completes a request
 * from answers already received, and matches walks the written and the actual answer side by side,
 * with the ellipsis as wildcard. No state is kept between calls, so the caller has to collect the
 * answers and pass them in order.
 */
#include "tests/docs/doc_page.h"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <functional>
#include <sstream>

namespace quillet::testing::docs {
namespace {

// `line` is the opening fence's line, counted from 1. `closed` stays false when the text ends
// before a closing fence.
struct Block {
  int line = 0;
  std::vector<std::string> words;  // of the info string
  std::string text;
  bool closed = false;
};

std::vector<std::string> wordsOf(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The fenced blocks of a Markdown text (``` or ~~~, at any indentation, closed by
// a fence of the same character at least as long).
std::vector<Block> fencedBlocks(std::string_view markdown) {
  std::vector<std::string> lines;
  // A final line end adds no empty line: "a\n" gives just "a". The carriage return of a CRLF
  // ending is dropped, so it reaches neither the info string nor the body.
  for (std::size_t start = 0; start < markdown.size();) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    std::string line(markdown.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  // Returns the fence's length, or 0 when the line is no fence; indent and mark are meaningful
  // only for a nonzero result. Two spaces and four backticks give indent 2 and length 4.
  auto fenceOf = [](const std::string& line, std::size_t& indent, char& mark) -> std::size_t {
    indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) return 0;
    mark = line[indent];
    if (mark != '`' && mark != '~') return 0;
    // find_first_not_of gives npos when the fence runs to the end of the line, and min turns that
    // into the line's size.
    const std::size_t end = std::min(line.find_first_not_of(mark, indent), line.size());
    return end - indent >= 3 ? end - indent : 0;
  };

  std::vector<Block> blocks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t indent = 0;
    char mark = 0;
    const std::size_t length = fenceOf(lines[i], indent, mark);
    if (length == 0) continue;
    Block block;
    block.line = static_cast<int>(i) + 1;
    block.words = wordsOf(std::string_view(lines[i]).substr(indent + length));
    std::vector<std::string> body;
    // Advances the outer loop's index, so body lines are never taken for opening fences and the
    // search resumes after the closing one. An unclosed block takes the rest of the text.
    for (++i; i < lines.size(); ++i) {
      std::size_t closingIndent = 0;
      char closingMark = 0;
      const std::size_t closing = fenceOf(lines[i], closingIndent, closingMark);
      // Only spaces and tabs may follow a closing fence. Three backticks inside a block opened
      // with four stay in the body, as does a fence with an info string.
      if (closing >= length && closingMark == mark &&
          lines[i].find_first_not_of(" \t", closingIndent + closing) == std::string::npos) {
        block.closed = true;
        break;
      }
      // The fence's indentation is taken off each line, as far as it has one.
      const std::size_t spaces = std::min(lines[i].find_first_not_of(' '), lines[i].size());
      // With a fence indented by 4, a line with 2 leading spaces loses just those 2, so text is
      // never cut off.
      body.push_back(lines[i].substr(std::min(indent, spaces)));
    }
    // Line ends go between lines only, so a text that ends in one has an empty last line;
    // readPage's check for empty lines relies on this.
    for (std::size_t b = 0; b < body.size(); ++b) block.text += (b ? "\n" : "") + body[b];
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::string at(int line) { return "line " + std::to_string(line) + ": "; }

bool isEllipsis(const rapidjson::Value& value) {
  return value.IsString() && std::string_view(value.GetString(), value.GetStringLength()) == kEllipsis;
}

std::optional<std::string> parseError(const rapidjson::Document& document) {
  if (!document.HasParseError()) return std::nullopt;
  return std::string(rapidjson::GetParseError_En(document.GetParseError())) + " (at byte " +
         std::to_string(document.GetErrorOffset()) + ")";
}

// Integers are compared as integers first, because doubles would make 9007199254740993 and
// 9007199254740992 equal. The double comparison lets 1 match 1.0.
bool sameNumber(const rapidjson::Value& a, const rapidjson::Value& b) {
  if (a.IsInt64() && b.IsInt64()) return a.GetInt64() == b.GetInt64();
  if (a.IsUint64() && b.IsUint64()) return a.GetUint64() == b.GetUint64();
  if (a.IsDouble() || b.IsDouble()) return a.GetDouble() == b.GetDouble();
  return false;  // one fits 64 signed bits, the other does not
}

// Matches the written members from i on against the actual ones from j on, backtracking at each
// wildcard. For a, …, d against a, b, c, d the wildcard tries k = 1 and 2, fails on b and c, and
// succeeds at k = 3.
bool membersMatch(const rapidjson::Value& written, rapidjson::SizeType i, const rapidjson::Value& actual,
                  rapidjson::SizeType j) {
  const rapidjson::SizeType count = written.MemberCount(), actualCount = actual.MemberCount();
  if (i == count) return j == actualCount;
  const auto& member = written.MemberBegin()[i];
  if (isEllipsis(member.name) && isEllipsis(member.value)) {
    // k starts at j so that the wildcard may stand for no member, and goes up to actualCount so
    // that it may take all that are left.
    for (rapidjson::SizeType k = j; k <= actualCount; ++k)
      if (membersMatch(written, i + 1, actual, k)) return true;
    return false;
  }
  if (j == actualCount) return false;
  const auto& other = actual.MemberBegin()[j];
  return member.name == other.name && matches(member.value, other.value) && membersMatch(written, i + 1, actual, j + 1);
}

// Searches depth first in document order, so a nested member can win over a later one further out:
// in {"a":{"id":1},"id":2} the name id finds 1. The pointer refers into `value` and lasts no
// longer than it.
const rapidjson::Value* findMember(const rapidjson::Value& value, const rapidjson::Value& name) {
  if (value.IsObject()) {
    for (const auto& member : value.GetObject()) {
      if (member.name == name) return &member.value;
      if (const auto* found = findMember(member.value, name)) return found;
    }
  } else if (value.IsArray()) {
    for (const auto& element : value.GetArray())
      if (const auto* found = findMember(element, name)) return found;
  }
  return nullptr;
}

}  // namespace

Page readPage(std::string_view markdown) {
  Page page;
  // The last exchange waits for its answer block.
  bool waiting = false;
  auto unanswered = [&] {
    if (!waiting) return;
    // The message needs the exchange's line, so it is built before the exchange is removed.
    // Exchanges that stay on the page thus all have an answer block.
    page.problems.push_back(at(page.exchanges.back().line) + "the request has no answer block after it");
    page.exchanges.pop_back();
    waiting = false;
  };
  for (Block& block : fencedBlocks(markdown)) {
    const auto& w = block.words;
    if (w.size() < 2 || w[0] != "json" || (w[1] != "request" && w[1] != "answer")) continue;
    const bool request = w[1] == "request";
    const bool customer = w.size() == 3 && w[2] == "customer";
    if (w.size() > 3 || (w.size() == 3 && !customer)) {
      page.problems.push_back(at(block.line) + "the info string \"" + w[0] + " " + w[1] + " " + w[2] +
                              "\" marks nothing but \"customer\"");
      continue;
    }
    // An unclosed block is reported but still used, so it can lead to further problems.
    if (!block.closed) page.problems.push_back(at(block.line) + "the block is never closed");
    rapidjson::Document document;
    document.Parse(block.text.c_str(), block.text.size());
    const auto invalid = parseError(document);

    if (request) {
      // Has to run before the new exchange is added, since it reports and removes the last one in
      // the list.
      unanswered();
      Exchange& exchange = page.exchanges.emplace_back();
      waiting = true;
      exchange.line = block.line;
      exchange.request = block.text;
      exchange.customer = customer;
      // The empty text is tested first because front() and back() need at least one character.
      if (block.text.empty() || block.text.find("\n\n") != std::string::npos || block.text.front() == '\n' ||
          block.text.back() == '\n')
        page.problems.push_back(at(block.line) + "the request holds an empty line, which ends a request");
      // A request that does not parse stays an exchange with an empty method, so the answer after
      // it still finds its partner.
      if (invalid) {
        page.problems.push_back(at(block.line) +
                                "the request is no JSON, and quillet answers no such request: " + *invalid);
      } else if (document.IsObject() && document.HasMember("method") && document["method"].IsString()) {
        exchange.method = document["method"].GetString();
      }
      continue;
    }
    // Also reached by a second answer after the same request, as the first one cleared `waiting`.
    if (!waiting) {
      page.problems.push_back(at(block.line) + "the answer follows no request");
      continue;
    }
    Exchange& exchange = page.exchanges.back();
    waiting = false;
    if (invalid) page.problems.push_back(at(block.line) + "the answer is no JSON: " + *invalid);
    if (customer && !exchange.customer)
      page.problems.push_back(at(block.line) + "a customer's answer follows a request that needs no customer");
    exchange.answerLine = block.line;
    exchange.answer = block.text;
    exchange.answerCustomer = customer;
  }
  // A request at the very end of the page has no later block to reveal that its answer is absent.
  unanswered();
  return page;
}

// The order of the tests matters: the wildcard is a string and would fail the type comparison
// against a number or object, and numbers must go through sameNumber rather than the final ==.
bool matches(const rapidjson::Value& written, const rapidjson::Value& actual) {
  if (isEllipsis(written)) return true;
  if (written.IsNumber() && actual.IsNumber()) return sameNumber(written, actual);
  if (written.GetType() != actual.GetType()) return false;
  if (written.IsObject()) return membersMatch(written, 0, actual, 0);
  if (written.IsArray()) {
    rapidjson::SizeType count = written.Size();
    // Only a last "…" leaves the length open: [1,"…"] matches [1] and [1,2,3]. Anywhere else it
    // stands for exactly one element, through the recursive call.
    const bool open = count > 0 && isEllipsis(written[count - 1]);
    if (open) --count;
    if (open ? actual.Size() < count : actual.Size() != count) return false;
    for (rapidjson::SizeType i = 0; i < count; ++i)
      if (!matches(written[i], actual[i])) return false;
    return true;
  }
  return written == actual;  // strings, booleans, null
}

std::optional<std::string> fillIn(const std::string& request, const std::vector<rapidjson::Document>& answers,
                                  std::string& error) {
  rapidjson::Document document;
  document.Parse(request.c_str(), request.size());
  // Text that does not parse cannot be filled in, so it is passed on unchanged.
  if (document.HasParseError()) return request;
  bool filled = false;
  // A std::function, because the lambda calls itself by name for nested values. False means that
  // `error` is set and the whole request is given up.
  std::function<bool(rapidjson::Value&)> fill = [&](rapidjson::Value& value) {
    if (value.IsArray()) {
      for (auto& element : value.GetArray()) {
        if (isEllipsis(element)) {
          error = "a \"…\" in an array names no member whose value could stand there";
          return false;
        }
        if (!fill(element)) return false;
      }
    } else if (value.IsObject()) {
      for (auto& member : value.GetObject()) {
        if (!isEllipsis(member.value)) {
          if (!fill(member.value)) return false;
          continue;
        }
        const rapidjson::Value* found = nullptr;
        // Goes from the newest answer to the oldest and stops at the first hit; an answer whose
        // result lacks the member is passed over.
        for (auto answer = answers.rbegin(); answer != answers.rend() && !found; ++answer)
          if (answer->IsObject() && answer->HasMember("result")) found = findMember((*answer)["result"], member.name);
        if (!found) {
          error = "no earlier answer of the page has a member \"" + std::string(member.name.GetString()) +
                  "\" in its result to fill in";
          return false;
        }
        // Makes a copy with the request's own allocator, leaving the earlier answer untouched. The
        // copied value is not searched for further ellipses.
        member.value.CopyFrom(*found, document.GetAllocator());
        filled = true;
      }
    }
    return true;
  };
  if (!fill(document)) return std::nullopt;
  // Returning the original text keeps its spacing and line breaks, which the writer below would
  // drop.
  if (!filled) return request;
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string pretty(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace quillet::testing::docs
