#pragma once
// The imaging layer: the decoders, encoders, converters, scalers and metadata that
// the imaging library calls, as small interfaces over libjpeg, libpng, libtiff and
// our own BMP codec.
//
// An imaging_factory (create_imaging_factory, the CoCreateInstance of
// CLSID_WICImagingFactory) makes every object. A bitmap_decoder reads one image
// file from a byte stream (platform/stream.h; the format is recognised by content, or
// named by container GUID) and hands out its frames; a frame is a bitmap_source with its
// resolution, colour contexts (ICC profiles), a metadata query reader and a metadata
// block reader. bitmap_source is the pull interface of the pipeline: copy_pixels
// asks for a rectangle of rows in the source's pixel format, and the source decodes,
// converts or scales just those rows. Sources read forwards; asking for rows above
// the last ones read starts the source again from its top, so nothing holds a whole
// decoded picture unless the format itself needs it (interlaced PNG, RLE BMP).
// format_converter and bitmap_scaler are such sources over another source;
// create_bitmap_from_memory makes one over pixels the caller keeps.
//
// A bitmap_encoder writes one file to a byte stream: each frame is
// made with its property bag of encoder options ("ImageQuality" for JPEG, 0 to 1 as
// VT_R4; "TiffCompressionMethod" for TIFF as VT_UI1: 0 don't care (LZW), 1 none,
// 4 LZW, 6 ZIP, 7 LZW with horizontal differencing), takes size, resolution, pixel
// format (set_pixel_format answers the nearest format the codec writes), colour
// contexts, metadata (a query writer, and a block writer that copies every metadata
// block of a decoded frame of the same container) and pulls its rows from a source
// in write_source. JPEG, PNG and BMP frames write to the stream as rows arrive (BMP
// rows top-down); TIFF files are finished at the encoder's commit, in place when the
// stream can be read back and sought, else through memory. The encoder's commit
// ends the file.
//
// Metadata query language (paths are UTF-8; names and schema prefixes are matched
// as WIC matches them):
//   JPEG frame: "/app1" (the Exif APP1 block) with "/ifd" (IFD0) and "/thumb" (IFD1,
//     whose "/{}" is the thumbnail's JPEG bytes as VT_BLOB); "/xmp" (the XMP packet).
//   TIFF frame: "/ifd" (the frame's IFD); "/ifd/xmp" (tag 700).
//   PNG frame: "/xmp" (iTXt "XML:com.adobe.xmp").
//   In an IFD: "/{ushort=N}" a tag, "/exif" or "/{ushort=34665}" the Exif IFD,
//     "/gps" or "/{ushort=34853}" the GPS IFD, "/interop" or "/{ushort=40965}" (in
//     the Exif IFD) the interoperability IFD. Values: BYTE VT_UI1, ASCII VT_LPSTR,
//     SHORT VT_UI2, LONG VT_UI4, RATIONAL VT_UI8 (numerator low, denominator high),
//     SBYTE VT_I1, UNDEFINED VT_BLOB, SSHORT VT_I2, SLONG VT_I4, SRATIONAL VT_I8,
//     FLOAT VT_R4, DOUBLE VT_R8; more than one element: VT_VECTOR | the type.
//   In an XMP packet: "/prefix:Name" a simple property as VT_LPWSTR (the usual
//     prefixes tiff, exif, xmp, dc, photoshop... stand for their namespaces whatever
//     prefix the packet uses).
// Readers and writers answer a missing value with WINCODEC_ERR_PROPERTYNOTFOUND.
// Query writers exist for JPEG ("/app1/ifd/...") and TIFF ("/ifd/...") frames.
//
// Metadata blocks: what a block copy carries from a decoded frame to a frame
// encoder of the same container: for JPEG every APPn segment but JFIF (APP0) and
// Adobe (APP14), which the encoder writes itself, and the comments; for PNG the
// text, time, colour and Exif chunks; for TIFF the IFD's tags that do not describe
// the pixel layout, with the Exif and GPS IFDs. ICC profiles travel as colour
// contexts and are carried by the block copy too unless set_color_contexts names
// others. A query writer on the same frame edits the copied Exif or TIFF tags.
//
// All objects are used by one thread at a time; the factory may be shared. Streams
// are borrowed: the caller keeps them alive while a decoder, frame or encoder uses
// them.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"
#include "platform/wic/errors.h"
#include "platform/wic/guid.h"
#include "platform/wic/pixel_formats.h"
#include "platform/wic/prop_variant.h"

