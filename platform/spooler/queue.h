#pragma once
// What the spooler knows of one print-server queue: its state, its description and
// the capabilities and defaults that driver settings and device contexts are made
// from. Filled from the queue's IPP attributes (linux/cups_spooler.cpp); the
// functions below (queue.cpp) work on that description alone, so that they can be
// checked without a server.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/spooler/devmode.h"
#include "platform/spooler/spooler.h"

namespace platform::spooler {

// One media size; lengths in hundredths of a millimetre.
struct Media {
  std::string keyword;  // the media name, when known
  int width = 0, length = 0;
  int left = 0, right = 0, top = 0, bottom = 0;
};

struct Enumeration::Queue {
  std::string name;
  QueueState state;
  std::string info, location, uri;
  std::uint32_t jobCount = 0, pagesPerMinute = 0;
  // Capabilities.
  bool color = false, duplex = false, collate = false, landscape = false;
  int maxCopies = -1;
  std::vector<Media> media;               // media-col-database, else media-size-supported
  std::optional<Media> minSize, maxSize;  // the extents of media-size-supported
  int xdpi = 0, ydpi = 0;                 // printer-resolution-default
  // Defaults.
  std::optional<Media> defaultMedia;  // media-col-default, media-default
  std::string defaultSource, defaultType, defaultOutputBin, defaultColorMode, defaultSides, defaultCollation;
  int defaultQuality = 0;      // print-quality-default
  int defaultOrientation = 0;  // orientation-requested-default
  int defaultCopies = 1;
  // Whether media came from media-col-database, with the margins of each size (asked
  // for a device context's page only; a description does without).
  bool withMarginsOfMedia = false;
};
using Queue = Enumeration::Queue;

// The PWG media name of a size: the standard one ("iso_a4_210x297mm") when the
// size has one, else the self-describing custom name; empty when there is none
// (linux/cups_spooler.cpp, from the print server library's table).
std::string media_name(int width, int length);

// The DMPAPER_ value of a size (within half a millimetre), DMPAPER_USER when it has
// none.
std::int16_t paper_for_size(int width, int length);
// The size of a DMPAPER_ value, nothing for one we do not know.
std::optional<Media> size_for_paper(std::int16_t paper);

// The DMBIN_ value of a media-source keyword (DMBIN_USER when it has none).
std::int16_t source_bin(const std::string& keyword);

// The queue's default driver settings: the public block and its tail.
std::string default_devmode(const Queue& queue);

// The page of a device context.
struct PageGeometry {
  int xdpi = 0, ydpi = 0;
  int width = 0, height = 0;     // PHYSICALWIDTH, PHYSICALHEIGHT
  int offsetX = 0, offsetY = 0;  // PHYSICALOFFSETX, PHYSICALOFFSETY
  int horzRes = 0, vertRes = 0;  // HORZRES, VERTRES
};
// The geometry of the queue's page under valid driver settings of ours: the paper
// of the settings (its size, or the exact media of the tail) with the queue's
// margins for it, the settings' resolution or else the queue's, turned for
// landscape. A queue without media or resolution gives zeros.
PageGeometry page_geometry(const Queue& queue, const DEVMODE& devmode, const TailOptions& options);

// The job options that driver settings of ours give a document: copies,
// orientation-requested, media, sides, print-color-mode and media-type from the
// public fields (where dmFields says they are set), then the options of the tail,
// which take the place of the same names. In name order.
TailOptions job_options(const DEVMODE& devmode, const TailOptions& options);

// A capability answer (see device_capabilities).
std::int32_t capability(const Queue& queue, std::uint16_t index);

}  // namespace platform::spooler
