// The text layer's Linux backing: text formats as pango font descriptions and
// text layouts as pango layouts in device-independent units.

#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/d2d/linux/internal.h"
#include "platform/unicode.h"

namespace platform::dwrite {

namespace {

using platform::d2d::detail::finite;

// A UTF-16 text in UTF-8, with the byte offset of every UTF-16 unit (and of the
// end); the second unit of a surrogate pair maps to its character's start.
using utf8_text = unicode::utf8_with_offsets;

// Turns family, size, alignment and wrapping settings into Pango objects and answers measuring and
// painting requests in the caller's units. The factory checks the arguments and builds formats; a
// layout copies a format's data, so the two are independent afterwards. Layout setters only record
// values and mark the layout dirty; the work waits until get_metrics or paint calls place, which
// runs relayout if needed and then positions the block in its box. Text positions are UTF-16 units
// at the interface but UTF-8 bytes in Pango, and relayout converts between them.
struct format_data {
  std::string family;
  font_weight weight = font_weight_normal;
  font_style style = font_style::normal;
  font_stretch stretch = font_stretch::normal;
  float size = 0;
  std::string locale;
  text_alignment alignment = text_alignment::leading;
  paragraph_alignment paragraph = paragraph_alignment::near;
  word_wrapping wrapping = word_wrapping::wrap;
};

// What a layout takes from the format it is made with (a format or a layout).
class format_holder {
 public:
  virtual ~format_holder() = default;
  // create_text_layout gets here by a dynamic_cast from text_format, so an object that doesn't
  // also derive from this class is refused.
  virtual const format_data& data() const = 0;
};

// The alignment setters and getters of formats and layouts.
template <class Interface>
class format_base : public Interface, public format_holder {
 public:
  explicit format_base(format_data data) : data_(std::move(data)) {}

  HRESULT set_text_alignment(text_alignment a) override {
    if (a != text_alignment::leading && a != text_alignment::trailing && a != text_alignment::center)
      return E_INVALIDARG;
    data_.alignment = a;
    // Called after the value is stored; a layout overrides it to mark its lines stale, while a
    // plain format has nothing to redo.
    changed();
    return S_OK;
  }
  HRESULT set_paragraph_alignment(paragraph_alignment a) override {
    if (a != paragraph_alignment::near && a != paragraph_alignment::far && a != paragraph_alignment::center)
      return E_INVALIDARG;
    // No changed() here: this setting moves the finished block up or down, and place reads it
    // afresh on every call.
    data_.paragraph = a;
    return S_OK;
  }
  HRESULT set_word_wrapping(word_wrapping w) override {
    if (w != word_wrapping::wrap && w != word_wrapping::no_wrap) return E_INVALIDARG;
    data_.wrapping = w;
    changed();
    return S_OK;
  }
  text_alignment get_text_alignment() const override { return data_.alignment; }
  paragraph_alignment get_paragraph_alignment() const override { return data_.paragraph; }
  word_wrapping get_word_wrapping() const override { return data_.wrapping; }
  float get_font_size() const override { return data_.size; }
  const format_data& data() const override { return data_; }

 protected:
  // The layout is laid out again on its next use.
  virtual void changed() {}

  format_data data_;
};

class pango_format final : public format_base<text_format> {
 public:
  using format_base::format_base;
};

// Where the share of the free space before a line or paragraph goes, by alignment.
double share(text_alignment a) { return a == text_alignment::center ? 0.5 : a == text_alignment::trailing ? 1.0 : 0.0; }
// With 100 units of height and a block 40 high, center gives 0.5 * 60 = 30 units above the text
// and far gives 60.
double share(paragraph_alignment a) {
  return a == paragraph_alignment::center ? 0.5 : a == paragraph_alignment::far ? 1.0 : 0.0;
}

// Owns one Pango context and one Pango layout for its whole life, which is why copying is deleted.
// The text is fixed at construction; sizes, box and alignment may change later.
class pango_text_layout final : public format_base<text_layout>, public detail::layout_painter {
 public:
  pango_text_layout(std::u16string_view text, format_data data, float max_width, float max_height)
      : format_base(std::move(data)),
        text_(unicode::to_utf8_with_offsets(text)),
        sizes_(text.size(), data_.size),
        max_width_(max_width),
        max_height_(max_height) {
    context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    // Metric hinting, outline hinting and position rounding (below) are all turned off, so that
    // advances stay fractional and line breaks don't depend on the pixel grid.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    // The resolution converts sizes given in points; the absolute sizes used in this class are not
    // scaled by it.
    pango_cairo_context_set_resolution(context_, 96);
    pango_context_set_round_glyph_positions(context_, FALSE);
    if (!data_.locale.empty()) pango_context_set_language(context_, pango_language_from_string(data_.locale.c_str()));
    layout_ = pango_layout_new(context_);
    pango_layout_set_text(layout_, text_.bytes.data(), static_cast<int>(text_.bytes.size()));

    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, data_.family.c_str());
    pango_font_description_set_weight(font, static_cast<PangoWeight>(data_.weight));
    pango_font_description_set_style(font, data_.style == font_style::italic    ? PANGO_STYLE_ITALIC
                                           : data_.style == font_style::oblique ? PANGO_STYLE_OBLIQUE
                                                                                : PANGO_STYLE_NORMAL);
    // create_text_format accepts no other stretch, so the constant loses nothing.
    pango_font_description_set_stretch(font, PANGO_STRETCH_NORMAL);
    // Pango counts in 1/PANGO_SCALE units, with PANGO_SCALE 1024: a size of 12 becomes 12288.
    pango_font_description_set_absolute_size(font, data_.size * PANGO_SCALE);
    pango_layout_set_font_description(layout_, font);
    // The layout keeps its own copy of the description, so this one can be freed.
    pango_font_description_free(font);
  }

