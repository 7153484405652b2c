#pragma once
// GNU gettext as the reference for our catalogue reader.
//
// GnuCatalog compiles a PO text with GNU msgfmt into a private folder and looks texts
// up through glibc's libintl (dcgettext, dcngettext), nothing of the machine's own
// configuration involved: the process switches to the built-in "C.UTF-8" locale, and
// LANGUAGE names a made-up language whose folder holds the compiled catalogue. Each
// catalogue gets its own text domain, since libintl keeps what it has loaded.
//
// pgettext and npgettext are composed the way gettext.h does it: the key is the
// context, the byte 0x04 and the id, and an untranslated key falls back to the id.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/temp_folder.h"

namespace quillet::i18n_test {

// The full path of a program found on PATH, or an empty path.
std::filesystem::path findProgram(std::string_view name);

// msgfmt on PATH, or an empty path.
const std::filesystem::path& msgfmtProgram();

// Runs msgfmt on the PO file, writing the MO file; throws std::runtime_error with
// msgfmt's messages when it fails or cannot be found.
void runMsgfmt(const std::filesystem::path& po, const std::filesystem::path& mo);

// The tests' temporary folder (tests/support/temp_folder.h) with its path as a
// file-system path.
class TempDir : public quillet::testing::TempFolder {
 public:
  std::filesystem::path path() const { return TempFolder::path(); }
};

// Replaces a file's content; throws std::runtime_error when it cannot be written.
inline void writeFile(const std::filesystem::path& path, std::string_view content) {
  quillet::testing::writeTextFile(path.string(), content);
}

class GnuCatalog {
 public:
  // Compiles the PO text under `root` as text domain `domain`.
  GnuCatalog(const std::filesystem::path& root, const std::string& domain, const std::string& poText);

  const char* gettext(const char* id) const;
  const char* ngettext(const char* id, const char* plural, unsigned long n) const;
  std::string pgettext(const std::string& context, const std::string& id) const;
  std::string npgettext(const std::string& context, const std::string& id, const std::string& plural,
                        unsigned long n) const;

 private:
  std::string domain_;
};

}  // namespace quillet::i18n_test
