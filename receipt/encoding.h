#pragma once
// The character tables of ESC/POS receipt printers (ESC t n) that the service knows,
// each tied to an ICU converter, in the order in which a character is tried.
//
// `Encoding` is one process-wide list, built at start-up and shared by every printer
// profile and raw rendering. A table holds a character when its converter gives bytes
// for it that are not the substitution byte "~"; only characters from U+0080 on are
// tried, so a real tilde never meets that test. Converters are opened at first use
// and kept open; they carry conversion state and serve the window thread alone.

#include <unicode/umachine.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct UConverter;

namespace ozn::receipt {

class CodePage {
 public:
  CodePage(int number, std::string name, std::string converterName);
  ~CodePage();
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  // The opened converter, or null when ICU cannot open the converter name (the next
  // call tries again).
  UConverter* converter();
  // The bytes that stand for the code point in this table, or nothing.
  std::optional<std::string> encode(UChar32 codePoint);

  const int number;                 // the n of ESC t n
  const std::string name;           // "PC437"
  const std::string converterName;  // "cp437"

 private:
  UConverter* converter_ = nullptr;
};

class Encoding {
 public:
  Encoding();

  // The process's list, created when there is none yet.
  static std::shared_ptr<Encoding> instance();
  static void initialize();
  static void release() noexcept;

  // The first table in the order of trial that holds the code point, with its bytes.
  struct Match {
    std::shared_ptr<CodePage> page;
    std::string bytes;
  };
  std::optional<Match> find(UChar32 codePoint) const;

  std::shared_ptr<CodePage> defaultPage;         // PC437, number 0
  std::vector<std::shared_ptr<CodePage>> pages;  // the default page first
};

}  // namespace ozn::receipt
