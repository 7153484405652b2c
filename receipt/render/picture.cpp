// Receipt pictures: data URIs decoded through the imaging library's registry, and
// their one-bit versions drawn with the drawing layer.

#include "receipt/render/picture.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "cutl/io/memory_stream.h"
#include "media/imaging.h"
#include "media/raster_converter.h"
#include "platform/gdiplus/gdiplus.h"

namespace ozn::receipt::render {

namespace gdiplus = platform::gdiplus;

namespace {

// Turns the text of a data URI into rows of pixels, and those rows into printable dots.
// decodePicture and readPictureSize share one path, decode, which tests the prefix, unpacks the
// Base64, reads the header and applies the size limits before it spends memory on pixels; the size
// query stops there. Decoded rows that are not bgr24 pass through toBgrPicture. toMonochrome takes
// a valid Picture and a width in dots, and scales and thresholds it in bands. Inside, failures
// travel as exceptions or as a Picture with an error, and decodeOrRefuse turns the exceptions into
// errors.
struct DataUri {
  std::string_view prefix;
  std::int32_t mimeId;
};
// The prefix is compared byte for byte from the start of src, so another letter case or an extra
// parameter before the comma matches neither entry. The number is the id under which decode looks
// up the format in the imaging registry.
constexpr DataUri kDataUris[] = {{"data:image/png;base64,", 3}, {"data:image/jpeg;base64,", 1}};

// Rows of the scaled picture drawn at a time in toMonochrome.
constexpr std::uint64_t kBandBytes = 1 << 20;

// `valid` keeps its default of 0, so the result carries a reason and no pixels.
Picture notValid(std::string error) {
  Picture picture;
  picture.error = std::move(error);
  return picture;
}

// The drawing layer takes signed 32-bit sizes. A larger value throws here instead of turning
// negative in the cast, which would be read as another size or row direction.
std::int32_t side(std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    throw std::out_of_range("bitmap size out of range");
  return static_cast<std::int32_t>(value);
}

// For callers that need a format the drawing layer can read: an unknown one throws, whereas
// toBgrPicture asks media::to_gdiplus_pixel_format itself so that it can fall back to the
// converter.
gdiplus::pixel_format drawingFormat(const media::pixel_format& format) {
  gdiplus::pixel_format out = gdiplus::PixelFormatUndefined;
  if (!media::to_gdiplus_pixel_format(format, out)) throw std::invalid_argument("unsupported pixel format");
  return out;
}

// A drawing surface over rows that the caller owns: the bitmap and its graphics.
struct Canvas {
  // The bitmap draws straight into `rows`, so what is painted needs no copying out, and the rows
  // must outlive the canvas. A constructed canvas has a usable graphics, which is why paint does
  // not test for one.
  Canvas(std::int32_t width, std::int32_t height, std::int32_t stride, gdiplus::pixel_format format,
         unsigned char* rows)
      : bitmap(width, height, stride, format, rows) {
    if (bitmap.get_last_status() == gdiplus::Ok) graphics = gdiplus::graphics::from_image(&bitmap);
    if (!graphics) throw std::runtime_error("bitmap drawing failed");
  }
  // Paints the whole source over white into the destination rectangle.
  void paint(gdiplus::image& source, const gdiplus::rect_f& destination) {
    // Clearing first gives transparent parts a white ground and removes what an earlier paint
    // left, which matters when toMonochrome reuses one canvas for several bands.
    if (graphics->clear(gdiplus::color(0xFFFFFFFFu)) != gdiplus::Ok ||
        graphics->draw_image(&source, destination, 0, 0, static_cast<float>(source.get_width()),
                             static_cast<float>(source.get_height()), gdiplus::UnitPixel) != gdiplus::Ok)
      throw std::runtime_error("bitmap drawing failed");
  }

