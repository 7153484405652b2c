#pragma once
// The receipt markup parser: well-formed XML whose element and attribute names are a
// handful of HTML words, turned into the receipt model.
//
// The document is either html > body > div (the first div whose class contains
// "receipt") or that div alone. The div holds header, section and footer elements;
// those hold tables (tbody > tr > td) and img and picture rows; a td holds text
// (span, p or bare text), br and hr, with its class and style declarations. The
// parser collects error texts instead of throwing, joined by a line feed; the
// building rules stop at the first one. Anything no rule names is ignored.
//
// XML syntax is read by rapidxml, in place in one padded copy of the bytes. Since
// rapidxml recurses once per nested element and allocates one node per element and
// attribute, a markup larger than kMaxMarkupBytes, nested deeper than kMaxMarkupDepth
// or holding more than kMaxMarkupNodes elements and attributes is refused before
// rapidxml sees it.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "receipt/model/receipt.h"

namespace ozn::receipt::html {

inline constexpr std::size_t kMaxMarkupBytes = 4u << 20;
inline constexpr std::size_t kMaxMarkupDepth = 64;
inline constexpr std::size_t kMaxMarkupNodes = 100000;

// The names the parser compares against (exact, case-sensitive).
struct MarkupNames {
  static std::unique_ptr<MarkupNames> create();

  std::string_view alt = "alt";
  std::string_view body = "body";
  std::string_view br = "br";
  std::string_view klass = "class";
  std::string_view dataBarcode = "data-barcode";
  std::string_view div = "div";
  std::string_view footer = "footer";
  std::string_view header = "header";
  std::string_view hr = "hr";
  std::string_view html = "html";
  std::string_view img = "img";
  std::string_view p = "p";
  std::string_view picture = "picture";
  std::string_view receipt = "receipt";
  std::string_view section = "section";
  std::string_view span = "span";
  std::string_view src = "src";
  std::string_view style = "style";
  std::string_view table = "table";
  std::string_view tbody = "tbody";
  std::string_view td = "td";
  std::string_view tr = "tr";
  std::string_view width = "width";
};

class ParserContext {
 public:
  // Appends one error text (after a line feed when there are errors already);
  // "Unspecified" for an empty or absent text.
  void addError(const char* text, std::size_t length);
  void addError(std::string_view text) { addError(text.data(), text.size()); }

  std::string errors;
  std::shared_ptr<model::Receipt> receipt;  // partly built when there are errors
  std::shared_ptr<model::Section> section;
  std::shared_ptr<model::Row> row;
  std::shared_ptr<model::Column> column;
};

// Never throws for bad input; every failure becomes an error text.
std::shared_ptr<ParserContext> parseReceipt(const MarkupNames& names, const void* bytes, std::size_t size);

// How deep the elements of a NUL-ended markup nest and how many elements and
// attributes it holds, as the XML parser will meet them; counting stops once a bound
// is passed, and where the parser would stop at a syntax error.
struct MarkupShape {
  std::size_t depth = 0;
  std::size_t nodes = 0;
};
MarkupShape measureMarkup(const char* text);

}  // namespace ozn::receipt::html
