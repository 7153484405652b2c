#pragma once
// Receipt printer profiles: what the receipt pipeline knows of one kind of ticket
// printer. A profile says whether receipts reach it as a raw ESC/POS stream ("RAW")
// or as drawn metafile pages ("EMF"), its widths and resolution, its margins, the
// three fixed-cell fonts the layout measures text with, its ESC/POS command set and
// the code pages.
//
// The eleven built-in profiles live in one process-wide table, built at start-up and
// only read afterwards. A job never prints with a built-in profile itself: its
// "profile" param names one in "import", the job gets a private copy, and an
// optional "override" object changes members of that copy. The copy is then checked
// against the bounds below, so that no value from outside can make the layout or a
// renderer divide by zero, wrap forever or allocate without limit.

#include <rapidjson/document.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "receipt/encoding.h"

namespace ozn::receipt {

// The ESC/POS command set: 24 byte strings (NUL bytes included), named as in JSON.
// print_and_feed, code_page, barcode, barcode_width, barcode_height,
// barcode_hri_font, barcode_hri_position, bitmap_raster_print and
// bitmap_graphic_store are prefixes that the raw renderer follows with parameter
// bytes. bitmap_mode is no command but the family of picture commands: "graphic" or
// "raster".
struct Commands {
  std::string init, line_feed, cut, print_and_feed, bold_on, bold_off, underline_on, underline_off, font_normal,
      font_small, font_large, code_page, align_left, align_right, align_center, barcode, barcode_width, barcode_height,
      barcode_hri_font, barcode_hri_position, bitmap_mode, bitmap_raster_print, bitmap_graphic_store,
      bitmap_graphic_print;

  // The set every built-in profile starts from.
  static Commands defaults();

  // The 24 members in the order of the command table, with their JSON names.
  struct Member {
    const char* name;
    std::string Commands::*command;
  };
  static const Member kMembers[24];
};

// One fixed-cell font, in millimetres; a character cell is size_x + spacing_x wide.
struct ProfileFont {
  double size_x = 0;     // character width
  double size_y = 0;     // character height
  double spacing_x = 0;  // gap after a character
  double spacing_y = 0;  // line pitch
  double scale = 1.0;    // scale of the drawn glyphs
};

class Profile {
 public:
  Profile(std::string name, std::shared_ptr<Encoding> encoding, std::shared_ptr<Commands> commands);

  // A new profile with every member of this one, the given name, the same encoding
  // and its own copy of the command set.
  std::shared_ptr<Profile> copy(const std::string& name) const;
  void applyRawDefaults();
  void applyEmfDefaults();

  std::string name;  // empty in a job's copy
  std::shared_ptr<Encoding> encoding;
  std::shared_ptr<Commands> commands;
  std::string format;  // "RAW" or "EMF"; the job refuses any other text
  double paper_width = 0;
  double printable_width = 0;  // the width of a 100 % column
  double horizontal_dpi = 0;
  double horizontal_resolution = 0;  // printer dots across the printable width
  double vertical_motion_unit = 0;   // mm per unit of print_and_feed
  double horizontal_margin = 0;
  double vertical_margin = 0;
  unsigned char replacement_byte = 0;  // printed for a character no code page holds
  unsigned char rule_byte = 0;         // repeated to draw a rule
  ProfileFont font_normal, font_small, font_large;
};

// The built-in profiles by name (compared byte-wise).
class Profiles {
 public:
  Profiles();

  // The process's table, created when there is none yet.
  static std::shared_ptr<Profiles> instance();
  static void initialize();
  static void release() noexcept;

  // The built-in object itself (callers copy it before they change anything), or
  // empty for a name that is not exactly one of the table's.
  std::shared_ptr<Profile> find(std::string_view name) const;

  std::map<std::string, std::shared_ptr<Profile>, std::less<>> profiles;
};

// The bounds a job's profile must keep. Widths and sizes are millimetres.
inline constexpr double kMaxWidth = 1000;              // printable_width
inline constexpr double kMaxFontSize = 100;            // each font metric and scale
inline constexpr double kMaxMargin = 100;              // each margin
inline constexpr double kMaxResolution = 10000;        // horizontal_resolution, in dots
inline constexpr double kMinMotionUnit = 6.0 / 255.0;  // 6 mm of feed fit one parameter byte
inline constexpr double kMaxMotionUnit = 6;
inline constexpr int kMaxCellsPerLine = 1000;         // characters of any font across the printable width
inline constexpr std::size_t kMaxCommandBytes = 256;  // each command

// A private copy of the built-in profile that a printReceipt "profile" param names,
// with its "override" applied and checked. Throws std::invalid_argument "An object
// is expected.", "Invalid member:import", "Profile not found:" + the name, or the
// text of checkProfile.
std::shared_ptr<Profile> selectProfile(const rapidjson::Value& value);
// Apply the members of a JSON object; members of another type are ignored. Each
// throws std::invalid_argument "An object is expected." for a value that is not one.
void readProfile(const rapidjson::Value& value, Profile& profile);
void readFont(const rapidjson::Value& value, ProfileFont& font);
void readCommands(const rapidjson::Value& value, Commands& commands);
// Throws std::invalid_argument "Invalid member:" + the member's path + " - " + the
// bound it breaks, for the first member out of bounds.
void checkProfile(const Profile& profile);

}  // namespace ozn::receipt
