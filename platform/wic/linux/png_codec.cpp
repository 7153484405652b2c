// The PNG codec of the imaging layer, on libpng.
//
// Decoding: our own walk over the chunks (IDAT skipped) gathers the resolution
// (pHYs), the ICC profile (iCCP), the XMP packet (iTXt "XML:com.adobe.xmp") and the
// chunks a block copy carries (tEXt, zTXt, iTXt, eXIf, sRGB, gAMA, cHRM, tIME);
// libpng then reads the rows as they are asked for. Native formats: palettes as
// 1/2/4/8bppIndexed, gray as BlackWhite, 2/4/8/16bppGray, RGB as 24bppBGR or
// 48bppRGB, anything with alpha or a transparent colour as 32bppBGRA or 64bppRGBA.
// Interlaced files are decoded whole on first use.
//
// Encoding: 24bppBGR, 32bppBGRA, 8bppGray, 16bppGray, 48bppRGB and 64bppRGBA, with
// pHYs, iCCP, the XMP packet and the carried chunks before the image data.

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "platform/wic/linux/internal.h"

namespace platform::wic::detail {

namespace {

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Limits a metadata chunk in two places: read_chunks passes over longer ones, and png_reader gives
// libpng the same figure as its per-chunk allocation limit.
constexpr std::uint32_t max_kept_chunk = 64u << 20;
constexpr uLong max_inflated = 64u << 20;
constexpr char xmp_keyword[] = "XML:com.adobe.xmp";

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Inflates a whole zlib stream into out and succeeds just when the stream's own end is reached. On
// false, out may hold a partial result, so the callers inflate into a temporary and move it into
// the metadata after success.
bool inflate_all(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
  out.clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::uint8_t chunk[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    // Tested after the append, so out can pass the limit by at most one 16384-byte block before
    // the loop stops. It also overrides Z_STREAM_END, so a stream that ends just past the limit
    // still fails.
    if (out.size() > max_inflated) status = Z_MEM_ERROR;
    // Input used up with output room to spare means the stream is cut short, so the loop ends as a
    // failure. With avail_out at 0, zlib may still hold pending output, and another round is
    // needed.
    if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) status = Z_BUF_ERROR;
  }
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

// Reads exactly four bytes of type. pHYs and iCCP are absent because read_chunks turns them into
// resolution and profile instead of carrying their bytes.
bool kept_chunk(const char* type) {
  static constexpr const char* kept[] = {"tEXt", "zTXt", "iTXt", "eXIf", "sRGB", "gAMA", "cHRM", "tIME"};
  for (const char* k : kept) {
    if (std::memcmp(type, k, 4) == 0) return true;
  }
  return false;
}

// Walks the chunks; false when the file is not a PNG.
bool read_chunks(stream_view& view, frame_metadata& metadata, double& dpi_x, double& dpi_y) {
  std::uint8_t head[8];
  if (!view.read_at(0, head, 8) || std::memcmp(head, signature, 8) != 0) return false;
  std::uint64_t at = 8;
  for (int n = 0; n < 100000; ++n) {
    std::uint8_t h[8];
    // A file that ends early just stops the walk. The function still returns true with what was
    // gathered so far, and judging the image itself is left to libpng.
    if (!view.read_at(at, h, 8)) break;
    const std::uint32_t length = be32(h);
    if (length > 0x7FFFFFFF) break;
    char type[5] = {static_cast<char>(h[4]), static_cast<char>(h[5]), static_cast<char>(h[6]), static_cast<char>(h[7]),
                    0};
    const std::uint64_t data_at = at + 8;
    // Moves past the data and the 4-byte CRC before any test below can continue, so a skipped
    // chunk never stalls the walk. The sum is 64-bit: IHDR at offset 8 with length 13 has its data
    // at 16, and the next chunk starts at 33.
    at = data_at + length + 4;
    if (std::strcmp(type, "IEND") == 0) break;
    const bool phys = std::strcmp(type, "pHYs") == 0 && length == 9;
    const bool iccp = std::strcmp(type, "iCCP") == 0;
    if (!phys && !iccp && !kept_chunk(type)) continue;
    if (length == 0 || length > max_kept_chunk) continue;
    std::vector<std::uint8_t> data(length);
    if (!view.read_at(data_at, data.data(), length)) break;
    if (phys) {
      // Unit 1 means pixels per metre, and an inch is 0.0254 m: 2835 becomes about 72.01 dpi. With
      // another unit the caller's values stay as they were.
      if (data[8] == 1) {
        dpi_x = be32(data.data()) * 0.0254;
        dpi_y = be32(data.data() + 4) * 0.0254;
        // A zero on either axis discards both, so the pair is either fully usable or 0, 0.
        if (!(dpi_x > 0 && dpi_y > 0)) dpi_x = dpi_y = 0;
      }
      continue;
    }
    if (iccp) {
      // The profile name is at most 79 bytes plus its zero, hence the search in the first 80
      // bytes.
      const auto* end =
          static_cast<const std::uint8_t*>(std::memchr(data.data(), 0, std::min<std::size_t>(80, data.size())));
      if (end && metadata.icc.empty()) {
        // Steps over the zero and the compression method byte. An 11-letter name has its zero at
        // index 11, so the deflated data starts at 13. If the zero is the last byte, skip exceeds
        // the size, which the next test catches before the subtraction.
        const std::size_t skip = static_cast<std::size_t>(end - data.data()) + 2;
        std::vector<std::uint8_t> profile;
        if (skip <= data.size() && inflate_all(data.data() + skip, data.size() - skip, profile))
          metadata.icc = std::move(profile);
      }
      continue;
    }
    // sizeof counts the terminating zero, 18 bytes in total, so a longer keyword that merely
    // begins with this text does not match. The first packet stored wins; later ones are carried
    // as ordinary iTXt chunks.
    if (std::strcmp(type, "iTXt") == 0 && data.size() > sizeof xmp_keyword &&
        std::memcmp(data.data(), xmp_keyword, sizeof xmp_keyword) == 0 && metadata.xmp.empty()) {
      // keyword \0, compression flag, method, language \0, translated keyword \0, text
      std::size_t p = sizeof xmp_keyword;
      if (p + 2 <= data.size()) {
        const bool compressed = data[p] != 0;
        p += 2;
        // A search over zero remaining bytes yields null, so a chunk that ends here falls through
        // to the carried chunks.
        auto* language_end = static_cast<const std::uint8_t*>(std::memchr(data.data() + p, 0, data.size() - p));
        if (language_end) {
          p = static_cast<std::size_t>(language_end - data.data()) + 1;
          auto* translated_end = static_cast<const std::uint8_t*>(std::memchr(data.data() + p, 0, data.size() - p));
          if (translated_end) {
            p = static_cast<std::size_t>(translated_end - data.data()) + 1;
            if (!compressed) {
              // The continue keeps the packet out of others; otherwise the encoder would write it
              // twice, once from there and once from metadata.xmp.
              metadata.xmp.assign(data.begin() + static_cast<std::ptrdiff_t>(p), data.end());
              continue;
            }
            std::vector<std::uint8_t> packet;
            if (inflate_all(data.data() + p, data.size() - p, packet)) {
              metadata.xmp = std::move(packet);
              continue;
            }
          }
        }
      }
    }
    // Carried chunks keep their file order. An XMP chunk that is malformed or does not inflate
    // also lands here with its bytes unchanged.
    metadata.others.push_back({0, type, std::move(data)});
  }
  return true;
}

// The state behind libpng's I/O pointer. png_reader sets view and png_writer sets out, and each
// callback uses just its own side.
struct png_io {
  stream_view* view = nullptr;
  com::stream* out = nullptr;
  bool failed = false;
};

// libpng expects the full length or no return at all. Short reads are therefore repeated, and a
// failure or early end leaves through png_error, which jumps out and does not come back.
void read_data(png_structp png, png_bytep data, png_size_t length) {
  auto* io = static_cast<png_io*>(png_get_io_ptr(png));
  while (length > 0) {
    std::uint64_t count = 0;
    if (!io->view->read_some(data, length, count) || count == 0) png_error(png, "read failed");
    data += count;
    length -= static_cast<png_size_t>(count);
  }
}

void write_data(png_structp png, png_bytep data, png_size_t length) {
  auto* io = static_cast<png_io*>(png_get_io_ptr(png));
  if (!write_all(io->out, data, length)) {
    io->failed = true;
    png_error(png, "write failed");
  }
}

// Given explicitly because a null flush callback makes libpng use its default, which would treat
// the I/O pointer as a stdio FILE.
void flush_data(png_structp) {}

// libpng requires that an error handler not return. The jump lands at the latest setjmp on this
// struct, so each method that reads or writes through libpng sets its own; a jump into a method
// that has already returned would be undefined.
[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// The libpng read state of one pass over the rows.
class png_reader {
 public:
  // io_ points at this object's own view_ and libpng in turn holds the address of io_, so the
  // object must stay where it was built. That is why copying is deleted.
  explicit png_reader(stream_view view) : view_(view) { io_.view = &view_; }
  ~png_reader() {
    // open can fail between creating the two structs, so either may still be null here.
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  }
  png_reader(const png_reader&) = delete;
  png_reader& operator=(const png_reader&) = delete;

  // Reads the header and sets the transforms that give the native format.
  bool open(guid& format, std::uint32_t& width, std::uint32_t& height, std::vector<color>& palette, bool& interlaced) {
    // libpng reads in sequence and expects the signature first, so the view must stand at the
    // start of the file.
    if (!view_.seek(0)) return false;
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (!png_) return false;
    info_ = png_create_info_struct(png_);
    if (!info_) return false;
    // From here a libpng error comes back as a false return; the structs are left for the
    // destructor to free.
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, &io_, read_data);
    png_set_user_limits(png_, max_side, max_side);
    png_set_chunk_malloc_max(png_, max_kept_chunk);
    // The metadata chunks are read by our own walk; libpng passes over them.
    static const png_byte ignored[] =
        "tEXt\0zTXt\0iTXt\0iCCP\0eXIf\0sPLT\0tIME\0pHYs\0sRGB\0cHRM\0bKGD\0hIST\0sBIT\0"
        "pCAL\0sCAL\0oFFs\0gAMA";
    // The call with a count of zero sets the rule for chunks libpng does not know; the next one
    // names known chunks to drop. Each name takes 5 bytes with its zero, the last one supplied by
    // the literal itself, so 85 / 5 gives 17 names. PLTE and tRNS must stay off the list, as the
    // code below reads them.
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, ignored, static_cast<int>(sizeof ignored / 5));
    png_read_info(png_, info_);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0, interlace = 0;
    // These are the values stored in the file, before any transform. The switch chooses the
    // transforms from them.
    png_get_IHDR(png_, info_, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    width = w;
    height = h;
    const bool trns = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
    palette.clear();
    switch (type) {
      case PNG_COLOR_TYPE_PALETTE: {
        png_colorp colors = nullptr;
        int count = 0;
        png_get_PLTE(png_, info_, &colors, &count);
        png_bytep alpha = nullptr;
        int alphas = 0;
        if (trns) png_get_tRNS(png_, info_, &alpha, &alphas, nullptr);
        for (int i = 0; i < count; ++i) {
          // tRNS may cover fewer entries than the palette, and the rest are opaque. Alpha 128 with
          // pure red packs to 0x80FF0000.
          const color a = i < alphas ? alpha[i] : 255;
          palette.push_back((a << 24) | (color{colors[i].red} << 16) | (color{colors[i].green} << 8) | colors[i].blue);
        }
        format = depth == 1   ? pixel_format_1bpp_indexed
                 : depth == 2 ? pixel_format_2bpp_indexed
                 : depth == 4 ? pixel_format_4bpp_indexed
                              : pixel_format_8bpp_indexed;
        break;
      }
      case PNG_COLOR_TYPE_GRAY:
        if (trns) {
          // Expansion brings 1, 2 and 4-bit gray up to 8 bits, after which the gray is spread over
          // three channels. 2-bit gray with a transparent value thus comes out as 32bppBGRA, since
          // with_alpha treats every depth but 16 as 8.
          png_set_expand(png_);
          png_set_tRNS_to_alpha(png_);
          png_set_gray_to_rgb(png_);
          format = with_alpha(depth);
        } else if (depth == 16) {
          // PNG stores 16-bit samples high byte first, while the native format wants the low byte
          // first: 0x1234 arrives as 12 34 and leaves as 34 12.
          png_set_swap(png_);
          format = pixel_format_16bpp_gray;
        } else {
          format = depth == 1   ? pixel_format_black_white
                   : depth == 2 ? pixel_format_2bpp_gray
                   : depth == 4 ? pixel_format_4bpp_gray
                                : pixel_format_8bpp_gray;
        }
        break;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png_);
        format = with_alpha(depth);
        break;
      case PNG_COLOR_TYPE_RGB:
        if (trns) {
          png_set_tRNS_to_alpha(png_);
          format = with_alpha(depth);
        } else if (depth == 16) {
          png_set_swap(png_);
          format = pixel_format_48bpp_rgb;
        } else {
          png_set_bgr(png_);
          format = pixel_format_24bpp_bgr;
        }
        break;
      case PNG_COLOR_TYPE_RGB_ALPHA: format = with_alpha(depth); break;
      default: return false;
    }
    interlaced = interlace != PNG_INTERLACE_NONE;
    // Must come before png_read_update_info. It returns 7 for an Adam7 file, and the rows must
    // then be read that many times over.
    if (interlaced) passes_ = png_set_interlace_handling(png_);
    // Fixes the row layout from the transforms requested so far, so a new transform has to be
    // added above this call.
    png_read_update_info(png_, info_);
    return true;
  }

