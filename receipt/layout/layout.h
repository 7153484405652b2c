#pragma once
// The layout: the receipt model turned into a `Script`, the printed lines in print
// order, each holding positioned elements (text fragments, rules, pictures,
// barcodes). It works in millimetres on the profile's printable width and measures
// text in the fixed character cells of the profile's fonts, so that the raw and the
// drawn renderer print the same lines in the same places.
//
// Every column of a row starts on the row's first line; a column that wraps appends
// its further lines after all lines the row has so far. Text wraps at white space;
// a word wider than its column is cut into pieces of the column's cell count (at
// least one character each), so no fragment runs past its column. Failures are
// exceptions: a row whose columns together are wider than the printable width, and
// a receipt of more than kMaxScriptLines lines, are refused.

#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <vector>

#include "receipt/model/receipt.h"
#include "receipt/profile.h"
#include "receipt/style.h"

namespace ozn::receipt::layout {

inline constexpr std::size_t kMaxScriptLines = 10000;

class Element {
 public:
  enum Kind { Text = 0, Rule = 1, Picture = 2, Barcode = 3 };

  Element(int kind, double x, std::shared_ptr<Style> style) : kind(kind), x(x), style(std::move(style)) {}
  virtual ~Element() = default;

  const int kind;
  double x;                      // the left edge of the element's column, mm from the printable area's left edge
  std::shared_ptr<Style> style;  // shared by the elements of one column
};

class TextElement final : public Element {
 public:
  TextElement(double x, std::shared_ptr<Style> style, icu::UnicodeString text)
      : Element(Text, x, std::move(style)), text(std::move(text)) {}
  icu::UnicodeString text;  // one wrapped fragment
};

class HLineElement final : public Element {
 public:
  HLineElement(double x, std::shared_ptr<Style> style) : Element(Rule, x, std::move(style)) {}
};

class ImageElement final : public Element {
 public:
  ImageElement(double x, std::shared_ptr<Style> style, std::string src, icu::UnicodeString alt)
      : Element(Picture, x, std::move(style)), src(std::move(src)), alt(std::move(alt)) {}
  std::string src;  // the data URI
  icu::UnicodeString alt;
};

class BarcodeElement final : public Element {
 public:
  BarcodeElement(double x, std::shared_ptr<Style> style, std::string value, model::BarcodeType type)
      : Element(Barcode, x, std::move(style)), value(std::move(value)), type(type) {}
  std::string value;        // the data to encode
  model::BarcodeType type;  // 0 for a name that is not known
};

struct Line {
  std::vector<std::shared_ptr<Element>> elements;  // left to right as placed
};

struct Script {
  std::vector<std::shared_ptr<Line>> lines;
};

struct LayoutContext {
  std::string error;  // left empty; the layout fails by exception
  std::shared_ptr<Script> script;
  std::shared_ptr<Profile> profile;
  std::shared_ptr<model::Receipt> model;
  std::vector<std::shared_ptr<Line>> currentLines;  // the lines of the row being laid out
  std::shared_ptr<Style> currentStyle;
  double x = 0;
};

// std::invalid_argument "profile" or "model" when one is empty, and the text of
// checkProfile for a profile out of its bounds.
std::shared_ptr<LayoutContext> layoutReceipt(const StyleKeywords& keywords, std::shared_ptr<Profile> profile,
                                             std::shared_ptr<model::Receipt> model);
std::shared_ptr<Style> makeStyle(const StyleKeywords& keywords, const LayoutContext& context,
                                 const model::Column& column);
// Appends the words of a text part (runs of white space separate them; U+0000 is
// dropped); std::invalid_argument "part" for a part of another kind.
void splitWords(const model::Part& part, std::vector<icu::UnicodeString>& words);

}  // namespace ozn::receipt::layout
