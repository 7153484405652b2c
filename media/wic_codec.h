#pragma once
// The base of the imaging library's components that work through the platform's
// imaging layer (platform/wic): the decoder, the encoder, the optimizer and the
// metadata reader and writer derive first from media::wic_codec and second from
// their interface.
//
// The base holds the component's own imaging factory, made on first use
// (ensure_factory), and the steps the components share: a decoder for a stream,
// created under the imaging environment's WIC mutex; a decoder or an encoder for a
// MIME type (JPEG, TIFF, PNG and BMP by container, anything else as WIC recognises
// it); and the description of a frame as a media::bitmap_info through the table
// media::wic_pixel_formats. WIC reads and writes byte streams (platform/stream.h):
// the components wrap their cutl streams in a cutl::io::windows::com_stream, which
// lives as long as the decoder or encoder made on it. Steps report cutl::io::status
// (0 success, 1 failure); their interface out-parameters are emptied first.
//
// A codec and its factory are used by one thread at a time.

#include <memory>
#include <optional>
#include <span>

#include "cutl/io/com_stream.h"
#include "media/mime_types.h"
#include "media/raster.h"
#include "platform/stream.h"
#include "platform/wic/imaging.h"

namespace media {

namespace wic = platform::wic;

// One row of media::wic_pixel_formats.
struct wic_pixel_format_row {
  wic::guid guid;
  pixel_format format;
};

// The 67 WIC pixel formats that the library knows, in their fixed order (lookups
// take the first match).
std::span<const wic_pixel_format_row> wic_pixel_formats();
// The library's format of a WIC format (first row with that GUID).
std::optional<pixel_format> find_wic_pixel_format(const wic::guid& format);
// The WIC format of a library format (first row equal in all five fields).
std::optional<wic::guid> find_wic_guid(const pixel_format& format);
// The container of ids 1 (JPEG), 2 (TIFF), 3 (PNG) and 5 (BMP).
std::optional<wic::guid> container_of(std::int32_t mime_id);

// Describes a frame: size, pixel format by the table, stride with 4-byte
// alignment, and its resolution in dots per inch when it states one. Status 1 (and
// info all zero) for a null frame, a failed query or a format outside the table;
// compute_stride's exceptions pass (a frame of width 0).
cutl::io::status read_wic_frame_info(wic::bitmap_source* frame, bitmap_info& info);

class wic_codec {
 public:
  wic_codec() = default;
  virtual ~wic_codec();
  wic_codec(const wic_codec&) = delete;
  wic_codec& operator=(const wic_codec&) = delete;

 protected:
  // Makes the imaging factory when there is none; std::runtime_error "cannot init
  // wic factory" when it can't be made.
  void ensure_factory();
  const std::shared_ptr<wic::imaging_factory>& factory() const noexcept { return factory_; }

  // Seeks the stream to its start and lets WIC recognise it, holding the
  // environment's WIC mutex; std::runtime_error "wic not initialized" without one.
  cutl::io::status decoder_from_stream(platform::com::stream* stream, std::shared_ptr<wic::bitmap_decoder>& out);
  // Frame 0's description through decoder_from_stream (info zero on failure).
  cutl::io::status read_info(platform::com::stream* stream, bitmap_info& info);
  // The decoder of a format, on a stream positioned at the image's start; takes no
  // lock and does not seek.
  cutl::io::status decoder_for(platform::com::stream* stream, const mime_record& format,
                               std::shared_ptr<wic::bitmap_decoder>& out);
  // The encoder of a format (other formats: the decoder's container), initialised
  // on the stream without a cache.
  cutl::io::status encoder_for(platform::com::stream* stream, const mime_record& format,
                               const std::shared_ptr<wic::bitmap_decoder>& decoder,
                               std::shared_ptr<wic::bitmap_encoder>& out);

 private:
  std::shared_ptr<wic::imaging_factory> factory_;
};

}  // namespace media
