// Settings documents: the merge rules, the getters, and the shared section.

#include "service/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "service/json.h"
#include "service/protocol.h"

using namespace ozn;
using namespace ozn::configuration;

namespace {

std::string merged(const std::string& target, const std::string& source) {
  Settings settings;
  settings.merge(target);
  settings.merge(source);
  return json::toString(settings.document);
}

struct MergeCase {
  const char* label;
  const char* target;
  const char* source;
  const char* result;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.label; }

class MergeRules : public ::testing::TestWithParam<MergeCase> {};

// A name of our own for each test, so that runs never meet.
std::u16string uniqueName(const char* what) {
  std::string name = std::string("quillet_test_") + what + "_" + std::to_string(getpid());
  return std::u16string(name.begin(), name.end());
}

rapidjson::Document parse(const char* text) {
  rapidjson::Document document;
  document.Parse(text);
  return document;
}

}  // namespace

TEST_P(MergeRules, MemberOrderAndValues) { EXPECT_EQ(merged(GetParam().target, GetParam().source), GetParam().result); }

INSTANTIATE_TEST_SUITE_P(
    Examples, MergeRules,
    ::testing::Values(
        MergeCase{"replaced_first_member_goes_last", R"({"a":1,"b":2,"c":3})", R"({"a":9})", R"({"c":3,"b":2,"a":9})"},
        MergeCase{"replaced_last_member_stays", R"({"a":1,"b":2,"c":3})", R"({"c":9})", R"({"a":1,"b":2,"c":9})"},
        MergeCase{"new_member_goes_last", R"({"a":1,"b":2,"c":3})", R"({"d":4})", R"({"a":1,"b":2,"c":3,"d":4})"},
        MergeCase{"replaced_lang_goes_last", R"({"lang":"fr","x":1})", R"({"lang":"de"})", R"({"x":1,"lang":"de"})"},
        MergeCase{"objects_merge_member_by_member", R"({"lang":"fr","x":{"y":1}})", R"({"x":{"z":2}})",
                  R"({"lang":"fr","x":{"y":1,"z":2}})"},
        MergeCase{"arrays_are_replaced_whole", R"({"a":[1,2,3]})", R"({"a":[4]})", R"({"a":[4]})"},
        MergeCase{"null_replaces_an_object", R"({"a":{"b":1}})", R"({"a":null})", R"({"a":null})"},
        MergeCase{"an_object_replaces_a_number", R"({"a":1})", R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
        MergeCase{"names_are_case_sensitive", R"({"A":1})", R"({"a":2})", R"({"A":1,"a":2})"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Settings, MergeRefusesWhatIsNoObject) {
  Settings settings;
  try {
    settings.merge("");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The specified text is empty.");
  }
  for (const char* text : {"[1]", "{", "{\"a\":1} x", "\"s\"", "{\"a\":1,}"}) {
    try {
      settings.merge(text);
      FAIL() << text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid configuration fragment") << text;
    }
  }
  auto object = parse("{}");
  auto array = parse("[]");
  try {
    mergeObject(object, array, object.GetAllocator());
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "source");
  }
  try {
    mergeObject(array, array, array.GetAllocator());
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "source") << "the source is tested first";
  }
  try {
    mergeObject(array, object, array.GetAllocator());
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "target");
  }
}

TEST(Settings, GettersByPointer) {
  auto settings = createI18nSettings();
  EXPECT_EQ(settings->getStringArray("/i18n_supported_languages"),
            (std::vector<std::string>{"ca", "de", "en", "en-US", "es", "es-ES", "fr", "it", "pt"}));
  EXPECT_EQ(settings->getString("/i18n_force_lang"), "");
  settings->merge(R"({"mixed":["a",1,null,"b"],"n":5,"o":{"s":"x"}})");
  EXPECT_EQ(settings->getStringArray("/mixed"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(settings->getStringArray("/n").empty());
  EXPECT_TRUE(settings->getStringArray("/missing").empty());
  EXPECT_EQ(settings->getString("/n"), std::nullopt);
  EXPECT_EQ(settings->getString("/o/s"), "x");
}

TEST(SharedSettings, TwoInstancesOfOneNameShareTheText) {
  const auto name = uniqueName("share");
  SharedSettings first(name), second(name);
  ASSERT_TRUE(first.isShared());
  EXPECT_FALSE(second.load()) << "a section nobody saved into is empty";
  first.merge(R"({"a":1})");
  EXPECT_TRUE(first.save());
  EXPECT_TRUE(second.load());
  EXPECT_EQ(json::toString(second.document), R"({"a":1})");
  // Loading merges: what the other one lacks stays.
  second.merge(R"({"own":true})");
  EXPECT_TRUE(second.load());
  EXPECT_EQ(json::toString(second.document), R"({"a":1,"own":true})");
}

TEST(SharedSettings, ASectionWithoutHoldersStartsAnew) {
  const auto name = uniqueName("anew");
  {
    SharedSettings settings(name);
    settings.merge(R"({"a":1})");
    ASSERT_TRUE(settings.save());
  }
  SharedSettings later(name);
  EXPECT_FALSE(later.load());
  EXPECT_TRUE(later.isUntouched());
}

TEST(SharedSettings, SaveKeepsTheLimitOf4080Bytes) {
  const auto name = uniqueName("limit");
  SharedSettings settings(name);
  // {"v":"..."} is 8 bytes around the text.
  settings.merge(R"({"v":")" + std::string(4072, 'x') + "\"}");
  EXPECT_TRUE(settings.save());
  settings.merge(R"({"v":")" + std::string(4073, 'x') + "\"}");
  EXPECT_FALSE(settings.save());
  SharedSettings other(name);
  ASSERT_TRUE(other.load());
  EXPECT_EQ(other.getString("/v")->size(), 4072u) << "the section keeps its old text";
}