namespace platform::wic {

// WICRect.
struct rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// 0xAARRGGBB.
using color = std::uint32_t;

enum decode_options : std::uint32_t {
  decode_metadata_cache_on_demand = 0,
  decode_metadata_cache_on_load = 1,
};

enum encoder_cache_option : std::uint32_t {
  encoder_cache_in_memory = 0,
  encoder_cache_temp_file = 1,
  encoder_no_cache = 2,
};

enum class interpolation_mode : std::uint32_t {
  nearest_neighbor = 0,
  linear = 1,
  cubic = 2,
  fant = 3,  // an area (box) filter
  high_quality_cubic = 4,
};

enum dither_type : std::uint32_t { dither_type_none = 0 };

enum palette_type : std::uint32_t { palette_type_custom = 0 };

class palette;
class metadata_query_reader;
class metadata_query_writer;
class metadata_block_reader;
class metadata_block_writer;
class color_context;
class property_bag;

// IWICBitmapSource: the pull interface of the pipeline.
class bitmap_source {
 public:
  virtual ~bitmap_source() = default;

  virtual HRESULT get_size(std::uint32_t& width, std::uint32_t& height) = 0;
  virtual HRESULT get_pixel_format(guid& format) = 0;
  // Dots per inch; 0, 0 when the image states none.
  virtual HRESULT get_resolution(double& dpi_x, double& dpi_y) = 0;
  // The colours of an indexed source; WINCODEC_ERR_PALETTEUNAVAILABLE for others.
  virtual HRESULT copy_palette(palette& target) = 0;
  // Copies the rows of `area` (null: the whole image) in the source's pixel format,
  // each row `stride` bytes apart. WINCODEC_ERR_INSUFFICIENTBUFFER when
  // buffer_size is below stride x (rows - 1) + the bytes of one row, E_INVALIDARG
  // for an area outside the image or a null buffer.
  virtual HRESULT copy_pixels(const rect* area, std::uint32_t stride, std::uint32_t buffer_size,
                              std::uint8_t* buffer) = 0;

  // The same picture decoded by the codec itself at a reduced size of at least
  // min_width x min_height (a JPEG's DCT scaling), or null when the source can't.
  // Scalers ask for it before they filter; converters pass the request through.
  virtual std::shared_ptr<bitmap_source> reduced(std::uint32_t min_width, std::uint32_t min_height) { return nullptr; }
};

// IWICPalette.
class palette {
 public:
  HRESULT initialize_custom(std::span<const color> colors);
  // An optimal palette of at most `count` colours (2 to 256) for the source's
  // pixels, plus a transparent entry when add_transparent is set.
  HRESULT initialize_from_bitmap(bitmap_source* source, std::uint32_t count, bool add_transparent);
  HRESULT has_alpha(bool& result) const;

  const std::vector<color>& colors() const noexcept { return colors_; }

 private:
  std::vector<color> colors_;
};

// IWICColorContext: an ICC profile.
class color_context {
 public:
  // Loads a profile file; WINCODEC_ERR_BADHEADER when the file is no ICC profile.
  HRESULT initialize_from_filename(const std::u16string& path);
  HRESULT initialize_from_memory(const std::uint8_t* bytes, std::size_t size);
  // The profile's bytes (empty before initialisation).
  const std::vector<std::uint8_t>& profile() const noexcept { return profile_; }

 private:
  std::vector<std::uint8_t> profile_;
};

// IPropertyBag2 of a frame encoder: the options the codec offers, each of one type.
class property_bag {
 public:
  struct option {
    std::string name;
    prop_variant value;
  };

  explicit property_bag(std::vector<option> options = {}) : options_(std::move(options)) {}

