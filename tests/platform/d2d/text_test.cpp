// Text formats and layouts: wrapping, alignment, font sizes by range and metrics,
// checked against each other and against the ink they leave on a memory surface
// (no font's exact sizes are assumed).

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "platform/d2d/d2d.h"
#include "platform/d2d/dwrite.h"
#include "platform/d2d/surface.h"

namespace d2d_test {
namespace {

namespace d2d = platform::d2d;
namespace dw = platform::dwrite;
using platform::S_OK;

// Lays out short texts and checks relations between the results, such as more lines in a narrower
// box, instead of fixed sizes. The text fixture supplies a factory and a 12-unit format; tests
// make layouts from them, change properties on the live layout and read its metrics again. The
// alignments and inked fixtures build on it and also draw the layout to a memory surface, then
// scan the pixels for where the ink landed. Those scans tie the reported metrics to what is
// actually drawn.
constexpr std::u16string_view pangram = u"The quick brown fox jumps over the lazy dog.";

class text : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dw::create_factory(dw::factory_type::shared, factory_), S_OK);
    // Tests that pass no format rely on this size of 12 in their expected heights, widths and font
    // sizes.
    format_ = make_format(12);
  }

  std::shared_ptr<dw::text_format> make_format(float size) {
    std::shared_ptr<dw::text_format> format;
    EXPECT_EQ(factory_->create_text_format(u"Arial", dw::font_weight_normal, dw::font_style::normal,
                                           dw::font_stretch::normal, size, u"en-us", format),
              S_OK);
    return format;
  }
  // A null format stands for the fixture's 12-unit one. The width and height are the layout box,
  // not the size of the text.
  std::shared_ptr<dw::text_layout> layout(std::u16string_view text, float width, float height,
                                          const dw::text_format* format = nullptr) {
    std::shared_ptr<dw::text_layout> result;
    EXPECT_EQ(factory_->create_text_layout(text, format ? format : format_.get(), width, height, result), S_OK);
    return result;
  }
  // Returns a copy, so a test can keep the numbers from before a change and compare them with
  // those after it.
  static dw::text_metrics metrics(const dw::text_layout& layout) {
    dw::text_metrics m;
    EXPECT_EQ(layout.get_metrics(m), S_OK);
    return m;
  }

  std::shared_ptr<dw::factory> factory_;
  std::shared_ptr<dw::text_format> format_;
};

TEST_F(text, one_line_is_as_high_as_its_font_and_the_box_is_reported) {
  auto line = layout(u"Hello", 500, 100);
  const auto m = metrics(*line);
  EXPECT_EQ(m.line_count, 1u);
  EXPECT_GT(m.height, 12);
  // Loose bounds that hold across fonts: a line between 12 and 19.2 high, and five letters
  // narrower than five full squares of the font size.
  EXPECT_LT(m.height, 12 * 1.6f);
  EXPECT_GT(m.width, 12);
  EXPECT_LT(m.width, 5 * 12);
  EXPECT_FLOAT_EQ(m.layout_width, 500);
  EXPECT_FLOAT_EQ(m.layout_height, 100);
  EXPECT_FLOAT_EQ(m.left, 0);
  EXPECT_FLOAT_EQ(m.top, 0);

  // An empty text still has one line.
  EXPECT_EQ(metrics(*layout(u"", 500, 100)).line_count, 1u);
}

TEST_F(text, lines_wrap_at_the_box_width_unless_wrapping_is_off) {
  auto wrapped = layout(pangram, 50, 50);
  const auto m = metrics(*wrapped);
  EXPECT_GT(m.line_count, 3u);
  EXPECT_LE(m.width, 50);
  // The single word gives the height of one line in the same format, so the wrapped text must be a
  // whole number of such lines high.
  EXPECT_NEAR(m.height, m.line_count * metrics(*layout(u"The", 50, 50)).height, 0.5);

  // Changing a property of an existing layout must lay it out anew: the next metrics show one
  // line, wider than the 50-unit box.
  ASSERT_EQ(wrapped->set_word_wrapping(dw::word_wrapping::no_wrap), S_OK);
  EXPECT_EQ(wrapped->get_word_wrapping(), dw::word_wrapping::no_wrap);
  const auto flat = metrics(*wrapped);
  EXPECT_EQ(flat.line_count, 1u);
  EXPECT_GT(flat.width, 150);

  // A longer box takes more words per line.
  ASSERT_EQ(wrapped->set_word_wrapping(dw::word_wrapping::wrap), S_OK);
  ASSERT_EQ(wrapped->set_max_width(120), S_OK);
  EXPECT_FLOAT_EQ(wrapped->get_max_width(), 120);
  EXPECT_LT(metrics(*wrapped).line_count, m.line_count);
}

