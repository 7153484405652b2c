// The built-in printer profiles, the selection of a job's private copy with its
// "override", and the bounds that copy must keep.

#include "receipt/profile.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>

namespace ozn::receipt {
namespace {

// Checks the built-in profile table and what selectProfile makes of a JSON text. The selection
// tests pass their text through parse and select, then read the returned profile; where a refusal
// is possible, selectFailure turns the outcome into a string, so accepted and refused inputs fit
// in one table. Profiles::instance() is shared by the whole process, so the override test looks
// the built-in profile up again afterwards to show that it did not change. The tests keep no state
// of their own and can run in any order.
rapidjson::Document parse(const std::string& json) {
  rapidjson::Document document;
  document.Parse(json.c_str());
  // An ASSERT cannot be used in a function that returns a value, so a malformed text is reported
  // here and the test goes on with whatever document came out.
  EXPECT_FALSE(document.HasParseError()) << json;
  return document;
}

// The parsed document is destroyed at the end of this statement, so the profile must own its
// strings: the tests read format and the commands long after the JSON is gone.
std::shared_ptr<Profile> select(const std::string& json) { return selectProfile(parse(json)); }

// Returns the refusal's message, or a fixed marker when the selection succeeds. Only
// std::invalid_argument counts as a refusal; another exception escapes and fails the test.
std::string selectFailure(const std::string& json) {
  try {
    select(json);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(selected)";
}

// Gives upper-case byte pairs with single spaces between them, so "\x1DV" becomes "1D 56" and an
// empty string stays empty. Control bytes thus become readable in failure messages.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  // The bytes must be unsigned here: with a signed char, 0xC3 would be negative and c >> 4 would
  // index before the digits; unsigned, it gives 12 and 3, hence "C3".
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

TEST(Profiles, BuiltInTable) {
  struct Row {
    const char* name;
    const char* format;
    double paper, printable, dpi, resolution, margin;
    const char* bitmapMode;
  };
  // The rows must stand in the table's name order, because both are walked in step. The order is
  // by character, so "generic_105mm" comes before "generic_58mm" ('1' sorts before '5').
  const Row rows[] = {
      {"epson_tm88II_58mm", "RAW", 58, 51.08, 180, 360, 0, "raster"},
      {"epson_tm88II_80mm", "RAW", 80, 72.28, 180, 512, 0, "raster"},
      {"epson_tm88VI_58mm", "RAW", 58, 51.08, 180, 360, 0, "graphic"},
      {"epson_tm88VI_80mm", "RAW", 80, 72.28, 180, 512, 0, "graphic"},
      {"generic_105mm", "EMF", 105, 95.28, 300, 1122, 5.0, "raster"},
      {"generic_148mm", "EMF", 148, 138.28, 300, 1630, 5.0, "raster"},
      {"generic_210mm", "EMF", 210, 190.28, 300, 2244, 10.0, "raster"},
      {"generic_58mm", "EMF", 58, 52.28, 300, 614, 3.0, "raster"},
      {"generic_80mm", "EMF", 80, 72.88, 300, 857, 3.7, "raster"},
      {"star_tsp600_58mm", "RAW", 58, 51.08, 180, 360, 0, "raster"},
      {"star_tsp600_80mm", "RAW", 80, 72.28, 180, 512, 0, "raster"},
  };
  auto table = Profiles::instance();
  // Fatal, because the loop below advances the iterator once per row and would run past the end of
  // a shorter table.
  ASSERT_EQ(table->profiles.size(), std::size(rows));
  auto it = table->profiles.begin();
  const Commands defaults = Commands::defaults();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Also fatal: after one misplaced name, the remaining rows would be compared with the wrong
    // profiles.
    ASSERT_EQ(it->first, row.name) << "the table is ordered by name";
    const Profile& p = *it->second;
    ++it;
    EXPECT_EQ(p.name, row.name);
    EXPECT_EQ(p.format, row.format);
    EXPECT_DOUBLE_EQ(p.paper_width, row.paper);
    EXPECT_DOUBLE_EQ(p.printable_width, row.printable);
    EXPECT_DOUBLE_EQ(p.horizontal_dpi, row.dpi);
    EXPECT_DOUBLE_EQ(p.horizontal_resolution, row.resolution);
    EXPECT_DOUBLE_EQ(p.horizontal_margin, row.margin);
    EXPECT_DOUBLE_EQ(p.vertical_margin, row.margin);
    EXPECT_DOUBLE_EQ(p.vertical_motion_unit, 25.4 / 360);
    EXPECT_EQ(p.replacement_byte, 0xDC);
    EXPECT_EQ(p.rule_byte, 0xC4);
    EXPECT_EQ(p.encoding, Encoding::instance());
    ASSERT_TRUE(p.commands);
    EXPECT_EQ(p.commands->bitmap_mode, row.bitmapMode);
    // Walks the commands through their member pointers, so a command added to kMembers is covered
    // without a change here. Only bitmap_mode may differ from the defaults, and it was compared
    // with the row above.
    for (const Commands::Member& member : Commands::kMembers) {
      if (std::string(member.name) != "bitmap_mode") {
        EXPECT_EQ(p.commands.get()->*member.command, defaults.*member.command) << member.name;
      }
    }
    // The font measures depend on the format alone: the RAW profiles share one set and the EMF
    // profiles another. A few fields are sampled from each set.
    const bool raw = std::string(row.format) == "RAW";
    EXPECT_DOUBLE_EQ(p.font_normal.size_x, raw ? 1.41 : 1.97);
    EXPECT_DOUBLE_EQ(p.font_small.size_y, raw ? 2.4 : 2.6);
    EXPECT_DOUBLE_EQ(p.font_large.spacing_y, raw ? 4.23 : 7.9);
    EXPECT_DOUBLE_EQ(p.font_large.scale, raw ? 0.81 : 1.34);
    EXPECT_DOUBLE_EQ(p.font_normal.spacing_x, 0.28);
  }
  // Every profile has its own command set, the copies included.
  EXPECT_NE(table->find("star_tsp600_58mm")->commands, table->find("epson_tm88II_58mm")->commands);
}

TEST(Profiles, DefaultCommandBytes) {
  const Commands c = Commands::defaults();
  // Each case points into c rather than holding a copy, so the loop can check both the bytes and
  // which member they belong to.
  const std::pair<const std::string*, const char*> cases[] = {
      {&c.init, "1B 40 1B 21 00 1B 74 00 1D 50 00 00"},
      {&c.line_feed, "0A"},
      {&c.cut, "1D 56 00"},
      {&c.print_and_feed, "1B 4A"},
      {&c.bold_on, "1B 45 01"},
      {&c.bold_off, "1B 45 00"},
      {&c.underline_on, "1B 2D 01"},
      {&c.underline_off, "1B 2D 00"},
      {&c.font_normal, "1B 21 00"},
      {&c.font_small, "1B 21 01"},
      {&c.font_large, "1B 21 30"},
      {&c.code_page, "1B 74"},
      {&c.align_left, "1B 61 00"},
      {&c.align_right, "1B 61 02"},
      {&c.align_center, "1B 61 01"},
      {&c.barcode, "1D 6B"},
      {&c.barcode_width, "1D 77"},
      {&c.barcode_height, "1D 68"},
      {&c.barcode_hri_font, "1D 66"},
      {&c.barcode_hri_position, "1D 48"},
      {&c.bitmap_mode, ""},
      {&c.bitmap_raster_print, "1D 76 30"},
      {&c.bitmap_graphic_store, "1D 28 4C"},
      {&c.bitmap_graphic_print, "1D 28 4C 02 00 30 02"},
  };
  // The index i runs over cases and kMembers together, so both lists need the same order and cases
  // must not be the longer one.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(hex(*cases[i].first), cases[i].second) << Commands::kMembers[i].name;
    // Compares addresses, not contents: two commands with equal bytes would still be told apart if
    // their entries were swapped.
    EXPECT_EQ(&(c.*Commands::kMembers[i].command), cases[i].first) << "member order";
  }
}

TEST(Profiles, NewProfileAndCopy) {
  Profile fresh("x", nullptr, nullptr);
  EXPECT_EQ(fresh.format, "");
  EXPECT_EQ(fresh.printable_width, 0);
  EXPECT_EQ(fresh.replacement_byte, 0);
  EXPECT_EQ(fresh.font_small.scale, 1.0);
  auto copy = fresh.copy("y");
  EXPECT_EQ(copy->name, "y");
  ASSERT_TRUE(copy->commands) << "a profile without a command set gives its copy an empty one";
  EXPECT_EQ(copy->commands->init, "");
}

// The copy loses its name and gets its own command set, while the encoding stays the one that the
// built-in profile uses.
TEST(SelectProfile, ImportsAPrivateCopy) {
  auto profile = select(R"({"import":"epson_tm88VI_80mm"})");
  auto builtIn = Profiles::instance()->find("epson_tm88VI_80mm");
  EXPECT_EQ(profile->name, "");
  EXPECT_EQ(profile->format, "RAW");
  EXPECT_DOUBLE_EQ(profile->printable_width, 72.28);
  EXPECT_EQ(profile->commands->bitmap_mode, "graphic");
  EXPECT_NE(profile, builtIn);
  EXPECT_NE(profile->commands, builtIn->commands);
  EXPECT_EQ(profile->encoding, builtIn->encoding);

  auto emf = select(R"({"import":"generic_80mm"})");
  EXPECT_EQ(emf->format, "EMF");
  EXPECT_DOUBLE_EQ(emf->printable_width, 72.88);
  EXPECT_DOUBLE_EQ(emf->horizontal_resolution, 857);
  EXPECT_DOUBLE_EQ(emf->horizontal_margin, 3.7);
}

// A name is matched with its case. An empty name is still a string, so it passes the member check
// and fails only at the lookup, which leaves nothing after the colon.
TEST(SelectProfile, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "An object is expected."},
      {R"("epson_tm88VI_80mm")", "An object is expected."},
      {R"({})", "Invalid member:import"},
      {R"({"import":5})", "Invalid member:import"},
      {R"({"import":"EPSON_TM88VI_80MM"})", "Profile not found:EPSON_TM88VI_80MM"},
      {R"({"import":""})", "Profile not found:"},
  };
  for (const auto& [json, text] : cases) EXPECT_EQ(selectFailure(json), text) << json;
}

