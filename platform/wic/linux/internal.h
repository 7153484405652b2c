#pragma once
// Shared parts of the imaging layer's Linux backing: stream access, the frame base
// that hands out rows forwards, the metadata model behind query readers, writers and
// block copies, and the makers of each codec.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/wic/imaging.h"

namespace platform::wic::detail {

// ---------------------------------------------------------------------------
// Streams

// Reads a borrowed stream at offsets counted from `base` (the image's start).
class stream_view {
 public:
  stream_view() = default;
  stream_view(com::stream* stream, std::uint64_t base) : stream_(stream), base_(base) {}

  com::stream* stream() const noexcept { return stream_; }
  std::uint64_t base() const noexcept { return base_; }
  // Positions the stream at base + offset; beyond 2 GiB, only up to the stream's end.
  bool seek(std::uint64_t offset);
  // Reads up to n bytes at the current position (at most 4 GiB - 1 in one call).
  bool read_some(void* destination, std::uint64_t n, std::uint64_t& count);
  // Reads exactly n bytes at base + offset.
  bool read_at(std::uint64_t offset, void* destination, std::uint64_t n);
  // The bytes from base to the stream's end.
  std::optional<std::uint64_t> size();

 private:
  com::stream* stream_ = nullptr;
  std::uint64_t base_ = 0;
};

// The stream's current position.
std::optional<std::uint64_t> tell(com::stream* stream);
bool write_all(com::stream* stream, const void* data, std::uint64_t n);

// A growable byte stream in memory: what an encoder writes when it must read back
// and seek in its output and the caller's stream can't be (the TIFF encoder).
class memory_stream final : public com::stream {
 public:
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

