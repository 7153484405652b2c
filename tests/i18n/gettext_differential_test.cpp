// Our catalogue reader against GNU gettext (msgfmt, then glibc's lookups) on the same
// catalogues, one per real plural rule.
//
// Every lookup must agree, except where our catalogue deliberately answers otherwise:
// the singular lookup of a plural entry gives the form for n = 1 (GNU gives msgstr[0]),
// and the plural lookups of a singular entry give the English texts (GNU gives the
// translation). There the expected text follows our rule.

#include "i18n/po/catalog.h"
#include "tests/i18n/support/gnu_gettext.h"
#include "tests/i18n/support/po_samples.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quillet::i18n_test;

struct Sample {
  SampleEntry entry;
  bool kept;  // false for entries that a reader must leave out
};

std::vector<std::string> forms(const PluralRule& rule, const std::string& stem) {
  std::vector<std::string> strings;
  for (std::uint32_t i = 0; i < rule.forms; ++i) strings.push_back(std::string(rule.language) + " " + stem + " #" + std::to_string(i));
  return strings;
}

std::vector<Sample> samples(const PluralRule& rule) {
  const std::string l = rule.language;
  std::vector<std::string> untranslated = forms(rule, "folders");
  untranslated.front().clear();
  std::vector<std::string> indices;
  for (std::uint32_t i = 0; i < rule.forms; ++i) indices.push_back(std::to_string(i));
  return {
      {{"#: picker.cpp:10\n", {}, "Open", "", {l + " open"}}, true},
      {{"", "menu", "Open", "", {l + " menu open"}}, true},
      {{"", "", "Close", "", {l + " close, empty context"}}, true},
      {{"#. Keep the quotes.\n", {}, "Say \"cheese\"\tand \\smile\\", "", {l + " \"cheese\"\t\\"}}, true},
      {{"", {}, "First line\nSecond line\nThird", "", {l + " line one\n" + l + " line two"}}, true},
      {{"", {}, "Size", "", {"Größe ✓ 日本語 " + l}}, true},
      {{"#, c-format\n", {}, "%d file", "%d files", forms(rule, "files")}, true},
      {{"#, c-format\n", "dialog", "%d picture", "%d pictures", forms(rule, "pictures")}, true},
      {{"", {}, "%d copy", "%d copies", {l + " copies, one form only"}}, true},
      {{"#| msgid \"Printer\"\n", {}, "Print", "", {l + " print"}}, true},
      {{"", {}, "__index__", "__indices__", indices}, true},
      {{"", "ctx", "__index__", "__indices__", indices}, true},
      {{"#, fuzzy\n", {}, "Delete", "", {l + " delete, fuzzy"}}, false},
      {{"#: a.cpp:3\n#, c-format, fuzzy\n", {}, "Rename %s", "", {l + " rename, fuzzy"}}, false},
      {{"", {}, "Cancel", "", {""}}, false},
      {{"", {}, "%d folder", "%d folders", untranslated}, false},
  };
}

std::string sampleCatalogue(const PluralRule& rule) {
  std::string text = poHeader(rule.language, rule.forms, rule.expression);
  for (const auto& sample : samples(rule)) text += poEntry(sample.entry);
  text += "#~ msgid \"Old\"\n#~ msgstr \"Alt\"\n";
  return text;
}

const std::vector<unsigned long> some_counts{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 14, 19, 20, 21, 22,
                                             25, 100, 101, 102, 111, 1000000, 4294967295ul};

