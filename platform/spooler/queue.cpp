// Driver settings, page geometry and capabilities made from a queue's description.

#include "platform/spooler/queue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/spooler/devmode.h"
#include "platform/unicode.h"

namespace platform::spooler {
namespace {

// Turns a print-server queue's description into driver settings, and such settings back into page
// pixels and job options. default_devmode writes the public DEVMODE fields and puts keywords those
// fields cannot hold into an option tail appended behind them. page_geometry and job_options take
// the block and its decoded tail, where a tail keyword wins over what the public fields give.
// Sizes are hundredths of a millimetre here but tenths in a DEVMODE, so each crossing scales by
// ten. The functions keep no state between calls.
struct PaperSize {
  std::int16_t paper;
  int width, length;  // hundredths of a millimetre
};

// The paper sizes that print servers commonly offer, by their DMPAPER_ value.
constexpr PaperSize kPaperSizes[] = {
    {1, 21590, 27940},   // letter
    {3, 27940, 43180},   // tabloid
    {5, 21590, 35560},   // legal
    {6, 13970, 21590},   // statement
    {7, 18415, 26670},   // executive
    {8, 29700, 42000},   // A3
    {9, 21000, 29700},   // A4
    {11, 14800, 21000},  // A5
    {12, 25700, 36400},  // B4 (JIS)
    {13, 18200, 25700},  // B5 (JIS)
    {14, 21590, 33020},  // folio
    {20, 10478, 24130},  // envelope #10
    {27, 11000, 22000},  // envelope DL
    {28, 16200, 22900},  // envelope C5
    {34, 17600, 25000},  // envelope B5
    {37, 9843, 19050},   // envelope Monarch
    {43, 10000, 14800},  // Japanese postcard
    {66, 42000, 59400},  // A2
    {70, 10500, 14800},  // A6
};

// Half a millimetre each way. Storing a size in tenths moves it by at most 5 hundredths, so a size
// read back from the settings still matches its source.
constexpr int kTolerance = 50;

// Limits before narrowing, so an oversized value becomes 32767 instead of wrapping negative, and a
// negative one becomes 0.
std::int16_t clamp16(long value) { return static_cast<std::int16_t>(std::clamp<long>(value, 0, 32767)); }

// Hundredths of a millimetre to tenths, rounded.
std::int16_t tenths(int hundredths) { return clamp16(std::lround(hundredths / 10.0)); }

// The product is taken in double because a paper length of 327670 at a high resolution exceeds an
// int. A4's width at 600 dpi: 21000 * 600 / 2540 = 4960.6, giving 4961.
int pixels(int hundredths, int dpi) { return static_cast<int>(std::lround(hundredths * double(dpi) / 2540.0)); }

std::int16_t sourceFor(const std::string& keyword) {
  static const std::pair<const char*, std::int16_t> table[] = {
      {"auto", DMBIN_AUTO},
      {"main", DMBIN_UPPER},
      {"top", DMBIN_UPPER},
      {"tray-1", DMBIN_UPPER},
      {"bottom", DMBIN_LOWER},
      {"tray-2", DMBIN_LOWER},
      {"middle", DMBIN_MIDDLE},
      {"manual", DMBIN_MANUAL},
      {"by-pass-tray", DMBIN_MANUAL},
      {"envelope", DMBIN_ENVELOPE},
      {"large-capacity", DMBIN_LARGECAPACITY},
      {"roll", DMBIN_TRACTOR},
  };
  for (const auto& [name, bin] : table)
    if (keyword == name) return bin;
  // Tells default_devmode to keep the keyword itself in the tail.
  return DMBIN_USER;
}

std::uint32_t mediaTypeFor(const std::string& keyword) {
  // A prefix test, so "stationery-letterhead" counts as standard paper too.
  if (keyword.starts_with("stationery")) return DMMEDIA_STANDARD;
  if (keyword == "transparency") return DMMEDIA_TRANSPARENCY;
  if (keyword == "photographic-glossy" || keyword == "photographic-high-gloss") return DMMEDIA_GLOSSY;
  return DMMEDIA_USER;
}

bool sameSize(const Media& media, int width, int length) {
  return std::abs(media.width - width) <= kTolerance && std::abs(media.length - length) <= kTolerance;
}

}  // namespace

std::int16_t source_bin(const std::string& keyword) { return sourceFor(keyword); }

// Width and length are compared in that order, so a sheet given sideways (29700 by 21000) is not
// recognised as A4.
std::int16_t paper_for_size(int width, int length) {
  for (const auto& size : kPaperSizes)
    if (std::abs(size.width - width) <= kTolerance && std::abs(size.length - length) <= kTolerance) return size.paper;
  return DMPAPER_USER;
}

// The result has no keyword and zero margins; page_geometry looks the margins up in the queue's
// media.
std::optional<Media> size_for_paper(std::int16_t paper) {
  for (const auto& size : kPaperSizes)
    if (size.paper == paper) return Media{{}, size.width, size.length};
  return std::nullopt;
}

std::string default_devmode(const Queue& queue) {
  DEVMODE dm{};
  TailOptions options;
  set_fixed_text(dm.dmDeviceName, CCHDEVICENAME, platform::unicode::to_utf16(queue.name));
  dm.dmSpecVersion = DM_SPECVERSION;
  dm.dmDriverVersion = kDriverVersion;
  dm.dmSize = kDevModeSize;
  dm.dmFields = DM_ORIENTATION | DM_SCALE | DM_COPIES | DM_DEFAULTSOURCE | DM_COLOR;
  dm.dmOrientation =
      (queue.defaultOrientation == 4 || queue.defaultOrientation == 5) ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  dm.dmScale = 100;
  // A default of 0 or less becomes one copy.
  dm.dmCopies = static_cast<std::int16_t>(std::clamp(queue.defaultCopies, 1, 32767));

  if (queue.defaultMedia) {
    const Media& media = *queue.defaultMedia;
    dm.dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
    dm.dmPaperSize = paper_for_size(media.width, media.length);
    // The size is stored even when dmPaperSize names it, and is what page_geometry falls back on
    // for DMPAPER_USER.
    dm.dmPaperWidth = tenths(media.width);
    dm.dmPaperLength = tenths(media.length);
    if (!media.keyword.empty()) {
      dm.dmFields |= DM_FORMNAME;
      set_fixed_text(dm.dmFormName, CCHFORMNAME, platform::unicode::to_utf16(media.keyword));
      // The exact keyword lets page_geometry tell apart media of equal size with different
      // margins.
      options["media"] = media.keyword;
    }
  }

  dm.dmDefaultSource = DMBIN_AUTO;
  if (!queue.defaultSource.empty()) {
    dm.dmDefaultSource = sourceFor(queue.defaultSource);
    if (dm.dmDefaultSource == DMBIN_USER) options["media-source"] = queue.defaultSource;
  }

  // dmPrintQuality holds either a positive resolution or a negative DMRES_ value. With a
  // resolution known, the quality therefore has to travel in the tail.
  if (queue.xdpi > 0) {
    dm.dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
    dm.dmPrintQuality = clamp16(queue.xdpi);
    dm.dmYResolution = clamp16(queue.ydpi > 0 ? queue.ydpi : queue.xdpi);
    if (queue.defaultQuality >= 3 && queue.defaultQuality <= 5)
      options["print-quality"] = std::to_string(queue.defaultQuality);
  } else if (queue.defaultQuality >= 3 && queue.defaultQuality <= 5) {
    dm.dmFields |= DM_PRINTQUALITY;
    dm.dmPrintQuality = queue.defaultQuality == 3 ? DMRES_DRAFT : queue.defaultQuality == 4 ? DMRES_MEDIUM : DMRES_HIGH;
  }

  dm.dmColor = queue.color && queue.defaultColorMode != "monochrome" ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;

  if (!queue.defaultSides.empty()) {
    dm.dmFields |= DM_DUPLEX;
    dm.dmDuplex = queue.defaultSides == "two-sided-long-edge"    ? DMDUP_VERTICAL
                  : queue.defaultSides == "two-sided-short-edge" ? DMDUP_HORIZONTAL
                                                                 : DMDUP_SIMPLEX;
  }
  if (queue.collate) {
    dm.dmFields |= DM_COLLATE;
    dm.dmCollate = queue.defaultCollation == "separate-documents-collated-copies" ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
  }
  if (!queue.defaultType.empty()) {
    dm.dmFields |= DM_MEDIATYPE;
    dm.dmMediaType = mediaTypeFor(queue.defaultType);
    if (dm.dmMediaType == DMMEDIA_USER) options["media-type"] = queue.defaultType;
  }
  if (!queue.defaultOutputBin.empty()) options["output-bin"] = queue.defaultOutputBin;

  std::string tail = encode_tail(options);
  // The retry encodes no options at all, so one unencodable keyword drops the others with it; the
  // public fields stay.
  if (tail.empty()) tail = encode_tail({});  // a keyword that a tail cannot carry is left out
  // Must be set before the block is copied out below, since readers find the tail's length here.
  dm.dmDriverExtra = static_cast<std::uint16_t>(tail.size());
  std::string block(reinterpret_cast<const char*>(&dm), kDevModeSize);
  return block + tail;
}

PageGeometry page_geometry(const Queue& queue, const DEVMODE& devmode, const TailOptions& options) {
  PageGeometry page;
  // A negative DMRES_ quality is no resolution, so the queue's own is used then.
  int xdpi = devmode.dmPrintQuality > 0 ? devmode.dmPrintQuality : queue.xdpi;
  // When the settings give only one resolution it serves both axes: 300 on a 600 by 1200 queue
  // means 300 by 300.
  int ydpi = devmode.dmPrintQuality > 0 ? (devmode.dmYResolution > 0 ? devmode.dmYResolution : xdpi)
                                        : (queue.ydpi > 0 ? queue.ydpi : xdpi);
  if (xdpi <= 0 || ydpi <= 0) return page;

  // The paper: a known paper size, else the width and length of the settings.
  std::optional<Media> paper;
  // An unknown paper value yields nothing here and falls through to the next source.
  if (devmode.dmPaperSize != DMPAPER_USER) paper = size_for_paper(devmode.dmPaperSize);
  if (!paper && devmode.dmPaperWidth > 0 && devmode.dmPaperLength > 0)
    paper = Media{{}, devmode.dmPaperWidth * 10, devmode.dmPaperLength * 10};
  if (!paper && queue.defaultMedia) paper = *queue.defaultMedia;
  if (!paper) return page;

  // The queue's margins for it: the media of the tail when it has this size, else
  // the first of the queue's media with this size.
  const Media* margins = nullptr;
  auto keyword = options.find("media");
  for (const Media& media : queue.media) {
    if (!sameSize(media, paper->width, paper->length)) continue;
    // A keyword match ends the search and replaces any earlier match by size alone.
    if (keyword != options.end() && media.keyword == keyword->second) {
      margins = &media;
      break;
    }
    if (!margins) margins = &media;
  }
  Media sheet = margins ? *margins : *paper;
  // Paper taken from the queue's default media may carry margins; without a match in the media
  // list they are cleared, making the whole sheet printable.
  if (!margins) sheet.left = sheet.right = sheet.top = sheet.bottom = 0;
  // The matched media may differ by up to the tolerance, so only its margins and keyword are kept.
  sheet.width = paper->width;
  sheet.length = paper->length;

  // Landscape turns the portrait sheet a quarter to the left: the landscape page's
  // left edge is the sheet's bottom edge and its top edge the sheet's left edge.
  if (devmode.dmOrientation == DMORIENT_LANDSCAPE && queue.landscape) {
    // Portrait margins left 300, right 400, top 500, bottom 600 become left 600, right 500, top
    // 300, bottom 400. Turning comes before the pixel conversion, so xdpi applies to the turned
    // page's width.
    sheet = Media{sheet.keyword, sheet.length, sheet.width, sheet.bottom, sheet.top, sheet.left, sheet.right};
  }
  page.xdpi = xdpi;
  page.ydpi = ydpi;
  page.width = pixels(sheet.width, xdpi);
  page.height = pixels(sheet.length, ydpi);
  page.offsetX = pixels(sheet.left, xdpi);
  page.offsetY = pixels(sheet.top, ydpi);
  // A4 at 600 dpi with side margins of 423: 4961 - 100 - 100 = 4761. Margins wider than the sheet
  // give 0, not a negative extent.
  page.horzRes = std::max(0, page.width - page.offsetX - pixels(sheet.right, xdpi));
  page.vertRes = std::max(0, page.height - page.offsetY - pixels(sheet.bottom, ydpi));
  return page;
}

TailOptions job_options(const DEVMODE& dm, const TailOptions& options) {
  TailOptions job;
  // Written whether or not DM_COPIES is set; 0 copies becomes 1.
  job["copies"] = std::to_string(std::clamp<int>(dm.dmCopies, 1, 32767));
  if (dm.dmFields & DM_ORIENTATION) job["orientation-requested"] = dm.dmOrientation == DMORIENT_LANDSCAPE ? "4" : "3";

  // The paper: a known paper size, else the width and length of the settings.
  std::optional<Media> paper;
  if ((dm.dmFields & DM_PAPERSIZE) && dm.dmPaperSize != DMPAPER_USER) paper = size_for_paper(dm.dmPaperSize);
  // Either field bit is enough, but both values must be positive.
  if (!paper && (dm.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH)) && dm.dmPaperWidth > 0 && dm.dmPaperLength > 0)
    paper = Media{{}, dm.dmPaperWidth * 10, dm.dmPaperLength * 10};
  if (paper) {
    // A size without a media name adds no option here.
    if (std::string name = media_name(paper->width, paper->length); !name.empty()) job["media"] = name;
  }
  if (dm.dmFields & DM_DUPLEX) {
    job["sides"] = dm.dmDuplex == DMDUP_VERTICAL     ? "two-sided-long-edge"
                   : dm.dmDuplex == DMDUP_HORIZONTAL ? "two-sided-short-edge"
                                                     : "one-sided";
  }
  if (dm.dmFields & DM_COLOR) job["print-color-mode"] = dm.dmColor == DMCOLOR_MONOCHROME ? "monochrome" : "color";
  // A type outside these three adds nothing; its keyword comes from the tail, where
  // default_devmode put it.
  if (dm.dmFields & DM_MEDIATYPE) {
    switch (dm.dmMediaType) {
      case DMMEDIA_STANDARD: job["media-type"] = "stationery"; break;
      case DMMEDIA_TRANSPARENCY: job["media-type"] = "transparency"; break;
      case DMMEDIA_GLOSSY: job["media-type"] = "photographic-glossy"; break;
      default: break;
    }
  }
  // Positive values are resolutions and give no quality option. Any negative value other than high
  // or medium counts as draft, "3".
  if ((dm.dmFields & DM_PRINTQUALITY) && dm.dmPrintQuality < 0) {
    job["print-quality"] = dm.dmPrintQuality == DMRES_HIGH ? "5" : dm.dmPrintQuality == DMRES_MEDIUM ? "4" : "3";
  }
  // Last, so that tail values overwrite those derived above, such as an exact media keyword
  // replacing the name found by size.
  for (const auto& [name, value] : options) job[name] = value;
  return job;
}

std::int32_t capability(const Queue& queue, std::uint16_t index) {
  switch (index) {
    case DC_COLLATE: return queue.collate ? 1 : 0;
    case DC_DUPLEX: return queue.duplex ? 1 : 0;
    case DC_COLORDEVICE: return queue.color ? 1 : 0;
    case DC_COPIES: return queue.maxCopies > 0 ? std::min(queue.maxCopies, 32767) : -1;
    // Width goes in the low word, length in the high: A4 gives 2970 * 65536 + 2100. As tenths
    // never exceeds 32767, a real extent is never negative and cannot be mistaken for -1.
    case DC_MAXEXTENT:
      return queue.maxSize ? make_extent(tenths(queue.maxSize->width), tenths(queue.maxSize->length)) : -1;
    case DC_MINEXTENT:
      return queue.minSize ? make_extent(tenths(queue.minSize->width), tenths(queue.minSize->length)) : -1;
    // 0 means no landscape; page_geometry likewise leaves the sheet unturned for such a queue.
    case DC_ORIENTATION: return queue.landscape ? 90 : 0;
    case DC_VERSION: return kDriverVersion;
    case DC_PRINTERMEM: return -1;
    default: return -1;
  }
}

}  // namespace platform::spooler
