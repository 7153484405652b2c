// The TIFF codec of the imaging layer, on libtiff.
//
// Decoding: one frame per directory. Strip images with contiguous 8- or 16-bit
// samples come row by row in their native format (BlackWhite, 2/4/8/16bppGray,
// 1/2/4/8bppIndexed, 24bppRGB, 48bppRGB, 32bppRGBA or 32bppPRGBA, 64bppRGBA or
// 64bppPRGBA, 32bppCMYK, 64bppCMYK; MinIsWhite gray is turned round, JPEG-compressed
// YCbCr read as RGB); tiled, planar and other layouts come through libtiff's RGBA
// reader in bands as 32bppBGR or 32bppPBGRA. The frame's IFD, read by our own IFD
// reader, answers the metadata queries; its ICC profile (tag 34675) is the colour
// context.
//
// Encoding: each frame becomes a directory written by libtiff with the pixel layout
// and the resolution; at the encoder's commit the metadata (copied tags, query
// writer edits, Exif and GPS IFDs, the ICC profile) is merged into each directory,
// which is rewritten at the end of the file with the header or the previous
// directory pointing to it. Files are written straight into an output that can be
// read back and sought, else into memory first.

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/wic/linux/internal.h"

namespace platform::wic::detail {

namespace {

// Returning 1 tells libtiff that the message has been dealt with, so its global handlers stay
// quiet. Failures are seen through the return values instead.
int silent_ext(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff's view of a stream at a base offset. A client that maps keeps a copy of
// the bytes from the base to the end for libtiff to read as memory.
struct tiff_client {
  // Not owned: client_close leaves it open, and whoever fills in the client keeps the stream
  // alive.
  com::stream* stream = nullptr;
  // The stream position that libtiff knows as offset 0, which lets a TIFF start in the middle of a
  // stream.
  std::uint64_t base = 0;
  bool writable = false;
  bool maps = false;
  std::vector<std::uint8_t> bytes{};
};

// A stream may hand out less than was asked for, so this loops until n bytes have arrived or a
// read fails or gives nothing. A short total is how libtiff learns of the end of the data.
tmsize_t client_read(thandle_t h, void* data, tmsize_t n) {
  auto* c = static_cast<tiff_client*>(h);
  stream_view view(c->stream, c->base);
  std::uint64_t total = 0;
  auto* out = static_cast<std::uint8_t*>(data);
  while (total < static_cast<std::uint64_t>(n)) {
    std::uint64_t count = 0;
    if (!view.read_some(out + total, static_cast<std::uint64_t>(n) - total, count) || count == 0) break;
    total += count;
  }
  return static_cast<tmsize_t>(total);
}

// Reports all or nothing: a partly failed write counts as 0 bytes, which libtiff takes as an
// error.
tmsize_t client_write(thandle_t h, void* data, tmsize_t n) {
  auto* c = static_cast<tiff_client*>(h);
  if (!c->writable) return 0;
  return write_all(c->stream, data, static_cast<std::uint64_t>(n)) ? n : 0;
}

// Works in offsets from the base throughout and returns the new one, or -1 when the position or
// size cannot be had or the seek fails.
toff_t client_seek(thandle_t h, toff_t offset, int whence) {
  auto* c = static_cast<tiff_client*>(h);
  stream_view view(c->stream, c->base);
  std::uint64_t target = offset;
  if (whence == SEEK_CUR) {
    const auto position = tell(c->stream);
    if (!position) return static_cast<toff_t>(-1);
    // tell gives an absolute position. With a base of 1000, a position of 1100 and an offset of
    // 20, the target is 120.
    target = *position - c->base + offset;
  } else if (whence == SEEK_END) {
    auto size = view.size();
    if (!size) return static_cast<toff_t>(-1);
    target = *size + offset;
  }
  if (!view.seek(target)) {
    if (!c->writable) return static_cast<toff_t>(-1);
    // Seeking past the end of an output grows it.
    auto size = view.size();
    if (!size || !view.seek(*size)) return static_cast<toff_t>(-1);
    // With 100 bytes present and a target of 108, 8 zeros are appended. The write leaves the
    // stream standing at the target, so no second seek is needed.
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(target - *size));
    if (!write_all(c->stream, zeros.data(), zeros.size())) return static_cast<toff_t>(-1);
  }
  return target;
}

int client_close(thandle_t) { return 0; }

toff_t client_size(thandle_t h) {
  auto* c = static_cast<tiff_client*>(h);
  stream_view view(c->stream, c->base);
  const auto position = tell(c->stream);
  auto size = view.size();
  if (position && *position <= 0x7FFFFFFF)
    c->stream->seek(static_cast<std::int64_t>(*position), com::STREAM_SEEK_SET, nullptr);
  return size ? *size : 0;
}

// libtiff's tile reader needs the file mapped for some files (tiles whose byte
// count is not the tile size); the frames that read through it map a copy.
int client_map(thandle_t h, void** base, toff_t* size) {
  auto* c = static_cast<tiff_client*>(h);
  // Returning 0 makes libtiff fall back on the read and seek callbacks.
  if (c->writable || !c->maps) return 0;
  // The copy is made once and kept with the client, so opening the file again through the same
  // client does not read it again.
  if (c->bytes.empty()) {
    stream_view view(c->stream, c->base);
    const auto total = view.size();
    if (!total || *total == 0 || *total > max_whole_bytes) return 0;
    try {
      c->bytes.resize(static_cast<std::size_t>(*total));
    } catch (const std::bad_alloc&) {
      return 0;
    }
    if (!view.read_at(0, c->bytes.data(), c->bytes.size())) {
      // A partly filled copy must not stay behind, since a non-empty vector is taken for a
      // complete one on the next call.
      c->bytes.clear();
      return 0;
    }
  }
  *base = c->bytes.data();
  *size = c->bytes.size();
  return 1;
}
// Nothing to release: the mapped bytes belong to the client and go with it.
void client_unmap(thandle_t, void*, toff_t) {}

// libtiff keeps the client's address for its callbacks, so the client must stay in place and
// outlive the returned handle. The result is null when libtiff cannot open the stream.
TIFF* open_client(tiff_client& client, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  // Caps a single allocation at 256 MiB, so a damaged size field fails instead of exhausting
  // memory.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, 256 << 20);
  TIFFOpenOptionsSetErrorHandlerExtR(options, silent_ext, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, silent_ext, nullptr);
  TIFF* tif = TIFFClientOpenExt("stream", mode, &client, client_read, client_write, client_seek, client_close,
                                client_size, client_map, client_unmap, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

struct tiff_closer {
  void operator()(TIFF* tif) const {
    if (tif) TIFFClose(tif);
  }
};
using tiff_handle = std::unique_ptr<TIFF, tiff_closer>;

// The IFD reader's view of the stream.
class stream_source final : public byte_source {
 public:
  explicit stream_source(stream_view view) : view_(view) {}
  std::uint64_t size() override {
    // Asked once and remembered. A size that cannot be had counts as 0, after which reads of one
    // byte or more are refused.
    if (!size_) size_ = view_.size().value_or(0);
    return *size_;
  }
  bool read(std::uint64_t offset, void* destination, std::uint64_t n) override {
    // Comparing n with what is left after offset avoids offset + n, which could wrap round for
    // large values from a damaged directory.
    if (offset > size() || n > size() - offset) return false;
    return view_.read_at(offset, destination, n);
  }

 private:
  stream_view view_;
  std::optional<std::uint64_t> size_;
};

// How a directory's rows are read.
enum class method { scanline, rgba };

// What describe finds out about a directory. tiff_frame keeps it for its lifetime, because each
// handle it opens later is set up from it.
struct layout {
  guid format = pixel_format_dont_care;
  method how = method::scanline;
  bool invert = false;  // MinIsWhite gray
  // The RGB conversion is a setting of the open handle, not of the file, so open has to apply it
  // again.
  bool jpeg_rgb = false;
  std::vector<color> palette;
};

// Chooses the native format and the way of reading. Layouts that cannot come row by row go to
// fallback, and false means that neither way works. It also switches the handle to RGB output for
// JPEG-compressed YCbCr.
bool describe(TIFF* tif, layout& out) {
  std::uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  std::uint16_t compression = COMPRESSION_NONE, inkset = INKSET_CMYK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  // A file without the photometric tag is judged by its sample count: three or more samples are
  // taken as RGB, fewer as gray with black at 0.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  const bool associated = extra_count > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;

  auto fallback = [&] {
    char message[1024];
    if (!TIFFRGBAImageOK(tif, message)) return false;
    out.how = method::rgba;
    // Extra samples make the result premultiplied, since libtiff's RGBA reader multiplies
    // unassociated alpha into the colours itself.
    out.format = extra_count > 0 ? pixel_format_32bpp_pbgra : pixel_format_32bpp_bgr;
    return true;
  };

  if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID))
    return fallback();
  // libjpeg then does the colour conversion and the upsampling, so the rows arrive as plain RGB.
  // The local photometric is changed to match, which sends the switch below to the RGB case.
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    out.jpeg_rgb = true;
    photometric = PHOTOMETRIC_RGB;
  }
  if (compression == COMPRESSION_OJPEG) return fallback();
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      if (spp != 1) return fallback();
      // Set even if the bit depth then leads to fallback; read_row looks at it on the scanline
      // path alone.
      out.invert = photometric == PHOTOMETRIC_MINISWHITE;
      switch (bps) {
        case 1: out.format = pixel_format_black_white; return true;
        case 2: out.format = pixel_format_2bpp_gray; return true;
        case 4: out.format = pixel_format_4bpp_gray; return true;
        case 8: out.format = pixel_format_8bpp_gray; return true;
        case 16: out.format = pixel_format_16bpp_gray; return true;
        default: return fallback();
      }
    case PHOTOMETRIC_PALETTE: {
      if (spp != 1 || (bps != 1 && bps != 2 && bps != 4 && bps != 8)) return fallback();
      std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
      if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) return false;
      // As libtiff's RGBA reader takes it: old files keep 8-bit values in the map.
      const int n = 1 << bps;
      bool eight_bit = true;
      // One entry of 256 or more marks the whole map as 16-bit. Such values are scaled so that
      // 65535 becomes 255 and 32768 becomes 127; otherwise the entries are used as they are.
      for (int i = 0; i < n; ++i) eight_bit = eight_bit && r[i] < 256 && g[i] < 256 && b[i] < 256;
      auto scale = [eight_bit](std::uint32_t v) { return eight_bit ? v : v * 255 / 65535; };
      for (int i = 0; i < n; ++i)
        out.palette.push_back(0xFF000000u | (scale(r[i]) << 16) | (scale(g[i]) << 8) | scale(b[i]));
      out.format = bps == 1   ? pixel_format_1bpp_indexed
                   : bps == 2 ? pixel_format_2bpp_indexed
                   : bps == 4 ? pixel_format_4bpp_indexed
                              : pixel_format_8bpp_indexed;
      return true;
    }
    case PHOTOMETRIC_RGB:
      if (bps != 8 && bps != 16) return fallback();
      if (spp == 3) {
        out.format = bps == 8 ? pixel_format_24bpp_rgb : pixel_format_48bpp_rgb;
        return true;
      }
      // The fourth sample is taken as alpha only when it is declared as an extra sample. Four
      // samples without that declaration go to fallback.
      if (spp == 4 && extra_count == 1) {
        out.format = bps == 8 ? (associated ? pixel_format_32bpp_prgba : pixel_format_32bpp_rgba)
                              : (associated ? pixel_format_64bpp_prgba : pixel_format_64bpp_rgba);
        return true;
      }
      return fallback();
    case PHOTOMETRIC_SEPARATED:
      if (inkset == INKSET_CMYK && spp == 4 && (bps == 8 || bps == 16)) {
        out.format = bps == 8 ? pixel_format_32bpp_cmyk : pixel_format_64bpp_cmyk;
        return true;
      }
      return fallback();
    default: return fallback();
  }
}