class GettextDifferentialTest : public testing::TestWithParam<PluralRule> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(msgfmtProgram().empty())
        << "msgfmt was not found on PATH; install the Debian package gettext (scripts/packages/i18n.txt lists it)";
    samples_ = samples(GetParam());
    text_ = sampleCatalogue(GetParam());
    ours_.parse(text_.data(), text_.data() + text_.size());
    gnu_ = std::make_unique<GnuCatalog>(folder_.path(), std::string("sample_") + GetParam().language, text_);
  }

  // The kept entry of that key, if any.
  const SampleEntry* kept(const std::optional<std::string>& context, const std::string& id) const {
    for (const auto& sample : samples_)
      if (sample.kept && sample.entry.context == context && sample.entry.id == id) return &sample.entry;
    return nullptr;
  }

  // GNU's singular lookup, or the form for n = 1 for a plural entry of several forms.
  std::string expectedSingular(const std::optional<std::string>& context, const std::string& id,
                               const std::string& gnu) const {
    const SampleEntry* e = kept(context, id);
    if (e != nullptr && !e->plural.empty() && e->strings.size() >= 2) return e->strings.at(singularIndex());
    return gnu;
  }

  // GNU's plural lookup, or the English texts for a singular entry.
  std::string expectedPlural(const std::optional<std::string>& context, const std::string& id,
                             const std::string& plural, unsigned long n, const std::string& gnu) const {
    const SampleEntry* e = kept(context, id);
    if (e != nullptr && e->plural.empty()) return n == 1 ? id : plural;
    return gnu;
  }

  std::uint32_t singularIndex() const {
    return static_cast<std::uint32_t>(std::stoul(gnu_->ngettext("__index__", "__indices__", 1)));
  }

  TempDir folder_;
  std::vector<Sample> samples_;
  std::string text_;
  pocat::catalog ours_;
  std::unique_ptr<GnuCatalog> gnu_;
};

TEST_P(GettextDifferentialTest, LookupsAgree) {
  std::vector<std::pair<std::optional<std::string>, std::string>> keys;
  for (const auto& sample : samples_) keys.emplace_back(sample.entry.context, sample.entry.id);
  keys.emplace_back(std::nullopt, "Old");
  keys.emplace_back(std::nullopt, "Not in the catalogue");

  for (const auto& [context, id] : keys) {
    SCOPED_TRACE("msgctxt " + context.value_or("(none)") + ", msgid " + id);
    const std::string lookup_context = context.value_or("no such context");
    const SampleEntry* e = kept(context, id);
    const std::string plural = e != nullptr && !e->plural.empty() ? e->plural : id + " (plural)";

    if (!context) {
      EXPECT_EQ(ours_.gettext(id.c_str()), expectedSingular(std::nullopt, id, gnu_->gettext(id.c_str())));
    }
    EXPECT_EQ(ours_.pgettext(lookup_context.c_str(), id.c_str()),
              expectedSingular(lookup_context, id, gnu_->pgettext(lookup_context, id)));
    for (const unsigned long n : some_counts) {
      SCOPED_TRACE("n = " + std::to_string(n));
      const auto count = static_cast<std::uint32_t>(n);
      if (!context) {
        EXPECT_EQ(ours_.ngettext(id.c_str(), plural.c_str(), count),
                  expectedPlural(std::nullopt, id, plural, n, gnu_->ngettext(id.c_str(), plural.c_str(), n)));
      }
      EXPECT_EQ(ours_.npgettext(lookup_context.c_str(), id.c_str(), plural.c_str(), count),
                expectedPlural(lookup_context, id, plural, n, gnu_->npgettext(lookup_context, id, plural, n)));
    }
  }
}

TEST_P(GettextDifferentialTest, PluralIndexAgrees) {
  std::vector<unsigned long> counts;
  for (unsigned long n = 0; n <= 1000; ++n) counts.push_back(n);
  for (unsigned long n : {1001ul, 1011ul, 1021ul, 10000ul, 100000ul, 1000000ul, 1000001ul, 1000002ul, 1000011ul,
                          1000021ul, 2000000ul, 123456789ul, 987654321ul, 2147483647ul, 2147483648ul, 4294967294ul,
                          4294967295ul})
    counts.push_back(n);
  for (const unsigned long n : counts) {
    const auto count = static_cast<std::uint32_t>(n);
    ASSERT_STREQ(ours_.ngettext("__index__", "__indices__", count), gnu_->ngettext("__index__", "__indices__", n))
        << "n = " << n;
    ASSERT_EQ(ours_.npgettext("ctx", "__index__", "__indices__", count),
              gnu_->npgettext("ctx", "__index__", "__indices__", n))
        << "n = " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(RealLanguages, GettextDifferentialTest, testing::ValuesIn(realPluralRules()),
                         [](const testing::TestParamInfo<PluralRule>& info) { return std::string(info.param.language); });

}  // namespace
