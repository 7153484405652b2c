// The JPEG codec of the imaging layer, on libjpeg (the libjpeg-turbo build of the
// IJG API).
//
// Decoding: the header pass collects the APPn and COM segments into the frame's
// metadata; pixels come from a second decompressor that reads scanlines as rows are
// asked for (and starts again for rows above the last). Gray pictures are 8bppGray,
// YCbCr and RGB ones 24bppBGR, CMYK and YCCK ones 32bppCMYK with 0 meaning no ink
// (Adobe files store inverted samples, which are turned round). reduced() offers
// the codec's DCT scaling by 1/8 to 7/8. Rows whose compressed data is missing
// (a file cut short) fail to read rather than come out grey.
//
// Encoding: 24bppBGR, 8bppGray or 32bppCMYK rows go straight to the compressor,
// which writes to the stream in 8 KiB pieces; "ImageQuality" 0 to 1 is the IJG
// quality 0 to 100 (at least 1). The JFIF header carries the resolution; the Exif
// block, the XMP packet, the ICC profile and the other carried segments follow it.

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "platform/jpeg/managers.h"
#include "platform/wic/linux/internal.h"

namespace platform::wic::detail {

namespace {

// One size for both directions: the decompressor's input buffer and the compressor's output buffer
// are member arrays of this length, so each codec object carries its own 8 KiB.
constexpr std::size_t io_chunk = 8192;
// The written \0 and the literal's own terminator are the two zero bytes that follow the letters
// in the segment, so the id is compared and copied by length, not as a C string.
constexpr char exif_id[] = "Exif\0";                       // 6 bytes with the terminator
constexpr char xmp_id[] = "http://ns.adobe.com/xap/1.0/";  // 29 bytes with the terminator
constexpr char icc_id[] = "ICC_PROFILE";                   // 12 bytes with the terminator

// ---------------------------------------------------------------------------
// decompression

bool read_view(void* context, unsigned char* buffer, std::size_t count, std::size_t& read) {
  std::uint64_t got = 0;
  const bool ok = static_cast<stream_view*>(context)->read_some(buffer, count, got);
  read = static_cast<std::size_t>(got);
  return ok;
}

// One decompressor over the image; each libjpeg call is guarded by its own jump
// point, so no C++ object lives across a long jump.
class decompressor {
 public:
  // The error manager goes in before create(), because creating the libjpeg object can itself fail
  // and jump. A failed creation leaves created_ false: the object can still be destroyed, and
  // read_header() then refuses to run.
  explicit decompressor(stream_view view) : view_(view) {
    jpeg::install_errors(reinterpret_cast<j_common_ptr>(&cinfo_), errors_, jpeg::cut_short_data::fails);
    created_ = create();
  }
  ~decompressor() {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }
  // cinfo_ holds pointers to the error manager, the source manager, the buffer and the view inside
  // this object, so a copy would point into the original.
  decompressor(const decompressor&) = delete;
  decompressor& operator=(const decompressor&) = delete;

  jpeg_decompress_struct& info() { return cinfo_; }

  // Must come first on a new object, before start() or calc_output(). The view is put back to its
  // beginning because an earlier user may have left it elsewhere. Saving markers costs memory, so
  // just the metadata pass asks for it; passes that need sizes or pixels leave it off.
  bool read_header(bool save_markers) {
    if (!created_ || !view_.seek(0)) return false;
    // A jump point dies with the function that set it. A libjpeg call made from a method without
    // its own setjmp would jump into a frame that has already returned.
    if (setjmp(errors_.jump)) return false;
    if (save_markers) {
      // The limit 0xFFFF lies above the largest possible payload (65533 bytes), so segments are
      // kept whole. libjpeg still examines APP0 and APP14 when they are saved, so saw_JFIF_marker
      // and saw_Adobe_marker are set as usual.
      for (int m = 0; m < 16; ++m) jpeg_save_markers(&cinfo_, JPEG_APP0 + m, 0xFFFF);
      jpeg_save_markers(&cinfo_, JPEG_COM, 0xFFFF);
    }
    // TRUE demands an image: a stream holding just tables raises an error and comes back through
    // the jump point above.
    return jpeg_read_header(&cinfo_, TRUE) == JPEG_HEADER_OK;
  }

