#pragma once
// Receipt pictures: the data URIs of a receipt's pictures decoded into bitmaps that
// both renderers can use, and the one-bit version that ESC/POS raster commands
// print.
//
// decodePicture takes a Base64 PNG or JPEG data URI, decodes it with the first
// decoder that the imaging library registers for that format, and hands the pixels
// out as bgr24 rows (stride 4-byte aligned) whatever format the decoder delivered:
// bgr24 as it comes, formats the drawing layer knows drawn over opaque white (so
// transparency prints as paper), the others converted by the imaging library. It
// never throws: a picture that cannot be had is not valid and says why in `error`;
// a data URI with nothing after its prefix is not valid either but has no error, it
// is an empty picture that prints nothing.
//
// A picture is decoded no larger than the paper prints it: one wider than
// `maxWidth` (when not 0) is shrunk to that width while it is decoded (keeping its
// aspect ratio), so that its whole size is never held. One of more than
// kMaxPicturePixels pixels is refused from its header, before it is decoded, and so
// is one that the caller's check refuses for the size it would print at.
//
// A picture is printed across the whole width, so one a pixel wide would otherwise
// ask for metres of paper in a few bytes of markup, and hold the window thread and
// its memory while it is scaled: the pictures of one receipt print at most
// kMaxPictureBytes of one-bit dots together, in the printer's dots, raw or drawn.

#include <cstdint>
#include <functional>
#include <string>

#include "cutl/memory_buffer.h"
#include "media/raster.h"

namespace ozn::receipt::render {

// The most pixels (width times height, as the header states them) of a picture
// that is decoded: 100 megapixels.
inline constexpr std::uint64_t kMaxPicturePixels = 100'000'000;

// The most bytes of dots (8 dots a byte, a row's last byte padded) that the pictures
// of one receipt print: 1 MiB, some 2.3 m of pictures 512 dots across at 180 dots
// an inch.
inline constexpr std::uint64_t kMaxPictureBytes = 1u << 20;

// The bytes of dots of a picture printed `across` dots wide and `rows` high.
double pictureBytes(std::uint32_t across, double rows);
// Why a picture of `width` x `height` pixels (as its header states them) that prints
// as `across` x `rows` dots may not print after pictures of `before` bytes of dots:
// empty when they stay within kMaxPictureBytes together.
std::string pastPictureBytes(std::uint32_t width, std::uint32_t height, std::uint32_t across, double rows,
                             std::uint64_t before);

struct Picture {
  int valid = 0;  // non-zero when info and pixels may be used
  media::bitmap_info info;
  cutl::memory_buffer pixels;
  std::string error;  // why a picture that is not valid could not be had; empty for an empty picture
  // The size the picture's header states (info holds the size it was decoded at).
  std::uint32_t sourceWidth = 0;
  std::uint32_t sourceHeight = 0;
};

// Why a picture of the size its header states may not be printed (the reason is
// the picture's error); empty when it may be decoded.
using PictureCheck = std::function<std::string(std::uint32_t width, std::uint32_t height)>;

Picture decodePicture(const std::string& src, std::uint32_t maxWidth = 0, const PictureCheck& check = {}) noexcept;
// The size a picture's header states (sourceWidth, sourceHeight), checked as
// decodePicture checks it, without decoding its pixels: never valid; with the error
// that decodePicture would give before decoding, or a size of 0 for an empty picture.
Picture readPictureSize(const std::string& src, const PictureCheck& check = {}) noexcept;

// The picture as bgr24 rows of its own, from decoded rows in any of the imaging
// library's pixel formats (the rows at `pixels`, `info.stride` bytes apart). Throws
// std::invalid_argument "unsupported pixel format" for a format that is neither the
// drawing layer's nor convertible, std::runtime_error for a failed drawing.
Picture toBgrPicture(const media::bitmap_info& info, const unsigned char* pixels);

// A one-bit version of the picture, `targetWidth` dots wide and as high as keeps its
// aspect ratio (at least one row): scaled with the drawing layer's default
// interpolation, each pixel a set bit (a printed dot) when its gray B/4 + G/2 + R/4
// is 50 or less, 8 pixels a byte with the leftmost in the highest bit, rows with
// the stride media::compute_stride(width, 1, 4) written into `out`. Returns its
// description (format {2, 2, 1, 1, 1}). Throws std::invalid_argument "targetWidth"
// for a width of 0, std::logic_error "invalid bitmap" for a picture that is not
// valid, std::invalid_argument "unsupported pixel format" for a picture the drawing
// layer cannot read, and std::runtime_error "bitmap scaling failed" when drawing
// fails.
media::bitmap_info toMonochrome(const Picture& picture, std::uint32_t targetWidth, cutl::memory_buffer& out);

}  // namespace ozn::receipt::render
