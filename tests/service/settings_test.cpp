// Settings documents: the merge rules, the getters, and the shared section.

#include "service/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "cutl/encoding.h"
#include "cutl/log_channel.h"
#include "service/json.h"
#include "service/protocol.h"
#include "service/util.h"
#include "tests/support/json_merge.h"
#include "tests/support/temp_folder.h"

using namespace ozn;
using namespace ozn::configuration;
using namespace quillet::testing;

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
        MergeCase{"names_are_case_sensitive", R"({"A":1})", R"({"a":2})", R"({"A":1,"a":2})"},
        MergeCase{"repeated_names_of_a_source_apply_in_turn", R"({"a":1,"b":2,"c":3})", R"({"a":9,"b":8,"a":7})",
                  R"({"c":3,"b":8,"a":7})"},
        MergeCase{"a_new_object_keeps_the_names_it_repeats", R"({})", R"({"x":{"a":1,"a":2}})",
                  R"({"x":{"a":1,"a":2}})"},
        MergeCase{"the_first_of_repeated_names_is_replaced", R"({"x":{"a":1,"b":2,"a":3}})", R"({"x":{"a":9}})",
                  R"({"x":{"a":3,"b":2,"a":9}})"}),
    [](const auto& info) { return std::string(info.param.label); });

namespace {

// Objects of few names, so that names meet and repeat, nested a few levels deep.
class RandomObjects {
 public:
  explicit RandomObjects(unsigned seed) : random_(seed) {}

  rapidjson::Value object(rapidjson::Document::AllocatorType& allocator, int depth) {
    rapidjson::Value object(rapidjson::kObjectType);
    for (int count = pick(6); count > 0; --count) {
      static const char* const names[] = {"a", "b", "c", "d", "e"};
      object.AddMember(rapidjson::Value(names[pick(5)], allocator), value(allocator, depth), allocator);
    }
    return object;
  }

 private:
  int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

  rapidjson::Value value(rapidjson::Document::AllocatorType& allocator, int depth) {
    switch (pick(depth > 0 ? 6 : 4)) {
      case 0: return rapidjson::Value(pick(100));
      case 1: return rapidjson::Value(std::string(pick(4), 'x').c_str(), allocator);
      case 2: return rapidjson::Value();
      case 3: {
        rapidjson::Value array(rapidjson::kArrayType);
        for (int n = pick(3); n > 0; --n) array.PushBack(pick(9), allocator);
        return array;
      }
      default: return object(allocator, depth - 1);
    }
  }

  std::mt19937 random_;
};

}  // namespace

// The merge looks names up through an index; whatever the objects repeat or nest,
// it comes to what a scan for each name gives, member order included. What the
// least length says any merge of the source takes is never more than one takes.
TEST(MergeRules, AgreeWithAScanForEachNameOnRandomObjects) {
  RandomObjects random(20240611);
  for (int round = 0; round < 3000; ++round) {
    rapidjson::Document target, source;
    static_cast<rapidjson::Value&>(target) = random.object(target.GetAllocator(), 3);
    static_cast<rapidjson::Value&>(source) = random.object(source.GetAllocator(), 3);
    const std::string before = json::toString(target), given = json::toString(source);
    rapidjson::Document expected;
    expected.CopyFrom(target, expected.GetAllocator());
    referenceMerge(expected, source, expected.GetAllocator());
    mergeObject(target, source, target.GetAllocator());
    const std::string merged = json::toString(target);
    ASSERT_EQ(merged, json::toString(expected)) << before << " merged with " << given;
    ASSERT_LE(leastMergedLength(source, 1u << 20), merged.size()) << before << " merged with " << given;
  }
}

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
  // The section is the document: it is taken in as it stands, its members in its
  // order, where merging it into what this one held would order them otherwise.
  first.merge(R"({"x":1,"y":2,"z":3})");
  EXPECT_TRUE(first.save());
  EXPECT_TRUE(second.load());
  first.merge(R"({"x":9})");
  EXPECT_TRUE(first.save());
  EXPECT_TRUE(second.load());
  EXPECT_EQ(json::toString(second.document), R"({"a":1,"z":3,"y":2,"x":9})");
  EXPECT_EQ(json::toString(second.document), json::toString(first.document));
}