TEST_F(text, font_sizes_apply_to_ranges_in_utf16_units) {
  // "a", a character outside the basic plane (two units), "b".
  auto mixed = layout(u"a\U0001F600b", 500, 100);
  const float before = metrics(*mixed).height;
  // In UTF-16 units "a" is 0, the surrogate pair is 1 and 2, and "b" is 3, so this range covers
  // just the "b".
  ASSERT_EQ(mixed->set_font_size(30, {3, 1}), S_OK);
  float size = 0;
  dw::text_range range;
  ASSERT_EQ(mixed->get_font_size(3, size, &range), S_OK);
  EXPECT_FLOAT_EQ(size, 30);
  EXPECT_EQ(range.start_position, 3u);
  EXPECT_EQ(range.length, 1u);
  // Position 1 falls inside the run that kept the original size; the reported range is the whole
  // run, units 0 to 2, not the one character asked about.
  ASSERT_EQ(mixed->get_font_size(1, size, &range), S_OK);
  EXPECT_FLOAT_EQ(size, 12);
  EXPECT_EQ(range.start_position, 0u);
  EXPECT_EQ(range.length, 3u);
  // The size grew 2.5 times, but the line's height also depends on the font used for the middle
  // character, so less is demanded.
  EXPECT_GT(metrics(*mixed).height, before * 1.8f);

  // Past the end: the layout's own size; a range past the end changes nothing.
  ASSERT_EQ(mixed->get_font_size(10, size), S_OK);
  EXPECT_FLOAT_EQ(size, 12);
  // Position 4 is the end of the text, so the call succeeds and touches no character.
  EXPECT_EQ(mixed->set_font_size(50, {4, 260}), S_OK);
  // Without a position this returns the layout's own size, which range changes leave alone even
  // though "b" is now 30.
  EXPECT_FLOAT_EQ(mixed->get_font_size(), 12);
  EXPECT_EQ(mixed->set_font_size(0, {0, 1}), platform::E_INVALIDARG);
}

TEST_F(text, a_caption_prototype_gives_two_lines_of_height_for_its_cell) {
  // The media grid's caption rule: width = cell, font = a tenth of it, two lines high.
  auto prototype = layout(pangram, 50, 50);
  ASSERT_EQ(prototype->set_text_alignment(dw::text_alignment::center), S_OK);
  float two_lines[2];
  for (int i = 0; i < 2; ++i) {
    const float cell = i == 0 ? 128.0f : 256.0f;
    ASSERT_EQ(prototype->set_max_width(cell), S_OK);
    // Width and font size must both be set before the metrics are read, since together they decide
    // the line breaks. The range runs far past the 44 characters of the text and is accepted, so
    // it covers the whole text.
    ASSERT_EQ(prototype->set_font_size(0.1f * cell, {0, 260}), S_OK);
    const auto m = metrics(*prototype);
    // Guards the division below and makes sure the text really wraps at this cell size.
    ASSERT_GE(m.line_count, 2u);
    // The average line height times two. The box height set here does not feed back into the line
    // height.
    ASSERT_EQ(prototype->set_max_height(m.height / m.line_count * 2), S_OK);
    two_lines[i] = prototype->get_max_height();
  }
  // Cell and font both double, from 128 and 12.8 to 256 and 25.6, so the two-line height should
  // double too, give or take a tenth.
  EXPECT_NEAR(two_lines[1], 2 * two_lines[0], two_lines[0] * 0.1f);
  EXPECT_GT(two_lines[0], 2 * 12.8f);
}

