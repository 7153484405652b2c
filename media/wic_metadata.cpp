// The WIC metadata reader and writer.

#include "media/wic_metadata.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cctype>
#include <stdexcept>

#include "cutl/encoding.h"
#include "cutl/io/functions.h"
#include "cutl/io/memory_stream.h"
#include "media/jpeg_splice.h"
#include "media/wic_tags.h"

namespace media {

namespace {

using reader_ptr = std::shared_ptr<wic::metadata_query_reader>;

// Accepts integers of up to 32 bits, signed or not. On a missing tag or another type it returns
// false and leaves out untouched, so the caller's initial value stands.
bool get_integer(wic::metadata_query_reader& reader, const char* path, std::int64_t& out) {
  wic::prop_variant v;
  if (platform::failed(reader.get_metadata_by_name(path, v))) return false;
  switch (v.vt) {
    case wic::VT_I1:
    case wic::VT_UI1:
    case wic::VT_I2:
    case wic::VT_UI2:
    case wic::VT_I4:
    case wic::VT_UI4: out = v.integer; return true;
    default: return false;
  }
}

// Wide text is converted to UTF-8, narrow text is taken as it is. Text that can't be converted
// counts as absent, so one bad tag doesn't end the whole read.
bool get_text(wic::metadata_query_reader& reader, const char* path, std::string& out) {
  wic::prop_variant v;
  if (platform::failed(reader.get_metadata_by_name(path, v))) return false;
  switch (v.vt) {
    case wic::VT_LPSTR: out = v.text; return true;
    case wic::VT_LPWSTR:
    case wic::VT_BSTR: try { out = cutl::encoding::to_utf8(v.wide_text);
      } catch (const std::exception&) {
        return false;
      }
      return true;
    default: return false;
  }
}

// Opens a nested block such as an IFD. A missing path and a value that isn't a reader both give
// null, so callers can test the result in an if and move on.
reader_ptr get_reader(wic::metadata_query_reader& reader, const char* path) {
  wic::prop_variant v;
  if (platform::failed(reader.get_metadata_by_name(path, v)) || v.vt != wic::VT_UNKNOWN) return nullptr;
  return v.reader;
}

// The leading number of a text, as _wtol reads it (0 when there is none).
std::int32_t leading_number(const std::u16string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] < 128 && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // One sign at most is consumed: "-6" gives -6, while "--6" stops at the second sign and gives 0.
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Holding the value at 0x80000000 keeps the next multiplication far from overflowing 64 bits,
    // however many digits follow. The return line then yields -2147483648 for a negative overflow
    // and 2147483647 for a positive one.
    if (value > 0x7FFFFFFF) value = 0x80000000ll;
  }
  return static_cast<std::int32_t>(negative ? -value : std::min<std::int64_t>(value, 0x7FFFFFFF));
}

// Fractional seconds may be set off by a comma; the JSON gets a point, so "10:20:30,500000"
// becomes "10:20:30.500000".
std::string iso_text(const boost::posix_time::ptime& t) {
  std::string text = boost::posix_time::to_iso_extended_string(t);
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  return text;
}

}  // namespace

// The state of one read: the record being filled and the JSON object.
struct wic_metareader::reading {
  // References, not copies: the steps write straight into the reader's record, and all three
  // objects must outlive the reading.
  metadata_record& record;
  const std::locale& locale;
  const boost::shared_ptr<imaging_context>& context;
  rapidjson::Document json;

  reading(metadata_record& r, const std::locale& l, const boost::shared_ptr<imaging_context>& c)
      : record(r), locale(l), context(c) {
    // A new rapidjson document is null, and members can be added only to an object.
    json.SetObject();
  }

