#pragma once
// Driver settings: the DEVMODE block that the service keeps per printer.
//
// A block is a packed little-endian record of 220 bytes with the public fields
// (the device name and form name as UTF-16, the size of the public part and of the
// private tail, the dmFields mask, orientation, paper, copies, source, quality,
// colour, duplex, collation, ICM and media type), followed by dmDriverExtra bytes of
// private tail. Our tail carries the print-server options that the public fields
// cannot express (the exact media keyword, output bin, ...):
//
//   "QDM1"                      4 bytes, signature and version
//   count                       uint16, number of options
//   count times:
//     name length, name         uint8 and that many ASCII bytes: a name of kTailOptions,
//                               or the keyword of a PPD option (is_ppd_keyword in
//                               properties.h)
//     value length, value       uint16 and that many printable ASCII bytes
//
// A block is ours only when its sizes, its tail and every option name check out
// (is_our_devmode); nothing else is handed to the print server.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace platform::spooler {

static_assert(std::endian::native == std::endian::little, "the DEVMODE block is little-endian");

inline constexpr std::size_t CCHDEVICENAME = 32;
inline constexpr std::size_t CCHFORMNAME = 32;

struct DEVMODE {
  char16_t dmDeviceName[CCHDEVICENAME];
  std::uint16_t dmSpecVersion;
  std::uint16_t dmDriverVersion;
  std::uint16_t dmSize;
  std::uint16_t dmDriverExtra;
  std::uint32_t dmFields;
  std::int16_t dmOrientation;
  std::int16_t dmPaperSize;
  std::int16_t dmPaperLength;  // tenths of a millimetre
  std::int16_t dmPaperWidth;
  std::int16_t dmScale;
  std::int16_t dmCopies;
  std::int16_t dmDefaultSource;
  std::int16_t dmPrintQuality;  // dots per inch, or a DMRES_ value
  std::int16_t dmColor;
  std::int16_t dmDuplex;
  std::int16_t dmYResolution;
  std::int16_t dmTTOption;
  std::int16_t dmCollate;
  char16_t dmFormName[CCHFORMNAME];
  std::uint16_t dmLogPixels;
  std::uint32_t dmBitsPerPel;
  std::uint32_t dmPelsWidth;
  std::uint32_t dmPelsHeight;
  std::uint32_t dmNup;
  std::uint32_t dmDisplayFrequency;
  std::uint32_t dmICMMethod;
  std::uint32_t dmICMIntent;
  std::uint32_t dmMediaType;
  std::uint32_t dmDitherType;
  std::uint32_t dmReserved1;
  std::uint32_t dmReserved2;
  std::uint32_t dmPanningWidth;
  std::uint32_t dmPanningHeight;
};

inline constexpr std::size_t kDevModeSize = 220;
static_assert(sizeof(DEVMODE) == kDevModeSize);
static_assert(offsetof(DEVMODE, dmSize) == 68 && offsetof(DEVMODE, dmFields) == 72);
static_assert(offsetof(DEVMODE, dmOrientation) == 76 && offsetof(DEVMODE, dmCollate) == 100);
static_assert(offsetof(DEVMODE, dmFormName) == 102 && offsetof(DEVMODE, dmICMMethod) == 188);
static_assert(offsetof(DEVMODE, dmMediaType) == 196);

inline constexpr std::uint16_t DM_SPECVERSION = 0x0401;
// The version our driver settings report (dmDriverVersion, DC_VERSION).
inline constexpr std::uint16_t kDriverVersion = 0x0100;

