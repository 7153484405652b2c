// The paper-size and paper-source tables and their process-wide instance.

#include "printing/literals.h"

#include <mutex>

namespace ozn::printing {
namespace {

// The paper sources in the order they are inserted; the second row of id 1 does
// not enter the map.
constexpr Literal kBins[] = {
    {1, "UPPER", "UPPER"},         {1, "ONLYONE", "ONLYONE"},
    {2, "LOWER", "LOWER"},         {3, "MIDDLE", "MIDDLE"},
    {4, "MANUAL", "MANUAL"},       {5, "ENVELOPE", "ENVELOPE"},
    {6, "ENVMANUAL", "ENVMANUAL"}, {7, "AUTO", "AUTO"},
    {8, "TRACTOR", "TRACTOR"},     {9, "SMALLFMT", "SMALLFMT"},
    {10, "LARGEFMT", "LARGEFMT"},  {11, "LARGECAPACITY", "LARGECAPACITY"},
    {14, "CASSETTE", "CASSETTE"},  {15, "FORMSOURCE", "FORMSOURCE"},
    {256, "USER", "USER"},
};

// The paper sizes: the DMPAPER_ values 1 to 118 and 256.
constexpr Literal kPapers[] = {
    {1, "LETTER", "Letter 8 1/2 x 11 in"},
    {2, "LETTERSMALL", "Letter Small 8 1/2 x 11 in"},
    {3, "TABLOID", "Tabloid 11 x 17 in"},
    {4, "LEDGER", "Ledger 17 x 11 in"},
    {5, "LEGAL", "Legal 8 1/2 x 14 in"},
    {6, "STATEMENT", "Statement 5 1/2 x 8 1/2 in"},
    {7, "EXECUTIVE", "Executive 7 1/4 x 10 1/2 in"},
    {8, "A3", "A3 297 x 420 mm"},
    {9, "A4", "A4 210 x 297 mm"},
    {10, "A4SMALL", "A4 Small 210 x 297 mm"},
    {11, "A5", "A5 148 x 210 mm"},
    {12, "B4", "B4 (JIS) 250 x 354"},
    {13, "B5", "B5 (JIS) 182 x 257 mm"},
    {14, "FOLIO", "Folio 8 1/2 x 13 in"},
    {15, "QUARTO", "Quarto 215 x 275 mm"},
    {16, "10X14", "10x14 in"},
    {17, "11X17", "11x17 in"},
    {18, "NOTE", "Note 8 1/2 x 11 in"},
    {19, "ENV_9", "Envelope #9 3 7/8 x 8 7/8"},
    {20, "ENV_10", "Envelope #10 4 1/8 x 9 1/2"},
    {21, "ENV_11", "Envelope #11 4 1/2 x 10 3/8"},
    {22, "ENV_12",
     "Envelope #12 4 \xBE"
     " x 11"},
    {23, "ENV_14", "Envelope #14 5 x 11 1/2"},
    {24, "CSHEET", "C size sheet"},
    {25, "DSHEET", "D size sheet"},
    {26, "ESHEET", "E size sheet"},
    {27, "ENV_DL", "Envelope DL 110 x 220mm"},
    {28, "ENV_C5", "Envelope C5 162 x 229 mm"},
    {29, "ENV_C3", "Envelope C3  324 x 458 mm"},
    {30, "ENV_C4", "Envelope C4  229 x 324 mm"},
    {31, "ENV_C6", "Envelope C6  114 x 162 mm"},
    {32, "ENV_C65", "Envelope C65 114 x 229 mm"},
    {33, "ENV_B4", "Envelope B4  250 x 353 mm"},
    {34, "ENV_B5", "Envelope B5  176 x 250 mm"},
    {35, "ENV_B6", "Envelope B6  176 x 125 mm"},
    {36, "ENV_ITALY", "Envelope 110 x 230 mm"},
    {37, "ENV_MONARCH", "Envelope Monarch 3.875 x 7.5 in"},
    {38, "ENV_PERSONAL", "6 3/4 Envelope 3 5/8 x 6 1/2 in"},
    {39, "FANFOLD_US", "US Std Fanfold 14 7/8 x 11 in"},
    {40, "FANFOLD_STD_GERMAN", "German Std Fanfold 8 1/2 x 12 in"},
    {41, "FANFOLD_LGL_GERMAN", "German Legal Fanfold 8 1/2 x 13 in"},
    {42, "ISO_B4", "B4 (ISO) 250 x 353 mm"},
    {43, "JAPANESE_POSTCARD", "Japanese Postcard 100 x 148 mm"},
    {44, "9X11", "9 x 11 in"},
    {45, "10X11", "10 x 11 in "},
    {46, "15X11", "15 x 11 in "},
    {47, "ENV_INVITE", "Envelope Invite 220 x 220 mm"},
    {48, "RESERVED_48", "RESERVED--DO NOT USE"},
    {49, "RESERVED_49", "RESERVED--DO NOT USE"},
    {50, "LETTER_EXTRA",
     "Letter Extra 9 \xBD"
     " x 12 in"},
    {51, "LEGAL_EXTRA",
     "Legal Extra 9 \xBD"
     " x 15 in"},
    {52, "TABLOID_EXTRA", "Tabloid Extra 11.69 x 18 in"},
    {53, "A4_EXTRA", "A4 Extra 9.27 x 12.69 in"},
    {54, "LETTER_TRANSVERSE",
     "Letter Transverse 8 \xBD"
     " x 11 in"},
    {55, "A4_TRANSVERSE", "A4 Transverse 210 x 297 mm"},
    {56, "LETTER_EXTRA_TRANSVERSE",
     "Letter Extra Transverse 9\xBD"
     " x 12 in"},
    {57, "A_PLUS", "SuperA/SuperA/A4 227 x 356 mm"},
    {58, "B_PLUS", "SuperB/SuperB/A3 305 x 487 mm"},
    {59, "LETTER_PLUS", "Letter Plus 8.5 x 12.69 in"},
    {60, "A4_PLUS", "A4 Plus 210 x 330 mm"},
    {61, "A5_TRANSVERSE", "A5 Transverse 148 x 210 mm"},
    {62, "B5_TRANSVERSE", "B5 (JIS) Transverse 182 x 257 mm"},
    {63, "A3_EXTRA", "A3 Extra 322 x 445 mm"},
    {64, "A5_EXTRA", "A5 Extra 174 x 235 mm"},
    {65, "B5_EXTRA", "B5 (ISO) Extra 201 x 276 mm"},
    {66, "A2", "A2 420 x 594 mm"},
    {67, "A3_TRANSVERSE", "A3 Transverse 297 x 420 mm"},
    {68, "A3_EXTRA_TRANSVERSE", "A3 Extra Transverse 322 x 445 mm"},
    {69, "DBL_JAPANESE_POSTCARD", "Japanese Double Postcard 200 x 148 mm"},
    {70, "A6", "A6 105 x 148 mm"},
    {71, "JENV_KAKU2", "Japanese Envelope Kaku #2"},
    {72, "JENV_KAKU3", "Japanese Envelope Kaku #3"},
    {73, "JENV_CHOU3", "Japanese Envelope Chou #3"},
    {74, "JENV_CHOU4", "Japanese Envelope Chou #4"},
    {75, "LETTER_ROTATED", "Letter Rotated 11 x 8 1/2 11 in"},
    {76, "A3_ROTATED", "A3 Rotated 420 x 297 mm"},
    {77, "A4_ROTATED", "A4 Rotated 297 x 210 mm"},
    {78, "A5_ROTATED", "A5 Rotated 210 x 148 mm"},
    {79, "B4_JIS_ROTATED", "B4 (JIS) Rotated 364 x 257 mm"},
    {80, "B5_JIS_ROTATED", "B5 (JIS) Rotated 257 x 182 mm"},
    {81, "JAPANESE_POSTCARD_ROTATED", "Japanese Postcard Rotated 148 x 100 mm"},
    {82, "DBL_JAPANESE_POSTCARD_ROTATED", "Double Japanese Postcard Rotated 148 x 200 mm"},
    {83, "A6_ROTATED", "A6 Rotated 148 x 105 mm"},
    {84, "JENV_KAKU2_ROTATED", "Japanese Envelope Kaku #2 Rotated"},
    {85, "JENV_KAKU3_ROTATED", "Japanese Envelope Kaku #3 Rotated"},
    {86, "JENV_CHOU3_ROTATED", "Japanese Envelope Chou #3 Rotated"},
    {87, "JENV_CHOU4_ROTATED", "Japanese Envelope Chou #4 Rotated"},
    {88, "B6_JIS", "B6 (JIS) 128 x 182 mm"},
    {89, "B6_JIS_ROTATED", "B6 (JIS) Rotated 182 x 128 mm"},
    {90, "12X11", "12 x 11 in"},
    {91, "JENV_YOU4", "Japanese Envelope You #4"},
    {92, "JENV_YOU4_ROTATED", "Japanese Envelope You #4 Rotated"},
    {93, "P16K", "PRC 16K 146 x 215 mm"},
    {94, "P32K", "PRC 32K 97 x 151 mm"},
    {95, "P32KBIG", "PRC 32K(Big) 97 x 151 mm"},
    {96, "PENV_1", "PRC Envelope #1 102 x 165 mm"},
    {97, "PENV_2", "PRC Envelope #2 102 x 176 mm"},
    {98, "PENV_3", "PRC Envelope #3 125 x 176 mm"},
    {99, "PENV_4", "PRC Envelope #4 110 x 208 mm"},
    {100, "PENV_5", "PRC Envelope #5 110 x 220 mm"},
    {101, "PENV_6", "PRC Envelope #6 120 x 230 mm"},
    {102, "PENV_7", "PRC Envelope #7 160 x 230 mm"},
    {103, "PENV_8", "PRC Envelope #8 120 x 309 mm"},
    {104, "PENV_9", "PRC Envelope #9 229 x 324 mm"},
    {105, "PENV_10", "PRC Envelope #10 324 x 458 mm"},
    {106, "P16K_ROTATED", "PRC 16K Rotated"},
    {107, "P32K_ROTATED", "PRC 32K Rotated"},
    {108, "P32KBIG_ROTATED", "PRC 32K(Big) Rotated"},
    {109, "PENV_1_ROTATED", "PRC Envelope #1 Rotated 165 x 102 mm"},
    {110, "PENV_2_ROTATED", "PRC Envelope #2 Rotated 176 x 102 mm"},
    {111, "PENV_3_ROTATED", "PRC Envelope #3 Rotated 176 x 125 mm"},
    {112, "PENV_4_ROTATED", "PRC Envelope #4 Rotated 208 x 110 mm"},
    {113, "PENV_5_ROTATED", "PRC Envelope #5 Rotated 220 x 110 mm"},
    {114, "PENV_6_ROTATED", "PRC Envelope #6 Rotated 230 x 120 mm"},
    {115, "PENV_7_ROTATED", "PRC Envelope #7 Rotated 230 x 160 mm"},
    {116, "PENV_8_ROTATED", "PRC Envelope #8 Rotated 309 x 120 mm"},
    {117, "PENV_9_ROTATED", "PRC Envelope #9 Rotated 324 x 229 mm"},
    {118, "PENV_10_ROTATED", "PRC Envelope #10 Rotated 458 x 324 mm"},
    {256, "USER", "USER"},
};

// Guards the g_instance pointer only, not the tables behind it. paperName and binName take no
// lock: they only read maps that the constructor filled before the pointer was stored here. Code
// that changed bins or papers later would need a lock of its own.
std::mutex g_mutex;
// Null until the first initialize or instance call, and null again after release. Every access
// goes through g_mutex, because one thread may reset this shared_ptr while another copies it.
// Callers get their own reference, so the tables live on until the last holder lets go.
std::shared_ptr<Literals> g_instance;

}  // namespace

// Copies the rows into the two maps, keyed by their numeric value. A copied Literal still points
// to the string literals of the tables, which last as long as the program, so the maps own no text
// and the pointers stay valid.
Literals::Literals() {
  // emplace leaves an existing key alone, so the first row of an id wins: the 15 rows give 14
  // entries, and id 1 stays "UPPER". With operator[] or insert_or_assign the later row would win
  // and binName(1) would become "ONLYONE". Row order therefore matters here.
  for (const Literal& row : kBins) bins.emplace(row.value, row);
  // No value occurs twice among the papers, so each row gets an entry and the order of the rows
  // has no effect on the result.
  for (const Literal& row : kPapers) papers.emplace(row.value, row);
}

void Literals::initialize() {
  std::lock_guard lock(g_mutex);
  // A repeated call keeps the present instance, so references handed out earlier and later share
  // the same tables. If the allocation throws, the pointer stays null and the next call tries
  // again.
  if (!g_instance) g_instance = std::make_shared<Literals>();
}

std::shared_ptr<Literals> Literals::instance() {
  std::lock_guard lock(g_mutex);
  // Makes initialize optional, and means the result is never null. It also applies after release:
  // a late call builds a fresh instance, which then stays until release is called again.
  if (!g_instance) g_instance = std::make_shared<Literals>();
  // The copy is made before the lock is dropped, since the return value is built before the local
  // lock_guard is destroyed. A release on another thread can then no longer take the tables away
  // from this caller.
  return g_instance;
}

void Literals::release() {
  std::lock_guard lock(g_mutex);
  // Gives up only the process-wide reference. When it is the last one, the maps are destroyed here
  // with the mutex held, which cannot deadlock because destroying a Literals does not take
  // g_mutex.
  g_instance.reset();
}

// Shared by both name methods, which differ only in the table they pass. The result is a new
// string built from the row's name; the description is not used.
std::string Literals::lookup(const std::map<std::int32_t, Literal>& table, std::int32_t value) {
  // Tested before the table, so 256 and 300 both give "USER" whether or not they have a row. The
  // 256 rows of the tables are thus never what a lookup returns.
  if (value > 255) return "USER";
  auto it = table.lower_bound(value);
  // lower_bound finds the first key not below the value, so a gap lands on the next row and the
  // key must be compared too. Bin 12 lands on 14 and paper 119 on 256; both fall through to
  // "unknown". The end test must come first, as an end iterator may not be dereferenced.
  if (it != table.end() && it->first == value) return it->second.name;
  return "unknown";
}

// The 16-bit value is widened with its sign, so a negative one stays below the first key, 1, and
// reads "unknown", as 0 does. 9 gives "A4".
std::string Literals::paperName(std::int16_t value) const { return lookup(papers, value); }

// Follows the same rules on the bin table: 7 gives "AUTO", while 12 and 13 have no row and give
// "unknown".
std::string Literals::binName(std::int16_t value) const { return lookup(bins, value); }

}  // namespace ozn::printing
