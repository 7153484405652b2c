#pragma once
// The component model of the imaging library and its registry.
//
// Every component (decoders, encoders, optimizers, metadata readers and writers)
// derives from media::imaging_component: a fixed name and the media::imaging_context
// it was made with, through which it logs and looks up MIME records. Components are
// made by the registry media::imaging, which lists per MIME type the named components
// in order of preference; callers take a media::imaging_factory from it for a job and
// create components by MIME record (the first registration of that id wins) or by
// name (the first registration of that name, whatever its format). Nothing found gives
// an empty pointer.
//
// Every object of the library is made with boost::make_shared and held by
// boost::shared_ptr. After start-up the registry and its lists are read-only and may
// be used from any thread; each component instance serves one thread at a time.

#include <boost/core/noncopyable.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>

#include <cstdint>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "cutl/io/stream.h"
#include "cutl/log_channel.h"
#include "cutl/memory_buffer.h"
#include "media/fit.h"
#include "media/mime_types.h"
#include "media/raster.h"

namespace media {

class imaging_context : private boost::noncopyable {
 public:
  imaging_context(std::shared_ptr<cutl::log_channel> log, boost::shared_ptr<mime_types> mime)
      : log_(std::move(log)), mime_(std::move(mime)) {}

  const std::shared_ptr<cutl::log_channel>& log() const noexcept { return log_; }
  const boost::shared_ptr<mime_types>& mime() const noexcept { return mime_; }

 private:
  std::shared_ptr<cutl::log_channel> log_;
  boost::shared_ptr<mime_types> mime_;
};

class imaging_component : private boost::noncopyable {
 public:
  imaging_component(std::string name, boost::shared_ptr<imaging_context> context)
      : name_(std::move(name)), context_(std::move(context)) {}
  virtual ~imaging_component() = default;

  const std::string& name() const noexcept { return name_; }
  const boost::shared_ptr<imaging_context>& context() const noexcept { return context_; }

 private:
  const std::string name_;
  const boost::shared_ptr<imaging_context> context_;
};

// ---- decoders ----

// What a decoder is asked for. For the raw decoder: the layout of the raw input. For
// the others: width and height are a box to shrink into (0 in either keeps the size).
struct decoding_params {
  pixel_format format;  // raw input only
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;  // raw input only
  float resolution_x = 0;
  float resolution_y = 0;
  std::uint32_t resolution_unit = 0;
  std::uint32_t orientation = 0;
  std::uint32_t reserved = 0;
};

class image_decoder : public imaging_component {
 public:
  using imaging_component::imaging_component;

  // Whether the decoder reads that format (by id).
  virtual bool supports(const mime_record& format) const = 0;
  // Fills info() from the image's header; throws on failure.
  virtual void read_info(cutl::io::random_stream* input) = 0;
  // Writes the decoded rows to output, top row first, each output().stride long, and
  // fills info() and output(); throws on failure.
  virtual void decode(const decoding_params& params, cutl::io::random_stream* input,
                      cutl::io::sequential_stream* output) = 0;
  // As decode, for a caller that resamples the rows itself: the params' box (both
  // sides set) is the size the output must cover, and the picture is shrunk only by
  // what the back end does while it decodes (libjpeg's DCT scaling), never below the
  // box; a decoder that can't keeps the picture's own size, which the default does.
  virtual void decode_covering(const decoding_params& params, cutl::io::random_stream* input,
                               cutl::io::sequential_stream* output);

  // The source as its header describes it.
  const bitmap_info& info() const noexcept { return info_; }
  // The pixels that the last decode wrote.
  const bitmap_info& output() const noexcept { return output_; }

 protected:
  // The first steps of read_info and decode: the last descriptions are forgotten;
  // std::invalid_argument "undefined argument" without a stream.
  void start_reading(const cutl::io::random_stream* input);
  void start_decoding(const cutl::io::random_stream* input, const cutl::io::sequential_stream* output);
  // For the decoders that shrink into the params' box: std::runtime_error "invalid
  // bitmap size" for a side above 2,147,483,647.
  static void check_box(const decoding_params& params);
  // The size a picture is decoded at: shrunk into the params' box when both its
  // sides are set (never enlarged), else its own.
  static size decoded_size(const decoding_params& params, const bitmap_info& source);

