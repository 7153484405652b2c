// The built-in profiles, the private copy of a job and its JSON.

#include "receipt/profile.h"

#include <cmath>
#include <mutex>
#include <stdexcept>

namespace ozn::receipt {

namespace {

// Takes a list rather than a string literal because commands contain zero bytes: built from a C
// string, 1D 56 00 would lose its last byte.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// One row of the table below. Widths and margins are in millimetres, and emf chooses between the
// two sets of format defaults.
struct BuiltIn {
  const char* name;
  bool emf;
  double paperWidth;
  double nominalPrintable;
  double rawResolution;  // the EMF rows compute theirs
  double margin;
  const char* bitmapMode;
};

// The raw resolutions are dots across the nominal printable width: at the RAW default of 180 dpi,
// 50.8 mm is 2 inches and so 360 dots. EMF rows hold 0 there because the Profiles constructor
// computes the value.
constexpr BuiltIn kBuiltIns[] = {
    {"epson_tm88VI_80mm", false, 80, 72, 512, 0, "graphic"}, {"epson_tm88VI_58mm", false, 58, 50.8, 360, 0, "graphic"},
    {"epson_tm88II_80mm", false, 80, 72, 512, 0, "raster"},  {"epson_tm88II_58mm", false, 58, 50.8, 360, 0, "raster"},
    {"generic_58mm", true, 58, 52, 0, 3.0, "raster"},        {"generic_80mm", true, 80, 72.6, 0, 3.7, "raster"},
    {"generic_105mm", true, 105, 95, 0, 5.0, "raster"},      {"generic_148mm", true, 148, 138, 0, 5.0, "raster"},
    {"generic_210mm", true, 210, 190, 0, 10.0, "raster"},
};

// Copies of a built-in profile under another name.
constexpr std::pair<const char*, const char*> kCopies[] = {
    {"epson_tm88II_80mm", "star_tsp600_80mm"},
    {"epson_tm88II_58mm", "star_tsp600_58mm"},
};

// Guards g_instance only, not the profiles inside it, which are shared by everyone who looks them
// up.
std::mutex g_mutex;
std::shared_ptr<Profiles> g_instance;

// The members each format sets; fonts as size_x, size_y, spacing_x, spacing_y, scale.
struct FormatDefaults {
  const char* format;
  double horizontal_dpi;
  ProfileFont font_normal, font_small, font_large;
};

const FormatDefaults kRawDefaults = {
    "RAW", 180, {1.41, 3.39, 0.28, 4.23, 0.81}, {0.99, 2.4, 0.28, 4.23, 0.81}, {3.2, 6.77, 0.28, 4.23, 0.81}};
const FormatDefaults kEmfDefaults = {
    "EMF", 300, {1.97, 3.8, 0.28, 5.6, 1.0}, {1.4, 2.6, 0.28, 4.0, 1.08}, {4.4, 5.8, 0.28, 7.9, 1.34}};

// Overwrites the format's members and leaves the paper, printable width, resolution, margins and
// commands alone, so it has to run before the caller sets anything that builds on these values.
void applyDefaults(Profile& profile, const FormatDefaults& defaults) {
  profile.format = defaults.format;
  profile.horizontal_dpi = defaults.horizontal_dpi;
  // One 360th of an inch in millimetres, about 0.0706.
  profile.vertical_motion_unit = 25.4 / 360;
  profile.replacement_byte = 0xDC;
  profile.rule_byte = 0xC4;
  profile.font_normal = defaults.font_normal;
  profile.font_small = defaults.font_small;
  profile.font_large = defaults.font_large;
}

// A missing member or one of another type leaves the value as it was, which is what makes an
// override partial: 80 is taken, the string "80" is ignored without an error.
void takeNumber(const rapidjson::Value& object, const char* name, double& out) {
  if (auto it = object.FindMember(name); it != object.MemberEnd() && it->value.IsNumber()) out = it->value.GetDouble();
}

void requireObject(const rapidjson::Value& value) {
  if (!value.IsObject()) throw std::invalid_argument("An object is expected.");
}

// Throws when the value is not finite or lies outside [low, high] (or (low, high]
// when the low end is open).
void bound(const std::string& member, double value, double low, bool lowOpen, double high, const char* text) {
  // NaN and infinities are refused. The open low end is for values that must not be zero: a size_x
  // of 0 fails, while a spacing_x of 0 passes.
  const bool inside = std::isfinite(value) && (lowOpen ? value > low : value >= low) && value <= high;
  if (!inside) throw std::invalid_argument("Invalid member:" + member + " - " + text);
}

// The sizes and spacings are checked first because the division below relies on them: with size_x
// above 0 and spacing_x not negative, the divisor cannot be zero.
void checkFont(const std::string& name, const ProfileFont& font, double printableWidth) {
  bound(name + "/size_x", font.size_x, 0, true, kMaxFontSize, "must be above 0 and at most 100");
  bound(name + "/size_y", font.size_y, 0, true, kMaxFontSize, "must be above 0 and at most 100");
  bound(name + "/spacing_x", font.spacing_x, 0, false, kMaxFontSize, "must be from 0 to 100");
  bound(name + "/spacing_y", font.spacing_y, 0, false, kMaxFontSize, "must be from 0 to 100");
  bound(name + "/scale", font.scale, 0, true, kMaxFontSize, "must be above 0 and at most 100");
  // A cell is one character plus its gap. The RAW normal font on 72.28 mm gives 72.28 / (1.41 +
  // 0.28), about 42 cells, far below the limit.
  if (printableWidth / (font.size_x + font.spacing_x) > kMaxCellsPerLine)
    throw std::invalid_argument("Invalid member:" + name +
                                " - more than 1000 characters would fit across the printable width");
}

}  // namespace

// Pairs each JSON name with its member, and both readCommands and checkProfile walk this table. A
// new command needs a row here, or it can be neither overridden nor checked for length. The size
// must equal the number of rows, since a spare entry would hold a null name and a null member
// pointer.
const Commands::Member Commands::kMembers[24] = {
    {"init", &Commands::init},
    {"line_feed", &Commands::line_feed},
    {"cut", &Commands::cut},
    {"print_and_feed", &Commands::print_and_feed},
    {"bold_on", &Commands::bold_on},
    {"bold_off", &Commands::bold_off},
    {"underline_on", &Commands::underline_on},
    {"underline_off", &Commands::underline_off},
    {"font_normal", &Commands::font_normal},
    {"font_small", &Commands::font_small},
    {"font_large", &Commands::font_large},
    {"code_page", &Commands::code_page},
    {"align_left", &Commands::align_left},
    {"align_right", &Commands::align_right},
    {"align_center", &Commands::align_center},
    {"barcode", &Commands::barcode},
    {"barcode_width", &Commands::barcode_width},
    {"barcode_height", &Commands::barcode_height},
    {"barcode_hri_font", &Commands::barcode_hri_font},
    {"barcode_hri_position", &Commands::barcode_hri_position},
    {"bitmap_mode", &Commands::bitmap_mode},
    {"bitmap_raster_print", &Commands::bitmap_raster_print},
    {"bitmap_graphic_store", &Commands::bitmap_graphic_store},
    {"bitmap_graphic_print", &Commands::bitmap_graphic_print},
};

// Sets every command in the table except bitmap_mode, which holds a word, "graphic" or "raster",
// and differs between the built-in profiles; the Profiles constructor fills it in.
Commands Commands::defaults() {
  Commands c;
  c.init = bytes({0x1B, 0x40, 0x1B, 0x21, 0x00, 0x1B, 0x74, 0x00, 0x1D, 0x50, 0x00, 0x00});
  c.line_feed = bytes({0x0A});
  c.cut = bytes({0x1D, 0x56, 0x00});
  c.print_and_feed = bytes({0x1B, 0x4A});
  c.bold_on = bytes({0x1B, 0x45, 0x01});
  c.bold_off = bytes({0x1B, 0x45, 0x00});
  c.underline_on = bytes({0x1B, 0x2D, 0x01});
  c.underline_off = bytes({0x1B, 0x2D, 0x00});
  c.font_normal = bytes({0x1B, 0x21, 0x00});
  c.font_small = bytes({0x1B, 0x21, 0x01});
  c.font_large = bytes({0x1B, 0x21, 0x30});
  c.code_page = bytes({0x1B, 0x74});
  c.align_left = bytes({0x1B, 0x61, 0x00});
  c.align_right = bytes({0x1B, 0x61, 0x02});
  c.align_center = bytes({0x1B, 0x61, 0x01});
  c.barcode = bytes({0x1D, 0x6B});
  c.barcode_width = bytes({0x1D, 0x77});
  c.barcode_height = bytes({0x1D, 0x68});
  c.barcode_hri_font = bytes({0x1D, 0x66});
  c.barcode_hri_position = bytes({0x1D, 0x48});
  c.bitmap_raster_print = bytes({0x1D, 0x76, 0x30});
  c.bitmap_graphic_store = bytes({0x1D, 0x28, 0x4C});
  c.bitmap_graphic_print = bytes({0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x02});
  return c;
}

// The encoding and the commands are shared with the caller, not duplicated; copy() is the way to
// get commands that can be changed separately.
Profile::Profile(std::string name, std::shared_ptr<Encoding> encoding, std::shared_ptr<Commands> commands)
    : name(std::move(name)), encoding(std::move(encoding)), commands(std::move(commands)) {}

std::shared_ptr<Profile> Profile::copy(const std::string& newName) const {
  auto result = std::make_shared<Profile>(*this);
  result->name = newName;
  // The member-wise copy above still points at the source's commands. Without this line, an
  // override read into the copy would change the built-in profile for every later job. The
  // encoding stays shared.
  result->commands = commands ? std::make_shared<Commands>(*commands) : std::make_shared<Commands>();
  return result;
}

void Profile::applyRawDefaults() { applyDefaults(*this, kRawDefaults); }

void Profile::applyEmfDefaults() { applyDefaults(*this, kEmfDefaults); }

// Builds the rows first and the renamed copies last. It runs while instance() holds the mutex, so
// nothing here may call instance(), which would lock the same mutex again.
Profiles::Profiles() {
  auto encoding = Encoding::instance();
  const Commands defaults = Commands::defaults();
  for (const BuiltIn& row : kBuiltIns) {
    // Each row gets its own Commands, because bitmap_mode is set per row below.
    auto commands = std::make_shared<Commands>(defaults);
    auto profile = std::make_shared<Profile>(row.name, encoding, commands);
    profiles.emplace(row.name, profile);
    // Must come before the lines below, which use the spacing and the dpi that the defaults set.
    if (row.emf)
      profile->applyEmfDefaults();
    else
      profile->applyRawDefaults();
    profile->paper_width = row.paperWidth;
    // One extra gap makes up for the gap counted after the last character: n characters with n - 1
    // gaps fit the nominal width exactly when n full cells fit this one. For 72 mm and a gap of
    // 0.28 it is 72.28.
    profile->printable_width = row.nominalPrintable + profile->font_normal.spacing_x;
    // Uses the nominal width, not the widened one. For generic_80mm it is 300 * 72.6 / 25.4 =
    // 857.48, rounded to 857 dots.
    profile->horizontal_resolution =
        row.emf ? std::round(profile->horizontal_dpi * row.nominalPrintable / 25.4) : row.rawResolution;
    profile->horizontal_margin = row.margin;
    profile->vertical_margin = row.margin;
    commands->bitmap_mode = row.bitmapMode;
  }
  // The source must already be in the map, as the result of find is dereferenced unchecked. A name
  // in the copy table therefore has to match a built-in row.
  for (const auto& [source, name] : kCopies) profiles.emplace(name, find(source)->copy(name));
}

// The lock covers both the test and the creation, so threads calling at the same time get the same
// instance.
std::shared_ptr<Profiles> Profiles::instance() {
  std::lock_guard lock(g_mutex);
  if (!g_instance) g_instance = std::make_shared<Profiles>();
  return g_instance;
}

void Profiles::initialize() { instance(); }

// Callers that still hold the old instance keep it alive, and a later instance() builds a new one.
// Being declared before the lock, last is destroyed after the mutex is released, so the profiles
// are not torn down under it.
void Profiles::release() noexcept {
  std::shared_ptr<Profiles> last;
  std::lock_guard lock(g_mutex);
  last.swap(g_instance);
}

// Returns the stored profile itself, or null for an unknown name. Copy it before changing
// anything, as selectProfile does.
std::shared_ptr<Profile> Profiles::find(std::string_view name) const {
  auto it = profiles.find(name);
  return it == profiles.end() ? nullptr : it->second;
}

// Turns a job's profile object into a private, checked profile; bad input ends in
// std::invalid_argument with a message naming the member or the profile.
std::shared_ptr<Profile> selectProfile(const rapidjson::Value& value) {
  requireObject(value);
  auto import = value.FindMember("import");
  if (import == value.MemberEnd() || !import->value.IsString()) throw std::invalid_argument("Invalid member:import");
  const std::string name(import->value.GetString(), import->value.GetStringLength());
  auto builtIn = Profiles::instance()->find(name);
  if (!builtIn) throw std::invalid_argument("Profile not found:" + name);
  // The name is left empty, and readProfile does not read one, so the result does not carry the
  // built-in's name.
  auto profile = builtIn->copy(std::string());
  // An override that is not an object is ignored, and the built-in values stand.
  if (auto override = value.FindMember("override"); override != value.MemberEnd() && override->value.IsObject())
    readProfile(override->value, *profile);
  // Checked only after merging, because limits depend on members together. On epson_tm88VI_80mm, a
  // font_small size_x of 0.5 alone gives 72.28 / 0.78, about 92 cells; with printable_width 1000
  // as well it gives about 1282 and is refused.
  checkProfile(*profile);
  return profile;
}

// Merges the members present into the profile and checks no ranges; checkProfile must follow.
// Nothing is derived again: a new horizontal_dpi or printable_width leaves horizontal_resolution
// as it was, and a new format does not bring that format's fonts.
void readProfile(const rapidjson::Value& value, Profile& profile) {
  requireObject(value);
  if (auto it = value.FindMember("format"); it != value.MemberEnd() && it->value.IsString())
    profile.format.assign(it->value.GetString(), it->value.GetStringLength());
  takeNumber(value, "paper_width", profile.paper_width);
  takeNumber(value, "printable_width", profile.printable_width);
  takeNumber(value, "horizontal_dpi", profile.horizontal_dpi);
  takeNumber(value, "horizontal_resolution", profile.horizontal_resolution);
  takeNumber(value, "vertical_motion_unit", profile.vertical_motion_unit);
  takeNumber(value, "horizontal_margin", profile.horizontal_margin);
  takeNumber(value, "vertical_margin", profile.vertical_margin);
  const std::pair<const char*, ProfileFont*> fonts[] = {
      {"font_normal", &profile.font_normal}, {"font_small", &profile.font_small}, {"font_large", &profile.font_large}};
  for (const auto& [name, font] : fonts)
    if (auto it = value.FindMember(name); it != value.MemberEnd() && it->value.IsObject()) readFont(it->value, *font);
  // Changes the commands in place, so the profile must own them, as one made by copy() does.
  if (auto it = value.FindMember("commands"); it != value.MemberEnd() && it->value.IsObject()) {
    if (!profile.commands) profile.commands = std::make_shared<Commands>();
    readCommands(it->value, *profile.commands);
  }
}

// Members not given keep the font's present values, so an override may change the scale alone.
void readFont(const rapidjson::Value& value, ProfileFont& font) {
  requireObject(value);
  takeNumber(value, "scale", font.scale);
  takeNumber(value, "size_x", font.size_x);
  takeNumber(value, "size_y", font.size_y);
  takeNumber(value, "spacing_x", font.spacing_x);
  takeNumber(value, "spacing_y", font.spacing_y);
}

void readCommands(const rapidjson::Value& value, Commands& commands) {
  requireObject(value);
  for (const Commands::Member& member : Commands::kMembers)
    if (auto it = value.FindMember(member.name); it != value.MemberEnd() && it->value.IsString())
      (commands.*member.command).assign(it->value.GetString(), it->value.GetStringLength());
}

// Throws at the first member out of range, in the order below. The width is checked before the
// fonts because checkFont divides it by the cell width.
void checkProfile(const Profile& profile) {
  bound("printable_width", profile.printable_width, 0, true, kMaxWidth, "must be above 0 and at most 1000");
  bound("horizontal_resolution", profile.horizontal_resolution, 1, false, kMaxResolution, "must be from 1 to 10000");
  bound("vertical_motion_unit", profile.vertical_motion_unit, kMinMotionUnit, false, kMaxMotionUnit,
        "must be from 6/255 to 6");
  bound("horizontal_margin", profile.horizontal_margin, 0, false, kMaxMargin, "must be from 0 to 100");
  bound("vertical_margin", profile.vertical_margin, 0, false, kMaxMargin, "must be from 0 to 100");
  checkFont("font_normal", profile.font_normal, profile.printable_width);
  checkFont("font_small", profile.font_small, profile.printable_width);
  checkFont("font_large", profile.font_large, profile.printable_width);
  // A profile without commands passes; otherwise the limit applies to every entry of the table,
  // bitmap_mode included.
  if (profile.commands)
    for (const Commands::Member& member : Commands::kMembers)
      if (((*profile.commands).*member.command).size() > kMaxCommandBytes)
        throw std::invalid_argument(std::string("Invalid member:commands/") + member.name +
                                    " - must hold at most 256 bytes");
}

}  // namespace ozn::receipt
