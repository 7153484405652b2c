#pragma once
// The tagged values of metadata queries and encoder options: the imaging layer's
// PROPVARIANT. The type codes are the published VARTYPE values, so that code written
// against the query language tests the same codes (VT_UI2 for a TIFF SHORT, VT_UI8
// for a RATIONAL, VT_LPWSTR for XMP texts, VT_UNKNOWN for a nested reader).
//
// Scalars of the integer types live in `integer` (signed ones sign-extended), VT_R4
// and VT_R8 in `real`, VT_LPSTR in `text` (bytes as stored, for Exif ASCII usually
// ASCII or UTF-8), VT_LPWSTR and VT_BSTR in `wide_text`, VT_BLOB in `blob`, vectors
// (VT_VECTOR | element type) of integer elements in `integers` and of real ones in
// `reals`, VT_UNKNOWN in `reader`.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::wic {

class metadata_query_reader;

using VARTYPE = std::uint16_t;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_LPSTR = 30;
inline constexpr VARTYPE VT_LPWSTR = 31;
inline constexpr VARTYPE VT_BLOB = 65;
inline constexpr VARTYPE VT_VECTOR = 0x1000;

struct prop_variant {
  VARTYPE vt = VT_EMPTY;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
  std::u16string wide_text;
  std::vector<std::uint8_t> blob;
  std::vector<std::int64_t> integers;
  std::vector<double> reals;
  std::shared_ptr<metadata_query_reader> reader;

  bool empty() const noexcept { return vt == VT_EMPTY; }
  void clear() { *this = prop_variant{}; }

  static prop_variant of_integer(VARTYPE type, std::int64_t value) {
    prop_variant v;
    v.vt = type;
    v.integer = value;
    return v;
  }
  static prop_variant ui1(std::uint8_t value) { return of_integer(VT_UI1, value); }
  static prop_variant ui2(std::uint16_t value) { return of_integer(VT_UI2, value); }
  static prop_variant ui4(std::uint32_t value) { return of_integer(VT_UI4, value); }
  // A TIFF RATIONAL: numerator in the low 32 bits, denominator in the high 32 bits.
  static prop_variant ui8(std::uint64_t value) { return of_integer(VT_UI8, static_cast<std::int64_t>(value)); }
  static prop_variant r4(float value) {
    prop_variant v;
    v.vt = VT_R4;
    v.real = value;
    return v;
  }
  static prop_variant lpstr(std::string value) {
    prop_variant v;
    v.vt = VT_LPSTR;
    v.text = std::move(value);
    return v;
  }
  static prop_variant lpwstr(std::u16string value) {
    prop_variant v;
    v.vt = VT_LPWSTR;
    v.wide_text = std::move(value);
    return v;
  }
  static prop_variant of_blob(std::vector<std::uint8_t> bytes) {
    prop_variant v;
    v.vt = VT_BLOB;
    v.blob = std::move(bytes);
    return v;
  }
  static prop_variant unknown(std::shared_ptr<metadata_query_reader> nested) {
    prop_variant v;
    v.vt = VT_UNKNOWN;
    v.reader = std::move(nested);
    return v;
  }
};

}  // namespace platform::wic