// One directory with a libtiff handle and client of its own. load settles size, format and
// metadata; afterwards rewind starts a pass over the rows and read_row delivers the next one,
// either as a scanline or out of a band of RGBA pixels.
class tiff_frame final : public row_frame {
 public:
  tiff_frame(stream_view view, std::uint16_t index) : view_(view), index_(index) {}

  // Reads the directory's description and metadata through a handle of its own.
  HRESULT load(bool big_endian) {
    if (HRESULT hr = open(); failed(hr)) return hr;
    TIFF* tif = tif_.get();
    std::uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0)
      return WINCODEC_ERR_BADHEADER;
    // Checked before anything is sized from the dimensions, so that band_ stays within bounds.
    if (w > max_side || h > max_side) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    if (!describe(tif, layout_)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    width_ = w;
    height_ = h;
    format_ = layout_.format;
    palette_ = layout_.palette;
    float x = 0, y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Both values must be present, positive and finite, with a real unit; otherwise the resolution
    // is left at its default.
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && x > 0 && y > 0 &&
        std::isfinite(x) && std::isfinite(y) && unit != RESUNIT_NONE) {
      // Values per centimetre become values per inch: 100 pixels per centimetre is 254 dpi.
      const double factor = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
      dpi_x_ = x * factor;
      dpi_y_ = y * factor;
    }
    // The directory as the metadata sees it.
    metadata_ = std::make_shared<frame_metadata>();
    metadata_->container = container_format_tiff;
    metadata_->tiff = std::make_shared<tiff_tree>();
    metadata_->tiff->big_endian = big_endian;
    stream_source source(view_);
    std::uint32_t next = 0;
    // A directory that our reader cannot parse does not fail the frame: the pixels stay readable
    // and the metadata tree stays as it was created.
    if (auto directory = parse_ifd(source, big_endian, TIFFCurrentDirOffset(tif), next)) {
      if (const ifd_entry* icc = directory->find(34675)) {
        // The profile is copied out before remove, which ends the life of the entry that icc
        // points to. Taking it out of the tree leaves the profile in one place.
        metadata_->icc = icc->data;
        directory->remove(34675);
      }
      metadata_->tiff->ifd0 = directory;
    }
    if (layout_.how == method::rgba) {
      // Sized once for the largest band. band_rows depends on the width and height alone, which no
      // longer change.
      band_.resize(std::size_t{width_} * band_rows());
      tif_.reset();  // the rows are read through a handle that maps
    }
    return S_OK;
  }

 protected:
  HRESULT rewind() override {
    row_ = 0;
    band_first_ = 0;
    band_count_ = 0;
    rgba_started_ = false;
    // The RGBA reader refers to the open handle, so it has to be ended before open closes that
    // handle.
    if (rgba_) {
      TIFFRGBAImageEnd(rgba_.get());
      rgba_.reset();
    }
    return open();
  }

  HRESULT read_row(std::uint8_t* row) override {
    // There is no handle after load has chosen the RGBA path, or after an earlier open failed.
    if (!tif_) {
      if (HRESULT hr = open(); failed(hr)) return hr;
    }
    // Rows are asked for strictly in ascending order, as libtiff's scanline reader needs for
    // compressed strips; going back takes rewind.
    const std::uint32_t y = row_++;
    if (layout_.how == method::scanline) {
      if (TIFFReadScanline(tif_.get(), row, y, 0) < 0) return WINCODEC_ERR_BADIMAGE;
      if (layout_.invert) {
        const std::uint32_t n = row_bytes(width_, bits_per_pixel(format_));
        // libtiff has already put 16-bit samples into the machine's byte order, so they can be
        // handled as words.
        if (format_ == pixel_format_16bpp_gray) {
          auto* words = reinterpret_cast<std::uint16_t*>(row);
          for (std::uint32_t i = 0; i < n / 2; ++i) words[i] = static_cast<std::uint16_t>(0xFFFF - words[i]);
        } else {
          // Flipping the bits inverts packed samples as well: for 2-bit gray, 0, 1, 2, 3 (0x1B)
          // becomes 3, 2, 1, 0 (0xE4).
          for (std::uint32_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
        }
      }
      return S_OK;
    }
    // band_count_ is 0 after rewind, so the first row fills the band.
    if (y < band_first_ || y >= band_first_ + band_count_) {
      if (!rgba_started_) {
        rgba_ = std::make_unique<TIFFRGBAImage>();
        char message[1024];
        if (!TIFFRGBAImageBegin(rgba_.get(), tif_.get(), 0, message)) {
          rgba_.reset();
          return WINCODEC_ERR_BADIMAGE;
        }
        // Puts the topmost row first in the band, which the indexing by y - band_first_ relies on.
        rgba_->req_orientation = ORIENTATION_TOPLEFT;
        rgba_started_ = true;
      }
      band_first_ = y;
      // The last band is cut to the rows that remain.
      band_count_ = std::min(band_rows(), height_ - y);
      // Tells libtiff which image row the band starts at; the same reader serves one band after
      // another.
      rgba_->row_offset = static_cast<int>(y);
      rgba_->col_offset = 0;
      if (!TIFFRGBAImageGet(rgba_.get(), band_.data(), width_, band_count_)) return WINCODEC_ERR_BADIMAGE;
    }
    const std::uint32_t* in = band_.data() + std::size_t{width_} * (y - band_first_);
    for (std::uint32_t x = 0; x < width_; ++x) {
      const std::uint32_t p = in[x];
      // libtiff packs red into the low byte and alpha into the high one. The pixel 0xFF112233 is
      // stored as 11 22 33 FF, which is blue, green, red, alpha.
      row[4 * x] = static_cast<std::uint8_t>(TIFFGetB(p));
      row[4 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
      row[4 * x + 2] = static_cast<std::uint8_t>(TIFFGetR(p));
      row[4 * x + 3] = static_cast<std::uint8_t>(TIFFGetA(p));
    }
    return S_OK;
  }

 public:
  ~tiff_frame() override {
    // The destructor's body runs before the members go, so the reader is ended while tif_ is still
    // open.
    if (rgba_) TIFFRGBAImageEnd(rgba_.get());
  }

 private:
  std::uint32_t band_rows() const {
    // A band holds up to 4194304 pixels, or 16 MiB, but at least one row. At a width of 1000 that
    // is 4194 rows, or the whole image if it is shorter.
    return std::max<std::uint32_t>(1, std::min<std::uint32_t>(height_, (1u << 22) / std::max(1u, width_)));
  }

  // Replaces the current handle with a fresh one at this frame's directory. tif_ is assigned last,
  // so after a failure it is null and read_row tries again.
  HRESULT open() {
    if (rgba_) {
      TIFFRGBAImageEnd(rgba_.get());
      rgba_.reset();
    }
    tif_.reset();
    client_.stream = view_.stream();
    client_.base = view_.base();
    // On the first call from load the layout still has its default, so nothing is mapped. Mapping
    // begins with the first open after describe has chosen the RGBA path.
    client_.maps = layout_.how == method::rgba;
    if (!view_.seek(0)) return WINCODEC_ERR_STREAMREAD;
    tiff_handle tif(open_client(client_, "r"));
    if (!tif || !TIFFSetDirectory(tif.get(), index_)) return WINCODEC_ERR_BADHEADER;
    if (layout_.jpeg_rgb) TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    tif_ = std::move(tif);
    return S_OK;
  }

  stream_view view_;
  std::uint16_t index_;
  tiff_client client_;
  // Declared after client_ so that it is destroyed first: closing the handle still uses the client
  // and its mapped bytes.
  tiff_handle tif_;
  layout layout_;
  std::uint32_t row_ = 0;
  std::unique_ptr<TIFFRGBAImage> rgba_;
  bool rgba_started_ = false;
  std::vector<std::uint32_t> band_;
  std::uint32_t band_first_ = 0;
  std::uint32_t band_count_ = 0;
};

class tiff_decoder final : public bitmap_decoder {
 public:
  HRESULT initialize(com::stream* stream, decode_options) override {
    if (stream == nullptr) return E_INVALIDARG;
    if (initialized_) return WINCODEC_ERR_WRONGSTATE;
    // The image starts where the stream stands now, not necessarily at the stream's beginning.
    const auto base = tell(stream);
    if (!base) return WINCODEC_ERR_STREAMREAD;
    view_ = stream_view(stream, *base);
    std::uint8_t header[4];
    if (!view_.read_at(0, header, 4)) return WINCODEC_ERR_BADHEADER;
    // Accepts the classic format in both byte orders: the letters MM or II, then 42 in that order.
    // BigTIFF, which has 43 there, is reported as an unknown format.
    if (header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 42)
      big_endian_ = true;
    else if (!(header[0] == 'I' && header[1] == 'I' && header[2] == 42 && header[3] == 0))
      return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    // This client and handle serve to count the directories and go away on return; frames open
    // their own from view_.
    tiff_client client{stream, *base};
    if (!view_.seek(0)) return WINCODEC_ERR_STREAMREAD;
    tiff_handle tif(open_client(client, "r"));
    if (!tif) return WINCODEC_ERR_BADHEADER;
    const tdir_t count = TIFFNumberOfDirectories(tif.get());
    if (count == 0) return WINCODEC_ERR_BADHEADER;
    // Frames keep their index in 16 bits, so the count is held to 65535 and the highest index is
    // 65534.
    count_ = std::min<std::uint32_t>(count, 0xFFFF);
    initialized_ = true;
    return S_OK;
  }

  HRESULT get_container_format(guid& format) override {
    format = container_format_tiff;
    return S_OK;
  }

  HRESULT get_frame_count(std::uint32_t& count) override {
    count = count_;
    return initialized_ ? S_OK : WINCODEC_ERR_NOTINITIALIZED;
  }

  HRESULT get_frame(std::uint32_t index, std::shared_ptr<bitmap_frame_decode>& frame) override {
    frame.reset();
    if (!initialized_) return WINCODEC_ERR_NOTINITIALIZED;
    if (index >= count_) return WINCODEC_ERR_FRAMEMISSING;
    auto made = std::make_shared<tiff_frame>(view_, static_cast<std::uint16_t>(index));
    // A directory that fails to load leaves `frame` null and does not affect the other frames.
    if (HRESULT hr = made->load(big_endian_); failed(hr)) return hr;
    frame = std::move(made);
    return S_OK;
  }

 private:
  stream_view view_;
  bool initialized_ = false;
  bool big_endian_ = false;
  std::uint32_t count_ = 0;
};

// ---------------------------------------------------------------------------
// encoding

// What the encoder merges into a written directory.
struct frame_record {
  std::shared_ptr<frame_metadata> metadata;
  std::vector<std::uint8_t> icc;
  // Whether begin wrote resolution tags from an explicit setting, which then win over copied ones
  // in merge_metadata.
  bool has_resolution = false;
};

class tiff_encoder;

// Writes its rows into the encoder's one libtiff handle, borrowed for the purpose. commit hands
// the metadata to the encoder, which merges it after libtiff is finished with the file.
class tiff_frame_encoder final : public frame_encoder_base {
 public:
  tiff_frame_encoder(tiff_encoder& owner, TIFF* tif) : owner_(owner), tif_(tif) {
    metadata_ = std::make_shared<frame_metadata>();
    metadata_->container = container_format_tiff;
    metadata_->tiff = std::make_shared<tiff_tree>();
    has_query_writer_ = true;
  }

  HRESULT commit() override;

 protected:
  // Formats that begin can lay out are kept. Others become 32bppBGRA if they have alpha and
  // 24bppBGR if not, and so does a format that is not known at all. A premultiplied request is
  // thus answered with straight alpha.
  guid choose_format(const guid& requested) override {
    for (const guid& f :
         {pixel_format_24bpp_bgr, pixel_format_24bpp_rgb, pixel_format_32bpp_bgra, pixel_format_32bpp_rgba,
          pixel_format_32bpp_cmyk, pixel_format_64bpp_cmyk, pixel_format_8bpp_gray, pixel_format_16bpp_gray,
          pixel_format_48bpp_rgb, pixel_format_64bpp_rgba, pixel_format_black_white}) {
      if (requested == f) return f;
    }
    const auto* info = find_pixel_format(requested);
    if (info && info->alpha != alpha_mode::none) return pixel_format_32bpp_bgra;
    return pixel_format_24bpp_bgr;
  }

  HRESULT take_options(const property_bag& options) override {
    prop_variant value;
    // A missing option or one of another type leaves method_ at 0, which means LZW. The value's
    // range is checked in begin.
    if (succeeded(options.read("TiffCompressionMethod", value)) && value.vt == VT_UI1)
      method_ = static_cast<int>(value.integer);
    return S_OK;
  }

  HRESULT begin() override {
    TIFF* tif = tif_;
    // These defaults are what the two 24-bit formats need, which is why the chain below has no
    // branch for them.
    std::uint16_t spp = 3, bps = 8, photometric = PHOTOMETRIC_RGB;
    bool alpha = false;
    if (format_ == pixel_format_32bpp_bgra || format_ == pixel_format_32bpp_rgba)
      spp = 4, alpha = true;
    else if (format_ == pixel_format_64bpp_rgba)
      spp = 4, bps = 16, alpha = true;
    else if (format_ == pixel_format_48bpp_rgb)
      bps = 16;
    else if (format_ == pixel_format_32bpp_cmyk)
      spp = 4, photometric = PHOTOMETRIC_SEPARATED;
    else if (format_ == pixel_format_64bpp_cmyk)
      spp = 4, bps = 16, photometric = PHOTOMETRIC_SEPARATED;
    else if (format_ == pixel_format_8bpp_gray)
      spp = 1, photometric = PHOTOMETRIC_MINISBLACK;
    else if (format_ == pixel_format_16bpp_gray)
      spp = 1, bps = 16, photometric = PHOTOMETRIC_MINISBLACK;
    else if (format_ == pixel_format_black_white)
      spp = 1, bps = 1, photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t compression = COMPRESSION_LZW;
    bool predictor = false;
    switch (method_) {
      case 0:
      case 4: compression = COMPRESSION_LZW; break;
      case 1: compression = COMPRESSION_NONE; break;
      case 2: compression = COMPRESSION_CCITTFAX3; break;
      case 3: compression = COMPRESSION_CCITTFAX4; break;
      case 5: compression = COMPRESSION_PACKBITS; break;
      case 6: compression = COMPRESSION_ADOBE_DEFLATE; break;
      case 7:
        compression = COMPRESSION_LZW;
        predictor = true;
        break;
      default: return E_INVALIDARG;
    }
    // The fax codecs encode black and white pixels only, so other depths are refused before a tag
    // is set.
    if ((compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4) && bps != 1)
      return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width_);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height_);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The compression has to come before the predictor, because libtiff knows the predictor tag
    // only once the codec that defines it is chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (predictor && bps >= 8) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (alpha) {
      std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    const std::uint32_t line = row_bytes(width_, bits_per_pixel(format_));
    // Strips hold about 64 KiB: 1000 pixels of 24 bits make 3000-byte lines and so 21 rows per
    // strip. Longer lines still get one row.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::max<std::uint32_t>(1, (64u << 10) / std::max(1u, line)));
    if (has_resolution_) {
      TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(dpi_x_));
      TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(dpi_y_));
      TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    // TIFF stores red first, so the two blue-first formats pass through a scratch line of their
    // own.
    swap_ = format_ == pixel_format_24bpp_bgr || format_ == pixel_format_32bpp_bgra;
    if (swap_) scratch_.resize(line);
    return S_OK;
  }

  HRESULT write_rows(const std::uint8_t* rows, std::uint32_t count, std::uint32_t stride) override {
    const std::uint32_t channels = format_ == pixel_format_32bpp_bgra ? 4 : 3;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* row = rows + std::size_t{stride} * i;
      if (swap_) {
        // The caller's rows are const, so the swap works on a copy. Bytes 10 20 30 become 30 20
        // 10, and a fourth byte, alpha, stays in place.
        std::memcpy(scratch_.data(), row, scratch_.size());
        for (std::size_t p = 0; p + channels <= scratch_.size(); p += channels) std::swap(scratch_[p], scratch_[p + 2]);
        row = scratch_.data();
      }
      // rows_written_ is the count before this call, so adding i gives the row's place in the
      // image.
      if (TIFFWriteScanline(tif_, const_cast<std::uint8_t*>(row), rows_written_ + i, 0) < 0)
        return WINCODEC_ERR_STREAMWRITE;
    }
    return S_OK;
  }

 private:
  tiff_encoder& owner_;
  TIFF* tif_;
  int method_ = 0;
  bool swap_ = false;
  std::vector<std::uint8_t> scratch_;
};

