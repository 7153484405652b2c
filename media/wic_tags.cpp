// The size, resolution and orientation tag writers.

#include "media/wic_tags.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace media {

namespace wic = platform::wic;

namespace {

// ExifVersion is defined as four raw characters without a terminating zero, so they go in as a
// blob and not as a string.
wic::prop_variant exif_version() { return wic::prop_variant::of_blob({'0', '2', '2', '0'}); }

// Packs a RATIONAL the way WIC takes one in a ui8: numerator in the low 32 bits, denominator, here
// fixed at 1, in the high 32. The fraction is cut off, so 72.9 gives 0x0000000100000048, which
// reads as 72/1.
std::uint64_t rational(float value) {
  const double whole = std::trunc(static_cast<double>(value));
  // The range is clamped before the cast, because converting a double outside the 32-bit range is
  // undefined. Negative values become 0 and too large ones the maximum.
  const std::uint32_t numerator = whole <= 0              ? 0
                                  : whole >= 4294967295.0 ? 0xFFFFFFFFu
                                                          : static_cast<std::uint32_t>(whole);
  return (std::uint64_t{1} << 32) | numerator;
}

float round_half_away(float v) { return std::round(v); }

// The tags of a new frame; `root` is "/app1/ifd" or "/ifd".
int write_tags(wic::metadata_query_writer& writer, const std::string& root, bool ifd0_size, const size& size,
               const resolution& r, std::uint32_t orientation) {
  if (ifd0_size) {
    writer.set_metadata_by_name(root + "/{ushort=256}", wic::prop_variant::ui4(size.width));
    writer.set_metadata_by_name(root + "/{ushort=257}", wic::prop_variant::ui4(size.height));
  }
  if (orientation != 0)
    writer.set_metadata_by_name(root + "/{ushort=274}",
                                wic::prop_variant::ui2(static_cast<std::uint16_t>(orientation)));
  // Units are checked inside the conversion, so an unknown one throws here, after the size and
  // orientation tags have already been set on the writer.
  if (r.unit != 0) {
    const resolution dpi = r.to_dots_per_inch();
    writer.set_metadata_by_name(root + "/{ushort=282}", wic::prop_variant::ui8(rational(dpi.x)));
    writer.set_metadata_by_name(root + "/{ushort=283}", wic::prop_variant::ui8(rational(dpi.y)));
    // ResolutionUnit 2 means inches, which matches the converted values whatever unit the caller
    // gave.
    writer.set_metadata_by_name(root + "/{ushort=296}", wic::prop_variant::ui2(2));
  }
  writer.set_metadata_by_name(root + "/exif/{ushort=36864}", exif_version());
  writer.set_metadata_by_name(root + "/exif/{ushort=40962}", wic::prop_variant::ui4(size.width));
  writer.set_metadata_by_name(root + "/exif/{ushort=40963}", wic::prop_variant::ui4(size.height));
  return 0;
}

}  // namespace

resolution resolution::to_dots_per_inch() const {
  switch (unit) {
    case 0: return {};
    case 1: return {x, y, 1};
    // Rounding here matters because rational() truncates later: 118 dots per centimetre gives
    // 299.72, stored as 300 and not 299.
    case 2: return {round_half_away(x * 2.54f), round_half_away(y * 2.54f), 1};
    default: throw std::logic_error("Unknown resolution unit");
  }
}

int update_size_tags(wic::bitmap_frame_encode& frame, const mime_record& format, const size& size) {
  if (format.id != 1 && format.id != 2) return 0;
  std::shared_ptr<wic::metadata_query_writer> writer;
  if (platform::failed(frame.get_metadata_query_writer(writer)) || !writer) return 1;
  const bool jpeg = format.id == 1;
  const std::string root = jpeg ? "/app1/ifd" : "/ifd";
  for (const auto& [tag, value] : {std::pair{256, size.width}, std::pair{257, size.height}}) {
    const std::string path = root + "/{ushort=" + std::to_string(tag) + "}";
    // A JPEG keeps its size in IFD0 only where the copied metadata already had it.
    wic::prop_variant present;
    // For a JPEG the read serves as an existence test and its value is dropped; width and length
    // are tested separately. A TIFF skips the test, so both tags are written even if the copied
    // metadata lacked them.
    if (jpeg && platform::failed(writer->get_metadata_by_name(path, present))) continue;
    writer->set_metadata_by_name(path, wic::prop_variant::ui4(value));
  }
  writer->set_metadata_by_name(root + "/exif/{ushort=36864}", exif_version());
  writer->set_metadata_by_name(root + "/exif/{ushort=40962}", wic::prop_variant::ui4(size.width));
  writer->set_metadata_by_name(root + "/exif/{ushort=40963}", wic::prop_variant::ui4(size.height));
  return 0;
}

int write_jpeg_tags(wic::metadata_query_writer& writer, const size& size, const resolution& r,
                    std::uint32_t orientation) {
  return write_tags(writer, "/app1/ifd", false, size, r, orientation);
}

int write_tiff_tags(wic::metadata_query_writer& writer, const size& size, const resolution& r,
                    std::uint32_t orientation) {
  return write_tags(writer, "/ifd", true, size, r, orientation);
}

}  // namespace media