TEST(SharedSettings, ASectionWithoutHoldersStartsAnew) {
  const auto name = uniqueName("anew");
  {
    SharedSettings settings(name);
    settings.merge(R"({"a":1})");
    ASSERT_TRUE(settings.save());
  }
  SharedSettings later(name);
  char first = 1;
  ASSERT_TRUE(later.view->read(0, &first, 1));
  EXPECT_EQ(first, '\0') << "nobody has saved into it";
  EXPECT_FALSE(later.load());
  EXPECT_EQ(json::toString(later.document), "{}");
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

// The document that the section cannot hold is refused, whether there is a section
// or the document is this process's alone (which would otherwise grow with every
// set): params too large on their own, and those too large once merged.
TEST(SharedSettings, ATooLargeMergeFailsAndChangesNothing) {
  SharedSettings shared(uniqueName("toolarge"));
  SharedSettings own(u"a/b");
  ASSERT_TRUE(shared.isShared());
  ASSERT_FALSE(own.isShared());
  for (SharedSettings* settings : {&shared, &own}) {
    SCOPED_TRACE(settings == &own ? "its own" : "shared");
    settings->mergeAndSave(parse((R"({"keep":")" + std::string(3000, 'k') + "\"}").c_str()));
    const std::string kept = json::toString(settings->document);
    for (const std::string& params : {R"({"v":")" + std::string(5000, 'x') + "\"}",
                                      R"({"v":")" + std::string(2000, 'x') + "\"}"}) {
      try {
        settings->mergeAndSave(parse(params.c_str()));
        ADD_FAILURE() << "merged " << params.size() << " bytes";
      } catch (const protocol::MethodFailedException& e) {
        EXPECT_EQ(e.code, 500);
        EXPECT_STREQ(e.what(), "The document exceeds the 4080 bytes that can be shared.");
      }
      EXPECT_EQ(json::toString(settings->document), kept);
    }
    EXPECT_THROW(settings->mergeAndSave(rapidjson::Value()), std::invalid_argument);
  }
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