// dmFields bits.
inline constexpr std::uint32_t DM_ORIENTATION = 0x00000001;
inline constexpr std::uint32_t DM_PAPERSIZE = 0x00000002;
inline constexpr std::uint32_t DM_PAPERLENGTH = 0x00000004;
inline constexpr std::uint32_t DM_PAPERWIDTH = 0x00000008;
inline constexpr std::uint32_t DM_SCALE = 0x00000010;
inline constexpr std::uint32_t DM_COPIES = 0x00000100;
inline constexpr std::uint32_t DM_DEFAULTSOURCE = 0x00000200;
inline constexpr std::uint32_t DM_PRINTQUALITY = 0x00000400;
inline constexpr std::uint32_t DM_COLOR = 0x00000800;
inline constexpr std::uint32_t DM_DUPLEX = 0x00001000;
inline constexpr std::uint32_t DM_YRESOLUTION = 0x00002000;
inline constexpr std::uint32_t DM_COLLATE = 0x00008000;
inline constexpr std::uint32_t DM_FORMNAME = 0x00010000;
inline constexpr std::uint32_t DM_ICMMETHOD = 0x00800000;
inline constexpr std::uint32_t DM_ICMINTENT = 0x01000000;
inline constexpr std::uint32_t DM_MEDIATYPE = 0x02000000;

// Field values.
inline constexpr std::int16_t DMORIENT_PORTRAIT = 1;
inline constexpr std::int16_t DMORIENT_LANDSCAPE = 2;
inline constexpr std::int16_t DMPAPER_LETTER = 1;
inline constexpr std::int16_t DMPAPER_USER = 256;
inline constexpr std::int16_t DMBIN_UPPER = 1;
inline constexpr std::int16_t DMBIN_LOWER = 2;
inline constexpr std::int16_t DMBIN_MIDDLE = 3;
inline constexpr std::int16_t DMBIN_MANUAL = 4;
inline constexpr std::int16_t DMBIN_ENVELOPE = 5;
inline constexpr std::int16_t DMBIN_AUTO = 7;
inline constexpr std::int16_t DMBIN_TRACTOR = 8;
inline constexpr std::int16_t DMBIN_LARGECAPACITY = 11;
inline constexpr std::int16_t DMBIN_USER = 256;
inline constexpr std::int16_t DMRES_DRAFT = -1;
inline constexpr std::int16_t DMRES_LOW = -2;
inline constexpr std::int16_t DMRES_MEDIUM = -3;
inline constexpr std::int16_t DMRES_HIGH = -4;
inline constexpr std::int16_t DMCOLOR_MONOCHROME = 1;
inline constexpr std::int16_t DMCOLOR_COLOR = 2;
inline constexpr std::int16_t DMDUP_SIMPLEX = 1;
inline constexpr std::int16_t DMDUP_VERTICAL = 2;
inline constexpr std::int16_t DMDUP_HORIZONTAL = 3;
inline constexpr std::int16_t DMCOLLATE_FALSE = 0;
inline constexpr std::int16_t DMCOLLATE_TRUE = 1;
inline constexpr std::uint32_t DMMEDIA_STANDARD = 1;
inline constexpr std::uint32_t DMMEDIA_TRANSPARENCY = 2;
inline constexpr std::uint32_t DMMEDIA_GLOSSY = 3;
inline constexpr std::uint32_t DMMEDIA_USER = 256;

// The private tail.
inline constexpr std::array<char, 4> kTailSignature = {'Q', 'D', 'M', '1'};
// The option names a tail may carry, and nothing else.
inline constexpr std::array<std::string_view, 5> kTailOptions = {"media", "media-source", "media-type", "output-bin",
                                                                 "print-quality"};
using TailOptions = std::map<std::string, std::string>;

// The bytes of a tail that carries `options`; empty when one of them is not ours or
// too long.
std::string encode_tail(const TailOptions& options);
// True when `size` bytes at `block` are a DEVMODE of ours: at least 220 bytes,
// dmSize 220, dmSpecVersion ours, dmSize + dmDriverExtra equal to `size`, and a tail
// that parses completely with known, unrepeated option names; the options are
// stored in `options` when it is given.
bool is_our_devmode(const void* block, std::size_t size, TailOptions* options = nullptr);

// `text` cut to at most `units` UTF-16 code units on a character boundary: a
// surrogate pair that would be split is left out whole.
std::u16string truncate_utf16(std::u16string_view text, std::size_t units);
// Writes `text` into a fixed field of `units` code units: cut as above, the rest
// zero-filled (a field filled to the last unit has no terminator).
void set_fixed_text(char16_t* field, std::size_t units, std::u16string_view text);
// The text of a fixed field up to its first null.
std::u16string fixed_text(const char16_t* field, std::size_t units);

}  // namespace platform::spooler
