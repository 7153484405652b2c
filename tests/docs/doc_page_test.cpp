// The reader of the manual's pages on made-up pages: which blocks make an exchange,
// what makes a page malformed, how an answer with wildcards matches and how a
// request is filled in.

#include "tests/docs/doc_page.h"

#include <gtest/gtest.h>

namespace {

using namespace quillet::testing::docs;

// Feeds literal pages, answers and requests to readPage, matches and fillIn and compares what
// comes back, without starting quillet. Two tables of cases drive the parameterised tests for
// malformed pages and for matching, and plain tests cover the rest. JSON text goes through parse,
// which the answers helper also uses to build the list of earlier answers that fillIn searches. A
// text that does not parse fails the running test but does not stop it, so the later checks still
// run on the broken document. The tests share no state and can run in any order.
rapidjson::Document parse(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

// The page mixes what the reader must tell apart: a shell block, a plain json block between a
// request and its answer, a tilde fence with a space before its info string, and an indented
// fence. Neither the prose nor the plain block breaks the pairing of the first request with its
// answer.
TEST(DocPage, TakesEachRequestWithTheNextAnswerAndLeavesOtherBlocksAlone) {
  const Page page = readPage(
      "# A page\n"
      "```sh\nquillet\n```\n"
      "```json request\n{\"jsonrpc\":\"2.0\",\n \"method\":\"ping\",\"id\":1}\n```\n"
      "Prose between them, and a plain block:\n"
      "```json\n{\"not\":\"run\"}\n```\n"
      "~~~~ json answer\n{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"OK\"}\n~~~~\n"
      "  ```json request customer\n  {\"jsonrpc\":\"2.0\",\"method\":\"selectFiles\",\"id\":2}\n  ```\n"
      "```json answer customer\n{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":[\"a.jpg\"]}\n```\n");
  EXPECT_EQ(page.problems, std::vector<std::string>{});
  // Fatal on a wrong count, since the lines below index both exchanges.
  ASSERT_EQ(page.exchanges.size(), 2u);
  const Exchange& ping = page.exchanges[0];
  EXPECT_EQ(ping.line, 5);
  // The line break inside the block and the space after it are kept, while the break before the
  // closing fence is not part of the text.
  EXPECT_EQ(ping.request, "{\"jsonrpc\":\"2.0\",\n \"method\":\"ping\",\"id\":1}");
  EXPECT_EQ(ping.method, "ping");
  EXPECT_FALSE(ping.customer);
  EXPECT_EQ(ping.answerLine, 13);
  EXPECT_EQ(ping.answer, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"OK\"}");
  const Exchange& files = page.exchanges[1];
  EXPECT_EQ(files.request, "{\"jsonrpc\":\"2.0\",\"method\":\"selectFiles\",\"id\":2}")
      << "the fence's indentation goes";
  // The mark is kept separately for the request and for its answer, because a customer's request
  // may also have a plain answer.
  EXPECT_TRUE(files.customer);
  EXPECT_TRUE(files.answerCustomer);
}

// A json block without the word "request" is neither an exchange nor a problem, so a page of pure
// prose and samples is valid.
TEST(DocPage, APageWithoutRequestsHasNothingToRun) {
  const Page page = readPage("# Only prose\n\n```json\n{}\n```\n");
  EXPECT_TRUE(page.exchanges.empty());
  EXPECT_TRUE(page.problems.empty());
}

// One broken page and the single problem it must give. The pointers refer to string literals,
// which outlive the test run.
struct Malformed {
  const char* name;
  const char* markdown;
  // The whole message, including the "line N: " prefix that readPage puts in front.
  const char* problem;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in place of the struct's
// raw bytes.
void PrintTo(const Malformed& m, std::ostream* out) { *out << m.name; }

class DocPageMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(DocPageMalformed, IsReportedWithItsLine) {
  const Page page = readPage(GetParam().markdown);
  ASSERT_EQ(page.problems.size(), 1u) << GetParam().markdown;
  EXPECT_EQ(page.problems[0], GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DocPageMalformed,
    ::testing::Values(
        Malformed{"RequestWithoutAnswer",
                  "text\n```json request\n{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}\n```\n",
                  "line 2: the request has no answer block after it"},
        Malformed{"RequestFollowedByARequest",
                  "```json request\n{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}\n```\n"
                  "```json request\n{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":2}\n```\n"
                  "```json answer\n{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":\"OK\"}\n```\n",
                  "line 1: the request has no answer block after it"},
        Malformed{"AnswerThatIsNoJson",
                  "```json request\n{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}\n```\n"
                  "```json answer\n{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":OK}\n```\n",
                  "line 4: the answer is no JSON: Invalid value. (at byte 33)"},
        Malformed{"AnswerWithoutRequest", "```json answer\n{}\n```\n", "line 1: the answer follows no request"},
        Malformed{"RequestWithAnEmptyLine",
                  "```json request\n{\"jsonrpc\":\"2.0\",\n\n\"method\":\"ping\",\"id\":1}\n```\n"
                  "```json answer\n{}\n```\n",
                  "line 1: the request holds an empty line, which ends a request"},
        Malformed{"RequestThatIsNoJson",
                  "```json request\n{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1,}\n```\n"
                  "```json answer\n{}\n```\n",
                  "line 1: the request is no JSON, and quillet answers no such request: Missing a name for object "
                  "member. (at byte 40)"},
        Malformed{"UnknownMark",
                  "```json request customer\n{}\n```\n```json answer soon\n{}\n```\n"
                  "```json answer\n{}\n```\n",
                  "line 4: the info string \"json answer soon\" marks nothing but \"customer\""},
        Malformed{"CustomerAnswerToAPlainRequest", "```json request\n{}\n```\n```json answer customer\n{}\n```\n",
                  "line 4: a customer's answer follows a request that needs no customer"},
        Malformed{"UnclosedAnswer",
                  "```json request\n{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}\n```\n```json answer\n{}\n",
                  "line 4: the block is never closed"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Match {
  const char* name;
  // The page's side, the only one in which "…" acts as a wildcard here; swapping it with the
  // actual answer would change the outcome.
  const char* written;
  const char* actual;
  bool matches;
};

void PrintTo(const Match& m, std::ostream* out) { *out << m.name; }

class DocPageMatch : public ::testing::TestWithParam<Match> {};

// Rows that expect false matter as much as the others: they fail if the comparison becomes too
// lenient.
TEST_P(DocPageMatch, ComparesAsThePageSays) {
  EXPECT_EQ(matches(parse(GetParam().written), parse(GetParam().actual)), GetParam().matches)
      << GetParam().written << " against " << GetParam().actual;
}

// Member order counts, even around a wildcard: {"…":"…","a":1} rejects {"a":1,"b":2} because a
// must come last. As a value, "…" accepts anything but its member must exist; as the last array
// element it takes the rest, even none; earlier in an array it stands for exactly one element. In
// LargeNumbers the first value, 2^64 - 1, fits only an unsigned 64-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Answers, DocPageMatch,
    ::testing::Values(Match{"Same", R"({"a":1,"b":[true,null,"x"]})", R"({"a":1,"b":[true,null,"x"]})", true},
                      Match{"MembersInAnotherOrder", R"({"a":1,"b":2})", R"({"b":2,"a":1})", false},
                      Match{"AMemberMore", R"({"a":1})", R"({"a":1,"b":2})", false},
                      Match{"AMemberLess", R"({"a":1,"b":2})", R"({"a":1})", false},
                      Match{"AnotherString", R"({"a":"x"})", R"({"a":"y"})", false},
                      Match{"ANumberForAString", R"({"id":"7"})", R"({"id":7})", false},
                      Match{"AFractionAsWritten", R"({"id":1.5})", R"({"id":1.5})", true},
                      Match{"AnotherNumber", R"({"id":1.5})", R"({"id":1})", false},
                      Match{"LargeNumbers", R"([18446744073709551615])", R"([9223372036854775807])", false},
                      Match{"EllipsisForAnyValue", R"({"a":"…","b":"…"})", R"({"a":{"deep":[1]},"b":null})", true},
                      Match{"EllipsisStillNeedsTheMember", R"({"a":"…","b":1})", R"({"b":1})", false},
                      Match{"ArrayTail", R"([1,"…"])", R"([1,2,3])", true},
                      Match{"ArrayTailOfNone", R"([1,"…"])", R"([1])", true},
                      Match{"ArrayTailKeepsTheHead", R"([1,"…"])", R"([2,1])", false},
                      Match{"EllipsisInsideAnArrayIsOneElement", R"(["…",2])", R"([1,2])", true},
                      Match{"EllipsisInsideAnArrayIsOnlyOne", R"(["…",2])", R"([1,1,2])", false},
                      Match{"MembersAtTheEnd", R"({"a":1,"…":"…"})", R"({"a":1,"b":2,"c":3})", true},
                      Match{"MembersAtTheStart", R"({"…":"…","c":3})", R"({"a":1,"b":2,"c":3})", true},
                      Match{"MembersAtTheStartKeepTheOrder", R"({"…":"…","a":1})", R"({"a":1,"b":2})", false},
                      Match{"MembersInTheMiddle", R"({"a":1,"…":"…","d":4})", R"({"a":1,"b":2,"c":3,"d":4})", true},
                      Match{"NoMembersForTheWildcard", R"({"a":1,"…":"…"})", R"({"a":1})", true},
                      Match{"WildcardDoesNotExcuseAWrongValue", R"({"a":1,"…":"…"})", R"({"a":2,"b":2})", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeps the order given, oldest answer first, as fillIn expects. The texts are parsed one at a
// time because a rapidjson document can be moved but not copied, which rules out an initializer
// list of documents.
std::vector<rapidjson::Document> answers(std::initializer_list<const char*> texts) {
  std::vector<rapidjson::Document> documents;
  for (const char* text : texts) documents.push_back(parse(text));
  return documents;
}

// The search goes backwards and at any depth of a result. Answer 4 has a devmode, but under error,
// so it is passed over; answer 3 has a bare string as its result; answer 2 holds the member two
// levels down and wins over answer 1, giving "new" rather than "old".
TEST(DocPage, FillsInFromTheMostRecentAnswerWithTheMember) {
  const auto earlier = answers({R"({"id":1,"result":{"settings":{"devmode":{"digest":"old"}}}})",
                                R"({"id":2,"result":{"printer":{"settings":{"devmode":{"digest":"new"}}}}})",
                                R"({"id":3,"result":"OK"})", R"({"id":4,"error":{"devmode":"not a result"}})"});
  std::string error;
  // A request that was filled in is written out anew as compact JSON, so the line break in it is
  // gone.
  EXPECT_EQ(fillIn("{\"printer\":{\"name\":\"P\",\n \"devmode\":\"…\"}}", earlier, error),
            R"({"printer":{"name":"P","devmode":{"digest":"new"}}})");
  EXPECT_EQ(error, "");
}

// Only a string that is exactly "…" asks for a value. Here the text merely begins with it, so the
// earlier answer's "text" is not used and the request keeps its spacing and line break byte for
// byte.
TEST(DocPage, SendsARequestWithoutFillInAsWritten) {
  std::string error;
  const std::string written =
      "{\"jsonrpc\":\"2.0\",\n  \"method\":\"echo\",\"params\":{\"text\":\"… and more\"},\"id\":1}";
  EXPECT_EQ(fillIn(written, answers({R"({"result":{"text":"x"}})"}), error), written);
}

TEST(DocPage, RefusesAFillInThatNoAnswerHasOrThatHasNoName) {
  std::string error;
  // Refusal is an empty optional with the reason in error, so a caller must test the result before
  // sending it.
  EXPECT_EQ(fillIn(R"({"params":{"devmode":"…"}})", answers({R"({"result":{"other":1}})"}), error), std::nullopt);
  EXPECT_EQ(error, "no earlier answer of the page has a member \"devmode\" in its result to fill in");
  // The earlier answer does have a "list", yet it is not used: the wildcard is an element of the
  // array, not the member's value. The same error string is passed again, so this call must
  // replace the first message.
  EXPECT_EQ(fillIn(R"({"params":{"list":["…"]}})", answers({R"({"result":{"list":1}})"}), error), std::nullopt);
  EXPECT_EQ(error, "a \"…\" in an array names no member whose value could stand there");
}

}  // namespace