TEST_F(text, a_layout_serves_as_the_format_of_another) {
  auto prototype = layout(pangram, 80, 40);
  ASSERT_EQ(prototype->set_text_alignment(dw::text_alignment::center), S_OK);
  ASSERT_EQ(prototype->set_paragraph_alignment(dw::paragraph_alignment::far), S_OK);
  ASSERT_EQ(prototype->set_word_wrapping(dw::word_wrapping::no_wrap), S_OK);
  // A layout is accepted where a format is expected and passes on its alignments, wrapping and
  // font size. The box is given separately, so the 80 checked below comes from the argument.
  auto caption = layout(u"IMG_0001.JPG", prototype->get_max_width(), prototype->get_max_height(), prototype.get());
  EXPECT_EQ(caption->get_text_alignment(), dw::text_alignment::center);
  EXPECT_EQ(caption->get_paragraph_alignment(), dw::paragraph_alignment::far);
  EXPECT_EQ(caption->get_word_wrapping(), dw::word_wrapping::no_wrap);
  EXPECT_FLOAT_EQ(caption->get_font_size(), 12);
  EXPECT_FLOAT_EQ(caption->get_max_width(), 80);
}

struct alignment_case {
  const char* name;
  dw::text_alignment across;
  dw::paragraph_alignment down;
  dw::word_wrapping wrapping;
  // A share of 0.5 in the 200-unit box puts a text 30 wide at 85; a share of 1 puts it at 170.
  float left_share;  // of the free width before the text
  float top_share;   // of the free height above it
};

void PrintTo(const alignment_case& c, std::ostream* out) { *out << c.name; }

const alignment_case alignment_cases[] = {
    {"leading_near", dw::text_alignment::leading, dw::paragraph_alignment::near, dw::word_wrapping::wrap, 0, 0},
    {"center_center", dw::text_alignment::center, dw::paragraph_alignment::center, dw::word_wrapping::wrap, 0.5f, 0.5f},
    {"trailing_far", dw::text_alignment::trailing, dw::paragraph_alignment::far, dw::word_wrapping::wrap, 1, 1},
    {"center_without_wrapping", dw::text_alignment::center, dw::paragraph_alignment::near, dw::word_wrapping::no_wrap,
     0.5f, 0},
    {"trailing_without_wrapping", dw::text_alignment::trailing, dw::paragraph_alignment::center,
     dw::word_wrapping::no_wrap, 1, 0.5f},
};

// text is already a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class alignments : public text, public ::testing::WithParamInterface<alignment_case> {};

// The metrics say where the text sits, and the ink is there.
TEST_P(alignments, place_the_text_in_its_box_as_metrics_and_ink_agree) {
  const alignment_case& c = GetParam();
  auto line = layout(u"Hello", 200, 60);
  ASSERT_EQ(line->set_text_alignment(c.across), S_OK);
  ASSERT_EQ(line->set_paragraph_alignment(c.down), S_OK);
  ASSERT_EQ(line->set_word_wrapping(c.wrapping), S_OK);
  const auto m = metrics(*line);
  EXPECT_NEAR(m.left, c.left_share * (200 - m.width), 0.5);
  EXPECT_NEAR(m.top, c.top_share * (60 - m.height), 0.5);

  // The 200 by 60 box is drawn at (20, 20), leaving a margin of 20 on every side, so misplaced ink
  // shows up instead of being cut off by the surface.
  auto surface = std::make_shared<d2d::memory_surface>(d2d::size_u{240, 100});
  std::shared_ptr<d2d::hwnd_render_target> rt;
  ASSERT_EQ(d2d::create_surface_render_target(surface, {}, rt), S_OK);
  std::shared_ptr<d2d::solid_color_brush> ink;
  ASSERT_EQ(rt->create_solid_color_brush({0, 0, 0, 1}, ink), S_OK);
  rt->begin_draw();
  rt->draw_text_layout({20, 20}, line.get(), ink.get());
  ASSERT_EQ(rt->end_draw(), S_OK);

  // Each bound starts at the opposite extreme, so a blank surface leaves left at 240 and right at
  // 0 and the check after the loop fails. The top byte of a pixel is its alpha; values up to 64
  // are skipped as faint edges of the glyphs.
  std::uint32_t left = 240, right = 0, top = 100, bottom = 0;
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 240; ++x)
      if (surface->pixel(x, y) >> 24 > 64) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  ASSERT_LT(left, right) << "no ink";
  // One pixel of slack, since antialiased ink can spill over a fractional edge.
  EXPECT_GE(left + 1.0f, 20 + m.left);
  EXPECT_LE(right, 20 + m.left + m.width + 1);
  EXPECT_GE(top + 1.0f, 20 + m.top);
  EXPECT_LE(bottom, 20 + m.top + m.height + 1);
}

