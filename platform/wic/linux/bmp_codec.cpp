// The BMP codec of the imaging layer, our own reader and writer.
//
// Decoding: the core (OS/2 1.x) and info headers up to version 5; 1, 4 and 8 bits
// with a palette (uncompressed, RLE8 or RLE4, the RLE ones expanded whole into
// 8bppIndexed), 16 bits as 16bppBGR555 or 16bppBGR565, 24 bits as 24bppBGR, 32 bits
// as 32bppBGR or 32bppBGRA; other bit-field layouts are widened to 32bppBGRA.
// Uncompressed rows are read where they lie, bottom-up or top-down. BMP files
// carry no metadata: the block reader is empty and there is no query reader.
//
// Encoding: 24bppBGR as a BITMAPINFOHEADER file, 32bppBGRA and 32bppBGR with a
// BITMAPV4HEADER and bit fields (alpha mask for BGRA). Rows are written top-down
// (a negative height) so that they go to the stream as they come.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/wic/linux/internal.h"

namespace platform::wic::detail {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Assembles the value byte by byte, so neither the alignment of p nor the host's byte order
// matters. Each byte is widened to unsigned first, since shifting a promoted int by 24 could reach
// the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

constexpr std::uint32_t bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3, bi_alphabitfields = 6;

// One channel of a bit-field layout.
struct channel {
  // A mask of 0 means that the layout lacks this channel; shift and bits then go unused.
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  // Derives shift and width from the mask and returns false when its one bits have gaps, because
  // value() treats the channel as a single run. 0x07E0 gives shift 5 and 6 bits. The 32-bit case
  // is separate because shifting a 32-bit value by 32 is undefined.
  bool set(std::uint32_t m) {
    mask = m;
    if (m == 0) return true;
    shift = std::countr_zero(m);
    bits = std::popcount(m);
    return (m >> shift) == ((bits == 32) ? 0xFFFFFFFFu : ((1u << bits) - 1));  // contiguous
  }
  // Extracts the channel and scales it to 8 bits; `none` is the answer for an absent channel.
  // Wider channels keep their top 8 bits.
  std::uint8_t value(std::uint32_t pixel, std::uint8_t none) const {
    if (mask == 0) return none;
    std::uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    // Repeats the bits to fill eight: 5 bits abcde give abcdeabc.
    std::uint32_t out = 0;
    int filled = 0;
    // Five bits need two rounds, giving 10 bits of which the low 2 are dropped: 11111 becomes 255
    // and 10000 becomes 10000100, or 132. Full intensity therefore stays full intensity at any
    // width.
    while (filled < 8) {
      out = (out << bits) | v;
      filled += bits;
    }
    return static_cast<std::uint8_t>(out >> (filled - 8));
  }
};

// The parsed header. After read_header succeeds, height is positive with the direction kept in
// top_down, and palette holds exactly 2^bpp entries for depths up to 8 bits.
struct bmp_header {
  std::uint32_t data_offset = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t bpp = 0;
  std::uint32_t compression = bi_rgb;
  std::int32_t ppm_x = 0;
  std::int32_t ppm_y = 0;
  std::vector<color> palette;
  channel red, green, blue, alpha;
  bool top_down = false;
};

// Fills `h` from the headers, checking each field before later steps depend on it. On failure `h`
// may be partly filled and must not be used.
HRESULT read_header(stream_view& view, std::uint64_t file_size, bmp_header& h) {
  std::uint8_t file[18];
  // The 18 bytes are the 14-byte file header plus the first field of the info header, its own
  // size, which decides how the rest is read.
  if (!view.read_at(0, file, 18) || file[0] != 'B' || file[1] != 'M') return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
  h.data_offset = le32(file + 10);
  const std::uint32_t dib = le32(file + 14);
  // Accepting only these sizes bounds the allocation below to 124 bytes and guarantees that the
  // fixed offsets used for each kind of header lie inside `info`.
  if (dib != 12 && dib != 16 && dib != 40 && dib != 52 && dib != 56 && dib != 64 && dib != 108 && dib != 124)
    return WINCODEC_ERR_BADHEADER;
  std::vector<std::uint8_t> info(dib);
  if (!view.read_at(14, info.data(), dib)) return WINCODEC_ERR_BADHEADER;
  std::size_t palette_entry = 4;
  std::uint32_t colors_used = 0;
  std::uint64_t masks_at = 0;
  // The 12-byte header has 16-bit dimensions and 3-byte palette entries without a filler byte. It
  // has no compression field, so the default bi_rgb stands.
  if (dib == 12) {
    h.width = le16(info.data() + 4);
    h.height = static_cast<std::int16_t>(le16(info.data() + 6));
    h.bpp = le16(info.data() + 10);
    palette_entry = 3;
  } else {
    h.width = static_cast<std::int32_t>(le32(info.data() + 4));
    h.height = static_cast<std::int32_t>(le32(info.data() + 8));
    h.bpp = le16(info.data() + 14);
    if (dib >= 40) {
      h.compression = le32(info.data() + 16);
      h.ppm_x = static_cast<std::int32_t>(le32(info.data() + 24));
      h.ppm_y = static_cast<std::int32_t>(le32(info.data() + 28));
      colors_used = le32(info.data() + 32);
    }
    // Headers of 52 bytes or more contain the masks at file offset 54. With a 40-byte header they
    // follow it, which is the same offset.
    masks_at = dib >= 52 ? 14 + 40 : 14 + dib;
  }
  // INT32_MIN is refused because it has no positive counterpart, so std::abs below would overflow.
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) return WINCODEC_ERR_BADHEADER;
  h.top_down = h.height < 0;
  h.height = std::abs(h.height);
  if (static_cast<std::uint32_t>(h.width) > max_side || static_cast<std::uint32_t>(h.height) > max_side)
    return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  switch (h.bpp) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  }
  if (h.compression == bi_rle8 && h.bpp != 8) return WINCODEC_ERR_BADHEADER;
  if (h.compression == bi_rle4 && h.bpp != 4) return WINCODEC_ERR_BADHEADER;
  // expand() places RLE rows from the bottom up without looking at top_down, so the combination is
  // refused here.
  if ((h.compression == bi_rle8 || h.compression == bi_rle4) && h.top_down) return WINCODEC_ERR_BADHEADER;
  if (h.compression != bi_rgb && h.compression != bi_rle8 && h.compression != bi_rle4 &&
      h.compression != bi_bitfields && h.compression != bi_alphabitfields)
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  if (h.bpp <= 8) {
    // A stored count of 0 means a full palette, for example 16 entries at 4 bits.
    const std::uint32_t count = colors_used == 0 ? (1u << h.bpp) : colors_used;
    if (count > 256 || (count > (1u << h.bpp) && colors_used != 0 && count > 256)) return WINCODEC_ERR_BADHEADER;
    std::vector<std::uint8_t> raw(count * palette_entry);
    if (!view.read_at(14 + dib, raw.data(), raw.size())) return WINCODEC_ERR_BADHEADER;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = raw.data() + i * palette_entry;
      // Entries are stored blue, green, red: bytes 10 20 30 (hex) become 0xFF302010. A fourth
      // byte, if present, is ignored and the colour made opaque.
      h.palette.push_back(0xFF000000u | (color{e[2]} << 16) | (color{e[1]} << 8) | e[0]);
    }
    // Missing entries become opaque black and surplus ones are cut, so each index that fits in bpp
    // bits has a colour.
    h.palette.resize(1u << h.bpp, 0xFF000000u);
  } else if (h.compression == bi_bitfields || h.compression == bi_alphabitfields) {
    if (h.bpp != 16 && h.bpp != 32) return WINCODEC_ERR_BADHEADER;
    std::uint8_t m[16] = {};
    // Without an alpha mask in the file only 12 bytes are read and alpha is set to 0, which later
    // means opaque.
    const bool with_alpha = h.compression == bi_alphabitfields || dib >= 56;
    if (!view.read_at(masks_at, m, with_alpha ? 16 : 12)) return WINCODEC_ERR_BADHEADER;
    if (!h.red.set(le32(m)) || !h.green.set(le32(m + 4)) || !h.blue.set(le32(m + 8)) ||
        !h.alpha.set(with_alpha ? le32(m + 12) : 0))
      return WINCODEC_ERR_BADHEADER;
  } else if (h.bpp == 16) {
    // Uncompressed 16-bit pixels are 5-5-5 by definition. Setting the masks here lets the frame
    // choose its format by the same comparison as for bit fields.
    h.red.set(0x7C00);
    h.green.set(0x03E0);
    h.blue.set(0x001F);
  }
  // Must come before the size check below, whose subtraction would wrap if the offset lay past the
  // end.
  if (h.data_offset >= file_size) return WINCODEC_ERR_BADIMAGE;
  if (h.compression != bi_rle8 && h.compression != bi_rle4) {
    // Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, rounded up to 96, or 12 bytes.
    // RLE data is exempt from this check because its length does not follow from the dimensions.
    const std::uint64_t stride = (std::uint64_t(h.width) * h.bpp + 31) / 32 * 4;
    if (stride * std::uint64_t(h.height) > file_size - h.data_offset) return WINCODEC_ERR_BADIMAGE;
  }
  return S_OK;
}