  // Decoding at eighths / 8 of the picture's size (8: the whole size).
  bool start(J_COLOR_SPACE out, unsigned eighths) {
    if (setjmp(errors_.jump)) return false;
    cinfo_.out_color_space = out;
    if (eighths < 8) {
      cinfo_.scale_num = eighths;
      cinfo_.scale_denom = 8;
      cinfo_.dct_method = JDCT_IFAST;
    }
    return jpeg_start_decompress(&cinfo_) != 0;
  }

  // Computes the size for a scale without starting to decode, so it can be called repeatedly on
  // one object after read_header(). libjpeg rounds up: a width of 1001 at 1/8 becomes 126.
  bool calc_output(unsigned eighths, std::uint32_t& width, std::uint32_t& height) {
    if (setjmp(errors_.jump)) return false;
    cinfo_.scale_num = eighths;
    cinfo_.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo_);
    width = cinfo_.output_width;
    height = cinfo_.output_height;
    return true;
  }

  // Reads the next row in order; row must hold output_width pixels in the output colour space.
  // False means either a decoding error or that the last row has already been delivered.
  bool read_row(std::uint8_t* row) {
    if (setjmp(errors_.jump)) return false;
    JSAMPROW rows[1] = {row};
    while (cinfo_.output_scanline < cinfo_.output_height) {
      if (jpeg_read_scanlines(&cinfo_, rows, 1) == 1) return true;
    }
    return false;
  }

 private:
  bool create() {
    if (setjmp(errors_.jump)) return false;
    // Creation clears the struct except for its error and client pointers and makes the memory
    // manager, so the source and the memory limit have to be set after it.
    jpeg_create_decompress(&cinfo_);
    jpeg::install_source(&cinfo_, source_, read_view, &view_, buffer_, sizeof buffer_);
    // Progressive pictures keep their coefficients; beyond this the decoder fails.
    cinfo_.mem->max_memory_to_use = 512L << 20;
    return true;
  }

