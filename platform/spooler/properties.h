#pragma once
// What a printer's settings dialog offers, and how a choice in it changes driver
// settings of ours (devmode.h).
//
// The properties of a queue are, in this order, those of its IPP description that
// offer more than nothing: paper size (media-supported), source
// (media-source-supported), orientation, quality (print-quality-supported), colour
// (print-color-mode-supported), duplex (sides-supported) and copies (1 to the
// copies-supported bound, at most 99), then the options of the queue's PPD that
// none of those covers (all but PageSize, PageRegion, InputSlot, ColorModel and
// Duplex) and whose keyword a tail can carry. A choice reads from and writes into
// the block's public fields where they can say it, and into its tail otherwise, so
// that the job options of the settings (job_options in queue.h) are the choices
// made. A PPD option is sent under its own keyword; one that also has a public
// field (MediaType) takes that field's place once it is chosen.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/spooler/devmode.h"

namespace platform::spooler {

enum class PropertyKind { Paper, Source, Orientation, Quality, Color, Duplex, Copies, Ppd };

struct PropertyChoice {
  std::string value;  // the keyword (or number) that goes to the server
  std::string text;   // its readable text: the PPD's for a PPD choice; others get
                      // theirs from PropertyRules::describe (empty: none known)
};

struct Property {
  PropertyKind kind = PropertyKind::Ppd;
  std::string keyword;  // the PPD option's keyword
  std::string text;     // the PPD option's text
  std::vector<PropertyChoice> choices;
  // The printer's default, for settings that leave the property open: the PPD's
  // default; for an IPP property, the choice that PropertyRules::describe finds
  // for the PPD's default of the option libcups makes of it.
  int defaultChoice = -1;
};

class PropertyRules;  // property_rules.h

// The properties of the named printer; false with the last error when the server
// does not describe it (ERROR_INVALID_PRINTER_NAME for a name it does not know). A
// queue without a PPD has only the IPP properties. With `rules`, they take the
// queue's PPD (none when it has none or the call fails).
bool get_printer_properties(const std::u16string& name, std::vector<Property>& properties,
                            PropertyRules* rules = nullptr);

// The index of the choice that the settings hold: the default choice when they
// leave the property open, -1 when they hold none of its choices.
int current_choice(const Property& property, const DEVMODE& devmode, const TailOptions& options);

// Makes choice `index` in `block`, the bytes of driver settings of ours; false (the
// block unchanged) when the block is not ours, the index is out of range, or the
// result cannot be carried.
bool apply_choice(const Property& property, std::size_t index, std::string& block);

// True when a tail may carry a PPD option of that keyword: an upper-case ASCII
// letter, then up to 39 ASCII letters and digits (a name that no IPP attribute
// has).
bool is_ppd_keyword(std::string_view keyword) noexcept;

}  // namespace platform::spooler
