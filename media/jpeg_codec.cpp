// The libjpeg decoder and encoder.
//
// libjpeg reports fatal errors through the shared error manager
// (platform/jpeg/managers.h, with the source and destination over the streams), which
// jumps back (longjmp) to the recovery point set by the one function that drives each
// call (run_decompress, run_compress). Those functions and the callbacks that libjpeg
// calls keep no automatic objects with destructors between the recovery point and the
// library calls, so the jump skips nothing; C++ exceptions from the cursors are caught
// there, the libjpeg object destroyed and the exception passed on. Error codes are
// named by their libjpeg symbols.

#include "media/jpeg_codec.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

extern "C" {
#include <jerror.h>
}

#include "cutl/io/memory_stream.h"
#include "platform/jpeg/managers.h"

namespace media {

namespace {

// A progressive file may hold any number of scans, each a pass over the whole image;
// no real file needs more than this.
constexpr int max_scans = 1000;

// Called by libjpeg between steps of its work, because run_decompress hangs the progress object on
// the decompressor. ERREXIT does not return: it goes through the error manager to the recovery
// point in run_decompress. Scan 1000 still passes and scan 1001 ends the decode.
void progress_monitor(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > max_scans) ERREXIT(cinfo, JERR_BAD_SCAN_SCRIPT);
  }
}

// Serves both the file's own color space in fill_info and the chosen output space in
// run_decompress. The channel count comes from the caller and is not checked against the space; a
// space with no case yields a default pixel_format.
pixel_format format_of(J_COLOR_SPACE space, int components) {
  pixel_format f;
  switch (space) {
    case JCS_GRAYSCALE:
      f.kind = kind_gray;
      f.code = 4;
      break;
    case JCS_RGB:
      f.kind = kind_color;
      f.code = 11;
      break;
    case JCS_YCbCr:
      f.kind = kind_ycbcr;
      f.code = 27;
      break;
    case JCS_CMYK:
      f.kind = kind_cmyk;
      f.code = 26;
      break;
    case JCS_YCCK:
      f.kind = kind_ycck;
      f.code = 28;
      break;
    default: return {};
  }
  f.channels = static_cast<std::uint32_t>(components);
  f.bits_per_channel = 8;
  // Three components give 24 bits per pixel, four give 32.
  f.bits_per_pixel = 8 * f.channels;
  return f;
}

// YCCK has its own kind and code and so does not count as CMYK here.
bool is_cmyk(const pixel_format& f) { return f.kind == kind_cmyk && f.code == 26 && f.channels == 4; }

}  // namespace

// ---- decoder ----

struct jpeg_decoder::state {
  // The struct must stay plain data: prepare clears it with memset, and a jump out of libjpeg runs
  // no destructors.
  jpeg_decompress_struct cinfo;
  platform::jpeg::error_manager err;
  platform::jpeg::source_manager source;
  jpeg_progress_mgr progress;
  // Borrowed from the caller for one call.
  cutl::io::random_stream* input;
  // Points into the decoder's input_buffer_, input_chunk bytes long.
  unsigned char* buffer;
  // While rows are decoded in place: the writer and its size before them, to which a
  // failure cuts it back.
  cutl::io::memory_writer* direct_writer;
  // Kept here and not in a local, since the recovery branch needs it after a jump.
  std::uint64_t direct_start;
};