// Serves the picture one row at a time in top-down order. Uncompressed rows are read from the file
// on demand, while RLE pictures are expanded once and then copied from memory.
class bmp_frame final : public row_frame {
 public:
  bmp_frame(stream_view view, bmp_header header) : view_(view), h_(std::move(header)) {
    width_ = static_cast<std::uint32_t>(h_.width);
    height_ = static_cast<std::uint32_t>(h_.height);
    stride_ = static_cast<std::uint32_t>((std::uint64_t(h_.width) * h_.bpp + 31) / 32 * 4);
    // Converts pixels per metre to dots per inch: 3780 gives about 96.01. Unless both values are
    // positive, the base class's resolution is left alone.
    if (h_.ppm_x > 0 && h_.ppm_y > 0) {
      dpi_x_ = h_.ppm_x * 0.0254;
      dpi_y_ = h_.ppm_y * 0.0254;
    }
    palette_ = h_.palette;
    has_query_reader_ = false;
    metadata_ = std::make_shared<frame_metadata>();
    metadata_->container = container_format_bmp;
    const bool rle = h_.compression == bi_rle8 || h_.compression == bi_rle4;
    // Tested before the depths because RLE4 is also delivered as 8-bit indices: expand() stores
    // one byte per pixel.
    if (rle) {
      format_ = pixel_format_8bpp_indexed;
    } else if (h_.bpp == 1) {
      format_ = pixel_format_1bpp_indexed;
    } else if (h_.bpp == 4) {
      format_ = pixel_format_4bpp_indexed;
    } else if (h_.bpp == 8) {
      format_ = pixel_format_8bpp_indexed;
    } else if (h_.bpp == 24) {
      format_ = pixel_format_24bpp_bgr;
    } else if (h_.bpp == 16 && h_.alpha.mask == 0 && h_.red.mask == 0x7C00 && h_.green.mask == 0x03E0 &&
               h_.blue.mask == 0x001F) {
      format_ = pixel_format_16bpp_bgr555;
    } else if (h_.bpp == 16 && h_.alpha.mask == 0 && h_.red.mask == 0xF800 && h_.green.mask == 0x07E0 &&
               h_.blue.mask == 0x001F) {
      format_ = pixel_format_16bpp_bgr565;
    } else if (h_.bpp == 32 && h_.compression == bi_rgb) {
      // Must precede the mask comparison: no masks are read for bi_rgb, so they are all zero here
      // and the picture would otherwise be widened.
      format_ = pixel_format_32bpp_bgr;
    } else if (h_.bpp == 32 && h_.red.mask == 0xFF0000 && h_.green.mask == 0xFF00 && h_.blue.mask == 0xFF &&
               (h_.alpha.mask == 0 || h_.alpha.mask == 0xFF000000u)) {
      format_ = h_.alpha.mask ? pixel_format_32bpp_bgra : pixel_format_32bpp_bgr;
    } else {
      // Any other layout, such as 4-4-4-4 or red and blue swapped, is converted pixel by pixel in
      // read_row.
      format_ = pixel_format_32bpp_bgra;
      widen_ = true;
    }
    if (rle) rle_ = true;
  }

