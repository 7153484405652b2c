#pragma once
// The GDI+ layer: what the imaging library calls of GDI+, drawn with cairo.
//
// startup and shutdown bracket every use (objects made without a running GDI+
// report GdiplusNotInitialized). A bitmap holds pixels in a GDI+ pixel format: its
// own, the caller's (a bitmap over scan0, which borrows the memory), or a picture
// decoded from a stream through the imaging layer's codecs (platform/wic), kept
// once as 32-bit premultiplied or opaque rows and reporting the GDI+ format of the
// file (PixelFormat24bppRGB for a colour JPEG, PixelFormat32bppARGB for a PNG with
// alpha, and so on). A graphics object draws onto a canvas; the canvas of a bitmap
// works on its rows directly when they are 32-bit, else in bands of converted rows,
// so a picture is never held twice. draw_image scales with the interpolation mode
// (high-quality bicubic is cairo's best filter) and pads the source's edges rather
// than fading them. Images are saved through the same codecs, found by the encoder
// CLSIDs that get_image_encoders lists (image/bmp, image/jpeg, image/tiff,
// image/png), with EncoderQuality for JPEG and EncoderCompression for TIFF.
//
// A metafile records what a graphics object draws on it as an enhanced metafile of
// the GDI layer (platform/gdi/metafile.h), in the pixels of its reference device
// context; get_hemf hands the recording over. Text is laid out with pango in the
// font's em size at the graphics' resolution, glyph positions unhinted so that a
// recording plays alike at any scale. Page units other than pixels scale what is
// drawn by the target's resolution (a millimetre is dpi / 25.4 pixels).
//
// A graphics object made for a printer device context (from_hdc) draws on the
// context's current page: images are scaled once, straight to the printer's
// pixels, pulling the source a few rows at a time (resample.h), and placed on the
// page as one opaque picture, so a photo is never held twice. rotate_flip turns a
// bitmap without copying its rows; drawing reads them turned, and only what needs
// the turned rows themselves (clone, save, drawing onto the bitmap) makes them.
//
// Every call reports a status; objects also keep the status of their last call
// (get_last_status), as GDI+ does. Objects belong to one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/metafile.h"
#include "platform/spooler/spooler.h"
#include "platform/stream.h"
#include "platform/wic/guid.h"

struct _cairo;