TEST(SelectProfile, OverrideChangesOnlyTheCopy) {
  auto profile = select(R"({"import":"epson_tm88II_58mm","override":{
      "format":"EMF","paper_width":"wide","printable_width":48,"horizontal_dpi":203,
      "horizontal_resolution":384,"vertical_motion_unit":0.125,"horizontal_margin":1,"vertical_margin":2.5,
      "font_normal":{"scale":2,"size_x":"big"},"font_small":[],"font_large":{"size_y":7},
      "commands":{"cut":"\u001dV\u0001","line_feed":10,"bitmap_mode":"graphic","unknown":"x"},
      "replacement_byte":63,"rule_byte":45}})");
  EXPECT_EQ(profile->format, "EMF");
  EXPECT_DOUBLE_EQ(profile->paper_width, 58) << "a string is ignored";
  EXPECT_DOUBLE_EQ(profile->printable_width, 48) << "used unchanged";
  EXPECT_DOUBLE_EQ(profile->horizontal_dpi, 203);
  EXPECT_DOUBLE_EQ(profile->horizontal_resolution, 384);
  EXPECT_DOUBLE_EQ(profile->vertical_motion_unit, 0.125);
  EXPECT_DOUBLE_EQ(profile->horizontal_margin, 1);
  EXPECT_DOUBLE_EQ(profile->vertical_margin, 2.5);
  EXPECT_DOUBLE_EQ(profile->font_normal.scale, 2);
  // Members are taken one by one: "big" is no number and leaves the built-in 1.41, while scale
  // from the same font object is applied.
  EXPECT_DOUBLE_EQ(profile->font_normal.size_x, 1.41);
  EXPECT_DOUBLE_EQ(profile->font_large.size_y, 7);
  EXPECT_EQ(hex(profile->commands->cut), "1D 56 01");
  EXPECT_EQ(hex(profile->commands->line_feed), "0A");
  EXPECT_EQ(profile->commands->bitmap_mode, "graphic");
  EXPECT_EQ(profile->replacement_byte, 0xDC) << "the bytes cannot be set from JSON";
  EXPECT_EQ(profile->rule_byte, 0xC4);

  auto builtIn = Profiles::instance()->find("epson_tm88II_58mm");
  EXPECT_EQ(builtIn->format, "RAW");
  EXPECT_DOUBLE_EQ(builtIn->font_normal.scale, 0.81);
  EXPECT_EQ(hex(builtIn->commands->cut), "1D 56 00");
  // A later selection starts from the built-in bytes again, so one job's override cannot leak into
  // the next.
  EXPECT_EQ(hex(select(R"({"import":"epson_tm88II_58mm"})")->commands->cut), "1D 56 00");
}

