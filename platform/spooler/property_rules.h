#pragma once
// What a queue's PPD and the print server library's message catalogues say of the
// properties of a settings dialog (properties.h): a readable text for every choice,
// the PPD's defaults for the choices that driver settings leave open, and the
// PPD's constraints (UIConstraints), which forbid some choices together.
//
// A choice of an IPP property reads as the PPD choice that libcups makes of it
// (media as PageSize, media-source as InputSlot, print-color-mode as ColorModel,
// sides as Duplex), so that "rear" shows as the PPD's "Rear Feed"; a choice the PPD
// has no text for reads as the library's catalogue names the attribute's value
// ("media.na_index-4x6_4x6in" is "4 x 6″") in the dialog's language, and for
// media sizes and sources in English when that language lacks it. The constraints
// are checked on the job options the settings give (job_options in queue.h), as
// libcups marks them in the PPD: what passes is what the queue accepts together.
// A queue without a PPD has no texts of its own and no constraints.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spooler/properties.h"

namespace platform::spooler {

class PropertyRules {
 public:
  // The queue's PPD as libcups reads it (linux/cups_ppd.h).
  struct Ppd;

  // No PPD: no texts of its own, no defaults and no constraints.
  PropertyRules();
  explicit PropertyRules(std::unique_ptr<Ppd> ppd);
  ~PropertyRules();
  PropertyRules(PropertyRules&&) noexcept;
  PropertyRules& operator=(PropertyRules&&) noexcept;

  bool has_ppd() const noexcept { return ppd_ != nullptr; }

  // Gives each choice of the IPP properties its text (PropertyChoice::text) where
  // the PPD or a catalogue has one, and each of them whose default is open the
  // choice that the PPD's default stands for (Property::defaultChoice). `language` is
  // a POSIX locale name such as "de_CH"; empty is English. The texts of the PPD's own
  // properties stay as the PPD has them.
  void describe(std::vector<Property>& properties, std::string_view language) const;

  // One option in a conflict: the property it belongs to (its index), or -1 for a
  // PPD option that none stands for, with the text of the PPD's option and choice
  // ("Finish: Lustre finish").
  struct Conflict {
    int property = -1;
    std::string text;
  };
  // The options that the PPD's constraints forbid together in driver settings of
  // ours (`block`, their bytes), one entry per property, in the properties' order
  // and those that none stands for last; empty when nothing conflicts, the block
  // is not ours or there is no PPD.
  std::vector<Conflict> conflicts(const std::vector<Property>& properties, const std::string& block) const;

 private:
  std::unique_ptr<Ppd> ppd_;
};

}  // namespace platform::spooler