  bitmap_info info_;
  bitmap_info output_;
};

// ---- encoders ----

struct encoding_params {
  mime_record format;       // its id selects the container: 1 JPEG, 2 TIFF, 3 PNG, 5 BMP, 1000 raw
  std::uint32_t width = 0;  // target box, used when width and height are both non-zero
  std::uint32_t height = 0;
  double quality = 0;       // 0..1, read by the JPEG writers
  bool tiff_lzw = false;    // TIFF: LZW when true, no compression when false
  pixel_format raw_format;  // raw only: the pixel format of the rows written, when all five fields are set
};

// What an encoder or optimizer wrote last.
struct encoded_image {
  bitmap_info info;
  mime_record format;
};

class image_encoder : public imaging_component {
 public:
  using imaging_component::imaging_component;

  virtual bool supports(const encoding_params& params) const = 0;
  // Encodes the pixels into output; throws on failure.
  virtual void encode(const encoding_params& params, raster_cursor* pixels, cutl::io::sequential_stream* output) = 0;

  const encoded_image& encoded() const noexcept { return encoded_; }

 protected:
  // The checks every encoder makes first, in this order: std::invalid_argument
  // "undefined argument" without a cursor or a stream, "unsupported format" for a
  // format it does not write, "invalid bitmap" when the cursor's description is not
  // valid. Forgets what was encoded last; gives the cursor's description.
  bitmap_info start_encoding(const encoding_params& params, raster_cursor* pixels,
                             const cutl::io::sequential_stream* output);

  encoded_image encoded_;
};

// ---- images, optimizers, metadata ----

// An encoded image: a borrowed stream (the image starts at position 0; hand it in
// positioned there) and its format.
struct image_source {
  cutl::io::random_stream* stream = nullptr;
  mime_record format;
};

struct optimizer_options {
  mime_record format;                                     // output format; id 0 means the input's
  boost::function<size(const bitmap_info&)> target_size;  // empty: the source size
  double quality = 0;
  bool tiff_lzw = false;
  bool copy_metadata = false;
  std::string interpolation;  // resampling method name; empty means the default
  std::string color_profile;
  std::u16string color_profile_path;
};

class image_optimizer : public imaging_component {
 public:
  using imaging_component::imaging_component;

  virtual bool supports(const mime_record& format) const = 0;
  // Decodes, resizes and re-encodes an image with its metadata; throws on failure.
  virtual void optimize(const optimizer_options& options, const image_source& input,
                        cutl::io::random_stream* output) = 0;

  const encoded_image& encoded() const noexcept { return encoded_; }

 protected:
  encoded_image encoded_;
};

struct metadata_options {
  bool with_thumbnail = false;  // also read the JPEG thumbnail
};

// The few facts about a photo that can be had without decoding it.
struct metadata_record {
  bool has_exif = false;
  bool has_xmp = false;
  bool has_thumbnail = false;
  std::int32_t orientation = 0;
  std::string mime_type;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  boost::posix_time::ptime date_time;  // not-a-date-time when none
  std::uint32_t thumbnail_width = 0;
  std::uint32_t thumbnail_height = 0;
  std::string thumbnail_extension;  // ".jpg" when a thumbnail is held
  std::string thumbnail_mime_type;  // "image/jpeg" when a thumbnail is held
  cutl::memory_buffer thumbnail;    // the thumbnail's JPEG bytes

  metadata_record() = default;
  metadata_record(const metadata_record& other);
  metadata_record& operator=(const metadata_record& other);

  // Flags false, numbers 0, date not-a-date-time, texts empty, buffer size 0 (its
  // storage is kept).
  void reset();

  // Stores a JPEG thumbnail and reads its size with the library's JPEG decoder (made
  // with `context`). Throws std::invalid_argument "undefined argument" for no bytes,
  // "byte count out of range" outside 16..65536 bytes, std::runtime_error "invalid Jpeg
  // header" for bytes not starting FF D8 FF and a marker byte 01..FE, and the decoder's
  // exception for an unreadable header (the buffer is then emptied).
  void set_thumbnail(const boost::shared_ptr<imaging_context>& context, const unsigned char* bytes, std::size_t count);
};

// Parses a date text of the form "2019:11:19 10:20:30" (any one character between the
// fields; fractional seconds after a '.'). False and not-a-date-time when it does not
// parse, is special or out of range; never throws.
bool parse_date_time(const std::string& text, const std::locale& locale, boost::posix_time::ptime& out);

// The locale that date texts are parsed with: the classic locale with a time input
// facet of the format "%Y-%m-%d %H:%M:%S%F%Q". Every call gives a copy of one locale
// built on first use, so readers share its facet.
std::locale make_date_locale();

class metadata_reader : public imaging_component {
 public:
  metadata_reader(std::string name, boost::shared_ptr<imaging_context> context);

