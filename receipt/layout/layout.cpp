// Style and layout into lines of character cells.

#include "receipt/layout/layout.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace ozn::receipt::layout {

namespace {

// How far a column may pass the printable width before its row is refused: room for
// rounding in widths that add up to 100 %.
constexpr double kWidthTolerance = 1e-6;

// The two decimals serve only the error text; layoutRow compares the unrounded values, so a column
// refused by a tiny excess can show the same figure twice, such as 72.00 and 72.00.
std::string millimetres(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Calls f with each word of a text part, in order.
template <class F>
void forEachWord(const model::Part& part, F&& f) {
  // The class and the kind must both say text; a mismatch throws instead of passing as a part
  // without words.
  const auto* text = dynamic_cast<const model::TextPart*>(&part);
  if (text == nullptr || part.kind != model::Part::Text) throw std::invalid_argument("part");
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text->text);
  if (unicode.isBogus()) return;
  icu::UnicodeString word;
  // The index moves by whole code points, so a character stored as a surrogate pair is read once
  // and appended in one piece.
  for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
    const UChar32 c = unicode.char32At(i);
    // The two ICU tests differ: the first covers no-break spaces such as U+00A0, the second the
    // control separators U+001C to U+001F. Either one ends a word.
    if (u_isUWhiteSpace(c) || u_isWhitespace(c)) {
      // Leading blanks and the second blank of a run find the word empty, so f never receives an
      // empty word.
      if (!word.isEmpty()) f(word);
      word.remove();
    } else if (c != 0) {
      word.append(c);
    }
  }
  if (!word.isEmpty()) f(word);
}

// Keeps its working state in the context, which layoutReceipt returns at the end. Control goes
// from section to layoutRow to layoutPart, and from there to place and newLine; layoutRow must
// open the row's first line before anything is placed.
class Layout {
 public:
  Layout(const StyleKeywords& keywords, LayoutContext& ctx) : keywords_(keywords), ctx_(ctx) {}

  void section(const std::shared_ptr<model::Section>& section) {
    if (!section) return;
    for (const auto& row : section->rows)
      if (row && !row->isEmpty()) layoutRow(*row);
  }

 private:
  std::shared_ptr<Line> newLine() {
    // Checked before the append, so the script never grows past the limit. The new line is shared
    // by the script and the row's list, which is how elements placed through the list reach the
    // script.
    if (ctx_.script->lines.size() >= kMaxScriptLines)
      throw std::length_error("The receipt needs more than " + std::to_string(kMaxScriptLines) + " lines.");
    auto line = std::make_shared<Line>();
    ctx_.script->lines.push_back(line);
    ctx_.currentLines.push_back(line);
    return line;
  }

  void place(std::shared_ptr<Element> element) { ctx_.currentLines.back()->elements.push_back(std::move(element)); }

  void layoutRow(const model::Row& row) {
    ctx_.currentLines.clear();
    // Opened before any column is examined, so a row that is not empty but whose columns all have
    // zero width still takes one blank line.
    newLine();
    ctx_.x = 0;
    const double paper = ctx_.profile->printable_width;
    for (const auto& column : row.columns) {
      if (!column) continue;
      ctx_.currentLines.resize(1);
      auto style = makeStyle(keywords_, ctx_, *column);
      // Written as a negation so that NaN is skipped too. A skipped column leaves x alone, and the
      // next column takes its place.
      if (!(style->width > 0)) continue;
      // On 72 mm, columns of 60 % and 50 % end at 43.2 + 36 = 79.2 mm and are refused, while two
      // of 50 % end at 72 and pass.
      if (ctx_.x + style->width > paper + kWidthTolerance)
        throw std::invalid_argument("A column of a row ends at " + millimetres(ctx_.x + style->width) +
                                    " mm, past the printable width of " + millimetres(paper) + " mm.");
      ctx_.currentStyle = style;
      for (const auto& part : column->parts)
        if (part && !part->isEmpty()) layoutPart(*part);
      // Advances by the full width even when the column had nothing to print, so later columns
      // keep their positions.
      ctx_.x += style->width;
    }
  }

  void layoutPart(const model::Part& part) {
    const auto& style = ctx_.currentStyle;
    switch (part.kind) {
      case model::Part::Text: wrapText(part); break;
      case model::Part::Break: newLine(); break;
      case model::Part::Rule: place(std::make_shared<HLineElement>(ctx_.x, style)); break;
      case model::Part::Picture: {
        const auto* picture = dynamic_cast<const model::ImagePart*>(&part);
        if (picture == nullptr) throw std::invalid_argument("part");
        place(std::make_shared<ImageElement>(ctx_.x, style, picture->src, icu::UnicodeString::fromUTF8(picture->alt)));
        break;
      }
      case model::Part::Barcode: {
        const auto* barcode = dynamic_cast<const model::BarcodePart*>(&part);
        if (barcode == nullptr) throw std::invalid_argument("part");
        // A missing type declaration gives kNoBarcode and a missing value an empty text; the
        // element is placed all the same, and nothing is refused here.
        place(std::make_shared<BarcodeElement>(
            ctx_.x, style, model::declaration(barcode->declarations, keywords_.value),
            model::barcodeType(model::declaration(barcode->declarations, keywords_.type))));
        break;
      }
      default: throw std::invalid_argument("part");
    }
  }

  void emit(const icu::UnicodeString& text) { place(std::make_shared<TextElement>(ctx_.x, ctx_.currentStyle, text)); }