TEST(SharedSettings, ATooLargeMergeFailsAndChangesNothing) {
  const auto name = uniqueName("toolarge");
  SharedSettings settings(name);
  settings.mergeAndSave(parse(R"({"keep":1})"));
  auto big = parse((R"({"v":")" + std::string(5000, 'x') + "\"}").c_str());
  try {
    settings.mergeAndSave(big);
    FAIL();
  } catch (const protocol::MethodFailedException& e) {
    EXPECT_EQ(e.code, 500);
    EXPECT_STREQ(e.what(), "The document exceeds the 4080 bytes that can be shared.");
  }
  EXPECT_EQ(json::toString(settings.document), R"({"keep":1})");
  EXPECT_THROW(settings.mergeAndSave(rapidjson::Value()), std::invalid_argument);
}

TEST(SharedSettings, AMergeTakesInWhatAnotherHolderSavedFirst) {
  const auto name = uniqueName("lost");
  SharedSettings a(name), b(name);
  a.mergeAndSave(parse(R"({"x":1})"));
  b.mergeAndSave(parse(R"({"y":2})"));  // b never loaded a's change itself
  SharedSettings reader(name);
  ASSERT_TRUE(reader.load());
  EXPECT_EQ(json::toString(reader.document), R"({"x":1,"y":2})");
}

TEST(SharedSettings, ConcurrentMergesLoseNothing) {
  const auto name = uniqueName("threads");
  SharedSettings settings(name);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string text = "{\"k" + std::to_string(t) + "_" + std::to_string(i) + "\":" + std::to_string(i) + "}";
        settings.mergeAndSave(parse(text.c_str()));
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(settings.document.MemberCount(), 160u);
  SharedSettings other(name);
  ASSERT_TRUE(other.load());
  EXPECT_EQ(other.document.MemberCount(), 160u);
}

TEST(SharedSettings, TextThatIsNoJsonLeavesTheDocumentAlone) {
  const auto name = uniqueName("garbage");
  SharedSettings settings(name);
  settings.merge(R"({"mine":1})");
  ASSERT_TRUE(settings.view->write(0, "not json\0", 9));
  EXPECT_FALSE(settings.load());
  EXPECT_EQ(json::toString(settings.document), R"({"mine":1})");
}

TEST(SharedSettings, NamesThatAreNoObjectNamesFailWithoutThrowing) {
  EXPECT_THROW(SharedSettings(u""), std::invalid_argument);
  SharedSettings bad(u"a/b");
  EXPECT_FALSE(bad.isShared());
  EXPECT_FALSE(bad.save());
  EXPECT_FALSE(bad.load());
  bad.mergeAndSave(parse(R"({"a":1})"));  // this process's own document
  EXPECT_EQ(bad.getString("/a"), std::nullopt);
  EXPECT_EQ(json::toString(bad.document), R"({"a":1})");
}

// A request is parsed in place, in its own text, which is freed (and written over)
// once it is answered: what a merge took from it must not change then, on the
// shared path and on a process's own document alike, nor when a later merge is
// rolled back.
TEST(SharedSettings, WhatAMergeTookFromATextParsedInPlaceOutlivesTheText) {
  const std::string stored = R"({"lang":"fr","shop":{"name":"Corner","tags":["a","bb",{"c":"d"}]},"grüße":"€"})";
  SharedSettings shared(uniqueName("inplace"));
  SharedSettings own(u"a/b");
  ASSERT_TRUE(shared.isShared());
  ASSERT_FALSE(own.isShared());
  for (SharedSettings* settings : {&shared, &own}) {
    std::string text = stored;
    rapidjson::Document request;
    ASSERT_TRUE(json::parseInPlace(request, text));
    settings->mergeAndSave(request);
    text.assign(text.size(), '#');
    EXPECT_EQ(json::toString(settings->document), stored);

    std::string more = R"({"shop":{"name":"Kiosk"}})";
    ASSERT_TRUE(json::parseInPlace(request, more));
    settings->mergeAndSave(request);
    more.assign(more.size(), '#');
    const std::string after = R"({"lang":"fr","shop":{"tags":["a","bb",{"c":"d"}],"name":"Kiosk"},"grüße":"€"})";
    EXPECT_EQ(json::toString(settings->document), after);

    rapidjson::Document copy;
    settings->copyTo(copy);
    settings->document.SetObject();
    EXPECT_EQ(json::toString(copy), after) << "a copy owns its strings";
    settings->merge(after);
  }
  // The rollback of a merge the section cannot take keeps the document as it was.
  std::string big = R"({"v":")" + std::string(5000, 'x') + "\"}";
  rapidjson::Document request;
  ASSERT_TRUE(json::parseInPlace(request, big));
  EXPECT_THROW(shared.mergeAndSave(request), protocol::MethodFailedException);
  big.assign(big.size(), '#');
  EXPECT_EQ(shared.getString("/shop/name"), "Kiosk");
  EXPECT_EQ(shared.getString("/grüße"), "€");
}
