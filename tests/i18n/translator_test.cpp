// The identity translator and the catalogue translator.

#include "i18n/translator.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ozn::i18n::detail::IdentityTranslator;
using ozn::i18n::detail::POTranslator;

// "Open" occurs twice and differs only in its context, so a lookup that ignored the context would
// mix the two up. The plural rule n > 1 puts 0 and 1 in the first form.
const std::string catalogue =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Plural-Forms: nplurals=2; plural=(n > 1);\\n\"\n"
    "\n"
    "msgid \"Open\"\n"
    "msgstr \"Ouvrir\"\n"
    "\n"
    "msgctxt \"menu\"\n"
    "msgid \"Open\"\n"
    "msgstr \"Ouvrir…\"\n"
    "\n"
    "msgid \"%d picture\"\n"
    "msgid_plural \"%d pictures\"\n"
    "msgstr[0] \"%d image\"\n"
    "msgstr[1] \"%d images\"\n";

TEST(TranslatorTest, IdentityReturnsTheEnglishTexts) {
  IdentityTranslator identity;
  const char* id = "Open";
  const char* plural = "Opens";
  // EXPECT_EQ on two const char* compares addresses, so the identity must hand back the caller's
  // own pointers, not equal copies.
  EXPECT_EQ(identity.gettext(id), id);
  EXPECT_EQ(identity.pgettext("any context", id), id);
  EXPECT_EQ(identity.pgettext(nullptr, id), id);
  for (const std::uint32_t n : {0u, 1u}) {
    EXPECT_EQ(identity.ngettext(id, plural, n), id) << n;
    EXPECT_EQ(identity.npgettext("ctx", id, plural, n), id) << n;
  }
  for (const std::uint32_t n : {2u, 5u, 4294967295u}) {
    EXPECT_EQ(identity.ngettext(id, plural, n), plural) << n;
    EXPECT_EQ(identity.npgettext("ctx", id, plural, n), plural) << n;
  }
}

TEST(TranslatorTest, CatalogueTranslatorLooksUpItsCatalogue) {
  const auto translator = POTranslator::create(catalogue);
  ASSERT_NE(translator, nullptr);
  EXPECT_STREQ(translator->gettext("Open"), "Ouvrir");
  EXPECT_STREQ(translator->pgettext("menu", "Open"), "Ouvrir…");
  EXPECT_STREQ(translator->ngettext("%d picture", "%d pictures", 1), "%d image");
  // 0 > 1 is false, so the index is 0 and the first form is chosen, unlike in English.
  EXPECT_STREQ(translator->ngettext("%d picture", "%d pictures", 0), "%d image");
  EXPECT_STREQ(translator->ngettext("%d picture", "%d pictures", 2), "%d images");
  // The picture entry has no context, so the lookup under "menu" misses it and falls back to the
  // plural id for n = 2.
  EXPECT_STREQ(translator->npgettext("menu", "%d picture", "%d pictures", 2), "%d pictures");
  // Without an entry, n = 0 gives the plural id here but the id from the identity.
  EXPECT_STREQ(translator->ngettext("%d file", "%d files", 0), "%d files");
  EXPECT_STREQ(IdentityTranslator().ngettext("%d file", "%d files", 0), "%d file");
}

TEST(TranslatorTest, CreateReturnsNullForTextsThatAreNoCatalogue) {
  // The refused texts are an empty one, one without PO syntax, a charset other than UTF-8, a
  // plural expression that cannot be read, and a second header. The last starts with the catalogue
  // accepted in the test above, so only the added entry can be the reason for refusing it.
  for (const std::string& text : {std::string(), std::string("not a catalogue"),
                                  std::string("msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=latin1\\n\"\n"),
                                  std::string("msgid \"\"\nmsgstr \"Plural-Forms: nplurals=2; plural=n+;\\n\"\n"),
                                  catalogue + "\nmsgid \"\"\nmsgstr \"second header\"\n"}) {
    EXPECT_EQ(POTranslator::create(text), nullptr) << text;
  }
}

}  // namespace
