// Our catalogue reader against GNU gettext (msgfmt, then glibc's lookups) on the same
// catalogues: one per real plural rule, and one of 50,000 entries.
//
// Every lookup must agree, except where our catalogue deliberately answers otherwise:
// the singular lookup of a plural entry gives the form for n = 1 (GNU gives msgstr[0]),
// and the plural lookups of a singular entry give the English texts (GNU gives the
// translation). There the expected text follows our rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/po/catalog.h"
#include "tests/i18n/support/gnu_gettext.h"
#include "tests/i18n/support/po_samples.h"

namespace {

using namespace quillet::i18n_test;

struct Sample {
  SampleEntry entry;
  bool kept;  // false for entries that a reader must leave out
};

// One distinct string per form, so a lookup that picks the wrong form shows in the text. With
// three forms and the language "pl", the stem "files" gives "pl files #0", "pl files #1" and "pl
// files #2".
std::vector<std::string> forms(const PluralRule& rule, const std::string& stem) {
  std::vector<std::string> strings;
  for (std::uint32_t i = 0; i < rule.forms; ++i)
    strings.push_back(std::string(rule.language) + " " + stem + " #" + std::to_string(i));
  return strings;
}

// Builds the entries for one rule. A context is either absent ({}) or present, and an empty one
// ("") counts as present. "Open" stands both without a context and under "menu" with different
// strings, so a reader that mixes up the two keys gives a visibly wrong answer.
std::vector<Sample> samples(const PluralRule& rule) {
  const std::string l = rule.language;
  std::vector<std::string> untranslated = forms(rule, "folders");
  // Only the first form is emptied; any others stay filled in. That alone must be enough to leave
  // out the "%d folder" entry.
  untranslated.front().clear();
  // Each form's string is its own number, so a plural lookup of "__index__" answers the index that
  // the rule chose. singularIndex() and PluralIndexAgrees read it that way.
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

const std::vector<unsigned long> some_counts{0,  1,  2,  3,  4,  5,  6,   7,   8,   10,  11,      12,
                                             14, 19, 20, 21, 22, 25, 100, 101, 102, 111, 1000000, 4294967295ul};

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
    // The comparison tells an absent context from an empty one: "Close" is found under "" but not
    // under std::nullopt. A key whose entry is marked as left out gives nullptr, just like an
    // unknown key.
    for (const auto& sample : samples_)
      if (sample.kept && sample.entry.context == context && sample.entry.id == id) return &sample.entry;
    return nullptr;
  }

  // GNU's singular lookup, or the form for n = 1 for a plural entry of several forms.
  std::string expectedSingular(const std::optional<std::string>& context, const std::string& id,
                               const std::string& gnu) const {
    const SampleEntry* e = kept(context, id);
    // The entry's own number of strings decides, not the rule's: "%d copy" has a plural but only
    // one string, so it falls through to GNU's answer.
    if (e != nullptr && !e->plural.empty() && e->strings.size() >= 2) return e->strings.at(singularIndex());
    return gnu;
  }

  // GNU's plural lookup, or the English texts for a singular entry.
  std::string expectedPlural(const std::optional<std::string>& context, const std::string& id,
                             const std::string& plural, unsigned long n, const std::string& gnu) const {
    const SampleEntry* e = kept(context, id);
    // For "Open" with the plural "Open (plural)", n = 1 expects "Open" and n = 2 expects "Open
    // (plural)", although the entry has a translation.
    if (e != nullptr && e->plural.empty()) return n == 1 ? id : plural;
    return gnu;
  }

  // Asks GNU which form it picks for n = 1, so that our own evaluation of the rule is not used to
  // check itself. If the entry were not found, the answer would be the text "__index__" and
  // std::stoul would throw, which fails the test.
  std::uint32_t singularIndex() const {
    return static_cast<std::uint32_t>(std::stoul(gnu_->ngettext("__index__", "__indices__", 1)));
  }

  // Declared before gnu_ and so destroyed after it: the GNU catalogue goes before the folder it
  // was given.
  TempDir folder_;
  std::vector<Sample> samples_;
  std::string text_;
  pocat::catalog ours_;
  std::unique_ptr<GnuCatalog> gnu_;
};

