// PO catalogues: header metadata, the accepted syntax, the texts of malformed files,
// the entries kept and dropped, and the lookups where they differ from GNU gettext.

#include "i18n/po/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/i18n/support/po_samples.h"

namespace {

using pocat::catalog;
using pocat::catalog_exception;
using quillet::i18n_test::poEntry;
using quillet::i18n_test::SampleEntry;
using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using testing::StartsWith;

// A header entry with the given metadata lines.
std::string header(const std::vector<std::string>& lines) {
  // Each metadata line becomes a quoted continuation of the empty msgstr. The doubled backslash
  // puts the PO escape \n inside the quotes, and the plain line feed after it ends the physical
  // line. A header of k metadata lines therefore takes k + 2 lines of text, which the expected
  // line numbers further down depend on.
  std::string text = "msgid \"\"\nmsgstr \"\"\n";
  for (const auto& line : lines) text += "\"" + line + "\\n\"\n";
  return text;
}

std::string pluralHeader(const std::string& pluralForms) {
  return header({"Content-Type: text/plain; charset=UTF-8", "Plural-Forms: " + pluralForms});
}

// Keeps a catalogue together with the warnings its parsing gave, so that a test can check both.
struct Parsed {
  catalog po;
  std::vector<std::string> warnings;
};

std::unique_ptr<Parsed> parse(const std::string& text) {
  // The callback writes through a pointer to the warnings member. Because the object is on the
  // heap, that address stays the same when the unique_ptr is handed to the caller.
  auto parsed = std::make_unique<Parsed>();
  auto* warnings = &parsed->warnings;
  parsed->po.parse(text.data(), text.data() + text.size(),
                   [warnings](const std::string& warning) { warnings->push_back(warning); });
  return parsed;
}

// The text of the exception that parsing throws, or "(parsed)".
std::string parseError(const std::string& text) {
  // Only catalog_exception is turned into text. An exception of another type leaves the function
  // and fails the test. No warning callback is passed here, so this also exercises the call of
  // parse with two arguments.
  try {
    catalog po;
    po.parse(text.data(), text.data() + text.size());
  } catch (const catalog_exception& e) {
    return e.what();
  }
  // Differs from each error text the tests expect, so input that is wrongly accepted shows up as a
  // plain mismatch.
  return "(parsed)";
}

// The defaults are what the catalogue holds when the header says nothing on the matter, so a case
// spells out only what departs from them.
struct HeaderCase {
  std::vector<std::string> lines;
  std::string error{};  // empty when the header is accepted
  std::uint32_t forms = 2;
  std::string expression = "n != 1";
  std::string charset = "UTF-8";
};

TEST(CatalogHeaderTest, ReadsCharsetEncodingAndPluralForms) {
  // Two kinds of error come without this prefix: a form count of 0, and a plural expression that
  // cannot be read or gives an index out of range for n = 1.
  const std::string prefix = "Failed to parse po header: ";
  // Spaces inside the charset value are dropped, but its case counts. A Content-Type with no
  // parameter leaves the charset empty, while one with some other parameter keeps UTF-8. The
  // charset is judged before the plural forms, as the ISO-8859-1 case with nplurals=0 shows. The
  // caret stands under the offset where reading stopped: 99999999999 does not fit 32 bits, so it
  // points at the first digit, offset 9. The stored expression is all that follows "plural=",
  // including the semicolon and any spaces.
  const std::vector<HeaderCase> cases{
      {{}},
      {{"Content-Type: text/plain; charset=UTF-8"}},
      {{"Content-Type: text/plain; charset=ASCII"}, "", 2, "n != 1", "ASCII"},
      {{"Content-Type: text/plain;charset= UTF- 8 "}},
      {{"Content-Type: text/plain"}, "", 2, "n != 1", ""},
      {{"Content-Type: text/plain; format=flowed"}},
      {{"Content-Type: text/plain; charset=utf-8"},
       prefix + "PO file declared charset of 'utf-8', but pocat only supports UTF-8 and ASCII for this."},
      {{"Content-Type: text/plain; charset=ISO-8859-1", "Plural-Forms: nplurals=0; plural=0;"},
       prefix + "PO file declared charset of 'ISO-8859-1', but pocat only supports UTF-8 and ASCII for this."},
      {{"Content-Transfer-Encoding: 8bit"}},
      {{"Content-Transfer-Encoding: 8bit, as always"}},
      {{"Content-Transfer-Encoding: base64"},
       prefix + "PO header 'Content-Transfer-Encoding' must be '8bit' if specified, but PO file declared 'base64'"},
      {{"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n<5 ? 1 : 2);"}, "", 3, "(n==1 ? 0 : n<5 ? 1 : 2);"},
      {{"Plural-Forms:   nplurals=1;plural= 0 "}, "", 1, " 0 "},
      {{"Plural-Forms: nplurals=2; plural=0;"}, "", 2, "0;"},
      {{"Plural-Forms: nplurals = 2; plural=n != 1;"},
       prefix + "Failed to parse Plural-Forms entry -- stopped at:\nnplurals = 2; plural=n != 1;\n^\n"},
      {{"Plural-Forms: nplurals=2 plural=n != 1;"},
       prefix + "Failed to parse Plural-Forms entry -- stopped at:\nnplurals=2 plural=n != 1;\n           ^\n"},
      {{"Plural-Forms: nplurals=; plural=0;"},
       prefix + "Failed to parse Plural-Forms entry -- stopped at:\nnplurals=; plural=0;\n         ^\n"},
      {{"Plural-Forms: nplurals=99999999999; plural=0;"},
       prefix + "Failed to parse Plural-Forms entry -- stopped at:\nnplurals=99999999999; plural=0;\n         ^\n"},
      {{"Plural-Forms: nplurals=0; plural=0;"}, "Invalid metadata in po header, found num_plurals = 0"},
      {{"Plural-Forms: nplurals=2; plural=n+1;"},
       "Failed to read plural forms function. Input: 'n+1;', error message: Plural-Forms expression reader: "
       "Could not parse expression, stopped parsing at:\nn+1;\n ^\n"},
      {{"Plural-Forms: nplurals=1; plural=n;"},
       "Invalid plural forms function. On input n = 1, returned plural = 1, while num_plurals = 1"},
      {{"Plural-Forms: nplurals=2; plural=n==1 ? 4294967295 : 0;"},
       "Invalid plural forms function. On input n = 1, returned plural = 4294967295, while num_plurals = 2"},
      // A huge declared number of forms is only a number.
      {{"Plural-Forms: nplurals=4294967295; plural=n;"}, "", 4294967295u, "n;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lines));
    // The ordinary entry after the header lets the accepted cases also prove that parsing goes on
    // past the metadata.
    const std::string text = header(c.lines) + "\nmsgid \"a\"\nmsgstr \"b\"\n";
    if (!c.error.empty()) {
      EXPECT_EQ(parseError(text), c.error);
      // A rejected header yields no catalogue, so there are no fields left to compare.
      continue;
    }
    const auto parsed = parse(text);
    EXPECT_EQ(parsed->po.num_plurals, c.forms);
    EXPECT_EQ(parsed->po.plural_expression, c.expression);
    EXPECT_EQ(parsed->po.charset, c.charset);
    EXPECT_STREQ(parsed->po.gettext("a"), "b");
  }
}

TEST(CatalogHeaderTest, KeepsTheMetadataAndTheHeaderEntry) {
  // The fuzzy flag would drop an ordinary entry, but the header is kept and its metadata read all
  // the same.
  const std::string text =
      "# The header may itself be marked fuzzy.\n#, fuzzy\n" +
      header({"Project-Id-Version: quillet 1.0", "Last-Translator: A. Translator <a@example.org>",
              "Language-Team: French", "Language:   fr", "Plural-Forms: nplurals=2; plural=(n > 1);"});
  const auto parsed = parse(text);
  const catalog& po = parsed->po;
  EXPECT_EQ(po.project_id_version, "quillet 1.0");
  EXPECT_EQ(po.last_translator, "A. Translator <a@example.org>");
  EXPECT_EQ(po.language_team, "French");
  EXPECT_EQ(po.language, "fr");
  // The index is the expression's value for n = 1: here 1 > 1 is false, which gives form 0.
  EXPECT_EQ(po.singular_index, 0u);
  ASSERT_EQ(po.entries.count(""), 1u);
  EXPECT_EQ(po.entries.at("").line, 0u);
  EXPECT_THAT(po.gettext(""), StartsWith("Project-Id-Version: quillet 1.0\n"));
}

TEST(CatalogSyntaxTest, ReadsContinuationsEscapesAndInterleavedComments) {
  const std::string text = pluralHeader("nplurals=2; plural=n != 1;") +
                           "\n"
                           "#  translator comment\n"
                           "#. extracted comment\n"
                           "#: picker.cpp:12\n"
                           "#| msgid \"Old\"\n"
                           "msgctxt \"menu\"\n"
                           "# a comment between keyword lines\n"
                           "msgid \"multi\"\n"
                           "\n"
                           "\"line\"\n"
                           "msgstr \"it\\'s \\\"quoted\\\"\\t\\\\ \\n\" \t\r\n"
                           "   \n"
                           "\"continued\"\n"
                           "\n"
                           "msgid \"raw\n"
                           "line feed\"\n"
                           "msgstr \"kept\"\n"
                           "\n"
                           "msgid \"%d file\"\n"
                           "msgid_plural \"%d files\"\n"
                           "msgstr[0] \"un fichier\"\n"
                           "# comment\n"
                           "msgstr[1] \"%d fichiers\"\n"
                           "#~ msgid \"obsolete\"\n"
                           "#~ msgstr \"vieux\"\n";
  const auto parsed = parse(text);
  catalog& po = parsed->po;
  // Old msgid comments and obsolete entries are skipped in silence, not reported.
  EXPECT_THAT(parsed->warnings, IsEmpty());
  EXPECT_STREQ(po.pgettext("menu", "multiline"), "it's \"quoted\"\t\\ \ncontinued");
  // The context is part of the key, so a lookup without one misses this entry and gives back the
  // msgid.
  EXPECT_STREQ(po.gettext("multiline"), "multiline");
  EXPECT_STREQ(po.gettext("raw\nline feed"), "kept");
  EXPECT_STREQ(po.ngettext("%d file", "%d files", 2), "%d fichiers");
  EXPECT_STREQ(po.gettext("obsolete"), "obsolete");

  // The key of an entry with a context is the context, a byte 4 and the msgid. The hex escape ends
  // before "m" only because that is no hex digit; a msgid starting with a letter from a to f would
  // need the literal split there.
  const auto& entry = po.entries.at(std::string("menu\x04multiline"));
  EXPECT_EQ(entry.context, "menu");
  // An entry's line is that of its first keyword, here msgctxt, not that of the comments above it
  // or of its msgid.
  EXPECT_EQ(entry.line, 10u);
  EXPECT_EQ(po.entries.at("raw\nline feed").line, 19u);
  EXPECT_EQ(po.entries.at("%d file").line, 23u);
  EXPECT_THAT(po.entries.at("%d file").strings, ElementsAre("un fichier", "%d fichiers"));
}

// A line feed, a carriage return, or either pair of the two ends one line.
TEST(CatalogSyntaxTest, CountsLinesForEveryLineEnding) {
  const std::string crlf = "msgid \"\"\r\nmsgstr \"\"\r\n\r\nmsgid \"a\"\r\nmsgstr \"b\"\r\n\r\nmsgid bad\r\n";
  EXPECT_EQ(parseError(crlf), "Failed to parse po file, started at 7: , stopped at 7:\nLine 7:\nmsgid bad\r\n");

  const std::string breaks_in_strings =
      "msgid \"\"\nmsgstr \"\"\n\nmsgid \"a\rb\n\rc\r\n\nd\"\nmsgstr \"x\"\nmsgid bad\n";
  EXPECT_EQ(parseError(breaks_in_strings),
            "Failed to parse po file, started at 10: , stopped at 10:\nLine 10:\nmsgid bad\n");

  const auto parsed = parse("msgid \"\"\r\nmsgstr \"\"\r\n\r\n#: x\r\nmsgid \"a\"\r\nmsgstr \"b\"\r\n");
  EXPECT_STREQ(parsed->po.gettext("a"), "b");
  EXPECT_EQ(parsed->po.entries.at("a").line, 5u);
}

TEST(CatalogSyntaxTest, ReportsMalformedFiles) {
  const std::string head = "msgid \"\"\nmsgstr \"\"\n\n";  // lines 1 to 3
  const std::string long_line = "msgid \"" + std::string(100, 'x') + "\"\nmsgstr \"y\\q\"\n";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "Failed to parse po header, stopped at line 1: Line 1:\n"},
      {"# only a comment\n", "Failed to parse po header, stopped at line 2: Line 2:\n"},
      {"\xEF\xBB\xBFmsgid \"\"\nmsgstr \"\"\n",
       "Failed to parse po header, stopped at line 1: Line 1:\n\xEF\xBB\xBFmsgid \"\"\nmsgstr \"\"\n"},
      {"msgid \"hello\"\nmsgstr \"salut\"\n",
       "Failed to parse po header, first msgid must be empty string \"\", found: hello"},
      {head + "msgid \"a\"\nmsgstr \"b\\r\"\n",
       "Failed to parse po file, started at 4: , stopped at 4:\nLine 4:\nmsgid \"a\"\nmsgstr \"b\\r\"\n"},
      // A comment after a string ends the entry there; the rest of the line is no entry.
      {head + "msgid \"a\"\nmsgstr \"b\" # note\n",
       "Failed to parse po file, started at 5: , stopped at 5:\nLine 5:\n # note\n"},
      {head + "msgid\t\"a\"\nmsgstr \"b\"\n",
       "Failed to parse po file, started at 4: , stopped at 4:\nLine 4:\nmsgid\t\"a\"\nmsgstr \"b\"\n"},
      {head + " msgid \"a\"\nmsgstr \"b\"\n",
       "Failed to parse po file, started at 4: , stopped at 4:\nLine 4:\n msgid \"a\"\nmsgstr \"b\"\n"},
      {head + "msgid \"a\"\nmsgstr \"b",
       "Failed to parse po file, started at 4: , stopped at 4:\nLine 4:\nmsgid \"a\"\nmsgstr \"b"},
      {head + "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[1] \"x\"\n",
       "Failed to parse po file, started at 4: , stopped at 4:\nLine 4:\nmsgid \"a\"\nmsgid_plural \"as\"\nmsgstr[1] "
       "\"x\"\n"},
      {head + "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr \"x\"\n",
       "Failed to parse po file, started at 4: , stopped at 4:\nLine 4:\nmsgid \"a\"\nmsgid_plural \"as\"\nmsgstr "
       "\"x\"\n"},
      // A missing index ends the entry; the rest is no entry.
      {head + "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"x\"\nmsgstr[2] \"z\"\n",
       "Failed to parse po file, started at 7: , stopped at 7:\nLine 7:\nmsgstr[2] \"z\"\n"},
      {head + "msgid \"a\"\nmsgstr \"b\"\n   ", "Failed to parse po file, started at 6: , stopped at 6:\nLine 6:\n   "},
      {head + long_line, "Failed to parse po file, started at 4: , stopped at 4:\nLine 4:\n" + long_line.substr(0, 80)},
      {head + "msgid \"\"\nmsgstr \"again\"\n\nmsgid \"a\"\nmsgstr \"b\"\n",
       "Malformed po file: Cannot overwrite the header entry later in the po file.Started at 4: , stopped at 5:\n"
       "Line 5:\n\n\nmsgid \"a\"\nmsgstr \"b\"\n"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(parseError(text), error);
  }
}

TEST(CatalogEntriesTest, DropsFuzzyEntriesOnly) {
  // Each pair holds the comment lines put before the entry and whether the entry is then dropped.
  // The flag counts only in a line starting with "#," and after exactly one space.
  const std::vector<std::pair<std::string, bool>> cases{
      {"#, fuzzy\n", true},
      {"#, c-format, fuzzy\n", true},
      {"#, fuzzy, c-format\n", true},
      {"#, fuzzyish\n", true},  // " fuzzy" may begin a longer flag word
      {"#: a.cpp:1\n#, fuzzy\n#. note\n", true},
      {"#,fuzzy\n", false},
      {"#,  fuzzy\n", false},
      {"# , fuzzy\n", false},
      {"#, c-format\n", false},
      {"#, fuzzy\n\n", false},  // a blank line separates the flag from the entry
      {"#, fuzzy\n# note\n\n", false},
  };
  for (const auto& [comments, dropped] : cases) {
    SCOPED_TRACE(testing::PrintToString(comments));
    const auto parsed = parse(header({}) + "\n" + comments + "msgid \"a\"\nmsgstr \"b\"\n");
    // A dropped entry is seen as a miss: the lookup answers the msgid "a" and not the translation
    // "b".
    EXPECT_STREQ(parsed->po.gettext("a"), dropped ? "a" : "b");
  }
}

TEST(CatalogEntriesTest, KeepsTranslatedEntriesWithTheRightNumberOfForms) {
  // The fields given to poEntry are the comment lines, the optional context, the msgid, the
  // msgid_plural (empty for a singular entry) and the translations.
  const std::string text =
      pluralHeader("nplurals=3; plural=(n==1 ? 0 : n<5 ? 1 : 2);") + "\n" + poEntry({"", {}, "a", "", {"first"}}) +
      poEntry({"", {}, "a", "", {"second"}}) + poEntry({"", "ctx", "a", "", {"third"}}) +
      poEntry({"", "ctx", "a", "", {"fourth"}}) + poEntry({"", {}, "untranslated", "", {""}}) +
      poEntry({"", {}, "one form", "forms", {"single"}}) + poEntry({"", {}, "two forms", "forms", {"x", "y"}}) +
      poEntry({"", {}, "three forms", "forms", {"x", "y", "z"}}) +
      poEntry({"", {}, "first empty", "forms", {"", "y", "z"}});
  const auto parsed = parse(text);
  catalog& po = parsed->po;
  // The list is exact, so it also proves that the entries with an empty first translation are
  // dropped without a warning. The count in the last warning is the number of forms found, 2, not
  // the 3 declared.
  EXPECT_THAT(
      parsed->warnings,
      ElementsAre("Overwriting a message: msgid = <<<a>>>",
                  "Overwriting a message: msgid = <<<a>>> msgctxt = <<<ctx>>>",
                  "Ignoring a message with an incorrect number of plural forms: plural = 2 msgid = 'two forms'"));
  EXPECT_STREQ(po.gettext("a"), "second");
  EXPECT_STREQ(po.pgettext("ctx", "a"), "fourth");
  EXPECT_EQ(po.entries.count("untranslated"), 0u);
  // A plural entry with a single form is kept even though three are declared.
  EXPECT_STREQ(po.ngettext("one form", "forms", 1), "single");
  EXPECT_STREQ(po.ngettext("two forms", "forms", 1), "two forms");
  EXPECT_STREQ(po.ngettext("three forms", "forms", 7), "z");
  // The empty first form drops the whole entry, the filled "y" and "z" included, so n = 3 falls
  // back to the English plural.
  EXPECT_STREQ(po.ngettext("first empty", "forms", 3), "forms");
  EXPECT_EQ(po.entries.size(), 5u);  // the header, a, ctx a, one form, three forms
}

// A later entry of the same key replaces everything of the earlier one: its strings,
// their number and whether it is a plural entry.
TEST(CatalogEntriesTest, ALaterEntryReplacesTheWholeEntry) {
  // The two keys change kind in opposite directions, so a leftover from either kind of earlier
  // entry would show.
  const std::string text = pluralHeader("nplurals=3; plural=(n==1 ? 0 : n<5 ? 1 : 2);") + "\n" +
                           poEntry({"", {}, "plural first", "forms", {"x", "y", "z"}}) +
                           poEntry({"", {}, "singular first", "", {"alone"}}) +
                           poEntry({"", {}, "plural first", "", {"now singular"}}) +
                           poEntry({"", {}, "singular first", "forms", {"p0", "p1", "p2"}});
  const auto parsed = parse(text);
  catalog& po = parsed->po;
  EXPECT_STREQ(po.gettext("plural first"), "now singular");
  // For n = 7 the expression picks form 2, which was "z" in the replaced entry. The entry is now
  // singular, so the English plural is the answer.
  EXPECT_STREQ(po.ngettext("plural first", "forms", 7), "forms");
  EXPECT_STREQ(po.gettext("singular first"), "p0");
  EXPECT_STREQ(po.ngettext("singular first", "forms", 3), "p1");
  EXPECT_STREQ(po.ngettext("singular first", "forms", 7), "p2");
  EXPECT_EQ(po.entries.size(), 3u);
  EXPECT_EQ(po.entries.at("plural first").id_plural, "");
}

// A string may hold NUL bytes: the stored entry keeps every byte of it, and a lookup,
// whose answer ends at a NUL, answers the bytes before the first.
TEST(CatalogEntriesTest, KeepsEveryByteOfStringsThatHoldNulBytes) {
  using std::string_literals::operator""s;
  // The s suffix keeps the bytes after a NUL; without it, converting the literal to a string would
  // stop at the first one. A digit from 0 to 7 right after \0 would become part of the escape.
  const std::string text = pluralHeader("nplurals=2; plural=n != 1;") + "\nmsgid \"a\"\nmsgstr \"x\0y\"\n\n"s +
                           "msgid \"b\"\nmsgid_plural \"bs\"\nmsgstr[0] \"\0one\"\nmsgstr[1] \"two\0\"\n"s;
  const auto parsed = parse(text);
  catalog& po = parsed->po;
  EXPECT_THAT(po.entries.at("a").strings, ElementsAre("x\0y"s));
  EXPECT_THAT(po.entries.at("b").strings, ElementsAre("\0one"s, "two\0"s));
  EXPECT_STREQ(po.gettext("a"), "x");
  // The form begins with a NUL, so the answer is empty. The entry still counts as translated,
  // since its stored string is four bytes long.
  EXPECT_STREQ(po.ngettext("b", "bs", 1), "");
  EXPECT_STREQ(po.ngettext("b", "bs", 2), "two");
}

// Keys of every length are found, with and without a context, and keys that differ
// from them by one byte at either end are not.
TEST(CatalogLookupTest, FindsKeysOfAnyLengthExactly) {
  // The lengths lie on both sides of 8 and of 16, with two far longer ones. The runs use different
  // letters because otherwise 16 equal bytes less one would be the 15-byte id, and the near-miss
  // check could not use it.
  const std::vector<std::string> ids{"a",
                                     "seven b",
                                     "eight by",
                                     "nine byte",
                                     std::string(15, 'f'),
                                     std::string(16, 's'),
                                     std::string(17, 'e'),
                                     std::string(300, 'l'),
                                     std::string(70000, 'h')};
  const std::string long_context(300, 'c');
  std::string text = pluralHeader("nplurals=2; plural=n != 1;") + "\n";
  for (const auto& id : ids) {
    // The prefixes T, C1, C2 and L name the entry and form that answered, so a hit on the wrong
    // entry with the same msgid is noticed.
    text += poEntry({"", {}, id, "", {"T" + id}});
    text += poEntry({"", "ctx", id, id + "s", {"C1" + id, "C2" + id}});
    text += poEntry({"", long_context, id, "", {"L" + id}});
  }
  const auto parsed = parse(text);
  catalog& po = parsed->po;
  for (const auto& id : ids) {
    SCOPED_TRACE("id of " + std::to_string(id.size()) + " bytes");
    EXPECT_EQ(po.gettext(id.c_str()), "T" + id);
    EXPECT_EQ(po.pgettext("ctx", id.c_str()), "C1" + id);
    // The plural text passed here differs from the stored msgid_plural, yet the entry is found:
    // only the context and the msgid select it.
    EXPECT_EQ(po.npgettext("ctx", id.c_str(), "plural", 2), "C2" + id);
    EXPECT_EQ(po.pgettext(long_context.c_str(), id.c_str()), "L" + id);
    for (const std::string& near : {id + "x", "x" + id, id.substr(1), id.substr(0, id.size() - 1)}) {
      // For the one-byte id both shortened keys are empty and would find the header entry. A near
      // key that is itself an id would rightly be found, so it is skipped too.
      if (near.empty() || std::find(ids.begin(), ids.end(), near) != ids.end()) continue;  // "" is the header
      EXPECT_EQ(po.gettext(near.c_str()), near);
      EXPECT_EQ(po.pgettext("ctx", near.c_str()), near);
      EXPECT_EQ(po.pgettext(long_context.c_str(), near.c_str()), near);
    }
    // Contexts have to match exactly as well: one byte missing at the end of "ctx" or at the start
    // of the long context is a miss.
    EXPECT_EQ(po.pgettext("ct", id.c_str()), id);
    EXPECT_EQ(po.pgettext(long_context.substr(1).c_str(), id.c_str()), id);
  }
}

// The lookups of the catalogue where they knowingly differ from GNU gettext: the
// singular lookup of a plural entry gives the form for n = 1, and the plural lookups
// of a singular entry give the English texts.
TEST(CatalogLookupTest, FollowsTheCatalogueRules) {
  // Form 0 is for n = 0 here, so the singular form has index 1. A lookup that simply took the
  // first form would answer "zero" and fail.
  const std::string text = pluralHeader("nplurals=3; plural=n==0 ? 0 : n==1 ? 1 : 2;") + "\n" +
                           poEntry({"", {}, "Open", "", {"Ouvrir"}}) + poEntry({"", "menu", "Open", "", {"Ouvrir…"}}) +
                           poEntry({"", {}, "%d file", "%d files", {"zero", "one", "many"}}) +
                           poEntry({"", "ctx", "%d file", "%d files", {"c-zero", "c-one", "c-many"}}) +
                           poEntry({"", {}, "%d copy", "%d copies", {"copies"}});
  const auto parsed = parse(text);
  catalog& po = parsed->po;
  ASSERT_EQ(po.singular_index, 1u);
  EXPECT_STREQ(po.gettext("%d file"), "one");
  EXPECT_STREQ(po.pgettext("ctx", "%d file"), "c-one");
  const char* missing = "Missing";
  // Both sides are const char*, so this compares addresses: on a miss the caller gets its own
  // pointer back, not a copy of the text.
  EXPECT_EQ(po.gettext(missing), missing);
  EXPECT_EQ(po.pgettext("nowhere", "Open"), std::string("Open"));

  // The last count is the largest 32-bit value, the upper end of what n can hold.
  const std::vector<std::uint32_t> counts{0, 1, 2, 5, 4294967295u};
  const std::vector<std::string> file{"zero", "one", "many", "many", "many"};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const auto n = counts[i];
    SCOPED_TRACE("n = " + std::to_string(n));
    EXPECT_EQ(po.ngettext("%d file", "%d files", n), file[i]);
    EXPECT_EQ(po.npgettext("ctx", "%d file", "%d files", n), "c-" + file[i]);
    // For a singular entry the choice between the two English texts follows n == 1 and not the
    // catalogue's expression, and "Ouvrir" is not used.
    EXPECT_STREQ(po.ngettext("Open", "Opens", n), n == 1 ? "Open" : "Opens");
    EXPECT_STREQ(po.npgettext("menu", "Open", "Opens", n), n == 1 ? "Open" : "Opens");
    EXPECT_STREQ(po.ngettext("Missing", "Missings", n), n == 1 ? "Missing" : "Missings");
    // A single-form entry has nothing beyond its one form.
    EXPECT_STREQ(po.ngettext("%d copy", "%d copies", n), "copies");
  }
}