  stream_view view_;
  jpeg_decompress_struct cinfo_{};
  jpeg::error_manager errors_{};
  jpeg::source_manager source_{};
  JOCTET buffer_[io_chunk];
  bool created_ = false;
};

// Needs the Adobe marker as well as four ink components. A CMYK file without the marker is taken
// as it stands, and an Adobe marker on an RGB or YCbCr file changes nothing.
bool adobe_inverted(jpeg_decompress_struct& cinfo) {
  return cinfo.saw_Adobe_marker && (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK);
}

// Reads the saved segments into the frame's metadata.
std::shared_ptr<frame_metadata> collect_metadata(jpeg_decompress_struct& cinfo) {
  auto metadata = std::make_shared<frame_metadata>();
  metadata->container = container_format_jpeg;
  struct icc_chunk {
    int sequence;
    int count;
    const jpeg_saved_marker_ptr marker;
  };
  std::vector<icc_chunk> icc;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    const std::uint8_t* data = m->data;
    const std::size_t size = m->data_length;
    if (m->marker == JPEG_APP0 && size >= 5 && (std::memcmp(data, "JFIF", 5) == 0 || std::memcmp(data, "JFXX", 5) == 0))
      continue;  // written by the encoder from the frame's resolution
    // Dropped because libjpeg writes its own Adobe segment for the colour spaces that need one; a
    // carried copy would describe the old file's colour transform.
    if (m->marker == JPEG_APP0 + 14 && size >= 5 && std::memcmp(data, "Adobe", 5) == 0) continue;
    // The first Exif block that parses becomes the tree. One that does not parse falls through the
    // tests below and is kept as raw bytes, and so is a second block once a tree exists.
    if (m->marker == JPEG_APP0 + 1 && size >= 6 && std::memcmp(data, exif_id, 6) == 0 && !metadata->tiff) {
      metadata->tiff = parse_tiff_tree(data + 6, size - 6, true);
      if (metadata->tiff) continue;
    }
    if (m->marker == JPEG_APP0 + 1 && size >= sizeof xmp_id && std::memcmp(data, xmp_id, sizeof xmp_id) == 0 &&
        metadata->xmp.empty()) {
      metadata->xmp.assign(data + sizeof xmp_id, data + size);
      continue;
    }
    // The 14 bytes are the 12 of the id, the chunk's sequence number and the chunk count. A chunk
    // with no profile bytes after them is not taken as part of the profile.
    if (m->marker == JPEG_APP0 + 2 && size > 14 && std::memcmp(data, icc_id, sizeof icc_id) == 0) {
      icc.push_back({data[12], data[13], m});
      continue;
    }
    metadata->others.push_back({static_cast<std::uint8_t>(m->marker), {}, {data, data + size}});
  }
  // The ICC profile: chunks 1..n of one count, in any order.
  bool whole = !icc.empty();
  // Each chunk must state the number of chunks actually found. Two chunks that both say 3 mean one
  // is missing, and the profile is not assembled.
  for (std::size_t i = 0; whole && i < icc.size(); ++i) whole = icc[i].count == static_cast<int>(icc.size());
  // Slot s - 1 takes the chunk numbered s, so chunks 2, 3, 1 come out as 1, 2, 3. A number out of
  // range or seen twice clears whole. If n chunks pass, all n slots are filled, which is why the
  // loop below can dereference them unchecked. The pointers stay valid because icc no longer
  // grows.
  std::vector<const icc_chunk*> ordered(icc.size(), nullptr);
  for (std::size_t i = 0; whole && i < icc.size(); ++i) {
    const int s = icc[i].sequence;
    if (s < 1 || s > static_cast<int>(icc.size()) || ordered[s - 1])
      whole = false;
    else
      ordered[s - 1] = &icc[i];
  }
  if (whole) {
    for (const auto* chunk : ordered)
      metadata->icc.insert(metadata->icc.end(), chunk->marker->data + 14,
                           chunk->marker->data + chunk->marker->data_length);
  } else {
    // An incomplete or contradictory profile is not interpreted, but its segments are carried on
    // as raw APP2 data.
    for (const auto& chunk : icc)
      metadata->others.push_back({static_cast<std::uint8_t>(chunk.marker->marker),
                                  {},
                                  {chunk.marker->data, chunk.marker->data + chunk.marker->data_length}});
  }
  return metadata;
}

// The resolution of the JFIF header, else of the Exif IFD0; 0, 0 when none.
void read_resolution(jpeg_decompress_struct& cinfo, const frame_metadata& metadata, double& x, double& y) {
  x = y = 0;
  // Unit 1 is dots per inch and 2 dots per centimetre, so 118 with unit 2 gives 299.72 dpi. Unit 0
  // states just an aspect ratio, and the Exif values are tried instead.
  if (cinfo.saw_JFIF_marker && cinfo.X_density && cinfo.Y_density &&
      (cinfo.density_unit == 1 || cinfo.density_unit == 2)) {
    const double factor = cinfo.density_unit == 2 ? 2.54 : 1.0;
    x = cinfo.X_density * factor;
    y = cinfo.Y_density * factor;
    return;
  }
  if (!metadata.tiff) return;
  const ifd& d = *metadata.tiff->ifd0;
  // TIFF tags XResolution (282), YResolution (283) and ResolutionUnit (296).
  const ifd_entry* rx = d.find(282);
  const ifd_entry* ry = d.find(283);
  const ifd_entry* unit = d.find(296);
  if (!rx || !ry) return;
  const auto vx = entry_value(*rx, metadata.tiff->big_endian);
  const auto vy = entry_value(*ry, metadata.tiff->big_endian);
  if (vx.vt != VT_UI8 || vy.vt != VT_UI8) return;
  // A rational arrives packed in 64 bits, numerator in the low half and denominator in the high
  // half: 0x0000000100000048 is 72/1, or 72. A zero denominator gives 0, which the last check
  // turns into no resolution.
  auto ratio = [](std::int64_t v) {
    const auto bits = static_cast<std::uint64_t>(v);
    const std::uint32_t den = static_cast<std::uint32_t>(bits >> 32);
    return den ? static_cast<double>(static_cast<std::uint32_t>(bits)) / den : 0.0;
  };
  // Inches (2) are assumed when the unit is absent or has another type; 3 is centimetres. Any
  // other unit leaves the result at 0, 0.
  std::int64_t u = 2;
  if (unit) {
    const auto vu = entry_value(*unit, metadata.tiff->big_endian);
    if (vu.vt == VT_UI2) u = vu.integer;
  }
  if (u != 2 && u != 3) return;
  const double factor = u == 3 ? 2.54 : 1.0;
  x = ratio(vx.integer) * factor;
  y = ratio(vy.integer) * factor;
  // Both or neither: one unusable axis discards the other as well.
  if (!(x > 0 && y > 0)) x = y = 0;
}