TEST_P(GettextDifferentialTest, LookupsAgree) {
  // Left-out samples are asked for too, since a fuzzy or untranslated entry must give the same
  // fallback in both readers.
  std::vector<std::pair<std::optional<std::string>, std::string>> keys;
  for (const auto& sample : samples_) keys.emplace_back(sample.entry.context, sample.entry.id);
  keys.emplace_back(std::nullopt, "Old");
  keys.emplace_back(std::nullopt, "Not in the catalogue");

  for (const auto& [context, id] : keys) {
    SCOPED_TRACE("msgctxt " + context.value_or("(none)") + ", msgid " + id);
    // A key without a context is also tried under a context that no sample has, where kept() finds
    // nothing and GNU's answer is expected.
    const std::string lookup_context = context.value_or("no such context");
    const SampleEntry* e = kept(context, id);
    // The suffix keeps the fallback plural different from the id, so the two English texts cannot
    // be mistaken for each other. A left-out plural entry gets it as well: "%d folder" is asked
    // for with "%d folder (plural)".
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
  // The unbroken run covers every remainder by 10 and by 100. Of the larger counts, 2147483647 and
  // 2147483648 lie on either side of the signed 32-bit limit, and 4294967295 is the largest that
  // the cast below keeps unchanged.
  std::vector<unsigned long> counts;
  for (unsigned long n = 0; n <= 1000; ++n) counts.push_back(n);
  for (unsigned long n :
       {1001ul, 1011ul, 1021ul, 10000ul, 100000ul, 1000000ul, 1000001ul, 1000002ul, 1000011ul, 1000021ul, 2000000ul,
        123456789ul, 987654321ul, 2147483647ul, 2147483648ul, 4294967294ul, 4294967295ul})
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
                         [](const testing::TestParamInfo<PluralRule>& info) {
                           // GoogleTest accepts only letters, digits and underscores in such a
                           // name and needs each one to be unique, so two rules cannot share a
                           // language.
                           return std::string(info.param.language);
                         });

// 50,000 entries of every kind (with and without a context, singular and plural), all
// looked up in both readers, with keys that are missing by one byte between them.
TEST(GettextLargeCatalogueTest, FiftyThousandEntriesAgree) {
  ASSERT_FALSE(msgfmtProgram().empty()) << "msgfmt was not found on PATH; install the Debian package gettext";
  const auto& rules = realPluralRules();
  const PluralRule& rule = *std::find_if(rules.begin(), rules.end(),
                                         [](const PluralRule& r) { return std::string_view(r.language) == "pl"; });
  constexpr int count = 50000;
  std::vector<SampleEntry> entries;
  std::string text = poHeader(rule.language, rule.forms, rule.expression);
  for (int i = 0; i < count; ++i) {
    SampleEntry e;
    const std::string number = std::to_string(i);
    // Every third entry has a context, and the context goes with the kind: i = 4 is even and gets
    // "menu" and a plural, while i = 7 is odd and gets "dialog 0" and a single string.
    if (i % 3 == 1) e.context = i % 2 == 0 ? "menu" : "dialog " + std::to_string(i % 7);
    // The number makes each id unique, which the size check below needs. At multiples of 11 the id
    // is the bare number, so short keys are stored as well as long ones.
    e.id = i % 11 == 0 ? number : "Photo " + number + " of the station's picker";
    if (i % 2 == 0) {
      e.plural = e.id + " (many)";
      for (std::uint32_t form = 0; form < rule.forms; ++form)
        e.strings.push_back("Zdjęcie " + number + " #" + std::to_string(form));
    } else {
      e.strings = {"Zdjęcie " + number};
    }
    text += poEntry(e);
    entries.push_back(std::move(e));
  }
  TempDir folder;
  pocat::catalog ours;
  ours.parse(text.data(), text.data() + text.size());
  const GnuCatalog gnu(folder.path(), "large", text);
  // The one entry beyond the 50,000 is the header's.
  ASSERT_EQ(ours.entries.size(), static_cast<std::size_t>(count + 1));

  // In Polish, 1 takes one form, 2 and 22 another, and 0, 5 and 112 a third; 22 and 112 end in the
  // same digit but still differ.
  const std::vector<std::uint32_t> counts{0, 1, 2, 5, 22, 112};
  for (const SampleEntry& e : entries) {
    SCOPED_TRACE("msgctxt " + e.context.value_or("(none)") + ", msgid " + e.id);
    const std::string missing = e.id + "!";
    if (!e.context) {
      // Each kind is looked up only through its own call. The crossed lookups, where the two
      // readers may answer differently, are left to LookupsAgree, which knows the expected text
      // for them.
      if (e.plural.empty()) {
        ASSERT_STREQ(ours.gettext(e.id.c_str()), gnu.gettext(e.id.c_str()));
      } else {
        for (const std::uint32_t n : counts)
          ASSERT_STREQ(ours.ngettext(e.id.c_str(), e.plural.c_str(), n),
                       gnu.ngettext(e.id.c_str(), e.plural.c_str(), n));
      }
      ASSERT_STREQ(ours.gettext(missing.c_str()), gnu.gettext(missing.c_str()));
      ASSERT_STREQ(ours.ngettext(missing.c_str(), "plural", 5), gnu.ngettext(missing.c_str(), "plural", 5));
    } else {
      if (e.plural.empty()) {
        ASSERT_EQ(ours.pgettext(e.context->c_str(), e.id.c_str()), gnu.pgettext(*e.context, e.id));
      } else {
        for (const std::uint32_t n : counts)
          ASSERT_EQ(ours.npgettext(e.context->c_str(), e.id.c_str(), e.plural.c_str(), n),
                    gnu.npgettext(*e.context, e.id, e.plural, n));
      }
      ASSERT_EQ(ours.pgettext(e.context->c_str(), missing.c_str()), gnu.pgettext(*e.context, missing));
      ASSERT_STREQ(ours.gettext(e.id.c_str()), gnu.gettext(e.id.c_str()));  // without its context
    }
  }
}

}  // namespace
