// Templates: parsing into sections, binding with nested values and cycles, and the
// limits that keep an expansion finite.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>

#include "cutl/encoding.h"
#include "starter/template_binder.h"

namespace {

using Tovrin::template_binder;
using Kind = template_binder::kind_type;
using cutl::encoding::to_utf16;
using cutl::encoding::to_utf8;

// These tests expand template texts and compare the UTF-8 result or the failure text. The shared
// path is expand(): it fills the variables of a fresh binder, parses, then binds, and turns a
// thrown failure into a string, so that one case table can hold both outcomes. The section and
// resolver tests drive the binder directly, since they look at its sections or add a resolver. The
// last two tests generate variables that double or chain, to reach the limits on length, lookups
// and depth.
struct Expansion {
  std::string result;
  std::string failure;
};

Expansion expand(const std::string& text, const std::map<std::string, std::string>& variables, bool recursive = true) {
  template_binder binder;
  for (const auto& [name, value] : variables) binder.variables().emplace(to_utf16(name), to_utf16(value));
  std::u16string template_text = to_utf16(text), output;
  try {
    binder.parse(template_text.data(), template_text.size());
    binder.bind(recursive, output);
  } catch (const std::runtime_error& e) {
    // A failure discards whatever output already holds, so failing cases expect an empty result.
    return {"", e.what()};
  }
  return {to_utf8(output), ""};
}

TEST(Templates, ParseIntoLiteralAndVariableSections) {
  template_binder binder;
  // The empty name in "${}" still makes a section, the '$' in "d$e" belongs to the name because no
  // '{' follows it, and the last '}' closes nothing and so is literal.
  std::u16string text = u"a${b}c${}${d$e}}";
  binder.parse(text.data(), text.size());
  std::vector<std::pair<Kind, std::u16string>> sections;
  for (const auto& section : binder.sections()) sections.emplace_back(section->kind, section->text);
  EXPECT_EQ(sections, (std::vector<std::pair<Kind, std::u16string>>{{Kind::literal, u"a"},
                                                                    {Kind::variable, u"b"},
                                                                    {Kind::literal, u"c"},
                                                                    {Kind::variable, u""},
                                                                    {Kind::variable, u"d$e"},
                                                                    {Kind::literal, u"}"}}));
  // Parsing again replaces the six sections of the first text; length 0 leaves none.
  binder.parse(text.data(), 0);
  EXPECT_TRUE(binder.sections().empty());
}

TEST(Templates, BindReplacesVariablesAndKeepsEverythingElse) {
  // Names are case-sensitive: "A" is set, yet "${a}" gives nothing. "E" is set but empty and gives
  // the same as a name that is not set.
  const std::map<std::string, std::string> variables{
      {"A", "1"}, {"B", "two"}, {"a$b", "odd name"}, {"E", ""}, {"ü", "umlaut"}};
  struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"$", "$"},
      {"a}b}", "a}b}"},
      {"$A {A} $(A) %A%", "$A {A} $(A) %A%"},
      {"${A}", "1"},
      {"x${A}y${B}z", "x1ytwoz"},
      {"$${A}", "$1"},
      {"${A}}", "1}"},
      {"${a}", ""},
      {"${UNKNOWN}|${E}|${}", "||"},
      {"${a$b}", "odd name"},
      {"${ü}", "umlaut"},
  };
  for (const auto& c : cases) {
    auto expansion = expand(c.text, variables);
    EXPECT_EQ(expansion.failure, "") << c.text;
    EXPECT_EQ(expansion.result, c.result) << c.text;
  }
}

TEST(Templates, ValuesHoldingTemplatesAreExpandedAgain) {
  // TOOL becomes "${BIN}/tool", then "${ROOT}/bin/tool", then "/opt/bin/tool". Only a name still
  // being expanded counts as a repetition: in "${PONG}+${PING}" the second half expands PING in
  // full although the first half has already used it.
  const std::map<std::string, std::string> variables{
      {"ROOT", "/opt"},         {"BIN", "${ROOT}/bin"},   {"TOOL", "${BIN}/tool"}, {"SELF", "x${SELF}y"},
      {"PING", "ping ${PONG}"}, {"PONG", "pong ${PING}"}, {"OPEN", "${oops"},      {"LATE", "$a{b}"},
      {"BROKEN", "${ROOT}${"},  {"LONE", "a$b{c"}};
  struct {
    const char* text;
    const char* result;
    const char* failure;
  } cases[] = {
      {"${TOOL} --x", "/opt/bin/tool --x", ""},
      {"${SELF}", "xy", ""},          // the inner reference to itself expands to nothing
      {"${PING}", "ping pong ", ""},  // stops at the first repetition
      {"${PONG}+${PING}", "pong ping +ping pong ", ""},
      {"${OPEN}", "${oops", ""},  // "${" without '}' is no template
      {"${LATE}", "$a{b}", ""},
      {"${LONE}", "a$b{c", ""},
      {"${BROKEN}", "", "Missing delimiter in template"},
  };
  for (const auto& c : cases) {
    auto expansion = expand(c.text, variables);
    EXPECT_EQ(expansion.result, c.result) << c.text;
    EXPECT_EQ(expansion.failure, c.failure) << c.text;
  }
  EXPECT_EQ(expand("${TOOL}", variables, false).result, "${BIN}/tool") << "not recursive";
}

