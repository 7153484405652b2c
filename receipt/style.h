#pragma once
// The computed style of a receipt column and the keywords of the style and barcode
// declarations that the layout and the raw renderer compare against (exact,
// case-sensitive).
//
// A style's character cell is size_x + spacing_x millimetres; a column of width w
// holds floor(w / cell) cells.

#include <string_view>

namespace ozn::receipt {

struct StyleKeywords {
  std::string_view bold = "bold";                       // "font-weight": bold text
  std::string_view center = "center";                   // "text-align": centred
  std::string_view fontSize = "font-size";              // declaration: font by name
  std::string_view fontStyle = "font-style";            // declaration without effect
  std::string_view fontWeight = "font-weight";          // declaration: emphasis
  std::string_view fontLarge = "font-large";            // class: large font
  std::string_view fontNormal = "font-normal";          // class: normal font
  std::string_view fontSmall = "font-small";            // class: small font
  std::string_view italic = "italic";                   // "font-style" value without effect
  std::string_view justify = "justify";                 // "text-align": aligns left
  std::string_view large = "large";                     // "font-size": large font
  std::string_view larger = "larger";                   // "font-size": large font
  std::string_view left = "left";                       // "text-align": left
  std::string_view normal = "normal";                   // barcode "size" value without effect
  std::string_view right = "right";                     // "text-align": right
  std::string_view small = "small";                     // "font-size": small font
  std::string_view smaller = "smaller";                 // "font-size": small font
  std::string_view size = "size";                       // barcode declaration without effect
  std::string_view textAlign = "text-align";            // declaration: alignment
  std::string_view textDecoration = "text-decoration";  // declaration: underlining
  std::string_view type = "type";                       // barcode declaration: the symbology
  std::string_view underline = "underline";             // "text-decoration": underlined
  std::string_view value = "value";                     // barcode declaration: the data
  std::string_view width = "width";                     // column declaration: percent of the printable width
  std::string_view xLarge = "x-large";                  // "font-size": large font
  std::string_view xSmall = "x-small";                  // "font-size": small font
  std::string_view xxLarge = "xx-large";                // "font-size": large font
  std::string_view xxSmall = "xx-small";                // "font-size": small font
};

struct Style {
  enum Font { Normal = 0, Small = 1, Large = 2 };
  enum Align { Left = 0, Center = 1, Right = 2 };

  double cell() const { return size_x + spacing_x; }

  double width = 0;  // mm
  int font = Normal;
  double size_x = 0;
  double size_y = 0;
  double spacing_x = 0;
  double spacing_y = 0;
  double scale = 0;
  bool bold = false;
  bool underline = false;
  int align = Left;
};

}  // namespace ozn::receipt