// Holds no pixels, just the view and the settings for decoding it. The decompressor is made when
// the first row is read. The same class serves the full picture and its reduced versions, which
// differ in size and eighths_.
class jpeg_frame final : public row_frame {
 public:
  jpeg_frame(stream_view view, std::shared_ptr<frame_metadata> metadata, std::uint32_t width, std::uint32_t height,
             const guid& format, J_COLOR_SPACE out, bool invert, double dpi_x, double dpi_y, unsigned eighths)
      : view_(view), out_(out), invert_(invert), eighths_(eighths) {
    metadata_ = std::move(metadata);
    width_ = width;
    height_ = height;
    format_ = format;
    dpi_x_ = dpi_x;
    dpi_y_ = dpi_y;
  }

  // The smallest of libjpeg's scalings by 1/8 to 7/8 that covers the size.
  std::shared_ptr<bitmap_source> reduced(std::uint32_t min_width, std::uint32_t min_height) override {
    if (eighths_ != 8 || min_width == 0 || min_height == 0) return nullptr;
    decompressor probe(view_);
    if (!probe.read_header(false)) return nullptr;
    for (unsigned m = 1; m < 8; ++m) {
      std::uint32_t w = 0, h = 0;
      if (!probe.calc_output(m, w, h)) return nullptr;
      if (w >= min_width && h >= min_height)
        return std::make_shared<jpeg_frame>(view_, metadata_, w, h, format_, out_, invert_, dpi_x_, dpi_y_, m);
    }
    return nullptr;
  }

 protected:
  HRESULT rewind() override {
    // The old reader goes first, so after a failure there is none and the next read_row() tries
    // again from the top.
    reader_.reset();
    auto reader = std::make_unique<decompressor>(view_);
    if (!reader->read_header(false) || !reader->start(out_, eighths_)) return WINCODEC_ERR_BADIMAGE;
    // Callers size their rows by width_, while libjpeg writes output_width pixels. A mismatch
    // would overrun or underfill the row, so it counts as a bad image.
    if (reader->info().output_width != width_ || reader->info().output_height != height_) return WINCODEC_ERR_BADIMAGE;
    reader_ = std::move(reader);
    return S_OK;
  }

  HRESULT read_row(std::uint8_t* row) override {
    if (!reader_) {
      if (HRESULT hr = rewind(); failed(hr)) return hr;
    }
    if (!reader_->read_row(row)) return WINCODEC_ERR_BADIMAGE;
    // Set for CMYK output alone, hence 4 bytes a pixel. A stored 255 becomes 0, no ink, and 200
    // becomes 55.
    if (invert_) {
      const std::size_t n = std::size_t{width_} * 4;
      for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(255 - row[i]);
    }
    return S_OK;
  }

 private:
  stream_view view_;
  J_COLOR_SPACE out_;
  bool invert_;
  unsigned eighths_;  // the scale in eighths of the picture's size
  std::unique_ptr<decompressor> reader_;
};

class jpeg_decoder final : public single_frame_decoder<jpeg_frame> {
 public:
  jpeg_decoder() : single_frame_decoder(container_format_jpeg) {}