TEST(Templates, UnbalancedOpeningsAreRefused) {
  // An opening inside an open template is refused even where the braces balance, as in
  // "x${a${b}}".
  for (const char* text : {"${", "${a", "x${a${b}}", "${${}", "${a}${"}) {
    EXPECT_EQ(expand(text, {}).failure, "Missing delimiter in template") << text;
  }
}

TEST(Templates, TheBinderLooksUpItsVariablesBeforeItsResolvers) {
  // The resolver knows "A" as well as "R", so "own" in the result shows that the variable won; "X"
  // is known to neither and gives nothing.
  struct Resolver : Tovrin::template_resolver<std::u16string> {
    bool lookup(const std::u16string& name, std::u16string& output) override {
      if (name != u"A" && name != u"R") return false;
      output += u"resolved " + name;
      return true;
    }
  } resolver;
  template_binder binder;
  binder.variables().emplace(u"A", u"own");
  binder.resolvers().push_back(&resolver);
  std::u16string text = u"${A}, ${R}, ${X}", output;
  binder.parse(text.data(), text.size());
  binder.bind(true, output);
  EXPECT_EQ(output, u"own, resolved R, ");
}

// Each level doubles the one below: 2^N copies of the bottom value.
std::map<std::string, std::string> doubling(int levels, const std::string& bottom) {
  // With 2 levels, v2 is "${v1}${v1}" and v1 is "${v0}${v0}", which makes 4 copies of the bottom
  // from only 3 variables.
  std::map<std::string, std::string> variables{{"v0", bottom}};
  for (int i = 1; i <= levels; ++i)
    variables["v" + std::to_string(i)] = "${v" + std::to_string(i - 1) + "}${v" + std::to_string(i - 1) + "}";
  return variables;
}

TEST(Templates, AnExpansionThatWouldGrowWithoutEndFails) {
  // 2^10 copies of 1000 characters are 1,024,000, below the limit of 4,194,304, and take 2047
  // lookups, below 65536.
  EXPECT_EQ(expand("${v10}", doubling(10, std::string(1000, 'x'))).result.size(), 1024000u) << "within the limits";
  EXPECT_EQ(expand("${v40}", doubling(40, std::string(1000, 'x'))).failure,
            "Template expansion exceeds 4194304 characters")
      << "2^40 copies";
  // Nothing comes out of empty bottom values, but the work of 2^60 lookups is refused too.
  auto started = std::chrono::steady_clock::now();
  // The length limit cannot stop this one, as the output stays empty; only the count of expansions
  // does.
  EXPECT_EQ(expand("${v60}", doubling(60, "")).failure, "Template variables are expanded more than 65536 times");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(Templates, ValuesNestAtMost64Deep) {
  // A chain of 2 is v0 "<${v1}", v1 "<${v2}" and v2 "end", giving "<<end": the number of '<' is
  // the depth reached.
  auto chain = [](int length) {
    std::map<std::string, std::string> variables{{"v" + std::to_string(length), "end"}};
    for (int i = 0; i < length; ++i) variables["v" + std::to_string(i)] = "<${v" + std::to_string(i + 1) + "}";
    return variables;
  };
  EXPECT_EQ(expand("${v0}", chain(64)).result, std::string(64, '<') + "end");
  EXPECT_EQ(expand("${v0}", chain(65)).failure, "Template variables nest deeper than 64 levels");
  // A very long chain has to stop at the same limit as one of 65, not after following all its
  // values.
  EXPECT_EQ(expand("${v0}", chain(100000)).failure, "Template variables nest deeper than 64 levels");
}

}  // namespace