  virtual bool supports(const mime_record& format) const = 0;
  // Reads the metadata of an image into record(); throws on failure.
  virtual void read(const metadata_options& options, const image_source& source) = 0;
  // Reads as read() does and writes the metadata to output.
  virtual void extract(const metadata_options& options, const image_source& source,
                       cutl::io::random_stream* output) = 0;

  const metadata_record& record() const noexcept { return record_; }
  const std::locale& date_locale() const noexcept { return date_locale_; }

 protected:
  metadata_record record_;
  std::locale date_locale_;
};

class metadata_writer : public imaging_component {
 public:
  using imaging_component::imaging_component;

  // Writes to output an image with the target's pixels and the source's metadata.
  virtual void copy(const metadata_options& options, const image_source& source, const image_source& target,
                    cutl::io::random_stream* output) = 0;
};

// ---- the registry ----

template <class Interface>
struct imaging_registration {
  using factory_type = boost::function<boost::shared_ptr<Interface>(const boost::shared_ptr<imaging_context>&)>;

  std::string name;
  mime_record format;
  factory_type factory;

  // Invokes the factory; an empty one throws boost::bad_function_call.
  boost::shared_ptr<Interface> create(const boost::shared_ptr<imaging_context>& context) const {
    return factory(context);
  }
};

class imaging_factory;

class imaging : public boost::enable_shared_from_this<imaging>, private boost::noncopyable {
 public:
  using decoder_list = std::vector<imaging_registration<image_decoder>>;
  using encoder_list = std::vector<imaging_registration<image_encoder>>;
  using optimizer_list = std::vector<imaging_registration<image_optimizer>>;
  using metadata_reader_list = std::vector<imaging_registration<metadata_reader>>;
  using metadata_writer_list = std::vector<imaging_registration<metadata_writer>>;

  imaging(std::shared_ptr<cutl::log_channel> log, boost::shared_ptr<mime_types> mime);
  ~imaging();

  // Creates the registry singleton once (with the environment's log channel and MIME
  // table), registers the components and traces them; later calls do nothing.
  static bool initialize();
  // The registry singleton (empty before initialize and after the environment's
  // release).
  static boost::shared_ptr<imaging> instance();

  // A new context over the registry's log channel and MIME table, and a factory over
  // the registry and that context.
  boost::shared_ptr<imaging_factory> create_factory();

  const decoder_list& decoders() const noexcept { return decoders_; }
  const encoder_list& encoders() const noexcept { return encoders_; }
  const optimizer_list& optimizers() const noexcept { return optimizers_; }
  const metadata_reader_list& metadata_readers() const noexcept { return metadata_readers_; }
  const metadata_writer_list& metadata_writers() const noexcept { return metadata_writers_; }
  const std::shared_ptr<cutl::log_channel>& log() const noexcept { return log_; }
  const boost::shared_ptr<mime_types>& mime() const noexcept { return mime_; }

 private:
  void register_components();
  void trace_components() const;

  std::shared_ptr<cutl::log_channel> log_;
  boost::shared_ptr<mime_types> mime_;
  mime_record jpeg_;
  mime_record png_;
  mime_record tiff_;
  decoder_list decoders_;
  encoder_list encoders_;
  optimizer_list optimizers_;
  metadata_reader_list metadata_readers_;
  metadata_writer_list metadata_writers_;
};

class imaging_factory : private boost::noncopyable {
 public:
  imaging_factory(boost::shared_ptr<imaging> registry, boost::shared_ptr<imaging_context> context)
      : registry_(std::move(registry)), context_(std::move(context)) {}

  boost::shared_ptr<image_decoder> create_decoder(const mime_record& format) const;
  boost::shared_ptr<image_encoder> create_encoder(const mime_record& format) const;
  boost::shared_ptr<image_optimizer> create_optimizer(const mime_record& format) const;
  boost::shared_ptr<metadata_reader> create_metadata_reader(const mime_record& format) const;
  boost::shared_ptr<metadata_writer> create_metadata_writer(const mime_record& format) const;

  boost::shared_ptr<image_decoder> create_decoder(const std::string& name) const;
  boost::shared_ptr<image_encoder> create_encoder(const std::string& name) const;
  boost::shared_ptr<image_optimizer> create_optimizer(const std::string& name) const;
  boost::shared_ptr<metadata_reader> create_metadata_reader(const std::string& name) const;
  boost::shared_ptr<metadata_writer> create_metadata_writer(const std::string& name) const;

  const boost::shared_ptr<imaging>& registry() const noexcept { return registry_; }
  const boost::shared_ptr<imaging_context>& context() const noexcept { return context_; }

 private:
  boost::shared_ptr<imaging> registry_;
  boost::shared_ptr<imaging_context> context_;
};

}  // namespace media