namespace {

// The byte count is handed back even when the read fails, and a short read with an ok status
// counts as success. Judging either is left to the source manager.
bool read_input(void* context, unsigned char* buffer, std::size_t count, std::size_t& read) {
  std::uint64_t got = 0;
  const bool ok = static_cast<cutl::io::random_stream*>(context)->read(buffer, count, got).ok();
  read = static_cast<std::size_t>(got);
  return ok;
}

// Must run before run_decompress. Clearing makes direct_writer null, which the recovery branch
// tests, and leaves cinfo in a state that jpeg_destroy_decompress accepts even if creation fails.
// The error manager goes in first because jpeg_create_decompress can already report an error
// through it.
void prepare(jpeg_decoder::state& s, cutl::io::random_stream* input, unsigned char* buffer) {
  std::memset(&s, 0, sizeof s);
  platform::jpeg::install_errors(reinterpret_cast<j_common_ptr>(&s.cinfo), s.err);
  s.input = input;
  s.buffer = buffer;
  s.progress.progress_monitor = progress_monitor;
}

// What one decode asks for and what it needs beyond the libjpeg state.
struct decode_job {
  const decoding_params* params;  // null: header only
  cutl::io::sequential_stream* output;
  cutl::memory_buffer* scanlines;
  cutl::memory_buffer* row_pointers;
  // Receives the number of rows the row pointer table was built for.
  std::uint32_t* rows;
  // Filled from the header, before any scaling or color conversion.
  bitmap_info* info;
  // Describes the bitmap as it is written; untouched by a header-only call.
  bitmap_info* out;
};

void fill_info(const jpeg_decompress_struct& c, bitmap_info& info) {
  info = {};
  info.width = c.image_width;
  info.height = c.image_height;
  info.format = format_of(c.jpeg_color_space, c.num_components);
  if (info.format.valid() && info.width != 0) info.stride = compute_stride(info.width, info.format.bits_per_pixel, 4);
  // JFIF unit 1 is dots per inch and 2 dots per centimeter. Unit 0 gives only a pixel aspect
  // ratio, so it is not taken as a resolution.
  if (c.saw_JFIF_marker && c.X_density != 0 && c.Y_density != 0 && (c.density_unit == 1 || c.density_unit == 2)) {
    info.resolution_x = static_cast<float>(c.X_density);
    info.resolution_y = static_cast<float>(c.Y_density);
    info.resolution_unit = c.density_unit;
  }
}

// The rows of a decode that goes to the end of a memory writer are decoded in place:
// the writer's content grows by the bitmap's bytes and `rows` points at the first new
// one. Any other output gets its rows through write (rows stays null).
struct direct_output {
  cutl::io::memory_writer* writer = nullptr;
  unsigned char* rows = nullptr;
  std::uint64_t start = 0;

  // Each early return leaves rows null, which sends run_decompress to the buffered branch. A
  // writer that holds 100 bytes, with its position at 100 and a total of 480, grows to 580 and
  // gets its first row at byte 100.
  direct_output(cutl::io::sequential_stream* output, std::uint64_t total) {
    auto* w = dynamic_cast<cutl::io::memory_writer*>(output);
    if (w == nullptr || w->buffer() == nullptr) return;
    std::uint64_t position = 0;
    const std::uint64_t size = w->buffer()->size();
    if (w->tell(position).failed() || position != size) return;
    if (w->resize(size + total).failed() || w->buffer()->size() != size + total) return;
    writer = w;
    start = size;
    // Taken after the resize, because growing the buffer may move its bytes.
    rows = w->buffer()->bytes() + size;
  }