  // Declared before the graphics, so it is destroyed after it: the graphics draws on this bitmap
  // and must not outlive it.
  gdiplus::bitmap bitmap;
  std::unique_ptr<gdiplus::graphics> graphics;
};

// The picture's rows as a bitmap of the drawing layer (borrowing them).
gdiplus::bitmap sourceBitmap(const media::bitmap_info& info, const unsigned char* pixels) {
  // The constructor wants a non-const pointer; the callers here use the bitmap as a source to draw
  // from. `pixels` must stay alive as long as the returned bitmap.
  return gdiplus::bitmap(side(info.width), side(info.height), side(info.stride), drawingFormat(info.format),
                         const_cast<unsigned char*>(pixels));
}

// The picture, or with `pixels` false only the size its header states (not valid).
Picture decode(const std::string& src, std::uint32_t maxWidth, const PictureCheck& check, bool pixels) {
  // The checks run from cheap to costly, and a failed one returns before the next step. Exceptions
  // from the libraries pass through to decodeOrRefuse.
  if (src.empty()) return notValid("The picture has no src.");
  const DataUri* uri = nullptr;
  for (const DataUri& candidate : kDataUris)
    if (src.compare(0, candidate.prefix.size(), candidate.prefix) == 0) uri = &candidate;
  if (uri == nullptr) return notValid("The picture is not a Base64 PNG or JPEG data URI.");
  // Nothing after the prefix is the empty picture: not valid, but without an error, which
  // writePicture takes as success.
  if (src.size() == uri->prefix.size()) return {};

  auto registry = media::imaging::instance();
  if (!registry) return notValid("The imaging library is not running.");
  const media::mime_record format = registry->mime()->find_by_id(uri->mimeId);
  auto decoder = registry->create_factory()->create_decoder(format);
  if (!decoder) return notValid("There is no decoder for " + format.mime + ".");

  std::string bytes;
  // With `true` the source pumps the whole text through in its constructor, so `bytes` is complete
  // after this statement. The filters made with new belong to the source, which deletes them. The
  // decoder skips characters outside the Base64 alphabet, so `bytes` is empty when none of the
  // text could be used.
  CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(src.data() + uri->prefix.size()),
                         src.size() - uri->prefix.size(), true,
                         new CryptoPP::Base64Decoder(new CryptoPP::StringSink(bytes)));
  if (bytes.empty()) return notValid("The picture's data is not Base64.");

  // Its size from its header first: a picture too large is refused unread.
  cutl::io::memory_reader header(bytes.data(), bytes.size());
  decoder->read_info(&header);
  const std::uint32_t sourceWidth = decoder->info().width, sourceHeight = decoder->info().height;
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
  if (static_cast<std::uint64_t>(sourceWidth) * sourceHeight > kMaxPicturePixels)
    return notValid("The picture of " + std::to_string(sourceWidth) + " x " + std::to_string(sourceHeight) +
                    " pixels is larger than the " + std::to_string(kMaxPicturePixels) + " pixels a receipt takes.");
  // The caller's check sees the header's size, not the shrunk one, and runs after the pixel limit,
  // so it is not asked about pictures that are refused anyway.
  if (check)
    if (std::string refused = check(sourceWidth, sourceHeight); !refused.empty()) return notValid(std::move(refused));
  if (!pixels) {
    Picture size;
    size.sourceWidth = sourceWidth;
    size.sourceHeight = sourceHeight;
    return size;
  }

  // Wider than the paper prints it: shrunk to that width as it is decoded.
  media::decoding_params params;
  // The width is the side that limits the result; the height is set to the largest signed 32-bit
  // value so that it does not constrain the shrinking. Narrower pictures are decoded at their own
  // size and enlarged later by toMonochrome.
  if (maxWidth > 0 && sourceWidth > maxWidth) {
    params.width = maxWidth;
    params.height = 0x7FFFFFFFu;
  }
  // A fresh reader starts at the first byte again, as reading the header has used the other one.
  cutl::io::memory_reader input(bytes.data(), bytes.size());
  cutl::memory_buffer decoded;
  cutl::io::memory_writer output(decoded);
  decoder->decode(params, &input, &output);
  const media::bitmap_info& info = decoder->output();
  // The buffer must hold as many bytes as the description promises, because the later steps walk
  // stride x height bytes without looking at the buffer's size.
  if (!info.valid() || decoded.size() < static_cast<std::uint64_t>(info.stride) * info.height)
    return notValid("The picture cannot be decoded.");
  Picture picture;
  // Rows already in bgr24 are moved, not copied; other formats get new rows, and `decoded` is
  // released on return.
  if (info.format == media::bgr24) {
    picture.valid = 1;
    picture.info = info;
    picture.pixels = std::move(decoded);
  } else {
    picture = toBgrPicture(info, decoded.bytes());
  }
  // Set after the branches because toBgrPicture returns a new Picture that knows just the decoded
  // size.
  picture.sourceWidth = sourceWidth;
  picture.sourceHeight = sourceHeight;
  return picture;
}

// Both public functions are noexcept, so an exception from decode has to end here; it becomes the
// error text of a picture that is not valid.
Picture decodeOrRefuse(const std::string& src, std::uint32_t maxWidth, const PictureCheck& check,
                       bool pixels) noexcept {
  try {
    return decode(src, maxWidth, check, pixels);
  } catch (const std::exception& e) {
    return notValid(std::string("The picture cannot be decoded (") + e.what() + ").");
  } catch (...) {
    return notValid("The picture cannot be decoded.");
  }
}

}  // namespace

// Rows are padded to whole bytes, so 513 dots take (513 + 7) / 8 = 65 bytes. The sum is done in 64
// bits so that a width near the 32-bit limit does not wrap, and `rows` is a double because a
// narrow, tall picture can scale to more rows than an integer size holds.
double pictureBytes(std::uint32_t across, double rows) {
  return rows * static_cast<double>((std::uint64_t{across} + 7) / 8);
}

