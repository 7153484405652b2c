// Request checks, getters and responses of the JSON-RPC exchange.

#include "service/protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "service/context.h"
#include "service/json.h"
#include "service/server.h"
#include "service/transport.h"

using namespace ozn;

namespace {

// Pins down what the request parser accepts, what it refuses and how responses are rendered. A
// text ends in one of four ways: accepted, parsed but carrying a refusal, or thrown out as a parse
// error or an invalid request; table-driven tests compare that outcome for many texts. Further
// tests read params through the getters, render ids and errors, decode lone surrogates and count
// values. For the value limits, helpers build requests of a chosen size, and the expected refusal
// is worked out here and has to agree with the service's.
enum class Outcome { Accepted, Refused, ParseError, InvalidRequest };

struct Case {
  const char* name;
  const char* text;
  Outcome outcome;
};

// Turns the parser's two kinds of answer into one value: a request that comes back is accepted or,
// when refusal is set, refused, and the two protocol exceptions become their own outcomes. Another
// exception passes through, such as the std::invalid_argument for an empty text, and would fail
// the test.
Outcome outcomeOf(const std::string& text, bool inPlace = false) {
  try {
    auto request = inPlace ? RequestParser().parseInPlace(text) : RequestParser().parse(text);
    return request->refusal ? Outcome::Refused : Outcome::Accepted;
  } catch (const protocol::ParseErrorException&) {
    return Outcome::ParseError;
  } catch (const protocol::InvalidRequestException&) {
    return Outcome::InvalidRequest;
  }
}

class RequestChecks : public ::testing::TestWithParam<Case> {};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace

TEST_P(RequestChecks, ParseOutcome) { EXPECT_EQ(outcomeOf(GetParam().text), GetParam().outcome) << GetParam().text; }

// The id cases draw a fine line around zero: 0, 0.0 and -0 are invalid, while -0.0 and the text
// "0" are accepted. A text id is invalid when it is empty or starts with a NUL. Params may be null
// but not an array or a text. A batch is a parse error and not an invalid request, as is any other
// root that is no object here. The case names become test names, so they have to be unique and
// free of spaces.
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
  // The part before the NUL is a valid request on its own, so a parser that stopped at the NUL, as
  // for a C string, would accept it.
  std::string withNul = std::string(R"({"jsonrpc":"2.0","method":"ping","id":1})") + '\0' + "junk";
  EXPECT_EQ(outcomeOf(withNul), Outcome::ParseError);
}

TEST(RequestParser, RefusesNestingBeyondTheLimitWithoutExhaustingTheStack) {
  std::string deep = R"({"jsonrpc":"2.0","method":"ping","id":1,"params":{"a":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}}";
  EXPECT_EQ(outcomeOf(deep), Outcome::ParseError);
  // Brackets inside a string open nothing, so they do not count towards the depth.
  std::string deepInString =
      R"({"jsonrpc":"2.0","method":"ping","id":1,"params":{"a":")" + std::string(100000, '[') + "\"}}";
  EXPECT_EQ(outcomeOf(deepInString), Outcome::Accepted);
  std::string allowed = R"({"jsonrpc":"2.0","method":"ping","id":1,"params":{"a":)";
  // The root object and params take two levels, which leaves kMaxDepth - 2 for the arrays: this
  // text reaches the limit exactly and is still accepted.
  allowed += std::string(json::kMaxDepth - 2, '[') + std::string(json::kMaxDepth - 2, ']') + "}}";
  EXPECT_EQ(outcomeOf(allowed), Outcome::Accepted);
}

TEST(Request, GettersReadParamsByType) {
  auto request = RequestParser().parse(
      R"({"jsonrpc":"2.0","method":"m","id":1,"params":{"s":"v","n":5,"t":true,"q":"true","e":""}})");
  EXPECT_EQ(request->optionalString("s"), "v");
  // An optional getter treats a value of another type like a missing one, while the required
  // getter below tells the two apart in its message.
  EXPECT_EQ(request->optionalString("n"), std::nullopt);
  EXPECT_EQ(request->optionalBool("t"), true);
  EXPECT_EQ(request->optionalBool("q"), std::nullopt);
  EXPECT_EQ(request->optionalBool("missing"), std::nullopt);
  // An empty string is present, so it satisfies a required argument.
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
  // The ids have to come back as they were written. 18446744073709551615 is 2^64 - 1, which fits
  // neither a signed 64-bit integer nor, exactly, a double, and -0.0 would lose its sign as an
  // integer.
  for (const char* id : {"7", "\"7\"", "1.5", "-0.0", "18446744073709551615"}) {
    auto message = std::make_shared<Message>();
    message->request = RequestParser().parse(std::string(R"({"jsonrpc":"2.0","method":"m","id":)") + id + "}");
    auto response = Response::forMessage(message);
    // Asking again for the same message gives the same response object, so a later caller adds to
    // the answer already begun.
    EXPECT_EQ(Response::forMessage(message), response);
    response->addString(response->document, "result", "OK");
    EXPECT_EQ(response->toChunk()->join(), std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"result":"OK"})");
  }
}