INSTANTIATE_TEST_SUITE_P(text, alignments, ::testing::ValuesIn(alignment_cases),
                         [](const ::testing::TestParamInfo<alignment_case>& info) { return info.param.name; });

// The ink of a layout drawn on a target of the given DPI: its right-most column.
class inked : public text {
 protected:
  // Returns the column after the last one with any alpha, so 0 means no ink and the result
  // compares directly with a width. Faint edge pixels count here.
  std::uint32_t rightmost(const std::shared_ptr<dw::text_layout>& line, float dpi, d2d::draw_text_options options) {
    auto surface = std::make_shared<d2d::memory_surface>(d2d::size_u{600, 100});
    std::shared_ptr<d2d::hwnd_render_target> rt;
    EXPECT_EQ(d2d::create_surface_render_target(surface, {dpi, dpi}, rt), S_OK);
    std::shared_ptr<d2d::solid_color_brush> ink;
    EXPECT_EQ(rt->create_solid_color_brush({0, 0, 0, 1}, ink), S_OK);
    rt->begin_draw();
    rt->draw_text_layout({0, 0}, line.get(), ink.get(), options);
    EXPECT_EQ(rt->end_draw(), S_OK);
    std::uint32_t right = 0;
    for (std::uint32_t y = 0; y < 100; ++y)
      for (std::uint32_t x = 0; x < 600; ++x)
        if (surface->pixel(x, y) >> 24) right = std::max(right, x + 1);
    return right;
  }
};

TEST_F(inked, clipping_keeps_the_ink_in_the_box) {
  auto line = layout(pangram, 40, 20);
  // With wrapping on, the lines would stay near the box width by themselves and the clip option
  // would have nothing to cut.
  ASSERT_EQ(line->set_word_wrapping(dw::word_wrapping::no_wrap), S_OK);
  EXPECT_GT(rightmost(line, 96, d2d::draw_text_options_none), 150u);
  EXPECT_LE(rightmost(line, 96, d2d::draw_text_options_clip), 40u);
}

TEST_F(inked, text_scales_with_the_targets_dpi_and_keeps_its_metrics) {
  auto line = layout(u"Hello world", 300, 40);
  const float width = metrics(*line).width;
  const std::uint32_t at_96 = rightmost(line, 96, d2d::draw_text_options_none);
  // At 192 DPI one layout unit covers two pixels, so the 300-unit box just fits the 600-pixel
  // surface. Metrics stay in layout units and must not change.
  const std::uint32_t at_192 = rightmost(line, 192, d2d::draw_text_options_none);
  EXPECT_NEAR(at_192, 2.0 * at_96, 4);
  EXPECT_FLOAT_EQ(metrics(*line).width, width);
}

TEST_F(text, refuses_what_cannot_be_laid_out) {
  std::shared_ptr<dw::text_format> format;
  EXPECT_EQ(
      factory_->create_text_format(u"", 400, dw::font_style::normal, dw::font_stretch::normal, 12, u"en-us", format),
      platform::E_INVALIDARG);
  EXPECT_EQ(factory_->create_text_format(u"Arial", 400, dw::font_style::normal, dw::font_stretch::normal, 0, u"en-us",
                                         format),
            platform::E_INVALIDARG);
  // Both failed calls must leave the output pointer null.
  EXPECT_EQ(format, nullptr);
  std::shared_ptr<dw::text_layout> result;
  EXPECT_EQ(factory_->create_text_layout(u"x", nullptr, 10, 10, result), platform::E_INVALIDARG);
  EXPECT_EQ(factory_->create_text_layout(u"x", format_.get(), -1, 10, result), platform::E_INVALIDARG);
  auto line = layout(u"x", 10, 10);
  EXPECT_EQ(line->set_max_width(std::nanf("")), platform::E_INVALIDARG);
  EXPECT_EQ(line->set_max_height(-1), platform::E_INVALIDARG);
  EXPECT_EQ(line->set_text_alignment(static_cast<dw::text_alignment>(7)), platform::E_INVALIDARG);
  // A refused width leaves the earlier one in force.
  EXPECT_FLOAT_EQ(line->get_max_width(), 10);
}

}  // namespace
}  // namespace d2d_test