 protected:
  // Restarts at the top row. An earlier expansion is kept, so going back in an RLE picture costs
  // no second decode.
  HRESULT rewind() override {
    row_ = 0;
    if (rle_ && expanded_.empty()) return expand();
    return S_OK;
  }

  // Delivers the next row and advances. It does not check the row number, so at most height_ rows
  // may be asked for between rewinds.
  HRESULT read_row(std::uint8_t* row) override {
    const std::uint32_t y = row_++;
    if (rle_) {
      if (expanded_.empty()) {
        if (HRESULT hr = expand(); failed(hr)) return hr;
      }
      std::memcpy(row, expanded_.data() + std::size_t{width_} * y, width_);
      return S_OK;
    }
    // In a bottom-up file the top row is stored last: with a height of 10, row 0 is file row 9.
    const std::uint32_t file_row = h_.top_down ? y : height_ - 1 - y;
    const std::uint64_t at = h_.data_offset + std::uint64_t{file_row} * stride_;
    if (!widen_) {
      // Reads only the row's pixel bytes, leaving out the padding, so `row` needs no room for it.
      return view_.read_at(at, row, row_bytes(width_, h_.bpp)) ? S_OK : WINCODEC_ERR_BADIMAGE;
    }
    raw_.resize(stride_);
    if (!view_.read_at(at, raw_.data(), row_bytes(width_, h_.bpp))) return WINCODEC_ERR_BADIMAGE;
    for (std::uint32_t x = 0; x < width_; ++x) {
      const std::uint32_t p = h_.bpp == 16 ? le16(raw_.data() + 2 * x) : le32(raw_.data() + 4 * x);
      row[4 * x] = h_.blue.value(p, 0);
      row[4 * x + 1] = h_.green.value(p, 0);
      row[4 * x + 2] = h_.red.value(p, 0);
      // A layout without an alpha mask becomes opaque rather than fully transparent.
      row[4 * x + 3] = h_.alpha.value(p, 255);
    }
    return S_OK;
  }