  bool read_row(std::uint8_t* row) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_row(png_, row, nullptr);
    return true;
  }

  int passes() const { return passes_; }

 private:
  // Does more than name the format: it also registers the byte-order transform that makes the rows
  // match it. 16-bit samples keep RGBA order with swapped bytes, and 8-bit ones become BGRA.
  guid with_alpha(int depth) {
    if (depth == 16) {
      png_set_swap(png_);
      return pixel_format_64bpp_rgba;
    }
    png_set_bgr(png_);
    return pixel_format_32bpp_bgra;
  }

  stream_view view_;
  png_io io_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  int passes_ = 1;
};

class png_frame final : public row_frame {
 public:
  png_frame(stream_view view, std::shared_ptr<frame_metadata> metadata, std::uint32_t width, std::uint32_t height,
            const guid& format, std::vector<color> colors, bool interlaced, double dpi_x, double dpi_y)
      : view_(view), interlaced_(interlaced) {
    metadata_ = std::move(metadata);
    width_ = width;
    height_ = height;
    format_ = format;
    palette_ = std::move(colors);
    dpi_x_ = dpi_x;
    dpi_y_ = dpi_y;
  }

 protected:
  // libpng cannot step backwards, so going back to the top means a new reader from the start of
  // the file. The header is compared with the values given at construction, because callers size
  // their row buffers from those.
  HRESULT rewind() override {
    reader_.reset();
    row_ = 0;
    auto reader = std::make_unique<png_reader>(view_);
    guid format;
    std::uint32_t w = 0, h = 0;
    std::vector<color> colors;
    bool interlaced = false;
    if (!reader->open(format, w, h, colors, interlaced) || w != width_ || h != height_ || format != format_)
      return WINCODEC_ERR_BADIMAGE;
    if (interlaced_ && whole_.empty()) {
      // Every pass touches every row: the image is decoded whole once.
      const std::size_t line = row_bytes(width_, bits_per_pixel(format_));
      // Multiplied in 64 bits and checked before the buffer is allocated.
      if (std::uint64_t{line} * height_ > max_whole_bytes) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
      // The buffer has to persist between passes, since each pass fills in just its own pixels and
      // leaves the others in place.
      whole_.assign(line * height_, 0);
      for (int pass = 0; pass < reader->passes(); ++pass) {
        for (std::uint32_t y = 0; y < height_; ++y) {
          if (!reader->read_row(whole_.data() + line * y)) {
            // An empty whole_ marks the image as not decoded, so a later rewind tries again
            // instead of serving a half-filled picture.
            whole_.clear();
            return WINCODEC_ERR_BADIMAGE;
          }
        }
      }
    }
    // Stored only after success; after a failure reader_ stays null and the next read_row calls
    // rewind again. For interlaced files it then serves just as a sign that whole_ is ready.
    reader_ = std::move(reader);
    return S_OK;
  }

