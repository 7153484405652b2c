// Empty rows, declaration lookups, barcode types and barcode data.

#include "receipt/model/receipt.h"

#include <algorithm>
#include <locale>

#include "receipt/grammar/declarations.h"

namespace ozn::receipt::model {

namespace {

// The position is the barcode type minus one, here as in kTypeValues and the rules of ruleOf:
// "EAN13" at index 2 is type 3. The three tables must keep the same order and length.
constexpr std::string_view kTypeNames[] = {"UPCA",   "UPCE",    "EAN13", "EAN8",   "CODE39",
                                           "CODE93", "CODE128", "ITF",   "CODABAR"};

bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool among(unsigned char c, std::string_view set) { return set.find(static_cast<char>(c)) != std::string_view::npos; }

// The bytes a type allows, and the counts it takes, with the ESC/POS system.
struct Rule {
  // In the ESC/POS barcode command, systems 0 to 6 take NUL-ended data and 72 and 73 take counted
  // data, so this number and the counted flag must change together.
  unsigned char system;
  bool (*allowed)(unsigned char);
  // Judges the data as it will be sent, after encodeBarcode has added a CODE128 code set; 253
  // characters plus "{A" make the 255 allowed there.
  bool (*count)(std::string_view data);
  bool counted;  // a count byte first instead of a NUL at the end
};

// What each type takes, in words.
constexpr std::string_view kTypeValues[] = {
    "11 or 12 digits",
    "6 digits, or 7, 8, 11 or 12 digits starting with 0",
    "12 or 13 digits",
    "7 or 8 digits",
    "1 to 255 letters, digits, blanks and $ % * + - . /",
    "1 to 255 ASCII characters",
    "1 to 253 ASCII characters, or 3 to 255 starting with its code set {A, {B or {C",
    "an even number of 2 to 254 digits",
    "2 to 255 digits, letters A to D and $ + - . / :",
};

const Rule& ruleOf(BarcodeType type) {
  static const Rule rules[] = {
      {0, digit, [](std::string_view d) { return d.size() == 11 || d.size() == 12; }, false},
      {1, digit,
       [](std::string_view d) {
         // Reading the first digit needs data that is not empty; encodeBarcode returns early for
         // an empty value.
         const std::size_t n = d.size();
         return n == 6 || (d.front() == '0' && (n == 7 || n == 8 || n == 11 || n == 12));
       },
       false},
      {2, digit, [](std::string_view d) { return d.size() == 12 || d.size() == 13; }, false},
      {3, digit, [](std::string_view d) { return d.size() == 7 || d.size() == 8; }, false},
      {4, [](unsigned char c) { return letter(c) || digit(c) || among(c, " $%*+-./"); },
       [](std::string_view d) { return d.size() >= 1 && d.size() <= 255; }, false},
      {72, [](unsigned char c) { return c <= 0x7F; },
       [](std::string_view d) { return d.size() >= 1 && d.size() <= 255; }, true},
      {73, [](unsigned char c) { return c <= 0x7F; },
       [](std::string_view d) { return d.size() >= 2 && d.size() <= 255; }, true},
      {5, digit, [](std::string_view d) { return d.size() % 2 == 0 && d.size() >= 2 && d.size() <= 254; }, false},
      {6,
       [](unsigned char c) {
         return digit(c) || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd') || among(c, "$+-./:");
       },
       [](std::string_view d) { return d.size() >= 2 && d.size() <= 255; }, false},
  };
  // Has no range check of its own: the caller must have ruled out kNoBarcode and values past
  // kCodabar.
  return rules[type - 1];
}

}  // namespace

bool Row::isEmpty() const {
  // A row without columns is empty too, as are null columns and columns without parts; one part
  // with content is enough to keep the row.
  return std::all_of(columns.begin(), columns.end(), [](const std::shared_ptr<Column>& column) {
    return !column || std::all_of(column->parts.begin(), column->parts.end(),
                                  [](const std::shared_ptr<Part>& part) { return !part || part->isEmpty(); });
  });
}

bool hasName(const Classes& classes, std::string_view name) { return classes.find(std::string(name)) != classes.end(); }

bool hasName(const Declarations& declarations, std::string_view name) {
  return declarations.find(std::string(name)) != declarations.end();
}

std::string declaration(const Declarations& declarations, std::string_view name) {
  auto it = declarations.find(std::string(name));
  // An absent name reads the same as one declared with an empty value; hasName tells them apart.
  return it == declarations.end() ? std::string() : it->second;
}

std::optional<double> percentDeclaration(const Declarations& declarations, std::string_view name) {
  auto it = declarations.find(std::string(name));
  // No value means the name was not declared, which makeStyle takes as full width.
  if (it == declarations.end()) return std::nullopt;
  return html::parsePercentage(it->second);
}

BarcodeType barcodeType(std::string_view name) {
  if (name.empty()) return kNoBarcode;
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  std::string upper(name);
  for (char& c : upper) c = ctype.toupper(c);
  // The comparison ignores case: "ean13" becomes "EAN13", matches index 2 and returns type 3.
  for (std::size_t i = 0; i < std::size(kTypeNames); ++i)
    if (upper == kTypeNames[i]) return static_cast<BarcodeType>(i + 1);
  return kNoBarcode;
}

// Builds the bytes for the printer in steps: check each byte, add a code set, check the length,
// then add the count or the NUL. A failed check returns the result without setting valid, though
// type and, past the first test, value are filled in for the caller.
BarcodeData encodeBarcode(BarcodeType type, std::string_view value) {
  BarcodeData result;
  result.type = type;
  if (value.empty() || type < kUpcA || type > kCodabar) return result;
  result.value = value;
  const Rule& rule = ruleOf(type);
  std::string data;
  data.reserve(value.size() + 3);
  for (char c : value) {
    if (!rule.allowed(static_cast<unsigned char>(c))) return result;
    data.push_back(c);
  }
  // CODE128 data names its code set: "{A", "{B" or "{C"; without one it gets "{B"
  // when it holds a lower-case letter and "{A" otherwise.
  if (type == kCode128 && !(data.size() >= 3 && data[0] == '{' && among(static_cast<unsigned char>(data[1]), "ABC")))
    data.insert(0, std::any_of(data.begin(), data.end(), [](char c) { return c >= 'a' && c <= 'z'; }) ? "{B" : "{A");
  // Must follow the code set insertion, since the added bytes count: "abc" becomes "{Babc", 5
  // bytes.
  if (!rule.count(data)) return result;
  result.valid = true;
  result.system = rule.system;
  // The count fits one byte because the counted rules stop at 255. For "{Babc" the prefix is the
  // byte 5; an EAN13 value gets a NUL at its end instead.
  if (rule.counted)
    result.prefix.assign(1, static_cast<char>(data.size()));
  else
    data.push_back('\0');
  result.data = std::move(data);
  return result;
}

std::string_view barcodeTypeName(BarcodeType type) {
  return type >= kUpcA && type <= kCodabar ? kTypeNames[type - 1] : std::string_view();
}

// Words the reason for a barcode already found unusable; it does not test the value against the
// type's rule itself.
std::string barcodeProblem(BarcodeType type, std::string_view value) {
  if (type < kUpcA || type > kCodabar) {
    std::string text = "The barcode type is not one of";
    // The first name follows a blank and the others a comma, giving "one of UPCA, UPCE" and so on.
    for (std::string_view name : kTypeNames) (text += name == kTypeNames[0] ? " " : ", ") += name;
    return text + ".";
  }
  const std::string name(kTypeNames[type - 1]);
  if (value.empty()) return "The " + name + " barcode has no value.";
  constexpr std::size_t kShown = 64;
  // Keeps the message short: a value of 70 bytes shows its first 64 and three dots.
  const std::string shown = value.size() > kShown ? std::string(value.substr(0, kShown)) + "..." : std::string(value);
  return "The barcode value \"" + shown + "\" cannot be encoded as " + name + ", which takes " +
         std::string(kTypeValues[type - 1]) + ".";
}

}  // namespace ozn::receipt::model