  template <class Value>
  void put(const char* key, Value value) {
    // AddMember doesn't look for an existing key, so without this test a second put would leave a
    // duplicate. StringRef stores just the pointer, so the key must live as long as the document;
    // the callers pass literals.
    if (json.HasMember(key))
      json[key] = rapidjson::Value(value);
    else
      json.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), json.GetAllocator());
  }
  void put_date(const char* key, const boost::posix_time::ptime& t) {
    const std::string text = iso_text(t);
    auto& a = json.GetAllocator();
    // Built with the allocator, which copies the characters; the local text is gone before the
    // document is written.
    rapidjson::Value v(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), a);
    if (json.HasMember(key))
      json[key] = v;
    else
      json.AddMember(rapidjson::StringRef(key), v, a);
  }
  // The only place where the steps set the size, which keeps the record and the JSON in agreement.
  void put_size(std::uint32_t w, std::uint32_t h) {
    record.width = w;
    record.height = h;
    put("Tiff.Image.ImageWidth", w);
    put("Tiff.Image.ImageLength", h);
  }
  // True only when the tag exists and its text parses in the given locale; otherwise the caller
  // tries its next source.
  bool date(wic::metadata_query_reader& reader, const char* path, boost::posix_time::ptime& out) {
    std::string text;
    return get_text(reader, path, text) && parse_date_time(text, locale, out);
  }
  // One zero dimension makes the whole size missing. The steps ask this and date_missing before
  // they look, so the first source that supplies a value wins and the order of the calls sets the
  // precedence.
  bool size_missing() const { return record.width == 0 || record.height == 0; }
  bool date_missing() const { return record.date_time.is_not_a_date_time(); }

  // Fills only what the IFD left open. has_exif therefore says that this block was read: ifd
  // doesn't come here once size and date are both known.
  int exif(wic::metadata_query_reader& e) {
    record.has_exif = true;
    std::int64_t w = 0, h = 0;
    // Width and height are taken as a pair. If the second tag is missing, nothing is stored, so
    // the size never mixes two sources.
    if (size_missing() && get_integer(e, "/{ushort=40962}", w) && get_integer(e, "/{ushort=40963}", h))
      put_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (date_missing()) {
      boost::posix_time::ptime t;
      if (date(e, "/{ushort=36867}", t)) {
        put_date("Exif.Photo.DateTimeOriginal", t);
        record.date_time = t;
      } else if (date(e, "/{ushort=36868}", t)) {
        put_date("Exif.Photo.DateTimeDigitized", t);
        record.date_time = t;
      }
    }
    return 0;
  }

  // Takes orientation, date and size from the main directory, then goes down into the Exif block
  // for whatever is still open. It returns 0 even when tags are absent, since a gap is not an
  // error.
  int ifd(wic::metadata_query_reader& i) {
    std::int64_t value = 0;
    // Zero or less counts as not set, so a stored 0 still lets XMP supply the orientation.
    if (record.orientation <= 0 && get_integer(i, "/{ushort=274}", value)) {
      record.orientation = static_cast<std::int32_t>(value);
      put("Tiff.Image.Orientation", record.orientation);
    }
    if (date_missing()) {
      boost::posix_time::ptime t;
      if (date(i, "/{ushort=306}", t)) {
        record.date_time = t;
        put_date("Tiff.Image.DateTime", t);
      }
    }
    std::int64_t w = 0, h = 0;
    if (size_missing() && get_integer(i, "/{ushort=256}", w) && get_integer(i, "/{ushort=257}", h))
      put_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (!size_missing() && !date_missing()) return 0;
    // Tag 34665 is the pointer to the Exif directory, which WIC returns as a nested reader.
    if (auto e = get_reader(i, "/{ushort=34665}")) return exif(*e);
    return 0;
  }

  // The last metadata source, with the same rule of filling gaps only. The creation date is tried
  // before the Exif date, and the JSON key records which of them was used.
  int xmp(wic::metadata_query_reader& x) {
    record.has_xmp = true;
    std::int64_t w = 0, h = 0;
    if (size_missing() && get_integer(x, "/tiff:ImageWidth", w) && get_integer(x, "/tiff:ImageLength", h))
      put_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (date_missing()) {
      boost::posix_time::ptime t;
      if (date(x, "/xmp:CreateDate", t)) {
        put_date("Xmp.CreateDate", t);
        record.date_time = t;
      } else if (date(x, "/exif:DateTimeOriginal", t)) {
        put_date("Exif.Photo.DateTimeOriginal", t);
        record.date_time = t;
      }
    }
    if (record.orientation <= 0) {
      wic::prop_variant v;
      if (platform::succeeded(x.get_metadata_by_name("/tiff:Orientation", v))) {
        std::u16string text;
        bool found = true;
        // XMP holds the orientation as text, so its leading number is read: "6" gives 6, and text
        // without a number gives 0, which still counts as not set. Values of other types are
        // passed over.
        if (v.vt == wic::VT_LPWSTR || v.vt == wic::VT_BSTR)
          text = v.wide_text;
        else if (v.vt == wic::VT_LPSTR)
          text = std::u16string(v.text.begin(), v.text.end());
        else
          found = false;
        if (found) {
          record.orientation = leading_number(text);
          put("Tiff.Image.Orientation", record.orientation);
        }
      }
    }
    return 0;
  }

  void thumbnail(wic::metadata_query_reader& t) {
    std::int64_t compression = 0;
    // Compression 6 marks a JPEG thumbnail; one stored in another way has no single JPEG blob to
    // hand over and is skipped.
    if (!get_integer(t, "/{ushort=259}", compression) || compression != 6) return;
    wic::prop_variant v;
    if (platform::failed(t.get_metadata_by_name("/{}", v)) || v.vt != wic::VT_BLOB || v.blob.empty()) return;
    record.set_thumbnail(context, v.blob.data(), v.blob.size());
  }
};

