#pragma once
// Names of the paper sizes and paper sources of driver settings.
//
// `Literals` turns the numeric dmPaperSize and dmDefaultSource values of a DEVMODE
// into stable upper-case names for JSON ("A4", "AUTO"): the names of the
// DMPAPER_ and DMBIN_ values without their prefix. Values above 255 are the
// driver's own and all read "USER"; values without a row read "unknown". The
// tables are made once and never change, so any thread may read them; the
// process-wide instance is made at start-up (initialize) and released at
// shut-down (release).

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ozn::printing {

struct Literal {
  std::int32_t value;
  const char* name;         // upper case ASCII
  const char* description;  // a short English text in code page 1252
};

class Literals {
 public:
  Literals();

  // Makes the process-wide instance when there is none.
  static void initialize();
  // The process-wide instance, made on first use.
  static std::shared_ptr<Literals> instance();
  // Drops the process-wide instance (shut-down).
  static void release();

  std::string paperName(std::int16_t value) const;
  std::string binName(std::int16_t value) const;

  std::map<std::int32_t, Literal> bins;
  std::map<std::int32_t, Literal> papers;

 private:
  static std::string lookup(const std::map<std::int32_t, Literal>& table, std::int32_t value);
};

}  // namespace ozn::printing