// Frames are written one after another through a single handle, each ending in a directory and a
// frame_record. commit closes libtiff, merges the records into the directories, and copies the
// result to the output if it was built in memory.
class tiff_encoder final : public bitmap_encoder {
 public:
  HRESULT initialize(com::stream* stream, encoder_cache_option) override {
    if (stream == nullptr) return E_INVALIDARG;
    if (output_) return WINCODEC_ERR_WRONGSTATE;
    output_ = stream;
    // Written in place when the output can be read back and sought, else in memory.
    client_ = tiff_client{&memory_, 0, true};
    if (const auto base = tell(stream); base && can_read_back(stream, *base))
      client_ = tiff_client{stream, *base, true};
    // The l asks for little-endian output whatever the machine. client_ must already have its
    // final value, since libtiff reaches the stream through its address.
    tif_.reset(open_client(client_, "wl"));
    return tif_ ? S_OK : WINCODEC_ERR_STREAMWRITE;
  }

  HRESULT get_container_format(guid& format) override {
    format = container_format_tiff;
    return S_OK;
  }

  HRESULT create_new_frame(std::shared_ptr<bitmap_frame_encode>& frame,
                           std::shared_ptr<property_bag>* options) override {
    frame.reset();
    if (!tif_ || done_) return WINCODEC_ERR_NOTINITIALIZED;
    // libtiff builds one directory at a time, so a new frame has to wait until the previous one is
    // committed.
    if (current_ && !current_->committed()) return WINCODEC_ERR_WRONGSTATE;
    current_ = std::make_shared<tiff_frame_encoder>(*this, tif_.get());
    frame = current_;
    if (options)
      *options = std::make_shared<property_bag>(
          std::vector<property_bag::option>{{"TiffCompressionMethod", prop_variant::ui1(0)}});
    return S_OK;
  }