  HRESULT read_row(std::uint8_t* row) override {
    if (!reader_) {
      if (HRESULT hr = rewind(); failed(hr)) return hr;
    }
    if (interlaced_) {
      const std::size_t line = row_bytes(width_, bits_per_pixel(format_));
      // row_ advances with each call and returns to zero in rewind. whole_ survives a rewind, so
      // reading again costs only the copies and a new header read.
      std::memcpy(row, whole_.data() + line * row_++, line);
      return S_OK;
    }
    return reader_->read_row(row) ? S_OK : WINCODEC_ERR_BADIMAGE;
  }

 private:
  stream_view view_;
  bool interlaced_;
  std::unique_ptr<png_reader> reader_;
  std::vector<std::uint8_t> whole_;
  std::uint32_t row_ = 0;
};

class png_decoder final : public single_frame_decoder<png_frame> {
 public:
  png_decoder() : single_frame_decoder(container_format_png) {}

  // The chunk walk runs first so that a wrong signature is reported as an unknown format, while a
  // PNG whose header libpng rejects gives a bad header. The reader here serves the header alone;
  // the frame opens its own when rows are wanted.
  HRESULT read_frame(stream_view view) override {
    auto metadata = std::make_shared<frame_metadata>();
    metadata->container = container_format_png;
    double x = 0, y = 0;
    if (!read_chunks(view, *metadata, x, y)) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    png_reader header(view);
    guid format;
    std::uint32_t w = 0, h = 0;
    std::vector<color> colors;
    bool interlaced = false;
    if (!header.open(format, w, h, colors, interlaced)) return WINCODEC_ERR_BADHEADER;
    if (row_bytes(w, bits_per_pixel(format)) > max_row_bytes) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    frame_ = std::make_shared<png_frame>(view, std::move(metadata), w, h, format, std::move(colors), interlaced, x, y);
    return S_OK;
  }
};