  // Keeps the `done` bytes of rows decoded (all, or those before a failure) and puts
  // the position behind them.
  void end(std::uint64_t done) const {
    // Call this only when rows is set, since writer is null otherwise. With start 100 and 912
    // bytes done the content ends at 1012, and the seek puts the position there.
    std::uint64_t position = 0;
    writer->resize(start + done);
    writer->seek(0, cutl::io::seek_end, position);
  }
};

// 0 success, 1 a libjpeg failure or a failed stream; C++ exceptions pass through.
int run_decompress(jpeg_decoder::state& s, const decode_job& job) {
  // Zero on the direct call, nonzero when the error manager jumps back. Locals changed after this
  // point have no reliable value by then, so the branch works from s alone.
  if (setjmp(s.err.jump) != 0) {
    jpeg_destroy_decompress(&s.cinfo);
    // An error raised while rows go straight into the writer removes all the new bytes, finished
    // rows included. The stop at zero rows below keeps the finished ones instead.
    if (s.direct_writer != nullptr) {
      std::uint64_t position = 0;
      s.direct_writer->resize(s.direct_start);
      s.direct_writer->seek(0, cutl::io::seek_end, position);
    }
    return 1;
  }
  try {
    jpeg_create_decompress(&s.cinfo);
    platform::jpeg::install_source(&s.cinfo, s.source, read_input, s.input, s.buffer, jpeg_decoder::input_chunk);
    // Has to follow jpeg_create_decompress, which clears the struct except for its error manager.
    s.cinfo.progress = &s.progress;
    // TRUE makes a stream that holds only tables an error.
    jpeg_read_header(&s.cinfo, TRUE);
    fill_info(s.cinfo, *job.info);
    if (job.params == nullptr) {
      jpeg_destroy_decompress(&s.cinfo);
      return 0;
    }

    const decoding_params& p = *job.params;
    // Both sides must be given; otherwise the image decodes at full size with libjpeg's default
    // DCT and upsampling.
    if (p.width >= 1 && p.height >= 1) {
      const JDIMENSION W = s.cinfo.image_width, H = s.cinfo.image_height;
      unsigned denominator = 1;
      for (unsigned d : {16u, 8u, 4u, 2u}) {
        // Tries the strongest reduction first. For 4000x3000 and a 400x300 box, 1/16 gives 250x187
        // and is too small, while 1/8 gives 500x375 and is taken. The comparison is strict:
        // 3200x2400 would hit the box exactly at 1/8, so it gets 1/4 and leaves pixels for a later
        // resize.
        if (W / d > p.width && H / d > p.height) {
          denominator = d;
          break;
        }
      }
      s.cinfo.scale_num = 1;
      s.cinfo.scale_denom = denominator;
      // The faster settings go with any box, even when the denominator stays 1.
      s.cinfo.dct_method = JDCT_IFAST;
      s.cinfo.do_fancy_upsampling = FALSE;
    }
    // Set between the two calls on purpose: jpeg_read_header resets the output parameters to
    // defaults, and jpeg_start_decompress fixes them.
    s.cinfo.out_color_space = is_cmyk(job.info->format) ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&s.cinfo);

    // The output size is final only after jpeg_start_decompress has applied the scale. The cast
    // keeps the product in 64 bits.
    const std::uint64_t row_bytes = static_cast<std::uint64_t>(s.cinfo.output_width) * s.cinfo.output_components;
    // Rounds up to a multiple of 8: 101 RGB pixels take 303 bytes and get a stride of 304, one
    // byte of it padding.
    const std::uint64_t stride = (row_bytes + 7) / 8 * 8;
    const std::uint64_t total = stride * s.cinfo.output_height;
    // The bitmap must be describable (32-bit stride) and addressable by its callers.
    if (stride == 0 || total == 0 || total > std::numeric_limits<std::uint32_t>::max()) {
      jpeg_destroy_decompress(&s.cinfo);
      return 1;
    }
    bitmap_info& out = *job.out;
    out = {};
    out.width = s.cinfo.output_width;
    out.height = s.cinfo.output_height;
    out.format = format_of(s.cinfo.out_color_space, s.cinfo.output_components);
    out.stride = static_cast<std::uint32_t>(stride);
    out.resolution_x = job.info->resolution_x;
    out.resolution_y = job.info->resolution_y;
    out.resolution_unit = job.info->resolution_unit;

    if (job.output->reserve(total).failed()) {
      jpeg_destroy_decompress(&s.cinfo);
      return 1;
    }
    const std::size_t padding = static_cast<std::size_t>(stride - row_bytes);
    if (const direct_output direct(job.output, total); direct.rows != nullptr) {
      // Straight into the output's rows.
      s.direct_writer = direct.writer;
      // From here until direct_writer is cleared, a libjpeg error cuts the writer back to this
      // size.
      s.direct_start = direct.start;
      // One pointer per output row, so that each call below can offer libjpeg all the rows still
      // to come.
      auto** pointers = static_cast<JSAMPROW*>(job.row_pointers->allocate(sizeof(JSAMPROW) * s.cinfo.output_height));
      for (JDIMENSION i = 0; i < s.cinfo.output_height; ++i) pointers[i] = direct.rows + i * stride;
      *job.rows = s.cinfo.output_height;
      while (s.cinfo.output_scanline < s.cinfo.output_height) {
        const JDIMENSION first = s.cinfo.output_scanline;
        // libjpeg may deliver fewer rows than asked and moves output_scanline by what it
        // delivered, so the loop resumes at the next undecoded row.
        const JDIMENSION got = jpeg_read_scanlines(&s.cinfo, pointers + first, s.cinfo.output_height - first);
        // No progress means the source has no data to give. Stopping at row 3 with a stride of 304
        // keeps 912 bytes; direct_writer is cleared first so that nothing cuts them off
        // afterwards.
        if (got == 0) {
          s.direct_writer = nullptr;
          direct.end(first * stride);
          jpeg_destroy_decompress(&s.cinfo);
          return 1;
        }
        // libjpeg writes only row_bytes of each row, so the tail of a padded row has to be filled
        // here.
        if (padding != 0)
          for (JDIMENSION i = first; i < first + got; ++i) std::memset(pointers[i] + row_bytes, 0xFF, padding);
      }
      // Cleared before jpeg_finish_decompress: an error raised there still returns 1 but leaves
      // the complete rows in the writer.
      s.direct_writer = nullptr;
      direct.end(total);
    } else {
      // Through a buffer of rows, written to the output as libjpeg delivers them.
      const std::uint32_t rows = std::min<std::uint32_t>(s.cinfo.output_height, 200);
      *job.rows = rows;
      auto* lines = static_cast<unsigned char*>(job.scanlines->allocate(stride * rows));
      // Once is enough for all rounds, as libjpeg does not touch the padding when the rows are
      // reused.
      std::memset(lines, 0xFF, static_cast<std::size_t>(stride * rows));
      auto** pointers = static_cast<JSAMPROW*>(job.row_pointers->allocate(sizeof(JSAMPROW) * rows));
      for (std::uint32_t i = 0; i < rows; ++i) pointers[i] = lines + i * stride;
      while (s.cinfo.output_scanline < s.cinfo.output_height) {
        // The last round asks only for what is left: 450 rows go as at most 200, 200 and 50.
        const JDIMENSION want = std::min<JDIMENSION>(rows, s.cinfo.output_height - s.cinfo.output_scanline);
        const JDIMENSION got = jpeg_read_scanlines(&s.cinfo, pointers, want);
        std::uint64_t written = 0;
        const std::uint64_t bytes = stride * got;
        // A short write counts as a failure even when the stream reports success. Rows written
        // earlier stay in the output.
        if (got == 0 || job.output->write(lines, bytes, written).failed() || written != bytes) {
          jpeg_destroy_decompress(&s.cinfo);
          return 1;
        }
      }
    }
    jpeg_finish_decompress(&s.cinfo);
    jpeg_destroy_decompress(&s.cinfo);
    return 0;
  } catch (...) {
    jpeg_destroy_decompress(&s.cinfo);
    throw;
  }
}

}  // namespace

