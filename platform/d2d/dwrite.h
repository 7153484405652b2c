#pragma once
// The text layer: what the pickers' panes call of DirectWrite, over pango.
//
// A text format names a font (family, weight, style, stretch, size in
// device-independent units, locale) and how paragraphs sit in their box: the
// alignment of lines across it, of the whole paragraph down it, and whether lines
// wrap at its width. A text layout is a text laid out in a box of a maximum width
// and height under a format; it is a format itself, so one layout can serve as the
// format of others. Parts of its text may take other font sizes. Its metrics tell
// where the laid-out lines sit in the box and how many there are; text that does
// not fit the box's height runs out of it (drawing may clip it).
//
// Texts, positions and lengths are in UTF-16 code units. Layouts
// measure in ideal (unhinted) metrics, so their sizes do not depend on the target
// they are drawn on. A format or layout is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/error.h"

namespace platform::dwrite {

enum class factory_type : std::uint32_t { shared = 0, isolated = 1 };
enum class text_alignment : std::uint32_t { leading = 0, trailing = 1, center = 2 };
enum class paragraph_alignment : std::uint32_t { near = 0, far = 1, center = 2 };
enum class word_wrapping : std::uint32_t { wrap = 0, no_wrap = 1 };
enum class font_style : std::uint32_t { normal = 0, oblique = 1, italic = 2 };
enum class font_stretch : std::uint32_t { normal = 5 };

// 1 to 999; 400 is regular, 700 bold.
using font_weight = std::uint32_t;
inline constexpr font_weight font_weight_normal = 400;

struct text_range {
  std::uint32_t start_position = 0;
  std::uint32_t length = 0;
};

struct text_metrics {
  float left = 0;    // of the widest line, from the box's left edge
  float top = 0;     // of the first line, from the box's top edge
  float width = 0;   // of the widest line
  float height = 0;  // of all lines
  float layout_width = 0;
  float layout_height = 0;
  std::uint32_t line_count = 0;
};

class text_format {
 public:
  virtual ~text_format() = default;
  // E_INVALIDARG for a value outside its enumeration.
  virtual HRESULT set_text_alignment(text_alignment alignment) = 0;
  virtual HRESULT set_paragraph_alignment(paragraph_alignment alignment) = 0;
  virtual HRESULT set_word_wrapping(word_wrapping wrapping) = 0;
  virtual text_alignment get_text_alignment() const = 0;
  virtual paragraph_alignment get_paragraph_alignment() const = 0;
  virtual word_wrapping get_word_wrapping() const = 0;
  virtual float get_font_size() const = 0;
};

class text_layout : public text_format {
 public:
  // E_INVALIDARG for a negative or non-finite size.
  virtual HRESULT set_max_width(float width) = 0;
  virtual HRESULT set_max_height(float height) = 0;
  virtual float get_max_width() const = 0;
  virtual float get_max_height() const = 0;
  // The size of the characters of `range` (cut at the text's end); E_INVALIDARG for
  // a size that is not positive and finite.
  virtual HRESULT set_font_size(float size, text_range range) = 0;
  // The size of the character at `position` and, when asked, the range of equal
  // size around it; past the text's end, the layout's own size and an empty range.
  virtual HRESULT get_font_size(std::uint32_t position, float& size, text_range* range = nullptr) const = 0;
  using text_format::get_font_size;
  virtual HRESULT get_metrics(text_metrics& metrics) const = 0;
};

class factory {
 public:
  virtual ~factory() = default;
  // A missing family is drawn in the closest font that is installed. E_INVALIDARG
  // for an empty family or a size that is not positive and finite.
  virtual HRESULT create_text_format(std::u16string_view family, font_weight weight, font_style style,
                                     font_stretch stretch, float size, std::u16string_view locale,
                                     std::shared_ptr<text_format>& result) = 0;
  // The layout takes the format's font and alignment; E_INVALIDARG without a format
  // or for a box size that is negative or not finite.
  virtual HRESULT create_text_layout(std::u16string_view text, const text_format* format, float max_width,
                                     float max_height, std::shared_ptr<text_layout>& result) = 0;
};

// DWriteCreateFactory.
HRESULT create_factory(factory_type type, std::shared_ptr<factory>& result);

}  // namespace platform::dwrite
