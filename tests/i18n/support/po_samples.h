#pragma once
// Sample PO catalogues for the tests and benchmarks: the plural rules of real
// languages as their catalogues declare them, and a writer of PO text.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::i18n_test {

struct PluralRule {
  const char* language;
  std::uint32_t forms;
  const char* expression;
};

inline const std::vector<PluralRule>& realPluralRules() {
  static const std::vector<PluralRule> rules{
      {"ar", 6, "n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5"},
      {"br", 5,
       "n % 10 == 1 && n % 100 != 11 && n % 100 != 71 && n % 100 != 91 ? 0 : "
       "n % 10 == 2 && n % 100 != 12 && n % 100 != 72 && n % 100 != 92 ? 1 : "
       "((n % 10 >= 3 && n % 10 <= 4) || n % 10 == 9) && (n % 100 < 10 || n % 100 > 19) && "
       "(n % 100 < 70 || n % 100 > 79) && (n % 100 < 90 || n % 100 > 99) ? 2 : "
       "n != 0 && n % 1000000 == 0 ? 3 : 4"},
      {"cs", 3, "(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2"},
      {"cy", 4, "(n==1) ? 0 : (n==2) ? 1 : (n != 8 && n != 11) ? 2 : 3"},
      {"de", 2, "(n != 1)"},
      {"fr", 2, "(n > 1)"},
      {"ga", 5, "n==1 ? 0 : n==2 ? 1 : (n>2 && n<7) ? 2 :(n>6 && n<11) ? 3 : 4"},
      {"gd", 4, "(n==1 || n==11) ? 0 : (n==2 || n==12) ? 1 : (n > 2 && n < 20) ? 2 : 3"},
      {"is", 2, "(n%10!=1 || n%100==11)"},
      {"ja", 1, "0"},
      {"lt", 3, "(n%10==1 && n%100!=11 ? 0 : n%10>=2 && (n%100<10 || n%100>=20) ? 1 : 2)"},
      {"lv", 3, "(n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2)"},
      {"mk", 2, "n==1 || n%10==1 ? 0 : 1"},
      {"mt", 4, "(n==1 ? 0 : n==0 || ( n%100>1 && n%100<11) ? 1 : (n%100>10 && n%100<20 ) ? 2 : 3)"},
      {"pl", 3, "(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2)"},
      {"ro", 3, "(n==1 ? 0 : (n==0 || (n%100 > 0 && n%100 < 20)) ? 1 : 2)"},
      {"ru", 3, "(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2)"},
      {"sl", 4, "(n%100==1 ? 0 : n%100==2 ? 1 : n%100==3 || n%100==4 ? 2 : 3)"},
      // The older Slovenian rule, whose form for n = 1 is not the first one.
      {"sl_old", 4, "(n%100==1 ? 1 : n%100==2 ? 2 : n%100==3 || n%100==4 ? 3 : 0)"},
  };
  return rules;
}

inline void PrintTo(const PluralRule& rule, std::ostream* out) { *out << rule.language; }

struct SampleEntry {
  std::string comments;  // comment lines written before the entry, each ending in '\n'
  std::optional<std::string> context;
  std::string id;
  std::string plural;  // empty for a singular entry
  std::vector<std::string> strings;
};

// A complete header entry in the style of GNU gettext's tools.
std::string poHeader(std::string_view language, std::uint32_t forms, std::string_view expression);

// A PO string: quoted with escapes, in continuation pieces after each line feed.
std::string poString(std::string_view text);

// One entry, its comments first, ended by a blank line.
std::string poEntry(const SampleEntry& e);

}  // namespace quillet::i18n_test