  // Fills each line with as many words as fit. With 1 mm cells and a 10 mm column, "total amount
  // due" puts "total" in the buffer; "amount" would need 5 + 1 + 6 = 12, so "total" is emitted;
  // "due" then needs 6 + 1 + 3 = 10 and joins "amount".
  void wrapText(const model::Part& part) {
    const Style& style = *ctx_.currentStyle;
    const double w = style.width, cell = style.cell();
    // The code points of one column-wide piece of a long word: at least one.
    const int32_t cells = std::max<int32_t>(1, static_cast<int32_t>(std::floor(w / cell)));
    icu::UnicodeString buffer;
    double used = 0;
    forEachWord(part, [&](const icu::UnicodeString& word) {
      int32_t count = word.countChar32();
      const double width = count * cell;
      const bool fits = buffer.isEmpty() ? w >= width : w >= used + cell + width;
      if (fits) {
        if (!buffer.isEmpty()) {
          buffer.append(u' ');
          used += cell;
        }
        buffer.append(word);
        used += width;
        return;
      }
      if (!buffer.isEmpty()) {
        emit(buffer);
        newLine();
      }
      int32_t start = 0;
      // Stops while up to one full piece is left, so later words can still join the rest: 25
      // characters at 10 per piece emit 10 and 10 and keep 5. A word that only lacked room on the
      // previous line skips the loop and moves down whole.
      for (; count > cells; count -= cells) {
        const int32_t end = word.moveIndex32(start, cells);
        emit(icu::UnicodeString(word, start, end - start));
        newLine();
        start = end;
      }
      buffer.setTo(word, start);
      used = count * cell;
    });
    // No line is opened after the last fragment, so a break that follows moves on by exactly one
    // line.
    if (!buffer.isEmpty()) emit(buffer);
  }

  const StyleKeywords& keywords_;
  LayoutContext& ctx_;
};

}  // namespace

std::shared_ptr<LayoutContext> layoutReceipt(const StyleKeywords& keywords, std::shared_ptr<Profile> profile,
                                             std::shared_ptr<model::Receipt> model) {
  if (!profile) throw std::invalid_argument("profile");
  if (!model) throw std::invalid_argument("model");
  // Runs before any style is made, because makeStyle takes its widths and cell sizes from the
  // profile unchecked.
  checkProfile(*profile);
  auto ctx = std::make_shared<LayoutContext>();
  ctx->script = std::make_shared<Script>();
  ctx->profile = std::move(profile);
  ctx->model = std::move(model);
  Layout layout(keywords, *ctx);
  layout.section(ctx->model->header);
  for (const auto& section : ctx->model->sections) layout.section(section);
  layout.section(ctx->model->footer);
  return ctx;
}

std::shared_ptr<Style> makeStyle(const StyleKeywords& keywords, const LayoutContext& context,
                                 const model::Column& column) {
  if (!context.profile) throw std::invalid_argument("profile");
  const Profile& profile = *context.profile;
  auto style = std::make_shared<Style>();
  bool classFont = true;
  // When a column carries several font classes, the order of these tests decides: normal, then
  // small, then large.
  if (model::hasName(column.classes, keywords.fontNormal))
    style->font = Style::Normal;
  else if (model::hasName(column.classes, keywords.fontSmall))
    style->font = Style::Small;
  else if (model::hasName(column.classes, keywords.fontLarge))
    style->font = Style::Large;
  else
    classFont = false;

  // Without a width declaration the column takes the whole printable width. On 72 mm, 50 % gives
  // 36, 150 % is capped at 72, and zero or a negative value gives 0, which layoutRow skips.
  double factor = 1;
  if (auto percent = model::percentDeclaration(column.style, keywords.width))
    factor = *percent > 0 ? std::min(*percent / 100, 1.0) : 0;  // NaN counts as 0
  style->width = profile.printable_width * factor;

  const std::string size = model::declaration(column.style, keywords.fontSize);
  // A recognised font size overrides the class; any other value leaves the class's font in place,
  // or the normal font if there was no such class.
  if (size == keywords.larger || size == keywords.large || size == keywords.xLarge || size == keywords.xxLarge)
    style->font = Style::Large;
  else if (size == keywords.smaller || size == keywords.small || size == keywords.xSmall || size == keywords.xxSmall)
    style->font = Style::Small;
  else if (!classFont)
    style->font = Style::Normal;

  const ProfileFont& font = style->font == Style::Large   ? profile.font_large
                            : style->font == Style::Small ? profile.font_small
                                                          : profile.font_normal;
  style->size_x = font.size_x;
  style->size_y = font.size_y;
  style->spacing_x = font.spacing_x;
  style->spacing_y = font.spacing_y;
  style->scale = font.scale;

  style->bold = model::declaration(column.style, keywords.fontWeight) == keywords.bold;
  style->underline = model::declaration(column.style, keywords.textDecoration) == keywords.underline;
  const std::string align = model::declaration(column.style, keywords.textAlign);
  // Every value other than right and center, including a missing one, ends up as left.
  style->align = align == keywords.right ? Style::Right : align == keywords.center ? Style::Center : Style::Left;
  return style;
}

void splitWords(const model::Part& part, std::vector<icu::UnicodeString>& words) {
  // Each word must be copied, since forEachWord clears and reuses its one buffer after the call.
  forEachWord(part, [&](const icu::UnicodeString& word) { words.push_back(word); });
}

}  // namespace ozn::receipt::layout
