// Fonts, string formats and text of the GDI+ layer, laid out with pango.
//
// A font becomes a pango font description of its family at its em size in device
// pixels. Glyphs are placed without hinting, so a text keeps its proportions when a
// recording of it is played at another scale.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>

#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/linux/internal.h"
#include "platform/unicode.h"

namespace platform::gdiplus {

namespace {

struct layout_closer {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
struct description_closer {
  void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};

// Device pixels per unit of a font's size.
float pixels_per_unit(unit size_unit, float dpi, float page_scale) {
  // World units follow the page scale, while physical units depend on the resolution alone: 12
  // points at 96 dpi give 12 * 96 / 72 = 16 pixels.
  switch (size_unit) {
    case UnitWorld: return page_scale;
    case UnitPoint: return dpi / 72.0f;
    case UnitInch: return dpi;
    case UnitDocument: return dpi / 300.0f;
    case UnitMillimeter: return dpi / 25.4f;
    default: return 1.0f;  // pixels, display
  }
}

}  // namespace

// A constructor cannot return a status, so the outcome is left in last_; the name is not looked up
// among the installed fonts here.
font_family::font_family(const char16_t* name) {
  if (!detail::started()) {
    last_ = GdiplusNotInitialized;
    return;
  }
  if (name == nullptr || *name == u'\0') {
    last_ = InvalidParameter;
    return;
  }
  name_ = name;
}

font::font(const font_family* family, float em_size, int style, unit size_unit)
    : size_(em_size), style_(style), unit_(size_unit) {
  if (!detail::started()) {
    last_ = GdiplusNotInitialized;
    return;
  }
  // The negated comparison also turns away a NaN size. The style test fails on any bit outside
  // bold, italic, underline and strikeout.
  if (family == nullptr || family->get_last_status() != Ok || !(em_size > 0) || size_unit < UnitWorld ||
      size_unit > UnitMillimeter || (style & ~(FontStyleBoldItalic | FontStyleUnderline | FontStyleStrikeout)) != 0) {
    last_ = InvalidParameter;
    return;
  }
  family_ = family->name();
}

status string_format::set_alignment(string_alignment alignment) {
  if (alignment < StringAlignmentNear || alignment > StringAlignmentFar) return InvalidParameter;
  alignment_ = alignment;
  return Ok;
}

// Checks the arguments, converts the text to UTF-8 and the font size to device pixels, then builds
// and shows a pango layout inside the target's draw callback.
status graphics::draw_string(const char16_t* text, std::int32_t length, const font* typeface, const rect_f& layout,
                             const string_format* format, const solid_brush* brush) {
  // A length of -1 means that the text ends at its terminator. The negated comparisons reject NaN
  // as well as negative sizes.
  if (text == nullptr || typeface == nullptr || typeface->get_last_status() != Ok || brush == nullptr || length < -1 ||
      !(layout.width >= 0) || !(layout.height >= 0))
    return last_ = InvalidParameter;
  const std::u16string_view units =
      length < 0 ? std::u16string_view(text) : std::u16string_view(text, static_cast<std::size_t>(length));
  if (units.empty()) return last_ = Ok;
  const std::string utf8 = unicode::to_utf8(units);
  const float kx = page_scale_x(), ky = page_scale_y();
  // The em size takes the vertical resolution and scale, since it measures height; the horizontal
  // scale affects only the position and the wrapping width.
  const double em = typeface->get_size() * pixels_per_unit(typeface->get_unit(), target_->dpi_y(), ky);
  const string_alignment alignment = format ? format->get_alignment() : StringAlignmentNear;
  const color c = brush->get_color();
  const int style = typeface->get_style();

  // Set at the end of the callback, so that a draw which never ran it to completion is not
  // reported as Ok.
  bool drawn = false;
  const bool ok = target_->draw([&](_cairo* cr) {
    std::unique_ptr<PangoLayout, layout_closer> text_layout(pango_cairo_create_layout(cr));
    PangoContext* context = pango_layout_get_context(text_layout.get());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    // The options were changed on the context after the layout was created from it, so the layout
    // has to be told to drop what it computed with the old ones.
    pango_layout_context_changed(text_layout.get());

    std::unique_ptr<PangoFontDescription, description_closer> description(pango_font_description_new());
    const std::string family = unicode::to_utf8(typeface->family_name());
    pango_font_description_set_family(description.get(), family.c_str());
    // An absolute size is in device units times PANGO_SCALE (1024), so 16 pixels become 16384. The
    // plain size setter takes points, which pango would scale by its own resolution once more.
    pango_font_description_set_absolute_size(description.get(), em * PANGO_SCALE);
    pango_font_description_set_weight(description.get(),
                                      (style & FontStyleBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description.get(),
                                     (style & FontStyleItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(text_layout.get(), description.get());
    if (style & (FontStyleUnderline | FontStyleStrikeout)) {
      // The list takes over each inserted attribute, and the layout holds its own reference to the
      // list, so only our reference is dropped. Attributes made without a range cover the whole
      // text.
      PangoAttrList* attributes = pango_attr_list_new();
      if (style & FontStyleUnderline)
        pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      if (style & FontStyleStrikeout) pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
      pango_layout_set_attributes(text_layout.get(), attributes);
      pango_attr_list_unref(attributes);
    }
    pango_layout_set_text(text_layout.get(), utf8.data(), static_cast<int>(utf8.size()));

    const double x = layout.x * kx, y = layout.y * ky, width = layout.width * kx;
    const PangoAlignment align = alignment == StringAlignmentCenter ? PANGO_ALIGN_CENTER
                                 : alignment == StringAlignmentFar  ? PANGO_ALIGN_RIGHT
                                                                    : PANGO_ALIGN_LEFT;
    pango_layout_set_alignment(text_layout.get(), align);
    double left = x;
    // A positive width makes pango wrap between words and align each line within the box: 200
    // units at a scale of 2 wrap at 400 pixels. With zero width there is no wrapping, and the
    // alignment has to be applied to the starting point instead.
    if (width > 0) {
      pango_layout_set_width(text_layout.get(), static_cast<int>(width * PANGO_SCALE));
      pango_layout_set_wrap(text_layout.get(), PANGO_WRAP_WORD);
    } else {
      // Anchored at the point: the text's extent runs from it by the alignment.
      PangoRectangle logical;
      pango_layout_get_extents(text_layout.get(), nullptr, &logical);
      const double extent = static_cast<double>(logical.width) / PANGO_SCALE;
      // For an anchor at 300 and an extent of 120, centred text starts at 240 and far-aligned text
      // at 180.
      if (alignment == StringAlignmentCenter)
        left -= extent / 2;
      else if (alignment == StringAlignmentFar)
        left -= extent;
    }
    // The save and restore keep the text's colour from becoming the source of later drawing. The
    // current point is the top left corner of the layout, not its baseline.
    cairo_save(cr);
    cairo_set_source_rgba(cr, c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0, c.alpha() / 255.0);
    cairo_move_to(cr, left, y);
    pango_cairo_show_layout(cr, text_layout.get());
    cairo_restore(cr);
    drawn = true;
  });
  return last_ = ok && drawn ? Ok : GenericError;
}

}  // namespace platform::gdiplus