  // WINCODEC_ERR_PROPERTYNOTSUPPORTED for a name the codec does not offer,
  // WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE for another type, E_INVALIDARG for a value
  // out of the option's range.
  HRESULT write(std::string_view name, const prop_variant& value);
  HRESULT read(std::string_view name, prop_variant& value) const;
  const std::vector<option>& options() const noexcept { return options_; }

 private:
  std::vector<option> options_;
};

// IWICMetadataQueryReader.
class metadata_query_reader {
 public:
  virtual ~metadata_query_reader() = default;
  // The reader's place in the query language ("/", "/app1/ifd").
  virtual HRESULT get_location(std::string& location) = 0;
  // A value, a nested reader (VT_UNKNOWN) or WINCODEC_ERR_PROPERTYNOTFOUND;
  // WINCODEC_ERR_INVALIDQUERYREQUEST for a path that is not of the language.
  virtual HRESULT get_metadata_by_name(std::string_view name, prop_variant& value) = 0;
};

// IWICMetadataQueryWriter.
class metadata_query_writer : public metadata_query_reader {
 public:
  virtual HRESULT set_metadata_by_name(std::string_view name, const prop_variant& value) = 0;
  virtual HRESULT remove_metadata_by_name(std::string_view name) = 0;
};

// IWICMetadataBlockReader of a decoded frame.
class metadata_block_reader {
 public:
  virtual ~metadata_block_reader() = default;
  virtual HRESULT get_container_format(guid& format) = 0;
  virtual HRESULT get_count(std::uint32_t& count) = 0;
};

// IWICMetadataBlockWriter of a frame encoder.
class metadata_block_writer {
 public:
  virtual ~metadata_block_writer() = default;
  // Takes every block of a frame of the same container
  // (WINCODEC_ERR_UNSUPPORTEDOPERATION for another container).
  virtual HRESULT initialize_from_block_reader(metadata_block_reader* reader) = 0;
  virtual HRESULT get_count(std::uint32_t& count) = 0;
};

// IWICBitmapFrameDecode.
class bitmap_frame_decode : public bitmap_source {
 public:
  // WINCODEC_ERR_UNSUPPORTEDOPERATION for formats without metadata (BMP).
  virtual HRESULT get_metadata_query_reader(std::shared_ptr<metadata_query_reader>& reader) = 0;
  // The frame's ICC profiles (none: an empty list and S_OK).
  virtual HRESULT get_color_contexts(std::vector<std::shared_ptr<color_context>>& contexts) = 0;
  virtual HRESULT get_metadata_block_reader(std::shared_ptr<metadata_block_reader>& reader) = 0;
};

// IWICBitmapDecoder.
class bitmap_decoder {
 public:
  virtual ~bitmap_decoder() = default;
  // Reads the header from the stream's current position, which is the image's start.
  // WINCODEC_ERR_WRONGSTATE when initialised already.
  virtual HRESULT initialize(com::stream* stream, decode_options options) = 0;
  virtual HRESULT get_container_format(guid& format) = 0;
  virtual HRESULT get_frame_count(std::uint32_t& count) = 0;
  virtual HRESULT get_frame(std::uint32_t index, std::shared_ptr<bitmap_frame_decode>& frame) = 0;
};

// IWICFormatConverter.
class format_converter : public bitmap_source {
 public:
  // The palette is used only for indexed destinations, which this converter does
  // not write; WINCODEC_ERR_UNSUPPORTEDOPERATION when the pair can't be converted.
  virtual HRESULT initialize(std::shared_ptr<bitmap_source> source, const guid& destination, dither_type dither,
                             std::shared_ptr<palette> palette, double alpha_threshold_percent, palette_type type) = 0;
  virtual HRESULT can_convert(const guid& source, const guid& destination, bool& result) = 0;
};

// IWICBitmapScaler. Formats whose samples are 8 or 16 bits (gray, BGR, RGB,
// BGRA, RGBA, CMYK and their 16-bit forms); others give
// WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT.
class bitmap_scaler : public bitmap_source {
 public:
  virtual HRESULT initialize(std::shared_ptr<bitmap_source> source, std::uint32_t width, std::uint32_t height,
                             interpolation_mode mode) = 0;
};

// A bitmap over caller memory, made by create_bitmap_from_memory. It does not copy
// the pixels: they stay the caller's and must outlive the bitmap.
class bitmap : public bitmap_source {
 public:
  virtual HRESULT set_resolution(double dpi_x, double dpi_y) = 0;
  virtual HRESULT set_palette(const palette& colors) = 0;
};

// IWICBitmapFrameEncode.
class bitmap_frame_encode {
 public:
  virtual ~bitmap_frame_encode() = default;
  // Takes the options of the bag made with the frame (null: the defaults).
  virtual HRESULT initialize(const property_bag* options) = 0;
  virtual HRESULT set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual HRESULT set_resolution(double dpi_x, double dpi_y) = 0;
  // Answers the format the codec writes, the requested one or the nearest.
  virtual HRESULT set_pixel_format(guid& format) = 0;
  virtual HRESULT set_color_contexts(std::span<const std::shared_ptr<color_context>> contexts) = 0;
  // Pulls the rows of `area` (null: all) from the source, converting them to the
  // frame's format when it differs. The size is the source's when none was set.
  virtual HRESULT write_source(bitmap_source* source, const rect* area) = 0;
  virtual HRESULT commit() = 0;
  // JPEG and TIFF frames; WINCODEC_ERR_UNSUPPORTEDOPERATION for the others.
  virtual HRESULT get_metadata_query_writer(std::shared_ptr<metadata_query_writer>& writer) = 0;
  virtual HRESULT get_metadata_block_writer(std::shared_ptr<metadata_block_writer>& writer) = 0;
};

// IWICBitmapEncoder.
class bitmap_encoder {
 public:
  virtual ~bitmap_encoder() = default;
  virtual HRESULT initialize(com::stream* stream, encoder_cache_option option) = 0;
  virtual HRESULT get_container_format(guid& format) = 0;
  // A new frame and, when `options` is given, its property bag. JPEG, PNG and BMP
  // files hold one frame, TIFF files any number.
  virtual HRESULT create_new_frame(std::shared_ptr<bitmap_frame_encode>& frame,
                                   std::shared_ptr<property_bag>* options) = 0;
  virtual HRESULT commit() = 0;
};

// IWICImagingFactory.
class imaging_factory {
 public:
  virtual ~imaging_factory() = default;