jpeg_decoder::jpeg_decoder(std::string name, boost::shared_ptr<imaging_context> context)
    : image_decoder(std::move(name), std::move(context)) {}

jpeg_decoder::~jpeg_decoder() = default;

bool jpeg_decoder::supports(const mime_record& format) const { return format.id == 1; }

// The header goes into a local, so info_ keeps its old value when the call fails. decode passes
// info_ itself, which changes as soon as its header is read.
void jpeg_decoder::read_info(cutl::io::random_stream* input) {
  start_reading(input);
  input_buffer_.allocate(input_chunk);
  state s;
  prepare(s, input, input_buffer_.bytes());
  bitmap_info info;
  // The null params stop run_decompress after the header, before it looks at the null output.
  const decode_job job{nullptr, nullptr, &scanlines_, &row_pointers_, &rows_, &info, &output_};
  if (run_decompress(s, job) != 0) throw std::runtime_error("jpeg decoder failed");
  info_ = info;
}

void jpeg_decoder::decode(const decoding_params& params, cutl::io::random_stream* input,
                          cutl::io::sequential_stream* output) {
  start_decoding(input, output);
  input_buffer_.allocate(input_chunk);
  state s;
  prepare(s, input, input_buffer_.bytes());
  const decode_job job{&params, output, &scanlines_, &row_pointers_, &rows_, &info_, &output_};
  if (run_decompress(s, job) != 0) throw std::runtime_error("jpeg decoder failed");
}