 private:
  // Expands RLE8 or RLE4 data into top-down 8-bit rows; pixels the data skips stay 0.
  HRESULT expand() {
    auto size = view_.size();
    if (!size || *size <= h_.data_offset) return WINCODEC_ERR_BADIMAGE;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(std::min<std::uint64_t>(*size - h_.data_offset, 1u << 30)));
    if (!view_.read_at(h_.data_offset, data.data(), data.size())) return WINCODEC_ERR_BADIMAGE;
    // The product is formed in 64 bits and checked before the allocation, since a tiny RLE file
    // can declare a huge picture.
    if (std::uint64_t{width_} * height_ > max_whole_bytes) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    expanded_.assign(std::size_t{width_} * height_, 0);
    const bool four = h_.compression == bi_rle4;
    std::uint32_t x = 0, y = 0;  // y counts from the bottom
    std::size_t i = 0;
    // Pixels outside the picture are dropped but x still advances, so an overlong run never spills
    // into the next row. Only an end-of-line code resets x.
    auto put = [&](std::uint8_t index) {
      if (x < width_ && y < height_) expanded_[std::size_t{height_ - 1 - y} * width_ + x] = index;
      ++x;
    };
    while (i + 1 < data.size() && y < height_) {
      const std::uint8_t count = data[i], value = data[i + 1];
      i += 2;
      // A run repeats one value. For RLE4 the two nibbles alternate, high first: count 5 with
      // value 0x3A gives 3, A, 3, A, 3.
      if (count > 0) {
        for (std::uint32_t k = 0; k < count; ++k)
          put(four ? static_cast<std::uint8_t>(k % 2 ? value & 0x0F : value >> 4) : value);
        continue;
      }
      // A count of 0 introduces an escape: 0 ends the line, 1 ends the picture, 2 moves right and
      // up by the next two bytes, and 3 or more announces that many literal pixels.
      if (value == 0) {
        x = 0;
        ++y;
      } else if (value == 1) {
        break;
      } else if (value == 2) {
        if (i + 1 >= data.size()) break;
        x += data[i];
        y += data[i + 1];
        i += 2;
      } else {
        // RLE4 packs two literal pixels per byte, so 5 pixels take 3 bytes.
        const std::size_t bytes = four ? (value + 1u) / 2 : value;
        if (i + bytes > data.size()) break;
        for (std::uint32_t k = 0; k < value; ++k)
          put(four ? static_cast<std::uint8_t>(k % 2 ? data[i + k / 2] & 0x0F : data[i + k / 2] >> 4) : data[i + k]);
        // Literal data is padded to an even length: 3 bytes advance i by 4. Without the rounding,
        // the next code pair would be read one byte off.
        i += (bytes + 1) & ~std::size_t{1};
      }
    }
    return S_OK;
  }

  stream_view view_;
  bmp_header h_;
  std::uint32_t stride_ = 0;
  std::uint32_t row_ = 0;
  bool widen_ = false;
  bool rle_ = false;
  // Holds one undecoded row while widening, and is kept between calls to avoid an allocation per
  // row.
  std::vector<std::uint8_t> raw_;
  std::vector<std::uint8_t> expanded_;
};