std::string pastPictureBytes(std::uint32_t width, std::uint32_t height, std::uint32_t across, double rows,
                             std::uint64_t before) {
  const double bytes = pictureBytes(across, rows);
  // Reaching the limit exactly is allowed: at 512 dots across, 64 bytes a row, 16384 rows make
  // 1,048,576 bytes and pass as the first picture, while one row more is refused.
  if (static_cast<double>(before) + bytes <= static_cast<double>(kMaxPictureBytes)) return {};
  char text[320];
  std::snprintf(text, sizeof text,
                "The picture of %u x %u pixels prints as %u x %.0f dots (%.0f bytes), past the %llu bytes of dots "
                "that the pictures of a receipt may send",
                width, height, across, rows, bytes, static_cast<unsigned long long>(kMaxPictureBytes));
  std::string refused = text;
  if (before > 0) refused += " (" + std::to_string(before) + " before it)";
  return refused + ".";
}

Picture decodePicture(const std::string& src, std::uint32_t maxWidth, const PictureCheck& check) noexcept {
  return decodeOrRefuse(src, maxWidth, check, true);
}

Picture readPictureSize(const std::string& src, const PictureCheck& check) noexcept {
  // The width of 0 has no effect, since decode returns before it sets the decoding parameters.
  return decodeOrRefuse(src, 0, check, false);
}

Picture toBgrPicture(const media::bitmap_info& info, const unsigned char* pixels) {
  if (!info.valid() || pixels == nullptr) throw std::logic_error("invalid bitmap");
  Picture picture;
  picture.info = info;
  picture.info.format = media::bgr24;
  // Rows are padded to a multiple of 4 bytes, as the drawing layer requires: 5 pixels take 15
  // bytes and a stride of 16.
  picture.info.stride = media::compute_stride(info.width, 24, 4);
  const std::uint64_t bytes = static_cast<std::uint64_t>(picture.info.stride) * info.height;
  unsigned char* rows = static_cast<unsigned char*>(picture.pixels.allocate(bytes));
  picture.pixels.set_size(bytes);

  gdiplus::pixel_format format = gdiplus::PixelFormatUndefined;
  if (info.format == media::bgr24) {
    for (std::uint32_t y = 0; y < info.height; ++y)
      std::memcpy(rows + static_cast<std::uint64_t>(y) * picture.info.stride,
                  pixels + static_cast<std::uint64_t>(y) * info.stride, picture.info.stride);
  } else if (media::to_gdiplus_pixel_format(info.format, format)) {
    // Source and canvas have the same size, so this pass changes the format and lays transparency
    // over white without scaling.
    gdiplus::bitmap source = sourceBitmap(info, pixels);
    Canvas canvas(side(info.width), side(info.height), side(picture.info.stride), gdiplus::PixelFormat24bppRGB, rows);
    canvas.paint(source, {0, 0, static_cast<float>(info.width), static_cast<float>(info.height)});
  } else {
    // Formats the drawing layer does not read: converted by the imaging library,
    // through straight BGRA when there is an alpha channel to lay over white.
    const bool alpha =
        info.format.kind == media::kind_color_alpha || info.format.kind == media::kind_color_premultiplied;
    media::raster_data_cursor source({info, const_cast<unsigned char*>(pixels)}, 0);
    media::raster_converter converter;
    converter.attach(&source, alpha ? media::bgra32 : media::bgr24);
    if (!converter.attached()) throw std::invalid_argument("unsupported pixel format");
    const media::bitmap_info converted = converter.info();
    if (!alpha) {
      // gather_rows returns the number of rows it delivered; fewer than the height means an
      // incomplete picture, which is given up.
      if (media::gather_rows(converter, nullptr, rows, info.width, info.height, picture.info.stride) != info.height)
        throw std::runtime_error("bitmap conversion failed");
    } else {
      cutl::memory_buffer straight;
      const std::uint64_t size = static_cast<std::uint64_t>(converted.stride) * info.height;
      auto* data = static_cast<unsigned char*>(straight.allocate(size));
      if (media::gather_rows(converter, nullptr, data, info.width, info.height, converted.stride) != info.height)
        throw std::runtime_error("bitmap conversion failed");
      // The second pass lays the BGRA rows over white. It writes into a Picture of its own, so
      // `straight` may be freed when this returns.
      return toBgrPicture(converted, data);
    }
  }
  picture.valid = 1;
  return picture;
}