wic_metareader::wic_metareader(std::string name, boost::shared_ptr<imaging_context> context)
    : metadata_reader(std::move(name), std::move(context)) {}

bool wic_metareader::supports(const mime_record& format) const { return is_codec_format(format.id); }

// Opens frame 0, runs the steps that suit the format and falls back to the frame's own size. It
// returns 0 for success and 1 for failure: read turns 1 into an exception, while extract ignores
// the value and looks at the MIME type instead. state must refer to record_, since both are used
// here.
int wic_metareader::read_wic(const metadata_options& options, const image_source& source, reading& state) {
  record_.reset();
  // Declared before the decoder and the frame, so it outlives them on every return.
  cutl::io::windows::com_stream in(source.stream);
  std::shared_ptr<wic::bitmap_decoder> decoder;
  if (decoder_for(&in, source.format, decoder).failed()) return 1;
  std::shared_ptr<wic::bitmap_frame_decode> frame;
  if (platform::failed(decoder->get_frame(0, frame)) || !frame) return 1;

  int outcome = 0;
  reader_ptr root;
  switch (source.format.id) {
    case 1: {
      if (platform::failed(frame->get_metadata_query_reader(root)) || !root) {
        outcome = 1;
        break;
      }
      auto app1 = get_reader(*root, "/app1");
      if (!app1) {
        outcome = 1;
        break;
      }
      wic::prop_variant probe;
      if (platform::failed(app1->get_metadata_by_name("/ifd", probe))) break;
      if (probe.vt == wic::VT_UNKNOWN && probe.reader) {
        outcome = state.ifd(*probe.reader);
        if (outcome != 0) break;
      }
      if (options.with_thumbnail) {
        if (auto thumb = get_reader(*app1, "/thumb")) state.thumbnail(*thumb);
      }
      // XMP is opened only to fill a missing size or date. When the directories gave both, it is
      // not read and has_xmp is not set here.
      if (state.size_missing() || state.date_missing()) {
        if (auto x = get_reader(*root, "/xmp")) outcome = state.xmp(*x);
      }
      break;
    }
    case 2: {
      if (platform::failed(frame->get_metadata_query_reader(root)) || !root) {
        outcome = 1;
        break;
      }
      wic::prop_variant probe;
      if (platform::failed(root->get_metadata_by_name("/ifd", probe))) break;
      // Kept beyond the directory step because a TIFF holds its XMP inside the IFD, while the JPEG
      // and PNG cases ask the root for it.
      reader_ptr ifd0 = probe.vt == wic::VT_UNKNOWN ? probe.reader : nullptr;
      if (ifd0) {
        outcome = state.ifd(*ifd0);
        if (outcome != 0) break;
      }
      if ((state.size_missing() || state.date_missing()) && ifd0) {
        if (auto x = get_reader(*ifd0, "/xmp")) outcome = state.xmp(*x);
      }
      break;
    }
    case 3:
      if (platform::failed(frame->get_metadata_query_reader(root)) || !root) {
        outcome = 1;
        break;
      }
      if (auto x = get_reader(*root, "/xmp")) outcome = state.xmp(*x);
      break;
    // Other formats have no metadata step; they get their MIME type and the frame's size below.
    default: break;
  }
  // Reached only when the decoder and the frame were opened, which is why extract can take an
  // empty MIME type as the sign of an unreadable image.
  record_.mime_type = source.format.mime;
  if (state.size_missing()) {
    std::uint32_t w = 0, h = 0;
    if (platform::succeeded(frame->get_size(w, h))) {
      state.put_size(w, h);
      // A size from the frame is enough for success and overrides an earlier 1: a JPEG without an
      // "/app1" block sets 1 above and still ends with 0 here.
      outcome = 0;
    } else {
      outcome = 1;
    }
  }
  return outcome;
}

