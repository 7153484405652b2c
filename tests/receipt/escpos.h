#pragma once
// The ESC/POS bytes that the receipt suites expect, written out from the printers'
// command tables (the default command set of the built-in profiles) rather than
// taken from the renderer: framing, lines of text, rules, barcodes and pictures.

#include <algorithm>
#include <initializer_list>
#include <string>

namespace escpos {

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

inline std::string times(int count, const std::string& piece) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

inline const std::string kInit = bytes({0x1B, 0x40, 0x1B, 0x21, 0x00, 0x1B, 0x74, 0x00, 0x1D, 0x50, 0x00, 0x00});
inline const std::string kLineFeed = bytes({0x0A});
inline const std::string kCut = bytes({0x1D, 0x56, 0x00});
inline const std::string kBoldOn = bytes({0x1B, 0x45, 0x01});
inline const std::string kBoldOff = bytes({0x1B, 0x45, 0x00});
inline const std::string kUnderlineOn = bytes({0x1B, 0x2D, 0x01});
inline const std::string kUnderlineOff = bytes({0x1B, 0x2D, 0x00});
inline const std::string kFontNormal = bytes({0x1B, 0x21, 0x00});
inline const std::string kFontSmall = bytes({0x1B, 0x21, 0x01});
inline const std::string kFontLarge = bytes({0x1B, 0x21, 0x30});
inline const std::string kAlignLeft = bytes({0x1B, 0x61, 0x00});
inline const std::string kAlignCenter = bytes({0x1B, 0x61, 0x01});

inline std::string codePage(int table) { return bytes({0x1B, 0x74, table}); }
// ESC J n: 3 mm and 6 mm at 1/360 inch.
inline std::string feed(int units) { return bytes({0x1B, 0x4A, units}); }
inline const std::string kFeed3 = feed(43);
inline const std::string kFeed6 = feed(85);

// The plain style: normal font, no emphasis, no underline.
inline const std::string kPlain = kFontNormal + kBoldOff + kUnderlineOff;

// A whole stream around the bytes of its lines.
inline std::string document(const std::string& lines) {
  return kInit + kLineFeed + lines + kFontNormal + times(4, kLineFeed) + kCut;
}

// A line that starts with a text or a rule, and its end.
inline std::string lineStart() { return kAlignLeft + codePage(0); }
inline std::string lineEnd() { return kFontNormal + kLineFeed; }
inline std::string textLine(const std::string& style, const std::string& text) {
  return lineStart() + style + text + lineEnd();
}

// GS k m [n] d...: the barcode line with its settings and feeds.
inline std::string barcode(int system, const std::string& data) {
  return kAlignCenter + kFeed3 + bytes({0x1D, 0x68, 104}) + bytes({0x1D, 0x77, 3}) + bytes({0x1D, 0x66, 1}) +
         bytes({0x1D, 0x48, 2}) + bytes({0x1D, 0x6B, system}) + data + kFeed3;
}

inline std::string little16(unsigned value) {
  return bytes({static_cast<int>(value & 0xFF), static_cast<int>(value >> 8)});
}

// GS ( L function 112 (store, 1 x 1, colour 1) and function 50 (print).
inline std::string graphic(unsigned width, unsigned rows, const std::string& data) {
  return bytes({0x1D, 0x28, 0x4C}) + little16(10 + static_cast<unsigned>(data.size())) +
         bytes({0x30, 0x70, 0x30, 0x01, 0x01, 0x31}) + little16(width) + little16(rows) + data +
         bytes({0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x02});
}

// GS v 0 at normal size.
inline std::string raster(unsigned bytesPerRow, unsigned rows, const std::string& data) {
  return bytes({0x1D, 0x76, 0x30, 0x00}) + little16(bytesPerRow) + little16(rows) + data;
}

// A black picture `width` dots across (a multiple of 8) and `rows` high in GS ( L
// bands, each of as many rows as the command's 16-bit length carries.
inline std::string blackGraphic(unsigned width, unsigned rows) {
  const unsigned bytesPerRow = width / 8;
  const unsigned band = std::min(65535u, 65525u / bytesPerRow);
  std::string commands;
  for (unsigned top = 0; top < rows; top += band) {
    const unsigned n = std::min(band, rows - top);
    commands += graphic(width, n, std::string(static_cast<std::size_t>(n) * bytesPerRow, '\xFF'));
  }
  return commands;
}

// A picture's line: feeds around its commands.
inline std::string picture(const std::string& commands) { return kFeed3 + commands + kFeed6; }

}  // namespace escpos