TEST(CatalogLookupTest, NeverReadsPastTheForms) {
  struct Case {
    const char* pluralForms;
    std::vector<std::pair<std::uint32_t, const char*>> results;
  };
  // Loading tests the expression only at n = 1, so plural=n passes with two forms and can still
  // give an index that does not exist, such as 5. The lookup then answers the first form. A
  // remainder by zero, in n % 0 or in n % n at n = 0, also ends in the first form and must not
  // stop the program.
  const std::vector<Case> cases{
      {"nplurals=2; plural=n;", {{0, "zero"}, {1, "one"}, {5, "zero"}, {4294967295u, "zero"}}},
      {"nplurals=2; plural=n % 0;", {{0, "zero"}, {1, "zero"}, {7, "zero"}}},
      {"nplurals=2; plural=n % n;", {{0, "zero"}, {3, "zero"}}},
      {"nplurals=2; plural=0;", {{0, "zero"}, {1, "zero"}, {2, "zero"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pluralForms);
    const auto parsed = parse(pluralHeader(c.pluralForms) + "\n" + poEntry({"", {}, "a", "as", {"zero", "one"}}));
    for (const auto& [n, text] : c.results) EXPECT_STREQ(parsed->po.ngettext("a", "as", n), text) << "n = " << n;
  }
}

TEST(CatalogLookupTest, RejectsDeeplyNestedPluralForms) {
  // A reader that recursed once per parenthesis without a limit could run out of stack here; the
  // depth limit has to turn that into an ordinary exception.
  const std::string deep = std::string(100000, '(') + "n" + std::string(100000, ')');
  const std::string error = parseError(pluralHeader("nplurals=2; plural=" + deep + ";"));
  // The expression is 200001 bytes long, so only the beginning and the end of the message are
  // compared.
  EXPECT_THAT(error, StartsWith("Failed to read plural forms function. Input: '((((("));
  EXPECT_THAT(error, EndsWith("error message: Plural-Forms expression reader: The expression is nested more than "
                              "100 levels deep."));
}

// About 10 MiB: many entries, one long translation in many pieces and many comment
// lines before one entry, none of which may cost a level of recursion.
TEST(CatalogLoadTest, LoadsATenMebibyteCatalogue) {
  std::string text = pluralHeader(
                         "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && "
                         "(n%100<10 || n%100>=20) ? 1 : 2);") +
                     "\n";
  const int count = 80000;
  for (int i = 0; i < count; ++i) {
    const std::string id = "Message number " + std::to_string(i);
    // Multiples of 3 are plural entries without a context, remainder 1 gives a singular entry with
    // a context, and remainder 2 a singular one without. The lookups at the end pick their numbers
    // by this rule.
    if (i % 3 == 0) {
      text += poEntry({"#: source.cpp:" + std::to_string(i) + "\n",
                       {},
                       id,
                       id + "s",
                       {"form zero " + std::to_string(i), "form one " + std::to_string(i), "form two"}});
    } else {
      text += poEntry({"",
                       i % 3 == 1 ? std::optional<std::string>("context") : std::nullopt,
                       id,
                       "",
                       {"Translation of message " + std::to_string(i)}});
    }
  }
  text += "msgid \"long\"\nmsgstr \"\"\n";
  // The remainder keeps the number to one digit, so each piece is exactly 7 bytes and the joined
  // length can be computed.
  for (int i = 0; i < 100000; ++i) text += "\"piece " + std::to_string(i % 10) + "\"\n";
  text += "\n";
  for (int i = 0; i < 100000; ++i) text += "#: file.cpp:" + std::to_string(i) + "\n";
  text += "msgid \"last\"\nmsgstr \"dernier\"\n";
  // Guards the test itself: if the sample were shortened below 10485760 bytes, it would no longer
  // test the size it is meant for.
  ASSERT_GE(text.size(), 10u << 20);

  const auto parsed = parse(text);
  catalog& po = parsed->po;
  // The three beyond the loop are the header, "long" and "last".
  EXPECT_EQ(po.entries.size(), static_cast<std::size_t>(count + 3));
  EXPECT_STREQ(po.gettext("last"), "dernier");
  EXPECT_EQ(std::string(po.gettext("long")).size(), 100000u * 7);
  // 22 % 10 is 2 and 22 % 100 is at least 20, so the expression picks form 1.
  EXPECT_STREQ(po.ngettext("Message number 300", "Message number 300s", 22), "form one 300");
  EXPECT_STREQ(po.pgettext("context", "Message number 79999"), "Translation of message 79999");
  EXPECT_STREQ(po.gettext("Message number 79999"), "Message number 79999");  // it has a context
  EXPECT_STREQ(po.gettext("Message number 79997"), "Translation of message 79997");
}

}  // namespace