// Checks its arguments before touching WIC, then reports a failed outcome and an exception from
// the steps as the same error. The JSON that the steps build is dropped.
void wic_metareader::read(const metadata_options& options, const image_source& source) {
  record_.reset();
  if (source.stream == nullptr || source.format.id == 0) throw std::invalid_argument("undefined argument");
  ensure_factory();
  reading state(record_, date_locale(), context());
  int outcome = 1;
  try {
    outcome = read_wic(options, source, state);
  } catch (const std::exception&) {
    outcome = 1;
  }
  if (outcome != 0) throw std::runtime_error("wic reader failed");
}

// Runs the same steps as read but lets their exceptions through, then writes the collected JSON,
// indented by two spaces. An image without metadata still gives an object with its size when the
// frame can state one.
void wic_metareader::extract(const metadata_options& options, const image_source& source,
                             cutl::io::random_stream* output) {
  record_.reset();
  if (source.stream == nullptr || source.format.id == 0 || output == nullptr)
    throw std::invalid_argument("undefined argument");
  ensure_factory();
  reading state(record_, date_locale(), context());
  // A missing decoder or frame fails; otherwise the outcome is the write's.
  read_wic(options, source, state);
  if (record_.mime_type.empty()) throw std::runtime_error("wic reader failed");
  rapidjson::StringBuffer text;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
  writer.SetIndent(' ', 2);
  state.json.Accept(writer);
  std::uint64_t written = 0;
  // A short write counts as a failure too, so a cut-off JSON text is never reported as success.
  if (output->write(text.GetString(), text.GetSize(), written).failed() || written != text.GetSize())
    throw std::runtime_error("wic reader failed");
}

// ---- writer ----

wic_metawriter::wic_metawriter(std::string name, boost::shared_ptr<imaging_context> context)
    : metadata_writer(std::move(name), std::move(context)) {}

