#pragma once
// The receipt model: the parsed form of a receipt file and the input of the layout.
//
// A receipt is an optional header, any number of body sections and an optional
// footer; a section is a list of rows, a row a list of columns, and a column a list
// of parts (text, line break, horizontal rule, picture, barcode) with the cell's
// classes and style declarations. An empty part prints nothing and does not count
// for its row. This file also holds the barcode types a declaration may name and the
// check and encoding of barcode data for the ESC/POS barcode command (GS k), which
// both renderers use.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ozn::receipt::model {

using Classes = std::set<std::string>;
using Declarations = std::map<std::string, std::string>;

class Part {
 public:
  enum Kind { Text = 0, Break = 1, Rule = 2, Picture = 3, Barcode = 4 };

  explicit Part(int kind) : kind(kind) {}
  virtual ~Part() = default;
  virtual bool isEmpty() const = 0;

  const int kind;
};

class TextPart final : public Part {
 public:
  explicit TextPart(std::string text = {}) : Part(Text), text(std::move(text)) {}
  bool isEmpty() const override { return text.empty(); }

  std::string text;  // UTF-8, as the parser read it
};

class BreakPart final : public Part {
 public:
  BreakPart() : Part(Break) {}
  bool isEmpty() const override { return false; }
};

class HLinePart final : public Part {
 public:
  HLinePart() : Part(Rule) {}
  bool isEmpty() const override { return false; }
};

class ImagePart final : public Part {
 public:
  ImagePart() : Part(Picture) {}
  bool isEmpty() const override { return src.empty(); }

  std::string alt;
  std::string src;  // a data URI
};

class BarcodePart final : public Part {
 public:
  BarcodePart() : Part(Barcode) {}
  bool isEmpty() const override { return declarations.empty(); }

  Declarations declarations;  // "type" and "value" are read
};

struct Column {
  Classes classes;
  Declarations style;  // a picture or barcode row's column holds "width": "100%"
  std::vector<std::shared_ptr<Part>> parts;
};

struct Row {
  std::vector<std::shared_ptr<Column>> columns;

  // Every part of every column absent or empty.
  bool isEmpty() const;
};

struct Section {
  std::vector<std::shared_ptr<Row>> rows;
};

struct Receipt {
  std::shared_ptr<Section> header;  // empty without a header element
  std::vector<std::shared_ptr<Section>> sections;
  std::shared_ptr<Section> footer;  // empty without a footer element
};

bool hasName(const Classes& classes, std::string_view name);
bool hasName(const Declarations& declarations, std::string_view name);
// The value declared under the name; empty when there is none.
std::string declaration(const Declarations& declarations, std::string_view name);
// The declaration read as a percentage (50% gives 50); nothing when it is missing or
// not a percentage.
std::optional<double> percentDeclaration(const Declarations& declarations, std::string_view name);

// Barcode types; 0 for an empty name or one not listed.
using BarcodeType = int;
inline constexpr BarcodeType kNoBarcode = 0;
inline constexpr BarcodeType kUpcA = 1;
inline constexpr BarcodeType kUpcE = 2;
inline constexpr BarcodeType kEan13 = 3;
inline constexpr BarcodeType kEan8 = 4;
inline constexpr BarcodeType kCode39 = 5;
inline constexpr BarcodeType kCode93 = 6;
inline constexpr BarcodeType kCode128 = 7;
inline constexpr BarcodeType kItf = 8;
inline constexpr BarcodeType kCodabar = 9;

// The checked and encoded data of one barcode.
struct BarcodeData {
  bool valid = false;
  BarcodeType type = kNoBarcode;
  unsigned char system = 0;  // m of GS k
  std::string prefix;        // the count byte of the systems that carry one
  std::string data;          // the bytes after the command's header
  std::string value;         // the declared data, unchanged
};

// The type of a name ("UPCA" ... "CODABAR"), compared without regard to case.
BarcodeType barcodeType(std::string_view name);
BarcodeData encodeBarcode(BarcodeType type, std::string_view value);
// The name of a type ("UPCA" ... "CODABAR"); empty for one that is not listed.
std::string_view barcodeTypeName(BarcodeType type);
// Why encodeBarcode refuses the value for the type, as a sentence for the job's
// report (the value shown up to 64 bytes).
std::string barcodeProblem(BarcodeType type, std::string_view value);

}  // namespace ozn::receipt::model