// ---- encoder ----

struct jpeg_encoder::state {
  // Plain data for the same reasons as the decoder's state: encode clears it with memset and
  // libjpeg jumps past it.
  jpeg_compress_struct cinfo;
  platform::jpeg::error_manager err;
  platform::jpeg::destination_manager destination;
  cutl::io::sequential_stream* output;
  unsigned char* buffer;
};

namespace {

// One write of the whole count; the last call flushes the stream.
bool write_output(void* context, const unsigned char* data, std::size_t count, bool last) {
  auto* stream = static_cast<cutl::io::sequential_stream*>(context);
  std::uint64_t written = 0;
  // A count of zero skips the write, so a last call with nothing left still reaches the flush.
  if (count > 0 && (stream->write(data, count, written).failed() || written != count)) return false;
  return !last || stream->flush().ok();
}

struct compress_job {
  raster_cursor* pixels;
  // The size and format that each band from pixels must match.
  bitmap_info info;
  bool has_resolution;
  // Whole dots per inch, at most 65535; used only with has_resolution.
  unsigned density_x;
  unsigned density_y;
  int quality;
  cutl::memory_buffer* row_pointers;
};

int run_compress(jpeg_encoder::state& s, const compress_job& job) {
  if (setjmp(s.err.jump) != 0) {
    jpeg_destroy_compress(&s.cinfo);
    return 1;
  }
  try {
    jpeg_create_compress(&s.cinfo);
    platform::jpeg::install_destination(&s.cinfo, s.destination, write_output, s.output, s.buffer,
                                        jpeg_encoder::output_chunk);
    const bitmap_info& info = job.info;
    // Refuses sizes above 2147483647, which turn negative in the cast. Zero passes here and is
    // rejected by libjpeg in jpeg_start_compress.
    if (static_cast<std::int32_t>(info.width) < 0 || static_cast<std::int32_t>(info.height) < 0) {
      jpeg_destroy_compress(&s.cinfo);
      return 1;
    }
    int components;
    J_COLOR_SPACE space;
    // The adapter delivers one of these two formats; anything else is refused before a byte is
    // written.
    if (info.format == rgb24) {
      components = 3;
      space = JCS_RGB;
    } else if (info.format == cmyk32) {
      components = 4;
      space = JCS_CMYK;
    } else {
      jpeg_destroy_compress(&s.cinfo);
      return 1;
    }
    s.cinfo.image_width = info.width;
    s.cinfo.image_height = info.height;
    s.cinfo.input_components = components;
    s.cinfo.in_color_space = space;
    // Needs in_color_space set already, since it derives the file's color space from it. It also
    // overwrites the JFIF and quality settings, so those come afterwards.
    jpeg_set_defaults(&s.cinfo);
    if (job.has_resolution) {
      s.cinfo.write_JFIF_header = TRUE;
      s.cinfo.density_unit = 1;
      s.cinfo.X_density = static_cast<UINT16>(job.density_x);
      s.cinfo.Y_density = static_cast<UINT16>(job.density_y);
    }
    // TRUE limits the quantization entries to 255, as baseline JPEG requires.
    jpeg_set_quality(&s.cinfo, job.quality, TRUE);
    jpeg_start_compress(&s.cinfo, TRUE);

    const std::uint64_t row_bytes = static_cast<std::uint64_t>(info.width) * components;
    // The row count is tested first, so the cursor is not advanced once the image is full.
    while (s.cinfo.next_scanline < s.cinfo.image_height && job.pixels->next()) {
      const bitmap_band band = job.pixels->band();
      // Leaving the loop early is still a failure: with rows outstanding, jpeg_finish_compress
      // raises an error, which jumps back and returns 1. The same happens when the cursor runs out
      // of bands too soon.
      if (band.empty() || band.width != info.width || band.stride < row_bytes) break;
      // Rows beyond the image height are dropped: with 10 rows left, a band of 16 gives 10.
      const JDIMENSION n = std::min<JDIMENSION>(band.rows, s.cinfo.image_height - s.cinfo.next_scanline);
      auto** rows = static_cast<JSAMPROW*>(job.row_pointers->allocate(sizeof(JSAMPROW) * n));
      // The cast makes the offset as wide as a pointer, so tall bands with long strides do not
      // wrap at 32 bits.
      for (JDIMENSION i = 0; i < n; ++i) rows[i] = band.data + static_cast<std::size_t>(i) * band.stride;
      jpeg_write_scanlines(&s.cinfo, rows, n);
    }
    jpeg_finish_compress(&s.cinfo);
    jpeg_destroy_compress(&s.cinfo);
    return 0;
  } catch (...) {
    jpeg_destroy_compress(&s.cinfo);
    throw;
  }
}

// The JFIF density fields hold 16 bits, hence the upper limit. Fractions are cut, so 299.9 becomes
// 299. The negated test also sends NaN to 0, which a plain comparison with zero would let through
// to the cast.
unsigned density(double dpi) {
  if (!(dpi > 0)) return 0;
  if (dpi >= 65535) return 65535;
  return static_cast<unsigned>(dpi);
}

}  // namespace