// The pixels come from target and the metadata from source. A JPEG with one frame goes to
// splice_jpeg and returns early; everything else is written again, frame by frame, by an encoder.
void wic_metawriter::copy(const metadata_options& options, const image_source& source, const image_source& target,
                          cutl::io::random_stream* output) {
  if (output == nullptr) throw std::invalid_argument("undefined argument");
  if (source.stream == nullptr || source.format.id == 0 || target.stream == nullptr || target.format.id == 0)
    throw std::invalid_argument("unknown image format");
  if (source.format.id != target.format.id)
    throw std::invalid_argument("cannot copy metadata between different formats");
  ensure_factory();
  // The three wrappers come before the decoders and the encoder, so they are destroyed after them.
  cutl::io::windows::com_stream source_in(source.stream), target_in(target.stream), out(output);
  std::shared_ptr<wic::bitmap_decoder> source_decoder, target_decoder;
  if (decoder_for(&source_in, source.format, source_decoder).failed() ||
      decoder_for(&target_in, target.format, target_decoder).failed())
    throw std::runtime_error("cannot create decoder");

  auto fail = [] { throw std::runtime_error("cannot copy frames"); };
  std::uint32_t source_frames = 0, target_frames = 0;
  // Frames are paired by index, so with unequal counts some would have no partner.
  if (platform::failed(source_decoder->get_frame_count(source_frames)) ||
      platform::failed(target_decoder->get_frame_count(target_frames)) || source_frames != target_frames)
    fail();

  if (target.format.id == 1 && target_frames == 1) {
    // JPEG: the target's compressed data stays as it is.
    std::shared_ptr<wic::bitmap_frame_decode> from, to;
    std::uint32_t w = 0, h = 0;
    if (platform::failed(source_decoder->get_frame(0, from)) || platform::failed(target_decoder->get_frame(0, to)) ||
        platform::failed(to->get_size(w, h)))
      fail();
    splice_jpeg(*from, target, {w, h}, output);
    return;
  }

  std::shared_ptr<wic::bitmap_encoder> encoder;
  if (encoder_for(&out, target.format, target_decoder, encoder).failed())
    throw std::runtime_error("cannot create encoder");
  for (std::uint32_t i = 0; i < target_frames; ++i) {
    std::shared_ptr<wic::bitmap_frame_decode> from, to;
    if (platform::failed(source_decoder->get_frame(i, from)) || platform::failed(target_decoder->get_frame(i, to)))
      fail();
    std::shared_ptr<wic::bitmap_frame_encode> frame;
    std::shared_ptr<wic::property_bag> bag;
    // TIFF: the target's compression, which the encoder's default would replace.
    std::int64_t compression = 0;
    std::shared_ptr<wic::metadata_query_reader> tags;
    // Only compression 1 and 5 are carried over. With any other value, or an unreadable tag, no
    // option bag is requested and the encoder chooses for itself.
    const bool tiff = target.format.id == 2 && platform::succeeded(to->get_metadata_query_reader(tags)) && tags &&
                      get_integer(*tags, "/ifd/{ushort=259}", compression) && (compression == 1 || compression == 5);
    if (platform::failed(encoder->create_new_frame(frame, tiff ? &bag : nullptr))) fail();
    // The tag in the file and the encoder's option number LZW differently: 5 in the tag becomes 4
    // in the option, while 1, no compression, is the same in both. It must be set before
    // frame->initialize.
    if (tiff && bag) bag->write("TiffCompressionMethod", wic::prop_variant::ui1(compression == 5 ? 4 : 1));
    std::uint32_t w = 0, h = 0;
    double x = 0, y = 0;
    wic::guid format;
    if (platform::failed(frame->initialize(bag.get())) || platform::failed(to->get_size(w, h)) ||
        platform::failed(frame->set_size(w, h)) || platform::failed(to->get_resolution(x, y)))
      fail();
    // A resolution of zero in either direction is left unset instead of being passed on.
    if (x > 0 && y > 0 && platform::failed(frame->set_resolution(x, y))) fail();
    if (platform::failed(to->get_pixel_format(format)) || platform::failed(frame->set_pixel_format(format))) fail();
    std::shared_ptr<wic::metadata_block_reader> blocks;
    std::shared_ptr<wic::metadata_block_writer> copy;
    // Takes over the source frame's metadata blocks as a whole. This needs an initialized frame
    // and must come before the pixels are written.
    if (platform::failed(from->get_metadata_block_reader(blocks)) || !blocks ||
        platform::failed(frame->get_metadata_block_writer(copy)) || !copy ||
        platform::failed(copy->initialize_from_block_reader(blocks.get())))
      fail();
    // The copied blocks still state the source's dimensions, so the size tags are corrected after
    // the copy; done earlier, the copy would bring the old values back.
    update_size_tags(*frame, target.format, {w, h});
    if (platform::failed(frame->write_source(to.get(), nullptr)) || platform::failed(frame->commit())) fail();
  }
  if (platform::failed(encoder->commit())) fail();
}

