// The choices of a settings dialog read from and written into driver settings.

#include "platform/spooler/properties.h"

#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/spooler/queue.h"
#include "platform/unicode.h"

namespace platform::spooler {
namespace {

// Half a millimetre of slack when a paper from the public fields is matched to a media name. The
// bound is inclusive: a length of 29650 still matches 29700, 29649 does not.
constexpr int kTolerance = 50;  // hundredths of a millimetre

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isAlnum(char c) { return isUpper(c) || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Converts to the tenths of a millimetre of the public paper fields, rounding to nearest and
// clamping to what 16 signed bits hold: 10478 becomes 1048, and a roll longer than 3276.7 mm is
// stored as 32767.
std::int16_t tenths(int hundredths) {
  return static_cast<std::int16_t>(std::clamp<long>(std::lround(hundredths / 10.0), 0, 32767));
}

// The pointer refers to the string inside `options`, so it is good only while that entry stays
// unchanged. Null means absent, which differs from an empty value.
const char* find(const TailOptions& options, const char* name) {
  auto it = options.find(name);
  return it == options.end() ? nullptr : it->second.c_str();
}

// With duplicate values the first one wins. The -1 for no match is passed on by most callers as
// "none of the choices".
int indexOf(const Property& property, std::string_view value) {
  for (std::size_t i = 0; i < property.choices.size(); ++i)
    if (property.choices[i].value == value) return static_cast<int>(i);
  return -1;
}

// The paper the public fields describe, in hundredths of a millimetre.
bool paperOf(const DEVMODE& dm, int& width, int& length) {
  // The paper number takes precedence over the measurements; a number without a known size falls
  // through to them.
  if ((dm.dmFields & DM_PAPERSIZE) && dm.dmPaperSize != DMPAPER_USER) {
    if (auto size = size_for_paper(dm.dmPaperSize)) {
      width = size->width;
      length = size->length;
      return true;
    }
  }
  // One of the two flags is enough, but both measurements must be positive. The fields are in
  // tenths of a millimetre, so 2100 becomes 21000.
  if ((dm.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH)) && dm.dmPaperWidth > 0 && dm.dmPaperLength > 0) {
    width = dm.dmPaperWidth * 10;
    length = dm.dmPaperLength * 10;
    return true;
  }
  return false;
}

// The tail's exact media name goes first. Unlike the source and quality lookups, a name that is
// not among the choices is no final answer here: the public fields are tried next.
int currentPaper(const Property& property, const DEVMODE& dm, const TailOptions& options) {
  if (const char* media = find(options, "media")) {
    if (int index = indexOf(property, media); index >= 0) return index;
  }
  int width = 0, length = 0;
  if (!paperOf(dm, width, length)) return property.defaultChoice;
  // Takes the first choice within tolerance, not the nearest. Width and length are not swapped, so
  // a rotated size does not match. Names that libcups cannot parse give null and are skipped.
  for (std::size_t i = 0; i < property.choices.size(); ++i) {
    pwg_media_t* pwg = pwgMediaForPWG(property.choices[i].value.c_str());
    if (pwg && std::abs(pwg->width - width) <= kTolerance && std::abs(pwg->length - length) <= kTolerance)
      return static_cast<int>(i);
  }
  return -1;
}

int currentSource(const Property& property, const DEVMODE& dm, const TailOptions& options) {
  // A source in the tail is decisive: if the printer does not offer it, the result is -1 and the
  // public bin is not consulted.
  if (const char* source = find(options, "media-source")) return indexOf(property, source);
  if (!(dm.dmFields & DM_DEFAULTSOURCE) || dm.dmDefaultSource == DMBIN_USER) return property.defaultChoice;
  for (std::size_t i = 0; i < property.choices.size(); ++i)
    if (source_bin(property.choices[i].value) == dm.dmDefaultSource) return static_cast<int>(i);
  // Automatic on a printer without an automatic source: the one it takes itself.
  return dm.dmDefaultSource == DMBIN_AUTO ? property.defaultChoice : -1;
}

int currentQuality(const Property& property, const DEVMODE& dm, const TailOptions& options) {
  if (const char* quality = find(options, "print-quality")) return indexOf(property, quality);
  if (!(dm.dmFields & DM_PRINTQUALITY)) return property.defaultChoice;
  // Draft and low both read as "3". A positive value is a resolution, such as 600, and names no
  // quality, so without a tail entry it gives -1.
  switch (dm.dmPrintQuality) {
    case DMRES_DRAFT:
    case DMRES_LOW: return indexOf(property, "3");
    case DMRES_MEDIUM: return indexOf(property, "4");
    case DMRES_HIGH: return indexOf(property, "5");
    default: return -1;
  }
}

int currentPpd(const Property& property, const DEVMODE&, const TailOptions& options) {
  if (const char* value = find(options, property.keyword.c_str())) return indexOf(property, value);
  return property.defaultChoice;
}

}  // namespace

bool is_ppd_keyword(std::string_view keyword) noexcept {
  // The upper-case first letter keeps PPD keywords apart from the tail's own keys, such as "media"
  // and "print-quality", which start in lower case.
  if (keyword.empty() || keyword.size() > 40 || !isUpper(keyword.front())) return false;
  return std::all_of(keyword.begin(), keyword.end(), isAlnum);
}

int current_choice(const Property& property, const DEVMODE& dm, const TailOptions& options) {
  switch (property.kind) {
    case PropertyKind::Paper: return currentPaper(property, dm, options);
    case PropertyKind::Source: return currentSource(property, dm, options);
    case PropertyKind::Orientation:
      return indexOf(property, dm.dmOrientation == DMORIENT_LANDSCAPE ? "landscape" : "portrait");
    case PropertyKind::Quality: return currentQuality(property, dm, options);
    case PropertyKind::Color: return indexOf(property, dm.dmColor == DMCOLOR_MONOCHROME ? "monochrome" : "color");
    case PropertyKind::Duplex:
      return indexOf(property, !(dm.dmFields & DM_DUPLEX)        ? "one-sided"
                               : dm.dmDuplex == DMDUP_VERTICAL   ? "two-sided-long-edge"
                               : dm.dmDuplex == DMDUP_HORIZONTAL ? "two-sided-short-edge"
                                                                 : "one-sided");
    // Copies are matched as decimal text, so 2 finds the choice "2" and a count beyond the offered
    // ones gives -1.
    case PropertyKind::Copies: return indexOf(property, std::to_string(dm.dmCopies));
    case PropertyKind::Ppd: return currentPpd(property, dm, options);
  }
  return -1;
}

bool apply_choice(const Property& property, std::size_t index, std::string& block) {
  TailOptions options;
  // The check also fills `options` from the block's tail, so choices made earlier survive the
  // rewrite below. From here on only the copies `dm` and `options` change; `block` is written
  // after the last possible failure, which keeps it intact when false is returned.
  if (index >= property.choices.size() || !is_our_devmode(block.data(), block.size(), &options)) return false;
  const std::string& value = property.choices[index].value;
  DEVMODE dm;
  std::memcpy(&dm, block.data(), kDevModeSize);

  switch (property.kind) {
    case PropertyKind::Paper: {
      pwg_media_t* pwg = pwgMediaForPWG(value.c_str());
      if (!pwg) return false;
      // Number, measurements and form name are set together so that they describe the same paper.
      // For na_index-4x6_4x6in, 10160 x 15240 hundredths become 1016 x 1524 tenths.
      dm.dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH | DM_FORMNAME;
      dm.dmPaperSize = paper_for_size(pwg->width, pwg->length);
      dm.dmPaperWidth = tenths(pwg->width);
      dm.dmPaperLength = tenths(pwg->length);
      set_fixed_text(dm.dmFormName, CCHFORMNAME, platform::unicode::to_utf16(value));
      // The exact name goes into the tail because currentPaper looks there first; the rounded
      // fields alone could match a neighbouring size.
      options["media"] = value;
      break;
    }
    case PropertyKind::Source:
      dm.dmFields |= DM_DEFAULTSOURCE;
      dm.dmDefaultSource = source_bin(value);
      // Read back before the bin number, so the chosen keyword itself is found again.
      options["media-source"] = value;
      break;
    case PropertyKind::Orientation:
      dm.dmFields |= DM_ORIENTATION;
      dm.dmOrientation = value == "landscape" ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
      break;
    case PropertyKind::Quality:
      // A resolution in the public field stays: it is the page's resolution.
      if (!(dm.dmFields & DM_PRINTQUALITY) || dm.dmPrintQuality <= 0) {
        dm.dmFields |= DM_PRINTQUALITY;
        dm.dmPrintQuality = value == "3" ? DMRES_DRAFT : value == "5" ? DMRES_HIGH : DMRES_MEDIUM;
      }
      options["print-quality"] = value;
      break;
    case PropertyKind::Color:
      dm.dmFields |= DM_COLOR;
      dm.dmColor = value == "monochrome" ? DMCOLOR_MONOCHROME : DMCOLOR_COLOR;
      break;
    case PropertyKind::Duplex:
      dm.dmFields |= DM_DUPLEX;
      dm.dmDuplex = value == "two-sided-long-edge"    ? DMDUP_VERTICAL
                    : value == "two-sided-short-edge" ? DMDUP_HORIZONTAL
                                                      : DMDUP_SIMPLEX;
      break;
    case PropertyKind::Copies: {
      // Text that is not a number gives 0 and is refused by the range check, whose upper bound is
      // the largest value the signed 16-bit field holds.
      int copies = std::atoi(value.c_str());
      if (copies < 1 || copies > 32767) return false;
      dm.dmFields |= DM_COPIES;
      dm.dmCopies = static_cast<std::int16_t>(copies);
      break;
    }
    case PropertyKind::Ppd:
      if (!is_ppd_keyword(property.keyword)) return false;
      options[property.keyword] = value;
      // Clears both other places that can name a media type, the public field's flag and the
      // tail's "media-type", so that the settings do not hold two competing types.
      if (property.keyword == "MediaType") {
        dm.dmFields &= ~DM_MEDIATYPE;
        options.erase("media-type");
      }
      break;
  }

  // The tail must be encoded before the fixed part is copied back, because dmDriverExtra records
  // its length. An empty result counts as failure.
  std::string tail = encode_tail(options);
  if (tail.empty()) return false;
  dm.dmDriverExtra = static_cast<std::uint16_t>(tail.size());
  block.assign(reinterpret_cast<const char*>(&dm), kDevModeSize);
  block += tail;
  return true;
}

}  // namespace platform::spooler
