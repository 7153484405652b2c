/*
 * Compiles PO texts with msgfmt in a child process and looks the messages up through libintl. The
 * GnuCatalog constructor does everything a lookup depends on, in order: the locale, the folder,
 * the PO file, the compilation and the binding of the domain. After that the lookup methods need
 * only the domain name. The locale and LANGUAGE belong to the whole process and are shared by all
 * catalogues, so distinct domain names are what keeps catalogues apart.
 */
#include "tests/i18n/support/gnu_gettext.h"

#include <fcntl.h>
#include <libintl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

extern char** environ;

namespace quillet::i18n_test {
namespace fs = std::filesystem;
namespace {

// The made-up language whose folder holds every compiled catalogue.
constexpr const char* reference_language = "qq";

// glibc ignores LANGUAGE while the locale is plain "C", the one a program starts in, so the locale
// has to change as well. If the lambda throws, the flag stays unset and the next call tries again.
void useReferenceLocale() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr)
      throw std::runtime_error("the C.UTF-8 locale is missing; GNU gettext lookups need it");
    ::setenv("LANGUAGE", reference_language, 1);
  });
}

// A file that cannot be opened gives an empty string, so a missing log does not hide the msgfmt
// failure being reported.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

fs::path findProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const fs::path folder(std::string(rest.substr(0, colon)));
    // An empty PATH entry, as in "/a::/b", is passed over instead of standing for the current
    // folder.
    if (!folder.empty()) {
      const fs::path candidate = folder / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// The search runs once, and its result is kept even when nothing was found, so later changes to
// PATH have no effect.
const fs::path& msgfmtProgram() {
  static const fs::path program = findProgram("msgfmt");
  return program;
}

void runMsgfmt(const fs::path& po, const fs::path& mo) {
  const fs::path& program = msgfmtProgram();
  if (program.empty())
    throw std::runtime_error(
        "msgfmt was not found on PATH; install the Debian package gettext "
        "(scripts/packages/i18n.txt lists it)");
  const fs::path messages = fs::path(mo).concat(".log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args{program.string(), "-o", mo.string(), po.string()};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must neither change nor go away before the
  // spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn does not search PATH, hence the full path, and it returns the error number instead
  // of setting errno.
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "cannot start msgfmt");
  int status = 0;
  // A signal can interrupt the wait, in which case it is started again.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  // The exit status means something only after a normal exit, so WIFEXITED is tested first; a
  // child killed by a signal counts as a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("msgfmt failed on " + po.string() + ":\n" + readText(messages));
}

GnuCatalog::GnuCatalog(const fs::path& root, const std::string& domain, const std::string& poText) : domain_(domain) {
  useReferenceLocale();
  const fs::path folder = root / reference_language / "LC_MESSAGES";
  fs::create_directories(folder);
  const fs::path po = root / (domain + ".po");
  writeFile(po, poText);
  runMsgfmt(po, folder / (domain + ".mo"));
  // libintl will look for root/qq/LC_MESSAGES/<domain>.mo, the path just written.
  if (::bindtextdomain(domain_.c_str(), root.c_str()) == nullptr ||
      ::bind_textdomain_codeset(domain_.c_str(), "UTF-8") == nullptr)
    throw std::system_error(errno, std::generic_category(), "bindtextdomain");
}

const char* GnuCatalog::gettext(const char* id) const { return ::dcgettext(domain_.c_str(), id, LC_MESSAGES); }

const char* GnuCatalog::ngettext(const char* id, const char* plural, unsigned long n) const {
  return ::dcngettext(domain_.c_str(), id, plural, n, LC_MESSAGES);
}

std::string GnuCatalog::pgettext(const std::string& context, const std::string& id) const {
  const std::string key = context + '\x04' + id;
  const char* text = ::dcgettext(domain_.c_str(), key.c_str(), LC_MESSAGES);
  // An untranslated lookup returns the very pointer passed in, so comparing addresses is enough.
  // The text is copied because key ends with this call.
  return text == key.c_str() ? id : std::string(text);
}

std::string GnuCatalog::npgettext(const std::string& context, const std::string& id, const std::string& plural,
                                  unsigned long n) const {
  const std::string key = context + '\x04' + id;
  const char* text = ::dcngettext(domain_.c_str(), key.c_str(), plural.c_str(), n, LC_MESSAGES);
  // Without a translation libintl returns the key only for n = 1; for other counts it returns the
  // plural pointer, which the last line copies.
  if (text == key.c_str()) return n == 1 ? id : plural;
  return text;
}

}  // namespace quillet::i18n_test