// Has WIC write the source's metadata into a tiny JPEG in scratch_, reads the target's bytes into
// target_bytes_, and joins the two into output. The target's picture is never decoded and encoded
// again, so it loses no quality.
void wic_metawriter::splice_jpeg(wic::bitmap_frame_decode& source, const image_source& target, const size& target_size,
                                 cutl::io::random_stream* output) {
  auto fail = [] { throw std::runtime_error("cannot copy frames"); };
  // The source's metadata blocks with the target's size, written by WIC's JPEG
  // encoder around a one-pixel picture.
  scratch_.set_size(0);
  cutl::io::memory_writer blocks_out(scratch_);
  cutl::io::windows::com_stream blocks_stream(&blocks_out);
  std::shared_ptr<wic::bitmap_encoder> encoder;
  std::shared_ptr<wic::bitmap_frame_encode> frame;
  if (platform::failed(factory()->create_encoder(wic::container_format_jpeg, &wic::vendor_microsoft, encoder)) ||
      platform::failed(encoder->initialize(&blocks_stream, wic::encoder_no_cache)))
    throw std::runtime_error("cannot create encoder");
  // The encoder needs some picture to finish a file, and one gray pixel is the smallest: width,
  // height, stride and byte count are all 1.
  const std::uint8_t dot = 0;
  std::shared_ptr<wic::bitmap> picture;
  wic::guid gray = wic::pixel_format_8bpp_gray;
  std::shared_ptr<wic::metadata_block_reader> blocks;
  std::shared_ptr<wic::metadata_block_writer> copy;
  if (platform::failed(encoder->create_new_frame(frame, nullptr)) || platform::failed(frame->initialize(nullptr)) ||
      platform::failed(frame->set_size(1, 1)) || platform::failed(frame->set_pixel_format(gray)) ||
      platform::failed(source.get_metadata_block_reader(blocks)) || !blocks ||
      platform::failed(frame->get_metadata_block_writer(copy)) || !copy ||
      platform::failed(copy->initialize_from_block_reader(blocks.get())))
    fail();
  // Given the target's size, not the 1 by 1 of this frame, because these tags end up beside the
  // target's picture.
  update_size_tags(*frame, target.format, target_size);
  // Both commits must be done before scratch_ is read below, since the file in it is complete only
  // then.
  if (platform::failed(factory()->create_bitmap_from_memory(1, 1, gray, 1, 1, &dot, picture)) ||
      platform::failed(frame->write_source(picture.get(), nullptr)) || platform::failed(frame->commit()) ||
      platform::failed(encoder->commit()))
    fail();

  // The target's bytes, from its start.
  std::uint64_t size = 0, position = 0;
  // The decoder has already read from this stream, so its position is unknown; the seek to 0 makes
  // the copy start at the first byte. The final comparison catches a stream that ends early.
  if (cutl::io::stream_size(*target.stream, size).failed() ||
      target.stream->seek(0, cutl::io::seek_begin, position).failed() ||
      cutl::io::read_all(*target.stream, target_bytes_, size).failed() || target_bytes_.size() != size)
    fail();
  // Both buffers are passed as views, so neither may be changed until the call returns.
  if (!splice_jpeg_metadata({scratch_.bytes(), scratch_.size()}, {target_bytes_.bytes(), target_bytes_.size()},
                            *output))
    fail();
}

}  // namespace media