  // Recognises JPEG, PNG, TIFF and BMP by their first bytes (from the stream's
  // current position); WINCODEC_ERR_COMPONENTNOTFOUND for anything else. A vendor
  // other than vendor_microsoft (or null) finds nothing.
  virtual HRESULT create_decoder_from_stream(com::stream* stream, const guid* vendor, decode_options options,
                                             std::shared_ptr<bitmap_decoder>& decoder) = 0;
  virtual HRESULT create_decoder(const guid& container, const guid* vendor,
                                 std::shared_ptr<bitmap_decoder>& decoder) = 0;
  virtual HRESULT create_encoder(const guid& container, const guid* vendor,
                                 std::shared_ptr<bitmap_encoder>& encoder) = 0;
  virtual HRESULT create_format_converter(std::shared_ptr<format_converter>& converter) = 0;
  virtual HRESULT create_bitmap_scaler(std::shared_ptr<bitmap_scaler>& scaler) = 0;
  virtual HRESULT create_palette(std::shared_ptr<palette>& palette) = 0;
  virtual HRESULT create_color_context(std::shared_ptr<color_context>& context) = 0;
  virtual HRESULT create_bitmap_from_memory(std::uint32_t width, std::uint32_t height, const guid& format,
                                            std::uint32_t stride, std::uint32_t buffer_size, const std::uint8_t* buffer,
                                            std::shared_ptr<bitmap>& result) = 0;
};

// The CoCreateInstance of CLSID_WICImagingFactory.
HRESULT create_imaging_factory(std::shared_ptr<imaging_factory>& factory);

}  // namespace platform::wic