media::bitmap_info toMonochrome(const Picture& picture, std::uint32_t targetWidth, cutl::memory_buffer& out) {
  if (targetWidth == 0) throw std::invalid_argument("targetWidth");
  const media::bitmap_info& info = picture.info;
  if (!picture.valid || !info.valid() || !picture.pixels.has_storage()) throw std::logic_error("invalid bitmap");
  gdiplus::bitmap given = sourceBitmap(info, picture.pixels.bytes());

  // Computed in double, since width times height can exceed 32 bits. A 1024 x 768 picture at 512
  // dots gives 384 rows; a 1000 x 1 picture at 100 dots rounds to 0 and is raised to one row
  // below.
  const double scaled = std::round(static_cast<double>(targetWidth) * info.height / info.width);
  // Written as a negated comparison so that a NaN is refused too, before the cast to an integer.
  if (!(scaled <= std::numeric_limits<std::int32_t>::max())) throw std::out_of_range("bitmap size out of range");
  const std::uint32_t targetHeight = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scaled));
  const std::int32_t width = side(targetWidth);

  media::bitmap_info mono;
  mono.width = targetWidth;
  mono.height = targetHeight;
  mono.format = {2, 2, 1, 1, 1};
  mono.stride = media::compute_stride(targetWidth, 1, 4);
  // The pixel loop below sets bits and clears none, so these rows have to start out as zero.
  auto* bits = static_cast<unsigned char*>(out.allocate(static_cast<std::uint64_t>(mono.stride) * targetHeight, true));
  out.set_size(static_cast<std::uint64_t>(mono.stride) * targetHeight);

  const std::uint64_t bandStride = static_cast<std::uint64_t>(targetWidth) * 4;
  // A band holds about 1 MiB of 32-bit pixels: at 512 dots a row takes 2048 bytes, so a band has
  // 512 rows, and a height of 1200 is drawn as 512, 512 and 176. Above 262,144 dots the division
  // gives 0, and the clamp keeps one row so that the loop advances.
  const std::uint32_t bandRows =
      static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kBandBytes / bandStride, 1, targetHeight));
  // Drawn in one go, or band by band from 32-bit rows that the drawing layer reads
  // in place (made once from other formats, so that no band converts the whole
  // picture again).
  std::unique_ptr<gdiplus::bitmap> native;
  gdiplus::image* source = &given;
  const gdiplus::pixel_format givenFormat = given.get_pixel_format();
  if (bandRows < targetHeight && givenFormat != gdiplus::PixelFormat32bppRGB &&
      givenFormat != gdiplus::PixelFormat32bppPARGB) {
    native = std::make_unique<gdiplus::bitmap>(side(info.width), side(info.height), gdiplus::PixelFormat32bppPARGB);
    auto graphics = native->get_last_status() == gdiplus::Ok ? gdiplus::graphics::from_image(native.get()) : nullptr;
    if (!graphics || graphics->clear(gdiplus::color(0xFFFFFFFFu)) != gdiplus::Ok ||
        graphics->draw_image(&given, 0, 0, side(info.width), side(info.height)) != gdiplus::Ok)
      throw std::runtime_error("bitmap scaling failed");
    source = native.get();
  }
  cutl::memory_buffer bandPixels;
  auto* band = static_cast<unsigned char*>(bandPixels.allocate(bandStride * bandRows));
  Canvas canvas(width, static_cast<std::int32_t>(bandRows), side(bandStride), gdiplus::PixelFormat32bppRGB, band);
  for (std::uint32_t top = 0; top < targetHeight; top += bandRows) {
    try {
      // The whole picture is drawn at its full target size, shifted up by `top`, and the canvas
      // cuts it to the band. Keeping the same scale for each band makes the rows meet without
      // seams.
      canvas.paint(*source, {0, -static_cast<float>(top), static_cast<float>(width), static_cast<float>(targetHeight)});
    } catch (const std::runtime_error&) {
      throw std::runtime_error("bitmap scaling failed");
    }
    // The last band may be shorter; the canvas rows past the picture's end are white and are not
    // read.
    const std::uint32_t rows = std::min(bandRows, targetHeight - top);
    for (std::uint32_t y = 0; y < rows; ++y) {
      const unsigned char* pixel = band + y * bandStride;
      unsigned char* row = bits + static_cast<std::uint64_t>(top + y) * mono.stride;
      for (std::uint32_t x = 0; x < targetWidth; ++x, pixel += 4) {
        // The bytes are blue, green, red and one unused. Each is divided before adding, so
        // fractions are dropped: 50, 50, 50 gives 12 + 25 + 12 = 49 and prints, while 52, 52, 52
        // gives 52 and stays paper.
        const unsigned gray = pixel[0] / 4u + pixel[1] / 2u + pixel[2] / 4u;
        // Column 10 lands in byte 1 under the mask 0x80 >> 2 = 0x20.
        if (gray <= 50) row[x >> 3] |= static_cast<unsigned char>(0x80u >> (x & 7));
      }
    }
  }
  return mono;
}

}  // namespace ozn::receipt::render