// ---------------------------------------------------------------------------
// encoding

class png_writer {
 public:
  // Call start once, then rows from top to bottom, then finish. A false return from any of them
  // means the output is incomplete and the writer should be dropped.
  explicit png_writer(com::stream* out) { io_.out = out; }
  ~png_writer() {
    if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
  }
  png_writer(const png_writer&) = delete;
  png_writer& operator=(const png_writer&) = delete;

  bool start(std::uint32_t width, std::uint32_t height, const guid& format, bool has_resolution, double dpi_x,
             double dpi_y, const std::vector<std::uint8_t>* icc, const frame_metadata& metadata) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (!png_) return false;
    info_ = png_create_info_struct(png_);
    if (!info_) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_write_fn(png_, &io_, write_data, flush_data);
    // The defaults cover 24bppBGR. The branches below handle the other five formats that
    // choose_format can return.
    int type = PNG_COLOR_TYPE_RGB, depth = 8;
    if (format == pixel_format_32bpp_bgra)
      type = PNG_COLOR_TYPE_RGB_ALPHA;
    else if (format == pixel_format_8bpp_gray)
      type = PNG_COLOR_TYPE_GRAY;
    else if (format == pixel_format_16bpp_gray)
      type = PNG_COLOR_TYPE_GRAY, depth = 16;
    else if (format == pixel_format_48bpp_rgb)
      depth = 16;
    else if (format == pixel_format_64bpp_rgba)
      type = PNG_COLOR_TYPE_RGB_ALPHA, depth = 16;
    png_set_IHDR(png_, info_, width, height, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (has_resolution) {
      // Converts dots per inch to whole pixels per metre: 96 / 0.0254 is 3779.5, written as 3780
      // and read back as about 96.01.
      png_set_pHYs(png_, info_, static_cast<png_uint_32>(std::lround(dpi_x / 0.0254)),
                   static_cast<png_uint_32>(std::lround(dpi_y / 0.0254)), PNG_RESOLUTION_METER);
    }
    if (icc) png_set_iCCP(png_, info_, "ICC profile", 0, icc->data(), static_cast<png_uint_32>(icc->size()));
    // Writes the signature and the header chunks set so far. The raw chunks that follow go out at
    // once, which puts them ahead of the image data begun by the first row.
    png_write_info(png_, info_);
    for (const auto& chunk : metadata.others) {
      // png_write_chunk takes exactly four bytes of name and adds the length and CRC itself.
      if (chunk.chunk_type.size() != 4) continue;
      if (icc && chunk.chunk_type == "sRGB") continue;  // a profile and sRGB exclude each other
      png_write_chunk(png_, reinterpret_cast<png_const_bytep>(chunk.chunk_type.c_str()), chunk.bytes.data(),
                      chunk.bytes.size());
    }
    if (!metadata.xmp.empty()) {
      std::vector<std::uint8_t> data(xmp_keyword, xmp_keyword + sizeof xmp_keyword);
      // The four zeros are the compression flag, the method, an empty language and an empty
      // translated keyword. The text thus starts at 18 + 4 = 22, where read_chunks finds it again.
      data.insert(data.end(), {0, 0, 0, 0});
      data.insert(data.end(), metadata.xmp.begin(), metadata.xmp.end());
      png_write_chunk(png_, reinterpret_cast<png_const_bytep>("iTXt"), data.data(), data.size());
    }
    if (format == pixel_format_24bpp_bgr || format == pixel_format_32bpp_bgra) png_set_bgr(png_);
    // Has to follow png_write_info: png_set_swap takes effect only once libpng has recorded a
    // depth of 16, which a writer does while writing IHDR.
    if (depth == 16) png_set_swap(png_);
    return true;
  }

