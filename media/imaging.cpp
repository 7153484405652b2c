// The component registry: what is registered for which format, the trace of it, and
// creation by MIME record or by name.

#include "media/imaging.h"

#include <boost/make_shared.hpp>

#include <stdexcept>

#include "media/environment.h"
#include "media/fast_metareader.h"
#include "media/gdi_codec.h"
#include "media/jpeg_codec.h"
#include "media/optimizers.h"
#include "media/raw_codec.h"
#include "media/wic_decoder.h"
#include "media/wic_encoder.h"
#include "media/wic_metadata.h"

namespace media {

namespace {

// The factory captures the name by value, so it doesn't depend on the caller's string. No
// component is built here: each create() call makes a new one with the context passed at that
// time. Entries are appended and the lookups take the first match, so the order of the add calls
// is the order of preference.
template <class Component, class Interface>
void add(std::vector<imaging_registration<Interface>>& list, const std::string& name, const mime_record& format) {
  list.push_back(imaging_registration<Interface>{
      name, format, [name](const boost::shared_ptr<imaging_context>& context) -> boost::shared_ptr<Interface> {
        return boost::make_shared<Component>(name, context);
      }});
}

// Only the id is compared; the other fields of the record play no part. For id 1 with WIC present,
// the decoder scan stops at "wic_decoder" and never reaches "jpeg_decoder" or "gdi_decoder". If
// the chosen factory throws, the exception goes to the caller and later entries are not tried as a
// fallback.
template <class Interface>
boost::shared_ptr<Interface> create_by_id(const std::vector<imaging_registration<Interface>>& list,
                                          const mime_record& format,
                                          const boost::shared_ptr<imaging_context>& context) {
  for (const auto& r : list) {
    if (r.format.id == format.id) return r.create(context);
  }
  return {};
}

// Stopping at the first match loses nothing when a name is listed for several formats: the factory
// is given the name and the context but not the format, so the four "gdi_encoder" entries all make
// the same kind of component.
template <class Interface>
boost::shared_ptr<Interface> create_by_name(const std::vector<imaging_registration<Interface>>& list,
                                            const std::string& name,
                                            const boost::shared_ptr<imaging_context>& context) {
  for (const auto& r : list) {
    if (r.name == name) return r.create(context);
  }
  return {};
}

}  // namespace

void image_decoder::start_reading(const cutl::io::random_stream* input) {
  // Both descriptions are cleared before the stream is checked, so even a rejected call leaves no
  // trace of the previous picture.
  info_ = {};
  output_ = {};
  if (input == nullptr) throw std::invalid_argument("undefined argument");
}

void image_decoder::start_decoding(const cutl::io::random_stream* input, const cutl::io::sequential_stream* output) {
  info_ = {};
  output_ = {};
  if (input == nullptr || output == nullptr) throw std::invalid_argument("undefined argument");
}

void image_decoder::check_box(const decoding_params& params) {
  // The limit is the largest signed 32-bit value: 0x7FFFFFFF passes and 0x80000000 throws. Zero
  // passes too, because it means that no box is set.
  if (params.width > 0x7FFFFFFFu || params.height > 0x7FFFFFFFu) throw std::runtime_error("invalid bitmap size");
}

size image_decoder::decoded_size(const decoding_params& params, const bitmap_info& source) {
  const size own{source.width, source.height};
  // One zero side is enough to turn the box off: a 4000x3000 source with a box of 800x0 stays
  // 4000x3000. The box is the first argument of shrink_into and the picture's size the second.
  return params.width >= 1 && params.height >= 1 ? shrink_into({params.width, params.height}, own) : own;
}

bitmap_info image_encoder::start_encoding(const encoding_params& params, raster_cursor* pixels,
                                          const cutl::io::sequential_stream* output) {
  encoded_ = {};
  if (pixels == nullptr || output == nullptr) throw std::invalid_argument("undefined argument");
  // supports() is virtual, so the derived encoder decides here. It is asked before the cursor is,
  // so an unsupported format is reported even when the bitmap is invalid as well.
  if (!supports(params)) throw std::invalid_argument("unsupported format");
  bitmap_info source = pixels->info();
  if (!source.valid()) throw std::invalid_argument("invalid bitmap");
  return source;
}

void image_decoder::decode_covering(const decoding_params& params, cutl::io::random_stream* input,
                                    cutl::io::sequential_stream* output) {
  decoding_params own = params;
  // With both sides 0 there is no box to shrink into. The change is made on a copy, so the
  // caller's params keep the box that it still has to resample to.
  own.width = own.height = 0;
  decode(own, input, output);
}

// Only stores the two handles; the component lists stay empty until register_components() runs.
imaging::imaging(std::shared_ptr<cutl::log_channel> log, boost::shared_ptr<mime_types> mime)
    : log_(std::move(log)), mime_(std::move(mime)) {}

imaging::~imaging() = default;

// The registration list. Within each list the entries go format by format (JPEG, PNG,
// TIFF, BMP, octet-stream), each format's entries in order of preference: the WIC
// component first when WIC is available, then libjpeg, then GDI+; the raw codecs
// serve octet-stream alone. The metadata readers are the one list where the fast
// reader comes before the WIC one.
void imaging::register_components() {
  // These records must be fetched before the first add call, since each registration stores its
  // own copy of the record.
  jpeg_ = mime_->find_by_id(1);
  png_ = mime_->find_by_id(3);
  tiff_ = mime_->find_by_id(2);
  // Asked once, so that all the lists agree on whether the WIC components are present.
  const bool wic = is_wic_available();

  // Encoders.
  if (wic) add<wic_encoder>(encoders_, "wic_encoder", jpeg_);
  // Without WIC this entry becomes the first for JPEG, and so the default encoder for that format.
  add<jpeg_encoder>(encoders_, "jpeg_encoder", jpeg_);
  add<gdi_encoder>(encoders_, "gdi_encoder", jpeg_);
  if (wic) add<wic_encoder>(encoders_, "wic_encoder", png_);
  add<gdi_encoder>(encoders_, "gdi_encoder", png_);
  if (wic) add<wic_encoder>(encoders_, "wic_encoder", tiff_);
  add<gdi_encoder>(encoders_, "gdi_encoder", tiff_);
  if (wic) add<wic_encoder>(encoders_, "wic_encoder", mime_->find_by_id(5));
  add<gdi_encoder>(encoders_, "gdi_encoder", mime_->find_by_id(5));
  add<raw_encoder>(encoders_, "raw_encoder", mime_->find_by_id(1000));

  // Decoders.
  if (wic) add<wic_decoder>(decoders_, "wic_decoder", jpeg_);
  add<jpeg_decoder>(decoders_, "jpeg_decoder", jpeg_);
  add<gdi_decoder>(decoders_, "gdi_decoder", jpeg_);
  if (wic) add<wic_decoder>(decoders_, "wic_decoder", png_);
  add<gdi_decoder>(decoders_, "gdi_decoder", png_);
  if (wic) add<wic_decoder>(decoders_, "wic_decoder", tiff_);
  add<gdi_decoder>(decoders_, "gdi_decoder", tiff_);
  if (wic) add<wic_decoder>(decoders_, "wic_decoder", mime_->find_by_id(5));
  add<gdi_decoder>(decoders_, "gdi_decoder", mime_->find_by_id(5));
  add<raw_decoder>(decoders_, "raw_decoder", mime_->find_by_id(1000));

  // Optimizers.
  for (const mime_record& format : {jpeg_, png_, tiff_}) {
    if (wic) add<wic_optimizer>(optimizers_, "wic_optimizer", format);
    add<generic_optimizer>(optimizers_, "generic_optimizer", format);
  }
  // BMP has no generic optimizer, so without WIC a request for a BMP optimizer gives an empty
  // pointer.
  if (wic) add<wic_optimizer>(optimizers_, "wic_optimizer", mime_->find_by_id(5));

  // Metadata readers.
  add<fast_metareader>(metadata_readers_, "fast_metareader", jpeg_);
  if (wic) add<wic_metareader>(metadata_readers_, "wic_metareader", jpeg_);
  // PNG and BMP are not registered with the fast reader; without WIC they have no metadata reader
  // at all.
  if (wic) add<wic_metareader>(metadata_readers_, "wic_metareader", png_);
  add<fast_metareader>(metadata_readers_, "fast_metareader", tiff_);
  if (wic) add<wic_metareader>(metadata_readers_, "wic_metareader", tiff_);
  if (wic) add<wic_metareader>(metadata_readers_, "wic_metareader", mime_->find_by_id(5));

  // Metadata writers.
  if (wic) {
    // The braces copy the records into a temporary array that lasts for the whole loop. Without
    // WIC the writer list stays empty and every request for a metadata writer gives an empty
    // pointer.
    for (const mime_record& format : {jpeg_, png_, tiff_, mime_->find_by_id(5)})
      add<wic_metawriter>(metadata_writers_, "wic_metawriter", format);
  }
}

void imaging::trace_components() const {
  // The log channel is optional. Only decoders and encoders are traced, one line per registration,
  // so a component listed for four formats appears four times.
  if (!log_) return;
  for (const auto& r : decoders_)
    cutl::log(log_, cutl::log_level::info) << "found decoder for " << r.format.mime << ": " << r.name;
  for (const auto& r : encoders_)
    cutl::log(log_, cutl::log_level::info) << "found encoder for " << r.format.mime << ": " << r.name;
}

boost::shared_ptr<imaging_factory> imaging::create_factory() {
  auto context = boost::make_shared<imaging_context>(log_, mime_);
  // shared_from_this() needs the registry to be already owned by a boost::shared_ptr. The factory
  // holds that pointer, which keeps the lists alive for as long as the factory exists.
  return boost::make_shared<imaging_factory>(shared_from_this(), context);
}

boost::shared_ptr<image_decoder> imaging_factory::create_decoder(const mime_record& f) const {
  // The factory's own context is passed on, so all components made by one factory share it, while
  // those of another factory from create_factory() get a different one.
  return create_by_id(registry_->decoders(), f, context_);
}
boost::shared_ptr<image_encoder> imaging_factory::create_encoder(const mime_record& f) const {
  return create_by_id(registry_->encoders(), f, context_);
}
boost::shared_ptr<image_optimizer> imaging_factory::create_optimizer(const mime_record& f) const {
  return create_by_id(registry_->optimizers(), f, context_);
}
boost::shared_ptr<metadata_reader> imaging_factory::create_metadata_reader(const mime_record& f) const {
  return create_by_id(registry_->metadata_readers(), f, context_);
}
boost::shared_ptr<metadata_writer> imaging_factory::create_metadata_writer(const mime_record& f) const {
  return create_by_id(registry_->metadata_writers(), f, context_);
}

// Asking by name bypasses the order of preference: "gdi_decoder" is found even when WIC is
// available and would win by format. "wic_decoder" gives an empty pointer when WIC is absent, so
// callers must check the result.
boost::shared_ptr<image_decoder> imaging_factory::create_decoder(const std::string& n) const {
  return create_by_name(registry_->decoders(), n, context_);
}
boost::shared_ptr<image_encoder> imaging_factory::create_encoder(const std::string& n) const {
  return create_by_name(registry_->encoders(), n, context_);
}
boost::shared_ptr<image_optimizer> imaging_factory::create_optimizer(const std::string& n) const {
  return create_by_name(registry_->optimizers(), n, context_);
}
boost::shared_ptr<metadata_reader> imaging_factory::create_metadata_reader(const std::string& n) const {
  return create_by_name(registry_->metadata_readers(), n, context_);
}
boost::shared_ptr<metadata_writer> imaging_factory::create_metadata_writer(const std::string& n) const {
  return create_by_name(registry_->metadata_writers(), n, context_);
}

}  // namespace media