  HRESULT commit() override;

  HRESULT frame_done(frame_record record) {
    // Finishes the current directory and starts an empty one for the next frame. Records are added
    // in the same order as directories, which merge_metadata relies on to pair them.
    if (!TIFFWriteDirectory(tif_.get())) return WINCODEC_ERR_STREAMWRITE;
    records_.push_back(std::move(record));
    return S_OK;
  }

 private:
  HRESULT merge_metadata();

  // Whether a read at the output's position works (it may read nothing); the
  // position is kept.
  static bool can_read_back(com::stream* stream, std::uint64_t base) {
    std::uint8_t probe;
    std::uint32_t count = 0;
    if (failed(stream->read(&probe, 1, &count))) return false;
    // A byte that was read has moved the position by one, so it is put back to the base. A read of
    // nothing has not moved it.
    return count == 0 || stream_view(stream, base).seek(0);
  }

  com::stream* output_ = nullptr;
  memory_stream memory_;
  tiff_client client_;
  // Declared after memory_ and client_ so that it is closed first; closing can still write through
  // both.
  tiff_handle tif_;
  std::shared_ptr<tiff_frame_encoder> current_;
  std::vector<frame_record> records_;
  bool done_ = false;
};

HRESULT tiff_frame_encoder::commit() {
  // All rows must be in before the directory is written, or it would describe strips that do not
  // exist.
  if (!begun_ || committed_ || rows_written_ != height_) return WINCODEC_ERR_WRONGSTATE;
  frame_record record{metadata_, {}, has_resolution_};
  if (const auto* profile = icc_profile()) record.icc = *profile;
  if (HRESULT hr = owner_.frame_done(std::move(record)); failed(hr)) return hr;
  committed_ = true;
  return S_OK;
}