  bool rows(const std::uint8_t* data, std::uint32_t count, std::uint32_t stride) {
    if (setjmp(png_jmpbuf(png_))) return false;
    // The offset is computed in size_t, because stride times row can exceed 32 bits in a large
    // block.
    for (std::uint32_t i = 0; i < count; ++i) png_write_row(png_, data + std::size_t{stride} * i);
    return true;
  }

  bool finish() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, info_);
    return !io_.failed;
  }

 private:
  png_io io_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

class png_frame_encoder final : public frame_encoder_base {
 public:
  explicit png_frame_encoder(com::stream* stream) : stream_(stream) {
    metadata_ = std::make_shared<frame_metadata>();
    metadata_->container = container_format_png;
  }

  // Needs exactly height_ rows, and a second call is refused. committed_ is set only after the end
  // chunk has been written, and releasing the writer first frees libpng's state.
  HRESULT commit() override {
    if (!begun_ || committed_ || rows_written_ != height_) return WINCODEC_ERR_WRONGSTATE;
    if (!writer_->finish()) return WINCODEC_ERR_STREAMWRITE;
    writer_.reset();
    committed_ = true;
    return S_OK;
  }

 protected:
  // A format the encoder can write is returned unchanged. Otherwise one with alpha becomes
  // 32bppBGRA, and the rest, including formats with no table entry, become 24bppBGR.
  guid choose_format(const guid& requested) override {
    for (const guid& f : {pixel_format_24bpp_bgr, pixel_format_32bpp_bgra, pixel_format_8bpp_gray,
                          pixel_format_16bpp_gray, pixel_format_48bpp_rgb, pixel_format_64bpp_rgba}) {
      if (requested == f) return f;
    }
    const auto* info = find_pixel_format(requested);
    if (info && info->alpha != alpha_mode::none) return pixel_format_32bpp_bgra;
    return pixel_format_24bpp_bgr;
  }

  HRESULT begin() override {
    // The header and metadata go to the stream right here, so size, format, resolution, profile
    // and metadata must be final by now; later changes would not reach the file.
    writer_ = std::make_unique<png_writer>(stream_);
    if (!writer_->start(width_, height_, format_, has_resolution_, dpi_x_, dpi_y_, icc_profile(), *metadata_))
      return WINCODEC_ERR_STREAMWRITE;
    return S_OK;
  }

  HRESULT write_rows(const std::uint8_t* rows, std::uint32_t count, std::uint32_t stride) override {
    return writer_->rows(rows, count, stride) ? S_OK : WINCODEC_ERR_STREAMWRITE;
  }

 private:
  // A plain pointer that this class does not release; the stream must remain usable until commit
  // has written the end of the file.
  com::stream* stream_;
  std::unique_ptr<png_writer> writer_;
};

}  // namespace

std::shared_ptr<bitmap_decoder> make_png_decoder() { return std::make_shared<png_decoder>(); }
std::shared_ptr<bitmap_encoder> make_png_encoder() {
  return std::make_shared<single_frame_encoder<png_frame_encoder>>(container_format_png);
}

}  // namespace platform::wic::detail
