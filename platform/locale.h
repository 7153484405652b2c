#pragma once
// The user's locale, named the way the station's programs pass it on: a language tag
// such as "de-DE".

#include <string>

namespace platform::locale {

// The locale of the user's session: LC_ALL, else LANG, with its code set and
// modifier dropped and '_' written as '-' ("de_DE.UTF-8@euro" gives "de-DE"); empty
// when neither names a locale ("C" and "POSIX" name none).
std::string user_default_locale_name();

}  // namespace platform::locale