  // This decompressor lives for the header pass alone; the frame gets its own copy of the view and
  // opens another for pixels.
  HRESULT read_frame(stream_view view) override {
    decompressor header(view);
    if (!header.read_header(true)) return WINCODEC_ERR_BADHEADER;
    auto& cinfo = header.info();
    if (cinfo.image_width == 0 || cinfo.image_height == 0) return WINCODEC_ERR_BADHEADER;
    guid format;
    J_COLOR_SPACE out;
    // The switch goes by the colour space libjpeg found in the file and picks an output it can
    // convert to: YCbCr to BGR and YCCK to CMYK. Files it cannot classify, such as two-component
    // ones, are refused here.
    switch (cinfo.jpeg_color_space) {
      case JCS_GRAYSCALE:
        format = pixel_format_8bpp_gray;
        out = JCS_GRAYSCALE;
        break;
      case JCS_YCbCr:
      case JCS_RGB:
        format = pixel_format_24bpp_bgr;
        out = JCS_EXT_BGR;
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        format = pixel_format_32bpp_cmyk;
        out = JCS_CMYK;
        break;
      default: return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    auto metadata = collect_metadata(cinfo);
    double x = 0, y = 0;
    // Has to run before metadata is moved into the frame below.
    read_resolution(cinfo, *metadata, x, y);
    frame_ = std::make_shared<jpeg_frame>(view, std::move(metadata), cinfo.image_width, cinfo.image_height, format, out,
                                          adobe_inverted(cinfo), x, y, 8);
    return S_OK;
  }
};

// ---------------------------------------------------------------------------
// compression

bool write_stream(void* context, const unsigned char* data, std::size_t count, bool last) {
  auto* stream = static_cast<com::stream*>(context);
  return write_all(stream, data, count) && (!last || succeeded(stream->commit(com::STGC_DEFAULT)));
}

// Used once per picture, in the order start(), marker() for each segment, rows(), finish().
// libjpeg accepts markers only between the start and the first row. The stream is a plain pointer
// and must outlive this object.
class compressor {
 public:
  explicit compressor(com::stream* stream) : stream_(stream) {
    jpeg::install_errors(reinterpret_cast<j_common_ptr>(&cinfo_), errors_);
    created_ = create();
  }
  ~compressor() {
    if (created_) jpeg_destroy_compress(&cinfo_);
  }
  compressor(const compressor&) = delete;
  compressor& operator=(const compressor&) = delete;

  bool start(std::uint32_t width, std::uint32_t height, J_COLOR_SPACE space, int components, int quality,
             bool has_resolution, double dpi_x, double dpi_y) {
    if (!created_) return false;
    if (setjmp(errors_.jump)) return false;
    cinfo_.image_width = width;
    cinfo_.image_height = height;
    cinfo_.in_color_space = space;
    cinfo_.input_components = components;
    // The defaults depend on in_color_space and include quantization tables, so the input
    // description comes before this call and the quality after it.
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, quality, TRUE);
    if (has_resolution) {
      // JFIF covers gray and YCbCr pictures, so the header is off for CMYK and the density below
      // is then not written.
      cinfo_.write_JFIF_header = space != JCS_CMYK;
      cinfo_.density_unit = 1;
      // The field has 16 bits and 0 is no density: 299.72 is stored as 300, 0.3 as 1 and 70000 as
      // 65535.
      cinfo_.X_density = static_cast<UINT16>(std::clamp(std::lround(dpi_x), 1l, 65535l));
      cinfo_.Y_density = static_cast<UINT16>(std::clamp(std::lround(dpi_y), 1l, 65535l));
    }
    // Writes the start of the file with the JFIF or Adobe segment at once but holds back the frame
    // header, which lets the segments from marker() follow.
    jpeg_start_compress(&cinfo_, TRUE);
    return true;
  }

  bool marker(int code, const std::uint8_t* data, std::size_t size) {
    if (setjmp(errors_.jump)) return false;
    jpeg_write_marker(&cinfo_, code, data, static_cast<unsigned>(size));
    return true;
  }