TEST(SelectProfile, CommandsKeepEveryByte) {
  auto profile =
      select(R"({"import":"generic_58mm","override":{"commands":{"init":"\u0000A\u0000","font_large":"é"}}})");
  EXPECT_EQ(hex(profile->commands->init), "00 41 00");
  EXPECT_EQ(hex(profile->commands->font_large), "C3 A9");
}

TEST(SelectProfile, OverrideOfAnotherTypeIsIgnored) {
  for (const char* json :
       {R"({"import":"generic_58mm","override":"EMF"})", R"({"import":"generic_58mm","override":[1]})",
        R"({"import":"generic_58mm","override":null})"})
    EXPECT_DOUBLE_EQ(select(json)->printable_width, 52.28) << json;
}

// Selection stores the format as written, lower case included, and does not refuse it.
TEST(SelectProfile, FormatIsCheckedLater) {
  EXPECT_EQ(select(R"({"import":"generic_58mm","override":{"format":"raw"}})")->format, "raw");
}

TEST(SelectProfile, Bounds) {
  struct Case {
    // A std::string, because the line_feed cases are put together at run time to reach exactly 256
    // and 257 bytes.
    std::string override;
    const char* text;  // empty: accepted
  };
  // Values sit close to the limits where that matters: 6/255 is about 0.02353, so 0.0235 is
  // refused and 0.0236 accepted. A size_x of -1.4 with a spacing_x of 1.5 has a positive sum,
  // which shows that the size is checked by itself. For the columns, 52.28 / 0.01 gives 5228
  // characters and is refused, while 1000 / 1 gives exactly 1000 and passes.
  const Case cases[] = {
      {R"({"vertical_motion_unit":0})", "Invalid member:vertical_motion_unit - must be from 6/255 to 6"},
      {R"({"vertical_motion_unit":-0.07})", "Invalid member:vertical_motion_unit - must be from 6/255 to 6"},
      {R"({"vertical_motion_unit":0.0235})", "Invalid member:vertical_motion_unit - must be from 6/255 to 6"},
      {R"({"vertical_motion_unit":6.01})", "Invalid member:vertical_motion_unit - must be from 6/255 to 6"},
      {R"({"vertical_motion_unit":0.0236})", ""},
      {R"({"vertical_motion_unit":6})", ""},
      {R"({"printable_width":0})", "Invalid member:printable_width - must be above 0 and at most 1000"},
      {R"({"printable_width":-72})", "Invalid member:printable_width - must be above 0 and at most 1000"},
      {R"({"printable_width":1e300})", "Invalid member:printable_width - must be above 0 and at most 1000"},
      {R"({"horizontal_resolution":0})", "Invalid member:horizontal_resolution - must be from 1 to 10000"},
      {R"({"horizontal_resolution":1e9})", "Invalid member:horizontal_resolution - must be from 1 to 10000"},
      {R"({"horizontal_margin":-1})", "Invalid member:horizontal_margin - must be from 0 to 100"},
      {R"({"vertical_margin":101})", "Invalid member:vertical_margin - must be from 0 to 100"},
      {R"({"font_normal":{"size_x":0}})", "Invalid member:font_normal/size_x - must be above 0 and at most 100"},
      {R"({"font_small":{"size_x":-1.4,"spacing_x":1.5}})",
       "Invalid member:font_small/size_x - must be above 0 and at most 100"},
      {R"({"font_large":{"size_y":0}})", "Invalid member:font_large/size_y - must be above 0 and at most 100"},
      {R"({"font_large":{"spacing_x":-0.28}})", "Invalid member:font_large/spacing_x - must be from 0 to 100"},
      {R"({"font_large":{"spacing_y":1e10}})", "Invalid member:font_large/spacing_y - must be from 0 to 100"},
      {R"({"font_normal":{"scale":0}})", "Invalid member:font_normal/scale - must be above 0 and at most 100"},
      {R"({"font_normal":{"spacing_x":0}})", ""},
      // Column counts: characters across the printable width.
      {R"({"font_small":{"size_x":0.01,"spacing_x":0}})",
       "Invalid member:font_small - more than 1000 characters would fit across the printable width"},
      {R"({"printable_width":1000,"font_normal":{"size_x":1,"spacing_x":0},"font_small":{"size_x":1},"font_large":{"size_x":1}})",
       ""},
      {R"({"commands":{"line_feed":")" + std::string(257, 'x') + R"("}})",
       "Invalid member:commands/line_feed - must hold at most 256 bytes"},
      {R"({"commands":{"line_feed":")" + std::string(256, 'x') + R"("}})", ""},
  };
  for (const Case& c : cases) {
    // Every case changes the same built-in profile, whose own values are within bounds, so a
    // refusal can come only from the members that the case sets.
    const std::string json = R"({"import":"generic_58mm","override":)" + c.override + "}";
    // An empty text stands for acceptance and is replaced by the marker that selectFailure
    // returns, so one comparison serves both outcomes.
    const std::string expected = *c.text ? c.text : "(selected)";
    EXPECT_EQ(selectFailure(json), expected) << c.override;
  }
}

}  // namespace
}  // namespace ozn::receipt