  ~pango_text_layout() override {
    g_object_unref(layout_);
    g_object_unref(context_);
  }
  pango_text_layout(const pango_text_layout&) = delete;
  pango_text_layout& operator=(const pango_text_layout&) = delete;

  HRESULT set_max_width(float width) override {
    if (!finite(width) || width < 0) return E_INVALIDARG;
    // Compared before the store below, so setting the same width again keeps the finished lines.
    if (width != max_width_) changed();
    max_width_ = width;
    return S_OK;
  }
  HRESULT set_max_height(float height) override {
    if (!finite(height) || height < 0) return E_INVALIDARG;
    // The height doesn't affect line breaking; it only enters the vertical placement and the clip,
    // both worked out on each use.
    max_height_ = height;
    return S_OK;
  }
  float get_max_width() const override { return max_width_; }
  float get_max_height() const override { return max_height_; }

  HRESULT set_font_size(float size, text_range range) override {
    if (!finite(size) || size <= 0) return E_INVALIDARG;
    const std::size_t begin = std::min<std::size_t>(range.start_position, sizes_.size());
    // Adding in size_t keeps a 64-bit build from wrapping: start 5 with length 0xFFFFFFFF reaches
    // the text's end, not unit 4. A range wholly past the end becomes empty and still succeeds.
    const std::size_t end = std::min<std::size_t>(std::size_t{range.start_position} + range.length, sizes_.size());
    // Panes set the same size before every drawing: only a change lays out anew.
    for (std::size_t i = begin; i < end; ++i) {
      if (sizes_[i] == size) continue;
      sizes_[i] = size;
      // Stays set for good: even when the sizes return to the initial one, relayout must replace
      // the attributes it installed earlier.
      sizes_changed_ = true;
      changed();
    }
    return S_OK;
  }