class bmp_decoder final : public single_frame_decoder<bmp_frame> {
 public:
  bmp_decoder() : single_frame_decoder(container_format_bmp) {}

  // The stream's size must be known, because read_header checks the pixel data's extent against
  // it.
  HRESULT read_frame(stream_view view) override {
    auto size = view.size();
    if (!size) return WINCODEC_ERR_STREAMREAD;
    bmp_header header;
    if (HRESULT hr = read_header(view, *size, header); failed(hr)) return hr;
    frame_ = std::make_shared<bmp_frame>(view, std::move(header));
    return S_OK;
  }
};

// Writes the whole header in begin() and then the rows as they arrive. Nothing is patched
// afterwards, so the stream need not be sought.
class bmp_frame_encoder final : public frame_encoder_base {
 public:
  explicit bmp_frame_encoder(com::stream* stream) : stream_(stream) {
    metadata_ = std::make_shared<frame_metadata>();
    metadata_->container = container_format_bmp;
  }

  // Succeeds once, and only after exactly height_ rows. The format has no trailer, so nothing is
  // written here.
  HRESULT commit() override {
    if (!begun_ || committed_ || rows_written_ != height_) return WINCODEC_ERR_WRONGSTATE;
    committed_ = true;
    return S_OK;
  }

 protected:
  // Formats outside the three written directly go to 32bppBGRA if they carry alpha; others,
  // unknown GUIDs included, go to 24bppBGR.
  guid choose_format(const guid& requested) override {
    if (requested == pixel_format_24bpp_bgr || requested == pixel_format_32bpp_bgra ||
        requested == pixel_format_32bpp_bgr)
      return requested;
    const auto* info = find_pixel_format(requested);
    if (info && info->alpha != alpha_mode::none) return pixel_format_32bpp_bgra;
    return pixel_format_24bpp_bgr;
  }