  // libjpeg's row type is not const, though the compressor just reads the samples. A result other
  // than 1, as for rows beyond the picture's height, is a failure.
  bool rows(const std::uint8_t* data, std::uint32_t count, std::uint32_t stride) {
    if (setjmp(errors_.jump)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      JSAMPROW row[1] = {const_cast<JSAMPROW>(data + std::size_t{stride} * i)};
      if (jpeg_write_scanlines(&cinfo_, row, 1) != 1) return false;
    }
    return true;
  }

  bool finish() {
    if (setjmp(errors_.jump)) return false;
    jpeg_finish_compress(&cinfo_);
    return true;
  }

 private:
  bool create() {
    if (setjmp(errors_.jump)) return false;
    jpeg_create_compress(&cinfo_);
    jpeg::install_destination(&cinfo_, dest_, write_stream, stream_, buffer_, sizeof buffer_);
    return true;
  }

  com::stream* stream_;
  jpeg_compress_struct cinfo_{};
  jpeg::error_manager errors_{};
  jpeg::destination_manager dest_{};
  JOCTET buffer_[io_chunk];
  bool created_ = false;
};

class jpeg_frame_encoder final : public frame_encoder_base {
 public:
  explicit jpeg_frame_encoder(com::stream* stream) : stream_(stream) {
    metadata_ = std::make_shared<frame_metadata>();
    metadata_->container = container_format_jpeg;
    has_query_writer_ = true;
  }

  // Needs a begun frame with all its rows in, since libjpeg refuses to finish a short picture. A
  // second commit is refused.
  HRESULT commit() override {
    if (!begun_ || committed_) return WINCODEC_ERR_WRONGSTATE;
    if (rows_written_ != height_) return WINCODEC_ERR_WRONGSTATE;
    if (!compressor_->finish()) return WINCODEC_ERR_STREAMWRITE;
    compressor_.reset();
    committed_ = true;
    return S_OK;
  }

 protected:
  guid choose_format(const guid& requested) override {
    if (requested == pixel_format_8bpp_gray || requested == pixel_format_32bpp_cmyk) return requested;
    return pixel_format_24bpp_bgr;
  }

  HRESULT take_options(const property_bag& options) override {
    prop_variant value;
    // A missing option or one of another type is passed over, and the default quality stays.
    if (succeeded(options.read("ImageQuality", value)) && value.vt == VT_R4) quality_ = value.real;
    return S_OK;
  }

  HRESULT begin() override {
    if (format_ == pixel_format_dont_care) format_ = pixel_format_24bpp_bgr;
    J_COLOR_SPACE space = JCS_EXT_BGR;
    int components = 3;
    if (format_ == pixel_format_8bpp_gray) {
      space = JCS_GRAYSCALE;
      components = 1;
    } else if (format_ == pixel_format_32bpp_cmyk) {
      space = JCS_CMYK;
      components = 4;
    }
    // Rounding matters: 0.9 held as a float is slightly less, and truncation would turn 89.999998
    // into 89. The clamp makes 0 into 1 and 1.5 into 100.
    const int quality = std::clamp(static_cast<int>(std::lround(quality_ * 100)), 1, 100);
    compressor_ = std::make_unique<compressor>(stream_);
    if (!compressor_->start(width_, height_, space, components, quality, has_resolution_, dpi_x_, dpi_y_))
      return WINCODEC_ERR_STREAMWRITE;
    // The segments go out now, so later changes to metadata_ do not reach the file.
    return write_metadata();
  }

  // The caller's rows are const, so CMYK rows are inverted one at a time in a scratch row that is
  // kept between calls. The stride of 0 passed with it has no effect, as there is just row 0.
  HRESULT write_rows(const std::uint8_t* rows, std::uint32_t count, std::uint32_t stride) override {
    bool ok = true;
    if (format_ == pixel_format_32bpp_cmyk) {
      // Adobe files store inverted samples.
      inverted_.resize(std::size_t{width_} * 4);
      for (std::uint32_t r = 0; r < count && ok; ++r) {
        const std::uint8_t* in = rows + std::size_t{stride} * r;
        for (std::size_t i = 0; i < inverted_.size(); ++i) inverted_[i] = static_cast<std::uint8_t>(255 - in[i]);
        ok = compressor_->rows(inverted_.data(), 1, 0);
      }
    } else {
      ok = compressor_->rows(rows, count, stride);
    }
    return ok ? S_OK : WINCODEC_ERR_STREAMWRITE;
  }

