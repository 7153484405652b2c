// Request checks, getters and responses of the JSON-RPC exchange.

#include "service/protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "service/json.h"
#include "service/transport.h"

using namespace ozn;

namespace {

enum class Outcome { Accepted, ParseError, InvalidRequest };

struct Case {
  const char* name;
  const char* text;
  Outcome outcome;
};

Outcome outcomeOf(const std::string& text) {
  try {
    RequestParser().parse(text);
    return Outcome::Accepted;
  } catch (const protocol::ParseErrorException&) {
    return Outcome::ParseError;
  } catch (const protocol::InvalidRequestException&) {
    return Outcome::InvalidRequest;
  }
}

class RequestChecks : public ::testing::TestWithParam<Case> {};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace

TEST_P(RequestChecks, ParseOutcome) { EXPECT_EQ(outcomeOf(GetParam().text), GetParam().outcome) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestChecks,
    ::testing::Values(
        Case{"Ping", R"({"jsonrpc":"2.0","method":"ping","id":1})", Outcome::Accepted},
        Case{"WhitespaceAround", " \t\r\n{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}\r\n\r\n",
             Outcome::Accepted},
        Case{"IdZero", R"({"jsonrpc":"2.0","method":"ping","id":0})", Outcome::InvalidRequest},
        Case{"IdZeroAsText", R"({"jsonrpc":"2.0","method":"ping","id":"0"})", Outcome::Accepted},
        Case{"IdNegativeZeroFraction", R"({"jsonrpc":"2.0","method":"ping","id":-0.0})", Outcome::Accepted},
        Case{"IdZeroFraction", R"({"jsonrpc":"2.0","method":"ping","id":0.0})", Outcome::InvalidRequest},
        Case{"IdNegativeZero", R"({"jsonrpc":"2.0","method":"ping","id":-0})", Outcome::InvalidRequest},
        Case{"IdEmptyText", R"({"jsonrpc":"2.0","method":"ping","id":""})", Outcome::InvalidRequest},
        Case{"IdWithNul", R"({"jsonrpc":"2.0","method":"ping","id":"\u0000a"})", Outcome::InvalidRequest},
        Case{"IdNull", R"({"jsonrpc":"2.0","method":"ping","id":null})", Outcome::InvalidRequest},
        Case{"IdTrue", R"({"jsonrpc":"2.0","method":"ping","id":true})", Outcome::InvalidRequest},
        Case{"IdArray", R"({"jsonrpc":"2.0","method":"ping","id":[1]})", Outcome::InvalidRequest},
        Case{"NoId", R"({"jsonrpc":"2.0","method":"ping"})", Outcome::InvalidRequest},
        Case{"VersionTwoPointZeroZero", R"({"jsonrpc":"2.00","method":"ping","id":1})", Outcome::InvalidRequest},
        Case{"VersionAsNumber", R"({"jsonrpc":2.0,"method":"ping","id":1})", Outcome::InvalidRequest},
        Case{"NoVersion", R"({"method":"ping","id":1})", Outcome::InvalidRequest},
        Case{"MethodEmpty", R"({"jsonrpc":"2.0","method":"","id":1})", Outcome::InvalidRequest},
        Case{"MethodNumber", R"({"jsonrpc":"2.0","method":5,"id":1})", Outcome::InvalidRequest},
        Case{"ParamsArray", R"({"jsonrpc":"2.0","method":"ping","id":1,"params":[]})", Outcome::InvalidRequest},
        Case{"ParamsText", R"({"jsonrpc":"2.0","method":"ping","id":1,"params":"x"})", Outcome::InvalidRequest},
        Case{"ParamsNull", R"({"jsonrpc":"2.0","method":"ping","id":1,"params":null})", Outcome::Accepted},
        Case{"TrailingComma", R"({"jsonrpc":"2.0","method":"ping","id":1,})", Outcome::ParseError},
        Case{"Comment", R"({"jsonrpc":"2.0",/* c */"method":"ping","id":1})", Outcome::ParseError},
        Case{"TextAfterTheObject", R"({"jsonrpc":"2.0","method":"ping","id":1} x)", Outcome::ParseError},
        Case{"Batch", R"([{"jsonrpc":"2.0","method":"ping","id":1}])", Outcome::ParseError},
        Case{"TopLevelText", R"("text")", Outcome::ParseError},
        Case{"NotUtf8", "{\"jsonrpc\":\"2.0\",\"method\":\"p\xFFng\",\"id\":1}", Outcome::ParseError},  // not UTF-8
        Case{"LoneSurrogate", "{\"jsonrpc\":\"2.0\",\"method\":\"\xED\xA0\x80\",\"id\":1}", Outcome::ParseError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestParser, RefusesEmptyTextAndNulBytes) {
  EXPECT_THROW(RequestParser().parse(""), std::invalid_argument);
  std::string withNul = std::string(R"({"jsonrpc":"2.0","method":"ping","id":1})") + '\0' + "junk";
  EXPECT_EQ(outcomeOf(withNul), Outcome::ParseError);
}

TEST(RequestParser, RefusesNestingBeyondTheLimitWithoutExhaustingTheStack) {
  std::string deep = R"({"jsonrpc":"2.0","method":"ping","id":1,"params":{"a":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}}";
  EXPECT_EQ(outcomeOf(deep), Outcome::ParseError);
  std::string deepInString =
      R"({"jsonrpc":"2.0","method":"ping","id":1,"params":{"a":")" + std::string(100000, '[') + "\"}}";
  EXPECT_EQ(outcomeOf(deepInString), Outcome::Accepted);
  std::string allowed = R"({"jsonrpc":"2.0","method":"ping","id":1,"params":{"a":)";
  allowed += std::string(json::kMaxDepth - 2, '[') + std::string(json::kMaxDepth - 2, ']') + "}}";
  EXPECT_EQ(outcomeOf(allowed), Outcome::Accepted);
}

TEST(Request, GettersReadParamsByType) {
  auto request = RequestParser().parse(
      R"({"jsonrpc":"2.0","method":"m","id":1,"params":{"s":"v","n":5,"t":true,"q":"true","e":""}})");
  EXPECT_EQ(request->optionalString("s"), "v");
  EXPECT_EQ(request->optionalString("n"), std::nullopt);
  EXPECT_EQ(request->optionalBool("t"), true);
  EXPECT_EQ(request->optionalBool("q"), std::nullopt);
  EXPECT_EQ(request->optionalBool("missing"), std::nullopt);
  EXPECT_EQ(request->requiredString("e"), "");
  try {
    request->requiredString("n");
    FAIL();
  } catch (const protocol::BadRequestException& e) {
    EXPECT_EQ(e.code, 400);
    EXPECT_STREQ(e.what(), "Invalid argument type:n");
  }
  try {
    request->requiredString("text");
    FAIL();
  } catch (const protocol::BadRequestException& e) {
    EXPECT_STREQ(e.what(), "Missing argument:text");
  }
  auto noParams = RequestParser().parse(R"({"jsonrpc":"2.0","method":"m","id":1})");
  EXPECT_EQ(noParams->optionalString("s"), std::nullopt);
  EXPECT_THROW(noParams->requiredString("s"), protocol::BadRequestException);
}

TEST(Response, KeepsTheIdsTypeAndTheMemberOrder) {
  for (const char* id : {"7", "\"7\"", "1.5", "-0.0", "18446744073709551615"}) {
    auto message = std::make_shared<Message>();
    message->request = RequestParser().parse(std::string(R"({"jsonrpc":"2.0","method":"m","id":)") + id + "}");
    auto response = Response::forMessage(message);
    EXPECT_EQ(Response::forMessage(message), response);
    response->addString(response->document, "result", "OK");
    EXPECT_EQ(response->toChunk()->join(), std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"result":"OK"})");
  }
}

TEST(Response, ErrorsAndResults) {
  auto request = RequestParser().parse(R"({"jsonrpc":"2.0","method":"m","id":"a1"})");
  EXPECT_EQ(
      Response::error(request, -32601)->toChunk()->join(),
      R"({"jsonrpc":"2.0","id":"a1","error":{"code":-32601,"message":"The method being requested is not available."}})");
  EXPECT_EQ(
      Response::error(request, 123)->toChunk()->join(),
      R"({"jsonrpc":"2.0","id":"a1","error":{"code":123,"message":"An unexpected condition prevents to fulfil the request."}})");
  EXPECT_EQ(Response::error(request, 400, "x\"\n\u00e9")->toChunk()->join(),
            "{\"jsonrpc\":\"2.0\",\"id\":\"a1\",\"error\":{\"code\":400,\"message\":\"x\\\"\\n\u00e9\"}}");
  auto message = std::make_shared<Message>();
  message->request = request;
  Response::setResult(*Response::forMessage(message), std::vector<std::string>{"a", "b"});
  EXPECT_EQ(message->response->toChunk()->join(), R"({"jsonrpc":"2.0","id":"a1","result":["a","b"]})");

  EXPECT_THROW(Response::forMessage(nullptr), std::invalid_argument);
  EXPECT_THROW(Response::forMessage(std::make_shared<Message>()), std::invalid_argument);
  EXPECT_THROW(Response::error(nullptr, 1), std::invalid_argument);
}

namespace {

// An escaped text in a request and the UTF-8 bytes that it is read as.
struct Escapes {
  const char* name;
  const char* escaped;
  const char* read;
};

class LoneSurrogates : public ::testing::TestWithParam<Escapes> {};
void PrintTo(const Escapes& c, std::ostream* os) { *os << c.name; }

}  // namespace

// Each lone surrogate is read as U+FFFD, high and low alike, in names and values,
// parsed in place or not; a pair stays the character it encodes.
TEST_P(LoneSurrogates, AreReadAsTheReplacementCharacter) {
  const std::string text = std::string(R"({"jsonrpc":"2.0","method":"echo","id":"i)") + GetParam().escaped +
                           R"(","params":{"text":")" + GetParam().escaped + R"(","n)" + GetParam().escaped +
                           R"(":1}})";
  const std::string read = GetParam().read;
  for (bool inPlace : {true, false}) {
    auto request = inPlace ? RequestParser().parseInPlace(text) : RequestParser().parse(text);
    EXPECT_EQ(request->requiredString("text"), read) << (inPlace ? "in place" : "copied");
    EXPECT_NE(request->param("n" + read), nullptr) << (inPlace ? "in place" : "copied");
    auto message = std::make_shared<Message>();
    message->request = request;
    const auto& id = Response::forMessage(message)->document["id"];
    EXPECT_EQ(std::string(id.GetString(), id.GetStringLength()), "i" + read);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LoneSurrogates,
    ::testing::Values(Escapes{"LowAlone", R"(a\udc00b)", "a\xEF\xBF\xBD" "b"},
                      Escapes{"HighAlone", R"(\ud800)", "\xEF\xBF\xBD"},
                      Escapes{"HighBeforeText", R"(\ud800x)", "\xEF\xBF\xBDx"},
                      Escapes{"HighBeforeAnotherEscape", R"(\ud800\u0041)", "\xEF\xBF\xBD" "A"},
                      Escapes{"LowThenHigh", R"(\udc00\ud800)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      Escapes{"UpperCaseDigits", R"(\uDBFF\uDFFFx\uDFFF)", "\xF4\x8F\xBF\xBFx\xEF\xBF\xBD"},
                      Escapes{"HighBeforeAPair", R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
                      Escapes{"Pair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
                      Escapes{"EscapedBackslashBeforeU", R"(\\udc00)", R"(\udc00)"}),
    [](const auto& info) { return std::string(info.param.name); });