  HRESULT query_interface(const guid& iid, void** object) override;
  std::uint32_t add_ref() override { return 1; }
  std::uint32_t release() override { return 1; }
  HRESULT read(void* buffer, std::uint32_t count, std::uint32_t* read) override;
  HRESULT write(const void* buffer, std::uint32_t count, std::uint32_t* written) override;
  HRESULT seek(std::int64_t move, DWORD origin, std::uint64_t* position) override;
  HRESULT set_size(std::uint64_t size) override;
  HRESULT copy_to(com::stream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
  HRESULT commit(DWORD) override { return S_OK; }
  HRESULT revert() override { return E_NOTIMPL; }
  HRESULT lock_region(std::uint64_t, std::uint64_t, DWORD) override { return E_NOTIMPL; }
  HRESULT unlock_region(std::uint64_t, std::uint64_t, DWORD) override { return E_NOTIMPL; }
  HRESULT stat(com::statstg* record, DWORD flags) override;
  HRESULT clone(com::stream**) override { return E_NOTIMPL; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// The largest side the decoders accept, and the largest row in bytes.
inline constexpr std::uint32_t max_side = 1u << 20;
inline constexpr std::uint64_t max_row_bytes = 1u << 28;
// The most a decoder holds of a picture that its format makes it keep whole
// (interlaced PNG, RLE BMP).
inline constexpr std::uint64_t max_whole_bytes = 1u << 28;

std::uint32_t row_bytes(std::uint32_t width, std::uint32_t bits_per_pixel);
std::uint32_t bits_per_pixel(const guid& format);

// Checks the arguments of copy_pixels and resolves the rectangle.
HRESULT check_copy(const rect* area, std::uint32_t width, std::uint32_t height, std::uint32_t bpp, std::uint32_t stride,
                   std::uint32_t buffer_size, const std::uint8_t* buffer, rect& resolved);
// Copies `bits` bits starting at bit `offset` of `source` to the start of `destination`.
void copy_bits(const std::uint8_t* source, std::uint64_t offset, std::uint8_t* destination, std::uint64_t bits);

// ---------------------------------------------------------------------------
// Metadata model

// One IFD entry; `data` holds count x the type's size bytes in the tree's byte order.
struct ifd_entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> data;
};

// The pointer tags whose IFDs are kept as children.
inline constexpr std::uint16_t tag_exif_ifd = 34665;
inline constexpr std::uint16_t tag_gps_ifd = 34853;
inline constexpr std::uint16_t tag_interop_ifd = 40965;

struct ifd {
  std::vector<ifd_entry> entries;  // without the pointer tags of children
  std::map<std::uint16_t, std::shared_ptr<ifd>> children;
  std::set<std::uint16_t> edited;  // tags a query writer set

  const ifd_entry* find(std::uint16_t tag) const;
  ifd_entry* find(std::uint16_t tag);
  void set(ifd_entry entry);
  bool remove(std::uint16_t tag);
  std::shared_ptr<ifd> deep_copy() const;
};

// A TIFF structure: the Exif block of a JPEG, or a TIFF frame's tags.
struct tiff_tree {
  bool big_endian = false;
  std::shared_ptr<ifd> ifd0 = std::make_shared<ifd>();
  std::shared_ptr<ifd> ifd1;            // JPEG Exif only: the thumbnail's IFD
  std::vector<std::uint8_t> thumbnail;  // JPEG Exif only: the bytes of tags 513/514
  std::shared_ptr<tiff_tree> deep_copy() const;
};

std::uint32_t type_size(std::uint16_t type);

// Reads IFDs from a byte source, with every offset and count checked.
class byte_source {
 public:
  virtual ~byte_source() = default;
  virtual std::uint64_t size() = 0;
  virtual bool read(std::uint64_t offset, void* destination, std::uint64_t n) = 0;
};

// Parses a whole TIFF structure (header, IFD0, its children and, with_ifd1, IFD1
// and the thumbnail). Null when the header is not a TIFF header.
std::shared_ptr<tiff_tree> parse_tiff_tree(byte_source& source, bool with_ifd1);
std::shared_ptr<tiff_tree> parse_tiff_tree(const std::uint8_t* data, std::size_t size, bool with_ifd1);
// Parses one IFD at `offset` with its children; `next` receives its next-IFD offset.
std::shared_ptr<ifd> parse_ifd(byte_source& source, bool big_endian, std::uint64_t offset, std::uint32_t& next);

// A whole TIFF structure with its header at offset 0.
std::vector<std::uint8_t> serialize_tiff_tree(const tiff_tree& tree);
// One IFD with its values and children, placed at `base` of a file whose header is
// at 0; `next` is written as its next-IFD offset. The result starts at `base`.
std::vector<std::uint8_t> serialize_ifd_at(const ifd& directory, bool big_endian, std::uint64_t base,
                                           std::uint32_t next);

// Turns the values of every entry round to the other byte order, children included.
void change_byte_order(ifd& directory);

// Values of entries as query results, and back.
prop_variant entry_value(const ifd_entry& entry, bool big_endian);
bool entry_from_value(std::uint16_t tag, const prop_variant& value, bool big_endian, ifd_entry& entry);

// An XMP packet's simple properties.
class xmp_packet {
 public:
  explicit xmp_packet(const std::vector<std::uint8_t>& bytes);
  bool valid() const noexcept { return valid_; }
  // "tiff:Orientation"; null when absent.
  const std::u16string* find(std::string_view qualified_name) const;

 private:
  bool valid_ = false;
  std::map<std::string, std::u16string> by_namespace_;  // namespace URI + " " + local name
  std::map<std::string, std::u16string> by_prefix_;     // prefix:name as written
};

// A raw block that travels unchanged: a JPEG segment (marker and payload) or a PNG
// chunk (type and data).
struct raw_block {
  std::uint8_t marker = 0;
  std::string chunk_type;
  std::vector<std::uint8_t> bytes;
};

// Everything a frame carries besides its pixels.
struct frame_metadata {
  guid container;
  std::shared_ptr<tiff_tree> tiff;  // JPEG: the Exif APP1 block; TIFF: the frame's IFD
  std::vector<std::uint8_t> xmp;    // JPEG APP1 or PNG iTXt packet
  std::vector<std::uint8_t> icc;    // the ICC profile
  std::vector<raw_block> others;    // carried unchanged, in file order

  std::shared_ptr<frame_metadata> deep_copy() const;
};

// The query reader over a frame's metadata (and the writer of a frame encoder).
std::shared_ptr<metadata_query_reader> make_query_reader(std::shared_ptr<frame_metadata> metadata);
std::shared_ptr<metadata_query_writer> make_query_writer(std::shared_ptr<frame_metadata> metadata);
std::shared_ptr<metadata_block_reader> make_block_reader(std::shared_ptr<const frame_metadata> metadata);
std::shared_ptr<metadata_block_writer> make_block_writer(std::shared_ptr<frame_metadata> target);

// Tags of TIFF files that describe the pixel layout and are written by the encoder.
bool is_layout_tag(std::uint16_t tag);

// ---------------------------------------------------------------------------
// Frames

// A decoded frame that produces its rows from the top, one at a time. Copying rows
// above the last one read rewinds the frame.
class row_frame : public bitmap_frame_decode {
 public:
  HRESULT get_size(std::uint32_t& width, std::uint32_t& height) override;
  HRESULT get_pixel_format(guid& format) override;
  HRESULT get_resolution(double& dpi_x, double& dpi_y) override;
  HRESULT copy_palette(palette& target) override;
  HRESULT copy_pixels(const rect* area, std::uint32_t stride, std::uint32_t buffer_size, std::uint8_t* buffer) override;
  HRESULT get_metadata_query_reader(std::shared_ptr<metadata_query_reader>& reader) override;
  HRESULT get_color_contexts(std::vector<std::shared_ptr<color_context>>& contexts) override;
  HRESULT get_metadata_block_reader(std::shared_ptr<metadata_block_reader>& reader) override;

 protected:
  // Back to row 0.
  virtual HRESULT rewind() = 0;
  // Decodes the next row into `row` (row_bytes(width, bpp) bytes, native format).
  virtual HRESULT read_row(std::uint8_t* row) = 0;

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  guid format_ = pixel_format_dont_care;
  double dpi_x_ = 0;
  double dpi_y_ = 0;
  std::vector<color> palette_;
  std::shared_ptr<frame_metadata> metadata_;  // null: the format has none
  bool has_query_reader_ = true;

 private:
  std::uint32_t next_row_ = 0;
  bool failed_ = false;
  std::vector<std::uint8_t> scratch_;
};

// ---------------------------------------------------------------------------
// Codecs

std::shared_ptr<bitmap_decoder> make_jpeg_decoder();
std::shared_ptr<bitmap_decoder> make_png_decoder();
std::shared_ptr<bitmap_decoder> make_tiff_decoder();
std::shared_ptr<bitmap_decoder> make_bmp_decoder();
std::shared_ptr<bitmap_encoder> make_jpeg_encoder();
std::shared_ptr<bitmap_encoder> make_png_encoder();
std::shared_ptr<bitmap_encoder> make_tiff_encoder();
std::shared_ptr<bitmap_encoder> make_bmp_encoder();
std::shared_ptr<format_converter> make_format_converter();
std::shared_ptr<bitmap_scaler> make_bitmap_scaler();

// The common part of the frame encoders: state, checks, and the row pull of
// write_source, which hands rows of the frame's format to write_rows.
class frame_encoder_base : public bitmap_frame_encode {
 public:
  bool committed() const { return committed_; }
  HRESULT initialize(const property_bag* options) override;
  HRESULT set_size(std::uint32_t width, std::uint32_t height) override;
  HRESULT set_resolution(double dpi_x, double dpi_y) override;
  HRESULT set_pixel_format(guid& format) override;
  HRESULT set_color_contexts(std::span<const std::shared_ptr<color_context>> contexts) override;
  HRESULT write_source(bitmap_source* source, const rect* area) override;
  HRESULT get_metadata_query_writer(std::shared_ptr<metadata_query_writer>& writer) override;
  HRESULT get_metadata_block_writer(std::shared_ptr<metadata_block_writer>& writer) override;

 protected:
  // The format written for a requested one.
  virtual guid choose_format(const guid& requested) = 0;
  virtual HRESULT take_options(const property_bag& options) { return S_OK; }
  // Called once before the first rows, with the size and format fixed.
  virtual HRESULT begin() = 0;
  // Rows in the frame's format, `stride` bytes apart.
  virtual HRESULT write_rows(const std::uint8_t* rows, std::uint32_t count, std::uint32_t stride) = 0;
  // The ICC profile to write: the colour context given, else the copied one.
  const std::vector<std::uint8_t>* icc_profile() const;

  bool initialized_ = false;
  bool begun_ = false;
  bool committed_ = false;
  bool has_resolution_ = false;
  bool has_query_writer_ = false;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t rows_written_ = 0;
  double dpi_x_ = 0;
  double dpi_y_ = 0;
  guid format_ = pixel_format_dont_care;
  std::vector<std::uint8_t> color_profile_;
  bool has_color_profile_ = false;
  std::shared_ptr<frame_metadata> metadata_;
};

// A decoder of a container that holds one frame; the format's decoder reads the
// header in read_frame and sets frame_.
template <class Frame>
class single_frame_decoder : public bitmap_decoder {
 public:
  HRESULT initialize(com::stream* stream, decode_options) final {
    if (stream == nullptr) return E_INVALIDARG;
    if (frame_) return WINCODEC_ERR_WRONGSTATE;
    const auto base = tell(stream);
    if (!base) return WINCODEC_ERR_STREAMREAD;
    return read_frame(stream_view(stream, *base));
  }
  HRESULT get_container_format(guid& format) override {
    format = container_;
    return S_OK;
  }
  HRESULT get_frame_count(std::uint32_t& count) override {
    count = frame_ ? 1 : 0;
    return frame_ ? S_OK : WINCODEC_ERR_NOTINITIALIZED;
  }
  HRESULT get_frame(std::uint32_t index, std::shared_ptr<bitmap_frame_decode>& frame) override {
    frame.reset();
    if (!frame_) return WINCODEC_ERR_NOTINITIALIZED;
    if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
    frame = frame_;
    return S_OK;
  }

 protected:
  explicit single_frame_decoder(const guid& container) : container_(container) {}
  // Reads the image that starts at the view's beginning.
  virtual HRESULT read_frame(stream_view view) = 0;
  std::shared_ptr<Frame> frame_;

 private:
  guid container_;
};

// An encoder of a container that holds one frame, written to the stream given to
// initialize; the frame's property bag starts with `options`.
template <class FrameEncoder>
class single_frame_encoder final : public bitmap_encoder {
 public:
  explicit single_frame_encoder(const guid& container, std::vector<property_bag::option> options = {})
      : container_(container), options_(std::move(options)) {}

  HRESULT initialize(com::stream* stream, encoder_cache_option) override {
    if (stream == nullptr) return E_INVALIDARG;
    if (stream_) return WINCODEC_ERR_WRONGSTATE;
    stream_ = stream;
    return S_OK;
  }
  HRESULT get_container_format(guid& format) override {
    format = container_;
    return S_OK;
  }
  HRESULT create_new_frame(std::shared_ptr<bitmap_frame_encode>& frame,
                           std::shared_ptr<property_bag>* options) override {
    frame.reset();
    if (!stream_) return WINCODEC_ERR_NOTINITIALIZED;
    if (frame_) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    frame_ = std::make_shared<FrameEncoder>(stream_);
    frame = frame_;
    if (options) *options = std::make_shared<property_bag>(options_);
    return S_OK;
  }
  HRESULT commit() override {
    if (!frame_ || !frame_->committed() || done_) return WINCODEC_ERR_WRONGSTATE;
    done_ = true;
    return succeeded(stream_->commit(com::STGC_DEFAULT)) ? S_OK : WINCODEC_ERR_STREAMWRITE;
  }

 private:
  guid container_;
  std::vector<property_bag::option> options_;
  com::stream* stream_ = nullptr;
  std::shared_ptr<FrameEncoder> frame_;
  bool done_ = false;
};

}  // namespace platform::wic::detail