 private:
  // A segment's length field has 16 bits and counts its own 2 bytes, which leaves 65533 for the
  // payload. An Exif block or ICC profile that cannot fit fails the frame; an oversized XMP packet
  // or other segment is left out.
  HRESULT write_metadata() {
    if (metadata_->tiff) {
      std::vector<std::uint8_t> block(exif_id, exif_id + 6);
      auto tree = serialize_tiff_tree(*metadata_->tiff);
      // The thumbnail is the part that can be spared. It is removed with IFD1, which describes it,
      // on a deep copy, so the frame's own tree keeps both.
      if (tree.size() + 6 > 65533 && !metadata_->tiff->thumbnail.empty()) {
        auto slim = metadata_->tiff->deep_copy();
        slim->thumbnail.clear();
        slim->ifd1.reset();
        tree = serialize_tiff_tree(*slim);
      }
      if (tree.size() + 6 > 65533) return WINCODEC_ERR_TOOMUCHMETADATA;
      block.insert(block.end(), tree.begin(), tree.end());
      if (!compressor_->marker(JPEG_APP0 + 1, block.data(), block.size())) return WINCODEC_ERR_STREAMWRITE;
    }
    if (!metadata_->xmp.empty() && metadata_->xmp.size() + sizeof xmp_id <= 65533) {
      std::vector<std::uint8_t> block(xmp_id, xmp_id + sizeof xmp_id);
      block.insert(block.end(), metadata_->xmp.begin(), metadata_->xmp.end());
      if (!compressor_->marker(JPEG_APP0 + 1, block.data(), block.size())) return WINCODEC_ERR_STREAMWRITE;
    }
    if (const auto* profile = icc_profile()) {
      // Each chunk has room for 65519 profile bytes. A profile of 100000 bytes takes two, of 65519
      // and 34481. The count is stored in one byte, hence the limit of 255.
      constexpr std::size_t room = 65533 - 14;
      const std::size_t chunks = (profile->size() + room - 1) / room;
      if (chunks > 255) return WINCODEC_ERR_TOOMUCHMETADATA;
      for (std::size_t i = 0; i < chunks; ++i) {
        std::vector<std::uint8_t> block(icc_id, icc_id + sizeof icc_id);
        // Numbered from 1, as collect_metadata() expects.
        block.push_back(static_cast<std::uint8_t>(i + 1));
        block.push_back(static_cast<std::uint8_t>(chunks));
        const std::size_t from = i * room;
        const std::size_t n = std::min(room, profile->size() - from);
        block.insert(block.end(), profile->begin() + static_cast<std::ptrdiff_t>(from),
                     profile->begin() + static_cast<std::ptrdiff_t>(from + n));
        if (!compressor_->marker(JPEG_APP0 + 2, block.data(), block.size())) return WINCODEC_ERR_STREAMWRITE;
      }
    }
    for (const auto& other : metadata_->others) {
      if (other.bytes.size() > 65533) continue;
      if (!compressor_->marker(other.marker, other.bytes.data(), other.bytes.size())) return WINCODEC_ERR_STREAMWRITE;
    }
    return S_OK;
  }

  com::stream* stream_;
  double quality_ = 0.9;
  std::unique_ptr<compressor> compressor_;
  std::vector<std::uint8_t> inverted_;
};

}  // namespace

std::shared_ptr<bitmap_decoder> make_jpeg_decoder() { return std::make_shared<jpeg_decoder>(); }
std::shared_ptr<bitmap_encoder> make_jpeg_encoder() {
  // The advertised default is the same 0.9 that quality_ starts with.
  return std::make_shared<single_frame_encoder<jpeg_frame_encoder>>(
      container_format_jpeg, std::vector<property_bag::option>{{"ImageQuality", prop_variant::r4(0.9f)}});
}

}  // namespace platform::wic::detail