namespace {

const char* const kTooLarge = "The document exceeds the 4080 bytes that can be shared.";

// The message of what a set throws; "" when it throws nothing.
std::string failureOf(SharedSettings& settings, const std::string& params) {
  rapidjson::Document document;
  if (!json::parse(document, params)) return "params do not parse";
  try {
    settings.mergeAndSave(document);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// `count` members "k<i>":<value>, each of its own name or all of one.
std::string members(int count, bool oneName = false) {
  std::string text = "{";
  for (int i = 0; i < count; ++i)
    text += (i ? ",\"k" : "\"k") + (oneName ? std::string() : std::to_string(i)) + "\":" + std::to_string(i);
  return text + "}";
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

struct SizeCase {
  const char* label;
  std::string params;
  enum { refusedFirst, refusedOnceMerged, merged } outcome;
  std::string result;  // the document after the set
};

}  // namespace

// Params that no merge can fit into the section are refused before the named mutex
// is waited for, here while another holder keeps it; params that only look large
// (a name repeated, its last value small) are merged and fit, and those that fit
// only once their repeated names are counted once are refused after the merge.
TEST(SharedSettings, ParamsThatCannotFitAreRefusedWithoutWaitingForTheMutex) {
  const auto name = uniqueName("bound");
  SharedSettings settings(name), holder(name);
  const std::string big(5000, 'x');
  const std::vector<SizeCase> cases = {
      {"many_members", members(100000), SizeCase::refusedFirst, "{}"},
      {"a_long_string", R"({"v":")" + big + "\"}", SizeCase::refusedFirst, "{}"},
      {"a_long_array", "{\"a\":[" + repeated("1,", 2999) + "1]}", SizeCase::refusedFirst, "{}"},
      {"a_name_repeated_with_a_short_value_last", R"({"v":")" + big + R"(","v":"small"})", SizeCase::merged,
       R"({"v":"small"})"},
      {"an_object_merged_into_again", R"({"x":{"a":")" + big + R"("},"x":{"a":1}})", SizeCase::merged,
       R"({"v":"small","x":{"a":1}})"},
      {"one_name_many_times", members(100000, true), SizeCase::merged, R"({"v":"small","x":{"a":1},"k":99999})"},
      {"a_new_object_repeating_a_long_name", R"({"y":{"a":")" + big + R"(","a":1}})", SizeCase::refusedOnceMerged,
       R"({"v":"small","x":{"a":1},"k":99999})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.outcome == SizeCase::refusedFirst) {
      // Had it waited, it would fail as locked by another process.
      ASSERT_EQ(holder.mutex->lock(0), platform::WAIT_OBJECT_0);
      EXPECT_EQ(failureOf(settings, c.params), kTooLarge);
      holder.mutex->unlock();
    } else {
      EXPECT_EQ(failureOf(settings, c.params), c.outcome == SizeCase::merged ? "" : kTooLarge);
    }
    EXPECT_EQ(json::toString(settings.document), c.result);
  }
}

namespace {

// The section's text up to its first zero byte.
std::string sectionText(const SharedSettings& settings) {
  char bytes[SharedSettings::kSectionSize];
  if (!settings.view->read(0, bytes, sizeof bytes)) return "(unreadable)";
  return std::string(bytes, strnlen(bytes, sizeof bytes));
}

void writeSection(SharedSettings& settings, const std::string& bytes) {
  ASSERT_TRUE(settings.view->write(0, bytes.data(), bytes.size()));
}

struct StartCase {
  const char* label;
  std::string written;  // what another process puts into the section meanwhile; empty: nothing
  std::string section;  // what the section holds once the starting one is through
  bool reported;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.label; }

class StartUp : public ::testing::TestWithParam<StartCase> {};

}  // namespace

// A process starting while another holds the named mutex reads the section only once
// it holds the mutex itself: what was saved meanwhile stays, and only a section that
// nobody saved into, or a damaged one, receives its defaults.
TEST_P(StartUp, ReadsTheSectionOnlyUnderTheMutex) {
  const auto name = uniqueName("start");
  SharedSettings holder(name), starting(name);
  starting.merge(R"({"lang":"de"})");
  ASSERT_EQ(holder.mutex->lock(0), platform::WAIT_OBJECT_0);
  ::testing::internal::CaptureStderr();
  std::thread start([&] { starting.shareDefaults(); });
  if (!GetParam().written.empty()) writeSection(holder, GetParam().written);
  holder.mutex->unlock();
  start.join();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(sectionText(holder), GetParam().section);
  EXPECT_EQ(errors.find("The shared document ") != std::string::npos, GetParam().reported) << errors;
  EXPECT_EQ(json::toString(starting.document), R"({"lang":"de"})") << "start-up takes nothing in";
}

INSTANTIATE_TEST_SUITE_P(
    Sections, StartUp,
    ::testing::Values(StartCase{"untouched", "", R"({"lang":"de"})", false},
                      StartCase{"saved_meanwhile", std::string(R"({"lang":"it","kiosk":"A1"})") + '\0',
                                R"({"lang":"it","kiosk":"A1"})", false},
                      StartCase{"damaged_meanwhile", std::string("{broken") + '\0', R"({"lang":"de"})", true}),
    [](const auto& info) { return std::string(info.param.label); });

// Each damage found is reported once, on standard error and in the log, and mended
// from this process's document; a damage that cannot be mended (this document no
// longer fits the section) is not reported again each time it is found.
TEST(SharedSettings, DamageIsReportedOnceOnStandardErrorAndInTheLog) {
  TempFolder folder;
  const auto name = uniqueName("report");
  SharedSettings settings(name);
  util::logStandardError(
      std::make_shared<cutl::log_channel>(cutl::encoding::to_utf16(folder.path()), "settings.log", "settings_test"));
  ASSERT_EQ(failureOf(settings, R"({"a":1})"), "");
  ::testing::internal::CaptureStderr();
  writeSection(settings, std::string("{broken") + '\0');
  EXPECT_FALSE(settings.load());
  EXPECT_EQ(sectionText(settings), R"({"a":1})");
  EXPECT_TRUE(settings.load()) << "mended";
  writeSection(settings, std::string("[1]") + '\0');
  settings.refresh();
  settings.merge(R"({"v":")" + std::string(5000, 'x') + "\"}");
  writeSection(settings, std::string("{again") + '\0');
  EXPECT_FALSE(settings.load());
  EXPECT_FALSE(settings.load());
  const std::string errors = ::testing::internal::GetCapturedStderr();
  const std::string line = "The shared document " + std::string(name.begin(), name.end()) + " cannot be taken in (";
  const std::string end = "); it is written again from this process's copy.";
  EXPECT_EQ(errors, line + "its text is not JSON" + end + "\n" + line + "its text is no JSON object" + end + "\n" +
                        line + "its text is not JSON" + end + "\n");
  util::logStandardError(nullptr);
  const std::string logged = readTextFile(folder.file("settings.log"));
  std::size_t count = 0;
  for (auto at = logged.find("[ERROR] " + line); at != std::string::npos; at = logged.find("[ERROR] " + line, at + 1))
    ++count;
  EXPECT_EQ(count, 3u) << logged;
}