  HRESULT begin() override {
    const bool wide = format_ != pixel_format_24bpp_bgr;
    const std::uint32_t bpp = wide ? 32 : 24;
    stride_ = (width_ * bpp + 31) / 32 * 4;
    const std::uint32_t dib = wide ? 108 : 40;
    const std::uint64_t image = std::uint64_t{stride_} * height_;
    // The file size is stored in a 32-bit field, so a larger image is refused before anything is
    // written.
    if (14 + dib + image > 0xFFFFFFFFu) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    std::vector<std::uint8_t> h;
    h.push_back('B');
    h.push_back('M');
    put32(h, static_cast<std::uint32_t>(14 + dib + image));
    put32(h, 0);
    put32(h, 14 + dib);
    put32(h, dib);
    put32(h, width_);
    // The negative height marks the rows as top-down, matching the order in which write_rows
    // receives them.
    put32(h, static_cast<std::uint32_t>(-static_cast<std::int32_t>(height_)));
    put16(h, 1);
    put16(h, static_cast<std::uint16_t>(bpp));
    put32(h, wide ? bi_bitfields : bi_rgb);
    put32(h, static_cast<std::uint32_t>(image));
    const auto ppm = [this](double dpi) {
      // The inverse of the decoder's conversion, rounded: 96 dpi gives 3780. Without a set
      // resolution the field is 0, which the decoder takes as none stated.
      return has_resolution_ ? static_cast<std::uint32_t>(std::lround(dpi / 0.0254)) : 0u;
    };
    put32(h, ppm(dpi_x_));
    put32(h, ppm(dpi_y_));
    put32(h, 0);
    put32(h, 0);
    if (wide) {
      put32(h, 0x00FF0000);
      put32(h, 0x0000FF00);
      put32(h, 0x000000FF);
      // A zero alpha mask is how the decoder tells 32bppBGR from 32bppBGRA when it reads the file
      // back.
      put32(h, format_ == pixel_format_32bpp_bgra ? 0xFF000000u : 0u);
      put32(h, 0x73524742);  // LCS_sRGB
      // Zeroes the rest of the 108-byte header, so that the pixels start exactly at the offset
      // written above.
      h.resize(14 + dib, 0);
    }
    // Five pixels at 24 bits take 15 of 16 bytes, leaving 1 byte of padding; 32-bit rows need
    // none.
    padding_.assign(stride_ - row_bytes(width_, bpp), 0);
    return write_all(stream_, h.data(), h.size()) ? S_OK : WINCODEC_ERR_STREAMWRITE;
  }

  // `stride` is the spacing of rows in the caller's buffer and may differ from stride_, the
  // spacing in the file. Hence just the pixel bytes are taken from each row and the file's own
  // padding is added.
  HRESULT write_rows(const std::uint8_t* rows, std::uint32_t count, std::uint32_t stride) override {
    const std::uint32_t line = row_bytes(width_, format_ == pixel_format_24bpp_bgr ? 24 : 32);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!write_all(stream_, rows + std::size_t{stride} * i, line) ||
          !write_all(stream_, padding_.data(), padding_.size()))
        return WINCODEC_ERR_STREAMWRITE;
    }
    return S_OK;
  }

 private:
  // Borrowed: the caller must keep the stream alive as long as this encoder writes.
  com::stream* stream_;
  std::uint32_t stride_ = 0;
  std::vector<std::uint8_t> padding_;
};

}  // namespace

std::shared_ptr<bitmap_decoder> make_bmp_decoder() { return std::make_shared<bmp_decoder>(); }
std::shared_ptr<bitmap_encoder> make_bmp_encoder() {
  return std::make_shared<single_frame_encoder<bmp_frame_encoder>>(container_format_bmp);
}

}  // namespace platform::wic::detail