namespace platform::gdiplus {

using platform::wic::guid;

enum status : int {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};

using pixel_format = std::int32_t;

inline constexpr pixel_format PixelFormatUndefined = 0;
inline constexpr pixel_format PixelFormat1bppIndexed = 0x00030101;
inline constexpr pixel_format PixelFormat4bppIndexed = 0x00030402;
inline constexpr pixel_format PixelFormat8bppIndexed = 0x00030803;
inline constexpr pixel_format PixelFormat16bppGrayScale = 0x00101004;
inline constexpr pixel_format PixelFormat16bppRGB555 = 0x00021005;
inline constexpr pixel_format PixelFormat16bppRGB565 = 0x00021006;
inline constexpr pixel_format PixelFormat16bppARGB1555 = 0x00061007;
inline constexpr pixel_format PixelFormat24bppRGB = 0x00021808;
inline constexpr pixel_format PixelFormat32bppRGB = 0x00022009;
inline constexpr pixel_format PixelFormat32bppARGB = 0x0026200A;
inline constexpr pixel_format PixelFormat32bppPARGB = 0x000E200B;
inline constexpr pixel_format PixelFormat48bppRGB = 0x0010300C;
inline constexpr pixel_format PixelFormat64bppARGB = 0x0034400D;
inline constexpr pixel_format PixelFormat64bppPARGB = 0x001A400E;
inline constexpr pixel_format PixelFormat32bppCMYK = 0x0000200F;

// Bits per pixel of a format (its second byte).
constexpr std::uint32_t bits_per_pixel(pixel_format format) { return (static_cast<std::uint32_t>(format) >> 8) & 0xFF; }

enum interpolation_mode : int {
  InterpolationModeDefault = 0,
  InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7,
};

enum compositing_quality : int {
  CompositingQualityDefault = 0,
  CompositingQualityHighSpeed = 1,
  CompositingQualityHighQuality = 2,
};

// RotateFlipType: the quarter turns clockwise that are offered.
enum rotate_flip_type : int {
  RotateNoneFlipNone = 0,
  Rotate90FlipNone = 1,
  Rotate180FlipNone = 2,
  Rotate270FlipNone = 3,
};

enum pixel_offset_mode : int {
  PixelOffsetModeDefault = 0,
  PixelOffsetModeHighSpeed = 1,
  PixelOffsetModeHighQuality = 2,
  PixelOffsetModeNone = 3,
  PixelOffsetModeHalf = 4,
};

enum pen_alignment : int { PenAlignmentCenter = 0, PenAlignmentInset = 1 };

enum unit : int {
  UnitWorld = 0,
  UnitDisplay = 1,
  UnitPixel = 2,
  UnitPoint = 3,
  UnitInch = 4,
  UnitDocument = 5,
  UnitMillimeter = 6
};

enum font_style : int {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8,
};

enum string_alignment : int { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };

enum emf_type : int { EmfTypeEmfOnly = 3, EmfTypeEmfPlusOnly = 4, EmfTypeEmfPlusDual = 5 };

enum metafile_frame_unit : int {
  MetafileFrameUnitPixel = 2,
  MetafileFrameUnitPoint = 3,
  MetafileFrameUnitInch = 4,
  MetafileFrameUnitDocument = 5,
  MetafileFrameUnitMillimeter = 6,
  MetafileFrameUnitGdi = 7,  // 0.01 mm
};

// 0xAARRGGBB.
struct color {
  std::uint32_t argb = 0xFF000000u;
  constexpr color() = default;
  constexpr explicit color(std::uint32_t value) : argb(value) {}
  constexpr color(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b)
      : argb((std::uint32_t{a} << 24) | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b) {}
  constexpr std::uint8_t alpha() const { return static_cast<std::uint8_t>(argb >> 24); }
  constexpr std::uint8_t red() const { return static_cast<std::uint8_t>(argb >> 16); }
  constexpr std::uint8_t green() const { return static_cast<std::uint8_t>(argb >> 8); }
  constexpr std::uint8_t blue() const { return static_cast<std::uint8_t>(argb); }
};

struct rect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

struct rect_f {
  float x = 0, y = 0, width = 0, height = 0;
};

struct point_f {
  float x = 0, y = 0;
};

// Gdiplus::Pen: a solid colour and a width, drawn centred on the line (the inset
// alignment is taken for centred), with flat ends.
class pen {
 public:
  explicit pen(color value, float width = 1.0f) : color_(value), width_(width) {}
  status set_alignment(pen_alignment alignment);
  color get_color() const { return color_; }
  float get_width() const { return width_; }
  pen_alignment get_alignment() const { return alignment_; }

 private:
  color color_;
  float width_;
  pen_alignment alignment_ = PenAlignmentCenter;
};

// Gdiplus::SolidBrush.
class solid_brush {
 public:
  explicit solid_brush(color value) : color_(value) {}
  color get_color() const { return color_; }

 private:
  color color_;
};

// Gdiplus::FontFamily: a family name that fontconfig resolves, to the family itself
// or to its metric-compatible stand-in.
class font_family {
 public:
  explicit font_family(const char16_t* name);
  status get_last_status() const { return last_; }
  const std::u16string& name() const { return name_; }

 private:
  std::u16string name_;
  status last_ = Ok;
};

// Gdiplus::Font: a family at an em size in a unit (UnitWorld: the graphics' page
// unit), with the font_style bits.
class font {
 public:
  font(const font_family* family, float em_size, int style = FontStyleRegular, unit size_unit = UnitPoint);
  float get_size() const { return size_; }
  int get_style() const { return style_; }
  unit get_unit() const { return unit_; }
  const std::u16string& family_name() const { return family_; }
  status get_last_status() const { return last_; }

 private:
  std::u16string family_;
  float size_;
  int style_;
  unit unit_;
  status last_ = Ok;
};

// Gdiplus::StringFormat: the horizontal alignment of a text at its layout point or in
// its layout rectangle.
class string_format {
 public:
  // StringFormat::GenericTypographic: no padding around the text, near alignment.
  static string_format generic_typographic() { return string_format(); }
  status set_alignment(string_alignment alignment);
  string_alignment get_alignment() const { return alignment_; }