HRESULT tiff_encoder::commit() {
  if (!tif_ || done_ || records_.empty() || (current_ && !current_->committed())) return WINCODEC_ERR_WRONGSTATE;
  // Set before the work starts, so a commit that fails cannot be repeated on a half-merged file.
  done_ = true;
  tif_.reset();  // TIFFClose flushes the last directory
  if (HRESULT hr = merge_metadata(); failed(hr)) return hr;
  // An output written in place already holds the file and needs no copy.
  if (client_.stream == &memory_) {
    if (!write_all(output_, memory_.bytes().data(), memory_.bytes().size())) return WINCODEC_ERR_STREAMWRITE;
  }
  return succeeded(output_->commit(com::STGC_DEFAULT)) ? S_OK : WINCODEC_ERR_STREAMWRITE;
}

// Follows the chain of directories in step with records_. A directory that gains or loses tags is
// written anew at the end of the file, and the pointer that led to the old one is redirected.
// Pixel data is not moved, so the strip offsets stay valid.
HRESULT tiff_encoder::merge_metadata() {
  stream_view view(client_.stream, client_.base);
  // Remembers the size from its first read. That is enough, because the directories parsed through
  // it were all written before merging began; appended ones are read through view.
  stream_source source(view);
  std::uint8_t header[8];
  if (!view.read_at(0, header, 8)) return WINCODEC_ERR_STREAMREAD;
  const bool be = header[0] == 'M';
  auto get32 = [be](const std::uint8_t* p) {
    return be ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
              : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
  };
  auto put32 = [be](std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[be ? i : 3 - i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
  };
  std::uint64_t pointer_at = 4;  // where the offset of the next directory is kept
  std::uint32_t offset = get32(header + 4);
  for (const auto& record : records_) {
    // A chain that ends before the records do means the file is not as it was written.
    if (offset == 0) return WINCODEC_ERR_STREAMREAD;
    std::uint32_t next = 0;
    auto directory = parse_ifd(source, be, offset, next);
    if (!directory) return WINCODEC_ERR_STREAMREAD;
    bool changed = false;
    std::shared_ptr<ifd> own = record.metadata->tiff->ifd0;
    // The tree is shared with the frame's metadata, so its byte order is changed on a deep copy
    // and not in place.
    if (record.metadata->tiff->big_endian != be) {
      own = own->deep_copy();
      change_byte_order(*own);
    }
    const ifd& tags = *own;
    for (const auto& entry : tags.entries) {
      // Layout tags describe the pixels as encoded here, so copied values must not replace them.
      // The profile is set separately below.
      if (is_layout_tag(entry.tag) || entry.tag == 34675) continue;
      const bool resolution = entry.tag == 282 || entry.tag == 283 || entry.tag == 296;
      // An explicitly set resolution outranks one copied from another image, but an edit made
      // through the query writer outranks both.
      if (resolution && record.has_resolution && !tags.edited.count(entry.tag)) continue;
      directory->set(entry);
      changed = true;
    }
    for (std::uint16_t tag : tags.edited) {
      // A tag that was edited but is no longer in the tree was deleted, so it goes from the
      // written directory too.
      if (!is_layout_tag(tag) && !tags.find(tag)) changed |= directory->remove(tag);
    }
    for (const auto& [tag, child] : tags.children) {
      directory->children[tag] = child;
      changed = true;
    }
    if (!record.icc.empty()) {
      directory->set(ifd_entry{34675, 7, static_cast<std::uint32_t>(record.icc.size()), record.icc});
      changed = true;
    }
    std::uint64_t written_at = offset;
    if (changed) {
      auto size = view.size();
      if (!size) return WINCODEC_ERR_STREAMREAD;
      // Directories begin at an even offset: a file of 101 bytes gets one padding byte and the
      // directory goes to 102.
      std::uint64_t end = *size + (*size % 2);
      // Offsets in a classic TIFF are 32 bits wide, so a directory this far into the file could
      // not be pointed to reliably.
      if (end > 0xFFFFFFF0u) return WINCODEC_ERR_TOOMUCHMETADATA;
      // Values outside the entries are found by their offset in the file, so the final place must
      // be known first. Passing next keeps the link to the following directory.
      auto bytes = serialize_ifd_at(*directory, be, end, next);
      if (!view.seek(*size)) return WINCODEC_ERR_STREAMWRITE;
      if (end != *size) {
        const std::uint8_t pad = 0;
        if (!write_all(client_.stream, &pad, 1)) return WINCODEC_ERR_STREAMWRITE;
      }
      if (!write_all(client_.stream, bytes.data(), bytes.size())) return WINCODEC_ERR_STREAMWRITE;
      std::uint8_t field[4];
      put32(field, static_cast<std::uint32_t>(end));
      // The pointer is changed after the new directory is complete; until then the chain still
      // leads to the old one.
      if (!view.seek(pointer_at) || !write_all(client_.stream, field, 4)) return WINCODEC_ERR_STREAMWRITE;
      written_at = end;
    }
    // The number of entries is read back from the directory now in use, rewritten or not, as it
    // decides where the next pointer lies.
    std::uint8_t count[2];
    if (!view.read_at(written_at, count, 2)) return WINCODEC_ERR_STREAMREAD;
    const std::uint32_t entries = be ? (count[0] << 8) | count[1] : (count[1] << 8) | count[0];
    // A directory is a 2-byte count, 12 bytes per entry and then the 4-byte link. With 15 entries
    // at offset 1000, the link is at 1182, and that is what the next rewritten directory patches.
    pointer_at = written_at + 2 + std::uint64_t{entries} * 12;
    offset = next;
  }
  return S_OK;
}

}  // namespace

std::shared_ptr<bitmap_decoder> make_tiff_decoder() { return std::make_shared<tiff_decoder>(); }
std::shared_ptr<bitmap_encoder> make_tiff_encoder() { return std::make_shared<tiff_encoder>(); }

}  // namespace platform::wic::detail