jpeg_encoder::jpeg_encoder(std::string name, boost::shared_ptr<imaging_context> context)
    : image_encoder(std::move(name), std::move(context)) {
  if (this->context() && this->context()->mime()) format_ = this->context()->mime()->find_by_id(1);
  // Covers an absent context, an absent table and a table without id 1.
  if (format_.id == 0) format_ = {1, "jpeg", "image/jpeg", ".jpg"};
}

jpeg_encoder::~jpeg_encoder() = default;

bool jpeg_encoder::supports(const encoding_params& params) const { return params.format.id == 1; }

void jpeg_encoder::encode(const encoding_params& params, raster_cursor* pixels, cutl::io::sequential_stream* output) {
  // Comes first because it checks the arguments, before the adapter or the output is touched.
  const bitmap_info source = start_encoding(params, pixels, output);

  bitmap_info target;
  // One zero side drops the whole box and keeps the source size.
  const bool box = params.width != 0 && params.height != 0;
  target.width = box ? params.width : source.width;
  target.height = box ? params.height : source.height;
  target.format = is_cmyk(source.format) ? cmyk32 : rgb24;
  target.stride = compute_stride(target.width, target.format.bits_per_pixel, 4);
  target.resolution_x = source.resolution_x;
  target.resolution_y = source.resolution_y;
  target.resolution_unit = source.resolution_unit;
  target.orientation = source.orientation;
  adapter_.attach(pixels, target);

  compress_job job{};
  job.pixels = &adapter_;
  // Taken back from the adapter, not from target, so that run_compress checks the bands against
  // what the adapter really delivers.
  job.info = adapter_.info();
  double dx = 0, dy = 0;
  job.has_resolution = resolution_in_dpi(job.info, dx, dy);
  job.density_x = density(dx);
  job.density_y = density(dy);
  // The first clamp is needed because converting an out-of-range double to int is undefined. 0.755
  // becomes 75, infinity ends at 100, and NaN or a negative value ends at 1.
  const double q = std::isnan(params.quality) ? 0.0 : std::clamp(params.quality * 100.0, -1.0, 101.0);
  job.quality = std::clamp(static_cast<int>(std::trunc(q)), 1, 100);
  job.row_pointers = &row_pointers_;

  output_buffer_.allocate(output_chunk);
  state s;
  // Has to precede install_errors and the field assignments, which it would otherwise wipe out.
  std::memset(&s, 0, sizeof s);
  platform::jpeg::install_errors(reinterpret_cast<j_common_ptr>(&s.cinfo), s.err);
  s.output = output;
  s.buffer = output_buffer_.bytes();
  if (run_compress(s, job) != 0) throw std::runtime_error("jpeg compress failed");
  // Reached only on success; a failed encode leaves the previous result in place.
  encoded_.info = job.info;
  encoded_.format = format_;
}

}  // namespace media