  // Past the text's end the layout's own size answers, for an empty range there.
  HRESULT get_font_size(std::uint32_t position, float& size, text_range* range) const override {
    if (position >= sizes_.size()) {
      size = data_.size;
      if (range) *range = {position, 0};
      return S_OK;
    }
    size = sizes_[position];
    if (range) {
      // Grows the run both ways while the size is equal: with sizes 12 12 20 20 12, position 3
      // yields start 2, length 2.
      std::size_t begin = position, end = position + 1;
      while (begin > 0 && sizes_[begin - 1] == size) --begin;
      while (end < sizes_.size() && sizes_[end] == size) ++end;
      *range = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)};
    }
    return S_OK;
  }

  HRESULT get_metrics(text_metrics& metrics) const override {
    // Must come before the line count is read, since this call brings the Pango layout up to date.
    const placement p = place();
    metrics.left = p.left;
    metrics.top = p.top;
    metrics.width = p.width;
    metrics.height = p.height;
    metrics.layout_width = max_width_;
    metrics.layout_height = max_height_;
    metrics.line_count = static_cast<std::uint32_t>(pango_layout_get_line_count(layout_));
    return S_OK;
  }

  void paint(cairo_t* cr, bool clip) const override {
    const placement p = place();
    if (clip) {
      // The box's top left corner is the context's current origin. The clip remains in the
      // caller's cairo state until the caller restores it.
      cairo_rectangle(cr, 0, 0, max_width_, max_height_);
      cairo_clip(cr);
    }
    // Uses shift, not left: Pango adds each line's own offset while drawing, and left already
    // contains it, so it would count twice.
    cairo_move_to(cr, p.shift, p.top);
    pango_cairo_show_layout(cr, layout_);
  }

 private:
  // left is where the text visibly begins and is what get_metrics reports; shift is the part of it
  // that Pango doesn't know about.
  struct placement {
    float shift;  // of pango's lines across the box
    float left, top, width, height;
  };

  void changed() override { dirty_ = true; }

  // Lays the text out if something changed and says where it sits in the box.
  placement place() const {
    if (dirty_) relayout();
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    const float width = static_cast<float>(logical.width) / PANGO_SCALE;
    const float height = static_cast<float>(logical.height) / PANGO_SCALE;
    // Unless pango wraps at the box's width, lines are aligned among themselves and
    // the block across the box.
    const float shift = pango_layout_get_width(layout_) < 0 ? float(share(data_.alignment) * (max_width_ - width)) : 0;
    // Negative when the text is taller than the box: height 80 in a box of 50, centered, gives
    // -15, so it spills over equally at top and bottom.
    const float top = float(share(data_.paragraph) * (max_height_ - height));
    return {shift, static_cast<float>(logical.x) / PANGO_SCALE + shift, top, width, height};
  }

  void relayout() const {
    dirty_ = false;
    // The bound keeps the cast to int below in range; widths from about 2,097,152 units are laid
    // out unwrapped instead.
    const bool wrap = data_.wrapping == word_wrapping::wrap && max_width_ * PANGO_SCALE < float(INT_MAX);
    // -1 means no width, so only explicit breaks end a line; place recognizes this case by the
    // negative width.
    pango_layout_set_width(layout_, wrap ? static_cast<int>(max_width_ * PANGO_SCALE) : -1);
    // Breaks between words where possible, and inside a word that is too long for a line by
    // itself.
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout_, data_.alignment == text_alignment::center     ? PANGO_ALIGN_CENTER
                                        : data_.alignment == text_alignment::trailing ? PANGO_ALIGN_RIGHT
                                                                                      : PANGO_ALIGN_LEFT);
    // While every unit still has the initial size, the font description alone covers the text.
    if (!sizes_changed_) return;
    PangoAttrList* attributes = pango_attr_list_new();
    // One attribute for each run of equal sizes; begin jumps to the run's end at the bottom of the
    // loop.
    for (std::size_t begin = 0; begin < sizes_.size();) {
      std::size_t end = begin + 1;
      while (end < sizes_.size() && sizes_[end] == sizes_[begin]) ++end;
      PangoAttribute* size = pango_attr_size_new_absolute(static_cast<int>(sizes_[begin] * PANGO_SCALE));
      // For the text "aé€" the offsets are 0, 1, 3, 6, so a run of just unit 1 covers bytes 1 to
      // 3. If the halves of a surrogate pair differ in size, the second half's size applies,
      // because both map to the character's first byte.
      size->start_index = static_cast<guint>(text_.offsets[begin]);
      size->end_index = static_cast<guint>(text_.offsets[end]);
      // The list takes ownership of the attribute, so it isn't freed here.
      pango_attr_list_insert(attributes, size);
      begin = end;
    }
    // Replaces the earlier list as a whole and takes its own reference, which lets the local one
    // be dropped.
    pango_layout_set_attributes(layout_, attributes);
    pango_attr_list_unref(attributes);
  }

  utf8_text text_;
  // Indexed like the caller's text, not like text_.bytes; its length serves as the text length in
  // range checks.
  std::vector<float> sizes_;  // per UTF-16 unit
  float max_width_, max_height_;
  PangoContext* context_ = nullptr;
  PangoLayout* layout_ = nullptr;
  // Mutable because const calls such as get_metrics and paint may lay out; starts true so that the
  // first of them does.
  mutable bool dirty_ = true;
  bool sizes_changed_ = false;
};

std::string to_utf8(std::u16string_view text) { return unicode::to_utf8(text); }

class pango_factory final : public factory {
 public:
  HRESULT create_text_format(std::u16string_view family, font_weight weight, font_style style, font_stretch stretch,
                             float size, std::u16string_view locale, std::shared_ptr<text_format>& result) override {
    result.reset();
    // Everything is checked before a format exists, so layouts can rely on a finite positive size
    // and a weight from 1 to 999.
    if (family.empty() || !finite(size) || size <= 0 || weight < 1 || weight > 999 || stretch != font_stretch::normal ||
        (style != font_style::normal && style != font_style::oblique && style != font_style::italic))
      return E_INVALIDARG;
    format_data data;
    data.family = to_utf8(family);
    data.weight = weight;
    data.style = style;
    data.stretch = stretch;
    data.size = size;
    data.locale = to_utf8(locale);
    result = std::make_shared<pango_format>(std::move(data));
    return S_OK;
  }

  HRESULT create_text_layout(std::u16string_view text, const text_format* format, float max_width, float max_height,
                             std::shared_ptr<text_layout>& result) override {
    result.reset();
    // Null for a null format as well as for a foreign one; both end in E_INVALIDARG.
    auto* holder = dynamic_cast<const format_holder*>(format);
    if (!holder || !finite(max_width) || !finite(max_height) || max_width < 0 || max_height < 0) return E_INVALIDARG;
    result = std::make_shared<pango_text_layout>(text, holder->data(), max_width, max_height);
    return S_OK;
  }
};

}  // namespace

// Either type yields a new factory; pango_factory has no data members, so separate instances
// behave alike. On an unknown type, result is left null.
HRESULT create_factory(factory_type type, std::shared_ptr<factory>& result) {
  result.reset();
  if (type != factory_type::shared && type != factory_type::isolated) return E_INVALIDARG;
  result = std::make_shared<pango_factory>();
  return S_OK;
}

}  // namespace platform::dwrite