TEST(Response, ErrorsAndResults) {
  auto request = RequestParser().parse(R"({"jsonrpc":"2.0","method":"m","id":"a1"})");
  // Without a given text the code chooses one: -32601 has its own, while 123 has none and gets the
  // general text.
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
  // The escape goes into three places: the id after "i", a value, and a member name after "n". For
  // LowAlone the id is read as "ia", U+FFFD, "b".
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

namespace {

std::string repeated(std::string_view text, std::size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// A ping whose params hold an array of `count` elements: 11 values and those of the
// elements.
std::string pingOf(std::string_view element, std::size_t count) {
  // The 11 are the root object, three names with their values for jsonrpc, method and id, then
  // params and its object, a and its array: 1 + 6 + 2 + 2. The last element is added without a
  // comma, so count has to be at least 1; for 0 the unsigned count - 1 would wrap around.
  return R"({"jsonrpc":"2.0","method":"ping","id":1,"params":{"a":[)" + repeated(std::string(element) + ",", count - 1) +
         std::string(element) + "]}}";
}

std::string tooManyValues(std::size_t limit) {
  return "The request holds more than the " + std::to_string(limit) + " values that a request of its size may hold.";
}

struct Counted {
  const char* text;
  std::size_t values;
};

}  // namespace

// Every value counts once, a member's name too; an array or object is one value
// however it is written, and what a string holds is none. Counting stops past the
// limit, but not at an opening bracket that is closed at once.
TEST(Json, CountsTheValuesOfATextUpToALimit) {
  // Traced for {"a":1,"b":[]}: the object, the name a, 1, the name b and the empty array make 5.
  // In the case with escaped quotes the brackets belong to the first string, so the array and its
  // three elements make 4.
  const Counted cases[] = {
      {"0", 1},
      {"[]", 1},
      {"[[],{}]", 3},
      {R"({"a":1,"b":[]})", 5},
      {R"({ "a" : [ ] , "b" : { } })", 5},
      {R"([[[],[]],{"x":{}}])", 7},
      {R"("[{,:")", 1},
      {R"(["a\"],[{", 1, "\\"])", 4},
      {R"({"k":{"l":{"m":[1,2,[3]]}}})", 11},
  };
  for (const auto& c : cases) {
    // The two checks together fix the exact count: at a limit equal to it the result stays within,
    // and at one less it goes past. For "[]" the limits are 1 and 0.
    EXPECT_LE(json::countValues(c.text, c.values), c.values) << c.text;
    EXPECT_GT(json::countValues(c.text, c.values - 1), c.values - 1) << c.text;
  }
  // Marks in strings beyond any limit are no values.
  const std::string marks = "[\"" + std::string(100000, ',') + "\",\"" + std::string(100000, '[') + "\"]";
  // The three values are the array and its two strings.
  EXPECT_LE(json::countValues(marks, 3), 3u);
}

namespace {

struct LimitCase {
  const char* name;
  const char* element;  // one value each
  std::size_t count;
  bool refused;
};

class ValueLimits : public ::testing::TestWithParam<LimitCase> {};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

// A request may hold 65536 values whatever its size, one for every 4 bytes beyond,
// and never more than 1048576: one more is refused with the limit of its size.
TEST_P(ValueLimits, AreKeptToTheValue) {
  const std::string text = pingOf(GetParam().element, GetParam().count);
  // The test works out the limit on its own: a quarter of the size, held between 65536 and
  // 1048576, so a text of up to 262,144 bytes gets the smallest limit.
  const std::size_t limit = std::max<std::size_t>(65536, std::min<std::size_t>(1048576, text.size() / 4));
  for (bool inPlace : {false, true}) {
    auto request = inPlace ? RequestParser().parseInPlace(text) : RequestParser().parse(text);
    // ASSERT, because the lines below read the refusal or the params according to this.
    ASSERT_EQ(request->refusal.has_value(), GetParam().refused) << (inPlace ? "in place" : "copied");
    if (GetParam().refused) {
      EXPECT_EQ(request->refusal->code, 413);
      EXPECT_EQ(request->refusal->text, tooManyValues(limit));
      EXPECT_TRUE(request->params.IsNull());
    } else {
      EXPECT_EQ(request->param("a")->Size(), GetParam().count);
    }
  }
}

// pingOf adds 57 bytes to its elements when each is counted with a comma. 300,000 times "100"
// makes 1,200,057 bytes and a limit of 300,014, enough for 300,011 values; "10" makes 900,057
// bytes and a limit of 225,014, too few for the same count. With "1000" the size alone would allow
// over 1.3 million, so the upper bound decides. Counts with 11 subtracted stand just at the limit,
// those with 10 one above it.
INSTANTIATE_TEST_SUITE_P(
    Requests, ValueLimits,
    ::testing::Values(LimitCase{"AllTheSmallOneMayHold", "0", 65536 - 11, false},
                      LimitCase{"OneMore", "0", 65536 - 10, true},
                      LimitCase{"EmptyArraysAndObjectsOneEach", "[]", 65536 - 11, false},
                      LimitCase{"OneMoreEmptyObject", "{}", 65536 - 10, true},
                      LimitCase{"OneForEveryFourBytes", "100", 300000, false},
                      LimitCase{"OneForEveryThreeBytes", "10", 300000, true},
                      LimitCase{"TheMostOfAny", "1000", 1048576 - 11, false},
                      LimitCase{"OneMoreThanTheMost", "1000", 1048576 - 10, true}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct RefusalCase {
  const char* name;
  std::string text;
  Outcome outcome;
  const char* id;  // of a refused request, as answered
};

class TooManyValues : public ::testing::TestWithParam<RefusalCase> {};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// 70,001 values in 140 KB: more than a request of that size may hold.
const std::string kMany = "[" + repeated("0,", 70000) + "0]";

}  // namespace

// A request of too many values is read for its root members alone: the checks that
// a whole parse makes refuse it alike, and one that passes them is answered with
// its refusal under its own id, its method not run.
TEST_P(TooManyValues, IsCheckedAsAWholeParseAndRefusedUnderItsId) {
  const auto& c = GetParam();
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "copied");
    EXPECT_EQ(outcomeOf(c.text, inPlace), c.outcome);
    // The other outcomes come from an exception, so there is no request to dispatch.
    if (c.outcome != Outcome::Refused) continue;
    Dispatcher dispatcher;
    bool ran = false;
    // The method is registered, so that a run would show and the answer cannot be the one for an
    // unknown method.
    dispatcher.handlers["ping"] = [&](auto, auto) { ran = true; };
    auto message = std::make_shared<Message>();
    message->request = inPlace ? RequestParser().parseInPlace(c.text) : RequestParser().parse(c.text);
    EXPECT_EQ(message->request->method, "ping");
    dispatcher.dispatch(std::make_shared<Context>(), message);
    EXPECT_FALSE(ran);
    // The text of about 140 KB divided by 4 gives some 35,000, below the lower bound, so the limit
    // named is 65536.
    EXPECT_EQ(message->response->toChunk()->join(), std::string(R"({"jsonrpc":"2.0","id":)") + c.id +
                                                        R"(,"error":{"code":413,"message":")" +
                                                        tooManyValues(65536) + "\"}}");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, TooManyValues,
    ::testing::Values(
        RefusalCase{"InParams", R"({"jsonrpc":"2.0","method":"ping","id":"7","params":{"a":)" + kMany + "}}",
                    Outcome::Refused, R"("7")"},
        RefusalCase{"ANumberIdKeepsItsType", R"({"jsonrpc":"2.0","method":"ping","id":1.5,"params":{"a":)" + kMany + "}}",
                    Outcome::Refused, "1.5"},
        RefusalCase{"AnEscapedId", R"({"jsonrpc":"2.0","method":"ping","id":"a\"\u00e9\ud800","x":)" + kMany + "}",
                    Outcome::Refused, "\"a\\\"\u00e9\uFFFD\""},
        RefusalCase{"TheFirstOfTwoIds", R"({"id":3,"jsonrpc":"2.0","method":"ping","params":{"a":)" + kMany + R"(},"id":4})",
                    Outcome::Refused, "3"},
        RefusalCase{"AnIdInsideParamsIsNotTheRequests",
                    R"({"params":{"id":5,"a":)" + kMany + R"(},"jsonrpc":"2.0","method":"ping","id":6})", Outcome::Refused,
                    "6"},
        RefusalCase{"NoId", R"({"jsonrpc":"2.0","method":"ping","params":{"a":)" + kMany + "}}",
                    Outcome::InvalidRequest, ""},
        RefusalCase{"IdZero", R"({"jsonrpc":"2.0","method":"ping","id":0,"params":{"a":)" + kMany + "}}",
                    Outcome::InvalidRequest, ""},
        RefusalCase{"AnIdThatIsAnArray", R"({"jsonrpc":"2.0","method":"ping","id":)" + kMany + "}",
                    Outcome::InvalidRequest, ""},
        RefusalCase{"ParamsByPosition", R"({"jsonrpc":"2.0","method":"ping","id":1,"params":)" + kMany + "}",
                    Outcome::InvalidRequest, ""},
        RefusalCase{"AnotherVersion", R"({"jsonrpc":"2.00","method":"ping","id":1,"params":{"a":)" + kMany + "}}",
                    Outcome::InvalidRequest, ""},
        RefusalCase{"NotJsonAtItsEnd", R"({"jsonrpc":"2.0","method":"ping","id":1,"params":{"a":)" + kMany + "},}",
                    Outcome::ParseError, ""},
        RefusalCase{"ABatch", "[" + kMany + "]", Outcome::ParseError, ""},
        RefusalCase{"NestedTooDeep",
                    R"({"jsonrpc":"2.0","method":"ping","id":1,"params":{"a":)" + kMany + R"(,"b":)" +
                        std::string(1000, '[') + std::string(1000, ']') + "}}",
                    Outcome::ParseError, ""},
        RefusalCase{"NotUtf8", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1,\"x\":\"\xFF\",\"a\":" + kMany + "}",
                    Outcome::ParseError, ""}),
    [](const auto& info) { return std::string(info.param.name); });
