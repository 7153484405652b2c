/*
 * Gives the imaging code its named failure codes as compile-time constants, each built by one
 * helper from a shared prefix and a low byte. They have the same HRESULT type as the general
 * codes, so callers can return either kind and test the result in one way. Being inline constexpr,
 * they can be included by several sources without duplicate definitions.
 */
#pragma once
// HRESULT values of the imaging layer (facility WINCODEC_ERR, 0x898), with their
// published values, since logs and texts show them. The
// common values (S_OK, E_FAIL, E_INVALIDARG, ...) are in "platform/error.h".

#include "platform/error.h"

namespace platform::wic {

using platform::HRESULT;

namespace detail {
// ORs the code into the low byte of the prefix, so 0x04 gives 0x88982F04. A code must stay within
// 0xFF, or its higher bits would merge into the prefix. The prefix has the top bit set, which
// marks an HRESULT as a failure.
constexpr HRESULT wincodec(std::uint32_t code) { return static_cast<HRESULT>(0x88982F00u | code); }
}  // namespace detail

inline constexpr HRESULT WINCODEC_ERR_WRONGSTATE = detail::wincodec(0x04);
inline constexpr HRESULT WINCODEC_ERR_VALUEOUTOFRANGE = detail::wincodec(0x05);
// The BMP reader answers this when the "BM" signature is absent, as opposed to a BMP file with a
// faulty header.
inline constexpr HRESULT WINCODEC_ERR_UNKNOWNIMAGEFORMAT = detail::wincodec(0x07);
inline constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDVERSION = detail::wincodec(0x0B);
inline constexpr HRESULT WINCODEC_ERR_NOTINITIALIZED = detail::wincodec(0x0C);
inline constexpr HRESULT WINCODEC_ERR_PROPERTYNOTFOUND = detail::wincodec(0x40);
inline constexpr HRESULT WINCODEC_ERR_PROPERTYNOTSUPPORTED = detail::wincodec(0x41);
inline constexpr HRESULT WINCODEC_ERR_PROPERTYSIZE = detail::wincodec(0x42);
inline constexpr HRESULT WINCODEC_ERR_CODECNOTHUMBNAIL = detail::wincodec(0x44);
inline constexpr HRESULT WINCODEC_ERR_PALETTEUNAVAILABLE = detail::wincodec(0x45);
inline constexpr HRESULT WINCODEC_ERR_CODECTOOMANYSCANLINES = detail::wincodec(0x46);
inline constexpr HRESULT WINCODEC_ERR_INTERNALERROR = detail::wincodec(0x48);
inline constexpr HRESULT WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS = detail::wincodec(0x49);
inline constexpr HRESULT WINCODEC_ERR_COMPONENTNOTFOUND = detail::wincodec(0x50);
// Also covers sizes the codec cannot hold or express, such as a BMP file whose length would not
// fit in 32 bits.
inline constexpr HRESULT WINCODEC_ERR_IMAGESIZEOUTOFRANGE = detail::wincodec(0x51);
inline constexpr HRESULT WINCODEC_ERR_TOOMUCHMETADATA = detail::wincodec(0x52);
// In the BMP reader this concerns pixel data that is missing or cut short, while
// WINCODEC_ERR_BADHEADER concerns contradictory or unreadable header fields.
inline constexpr HRESULT WINCODEC_ERR_BADIMAGE = detail::wincodec(0x60);
inline constexpr HRESULT WINCODEC_ERR_BADHEADER = detail::wincodec(0x61);
inline constexpr HRESULT WINCODEC_ERR_FRAMEMISSING = detail::wincodec(0x62);
inline constexpr HRESULT WINCODEC_ERR_BADMETADATAHEADER = detail::wincodec(0x63);
inline constexpr HRESULT WINCODEC_ERR_BADSTREAMDATA = detail::wincodec(0x70);
inline constexpr HRESULT WINCODEC_ERR_STREAMWRITE = detail::wincodec(0x71);
inline constexpr HRESULT WINCODEC_ERR_STREAMREAD = detail::wincodec(0x72);
inline constexpr HRESULT WINCODEC_ERR_STREAMNOTAVAILABLE = detail::wincodec(0x73);
inline constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT = detail::wincodec(0x80);
inline constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDOPERATION = detail::wincodec(0x81);
inline constexpr HRESULT WINCODEC_ERR_COMPONENTINITIALIZEFAILURE = detail::wincodec(0x8B);
inline constexpr HRESULT WINCODEC_ERR_INSUFFICIENTBUFFER = detail::wincodec(0x8C);
inline constexpr HRESULT WINCODEC_ERR_DUPLICATEMETADATAPRESENT = detail::wincodec(0x8D);
inline constexpr HRESULT WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE = detail::wincodec(0x8E);
inline constexpr HRESULT WINCODEC_ERR_UNEXPECTEDSIZE = detail::wincodec(0x8F);
inline constexpr HRESULT WINCODEC_ERR_INVALIDQUERYREQUEST = detail::wincodec(0x90);
inline constexpr HRESULT WINCODEC_ERR_UNEXPECTEDMETADATATYPE = detail::wincodec(0x91);
inline constexpr HRESULT WINCODEC_ERR_INVALIDQUERYCHARACTER = detail::wincodec(0x93);

}  // namespace platform::wic