 private:
  string_alignment alignment_ = StringAlignmentNear;
};

// GdiplusStartup and GdiplusShutdown. Version 1 only.
struct startup_input {
  std::uint32_t gdiplus_version = 1;
};
status startup(std::uintptr_t& token, const startup_input& input = {});
void shutdown(std::uintptr_t token);

// Encoders: the ImageCodecInfo records and the encoder parameters the codecs read.
struct image_codec_info {
  guid clsid;
  guid format_id;
  const wchar_t* codec_name;
  const wchar_t* format_description;
  const wchar_t* filename_extension;
  const wchar_t* mime_type;
  std::uint32_t flags;
  std::uint32_t version;
};

inline constexpr guid clsid_bmp_encoder{0x557cf400, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr guid clsid_jpeg_encoder{0x557cf401, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr guid clsid_tiff_encoder{0x557cf405, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr guid clsid_png_encoder{0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

// The number of encoders and the bytes their records take (GdipGetImageEncodersSize).
status get_image_encoders_size(std::uint32_t& count, std::uint32_t& size);
// Fills `count` records into `encoders`, a buffer of `size` bytes (GdipGetImageEncoders).
status get_image_encoders(std::uint32_t count, std::uint32_t size, image_codec_info* encoders);

inline constexpr guid EncoderQuality{0x1d5be4b5, 0xfa4a, 0x452d, {0x9c, 0xdd, 0x5d, 0xb3, 0x51, 0x05, 0xe7, 0xeb}};
inline constexpr guid EncoderCompression{0xe09d739d, 0xccd4, 0x44ee, {0x8e, 0xba, 0x3f, 0xbf, 0x8b, 0xe4, 0xfc, 0x58}};
inline constexpr std::uint32_t EncoderParameterValueTypeLong = 4;
inline constexpr std::int32_t EncoderValueCompressionLZW = 2;
inline constexpr std::int32_t EncoderValueCompressionCCITT3 = 3;
inline constexpr std::int32_t EncoderValueCompressionCCITT4 = 4;
inline constexpr std::int32_t EncoderValueCompressionRle = 5;
inline constexpr std::int32_t EncoderValueCompressionNone = 6;

struct encoder_parameter {
  guid category;
  std::uint32_t number_of_values = 1;
  std::uint32_t type = EncoderParameterValueTypeLong;
  const void* value = nullptr;  // number_of_values values of the type (longs: std::int32_t)
};

struct encoder_parameters {
  std::vector<encoder_parameter> parameter;
};

namespace detail {
struct pixels;
}

// Gdiplus::Image.
class image {
 public:
  virtual ~image();
  image(const image&) = delete;
  image& operator=(const image&) = delete;

  std::uint32_t get_width() const;
  std::uint32_t get_height() const;
  // The format the image reports: the bitmap's own, or that of a decoded file.
  pixel_format get_pixel_format() const;
  status get_last_status() const { return last_; }

  // A copy with pixels of its own (Image::Clone); null when it can't be made.
  std::unique_ptr<image> clone() const;
  // Image::RotateFlip by quarter turns clockwise; width and height follow at once.
  // NotImplemented for the flipping types.
  status rotate_flip(rotate_flip_type type);
  // Image::Save with the encoder of `encoder_clsid`.
  status save(com::stream* stream, const guid& encoder_clsid, const encoder_parameters* parameters = nullptr);

  const detail::pixels& data() const { return *pixels_; }
  detail::pixels& data() { return *pixels_; }

 protected:
  image();
  std::unique_ptr<detail::pixels> pixels_;
  mutable status last_ = Ok;
};

// Gdiplus::Bitmap.
class bitmap : public image {
 public:
  // Pixels of its own, cleared to 0.
  bitmap(std::int32_t width, std::int32_t height, pixel_format format);
  // The caller's rows (scan0, stride bytes apart), which must outlive the bitmap.
  bitmap(std::int32_t width, std::int32_t height, std::int32_t stride, pixel_format format, std::uint8_t* scan0);
  // Decodes the stream's image (frame 0) through the imaging layer; the stream
  // may go once this returns. Null when it can't be decoded.
  static std::unique_ptr<bitmap> from_stream(com::stream* stream);

  status set_resolution(float dpi_x, float dpi_y);

 private:
  bitmap();
  friend class image;
};

// Gdiplus::Metafile recorded against a reference device context: the frame is given
// in frame units (MetafileFrameUnitGdi is 0.01 mm, pixels are the reference's) and
// recording starts at once. A reference without a resolution or an empty frame leave
// the status InvalidParameter.
class metafile : public image {
 public:
  metafile(platform::spooler::HPRINTERDC reference, const rect_f& frame,
           metafile_frame_unit frame_unit = MetafileFrameUnitGdi, emf_type type = EmfTypeEmfPlusDual,
           const char16_t* description = nullptr);
  metafile(platform::gdi::HDC reference, const rect_f& frame, metafile_frame_unit frame_unit = MetafileFrameUnitGdi,
           emf_type type = EmfTypeEmfPlusDual, const char16_t* description = nullptr);
  ~metafile() override;

  // GdipGetHemfFromMetafile: ends the recording and hands its metafile to the caller,
  // who deletes it (delete_enh_metafile). Afterwards nothing more is recorded, and a
  // second call gives WrongState.
  status get_hemf(platform::gdi::HENHMETAFILE& handle);
  // The recording device context; null once the metafile was handed over.
  platform::gdi::HDC recording() const { return recording_; }

 private:
  void begin(int dpi_x, int dpi_y, const rect_f& frame, metafile_frame_unit frame_unit,
             const std::function<platform::gdi::HDC(const platform::gdi::RECT*)>& create);

  platform::gdi::HDC recording_ = nullptr;
};

// What a graphics object draws on: a surface that runs cairo drawing in its device
// space (pixels). A bitmap's canvas is one; a PDF page or a recording surface can be
// another.
class canvas {
 public:
  virtual ~canvas() = default;
  virtual std::int32_t width() const = 0;
  virtual std::int32_t height() const = 0;
  virtual float dpi_x() const = 0;
  virtual float dpi_y() const = 0;
  // Runs the drawing; false when the surface failed.
  virtual bool draw(const std::function<void(_cairo*)>& operation) = 0;
  // Fills the whole canvas with one colour, replacing what is there.
  virtual bool clear(color value) = 0;
  // Draws the source rectangle of the image (in its turned pixels) into the
  // destination rectangle; by default as one cairo drawing (draw).
  virtual status paint_image(const image& source, const rect_f& destination, const rect_f& source_rect,
                             interpolation_mode mode);
};

// Gdiplus::Graphics.
class graphics {
 public:
  explicit graphics(std::unique_ptr<canvas> target);
  // Graphics::FromImage: null (with the status) for formats that can't be drawn on; a
  // metafile's graphics records on it.
  static std::unique_ptr<graphics> from_image(image* target, status* result = nullptr);
  // Graphics(HDC, HANDLE): drawing on the current page of a printer device context
  // (platform/spooler); null (with the status) for a context that is not one.
  static std::unique_ptr<graphics> from_hdc(platform::spooler::HPRINTERDC dc, platform::spooler::HANDLE printer,
                                            status* result = nullptr);

  status set_interpolation_mode(interpolation_mode mode);
  interpolation_mode get_interpolation_mode() const { return interpolation_; }
  status set_compositing_quality(compositing_quality quality);
  status set_page_unit(unit page_unit);
  // Where pixels lie: at whole coordinates (default, none, high speed), or at their
  // centres (half, high quality), as cairo has them.
  status set_pixel_offset_mode(pixel_offset_mode mode);
  // Limits later drawing to the rectangle (replacing an earlier clip) / lifts it.
  status set_clip(const rect_f& area);
  status reset_clip();
  status clear(color value);
  status draw_line(const pen* stroke, float x1, float y1, float x2, float y2);
  // An open polyline through `count` points (at least 2).
  status draw_lines(const pen* stroke, const point_f* points, std::int32_t count);
  // Draws the source rectangle of the image into the destination rectangle.
  status draw_image(image* source, const rect& destination, std::int32_t src_x, std::int32_t src_y,
                    std::int32_t src_width, std::int32_t src_height, unit src_unit);
  status draw_image(image* source, const rect_f& destination, float src_x, float src_y, float src_width,
                    float src_height, unit src_unit);
  status draw_image(image* source, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
  // The text (`length` units, -1 up to its NUL) in the brush's colour, one line per
  // line feed. A layout rectangle of width 0 anchors the text at its point, aligned
  // by the format; a wider one aligns it between its edges and wraps it at words.
  // Nothing is clipped.
  status draw_string(const char16_t* text, std::int32_t length, const font* typeface, const rect_f& layout,
                     const string_format* format, const solid_brush* brush);
  // Graphics::Flush: drawing is done when it returns (it always is here).
  status flush() { return last_ = Ok; }
  status get_last_status() const { return last_; }
  float get_dpi_x() const { return target_->dpi_x(); }
  float get_dpi_y() const { return target_->dpi_y(); }

 private:
  // Device pixels per page unit.
  float page_scale_x() const;
  float page_scale_y() const;

  std::unique_ptr<canvas> target_;
  interpolation_mode interpolation_ = InterpolationModeBilinear;
  unit page_unit_ = UnitPixel;
  pixel_offset_mode pixel_offset_ = PixelOffsetModeDefault;
  bool clipped_ = false;
  rect_f clip_;
  status last_ = Ok;
};

}  // namespace platform::gdiplus
