#pragma once
// The file formats the imaging library knows.
//
// media::mime_types is a read-only table of fourteen handlers, each with a numeric id,
// a short name, a MIME string, an extension and a matcher that recognises the format
// from a file's leading bytes. The rest of the library names formats by
// media::mime_record, a plain copy of a handler's id and strings; id 0 means "no such
// format". Components are registered and chosen by the record's id only.
//
// Matchers look at no byte beyond the `size` they are given and give false for null
// data or fewer bytes than their signature needs. The table is built once by the
// imaging environment and shared by every thread without locking.

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace media {

struct mime_record {
  std::int32_t id = 0;
  std::string name;       // "jpeg"
  std::string mime;       // "image/jpeg"
  std::string extension;  // ".jpg"
};

// JPEG (1), TIFF (2), PNG (3) and BMP (5): the formats the WIC and GDI+ codecs,
// optimizers and metadata components handle.
constexpr bool is_codec_format(std::int32_t id) noexcept { return id == 1 || id == 2 || id == 3 || id == 5; }

class mime_handler : private boost::noncopyable {
 public:
  mime_handler(std::int32_t id, std::string name, std::string mime, std::string extension);
  virtual ~mime_handler();

  // How many leading bytes matches() needs.
  virtual std::size_t signature_size() const = 0;
  // Whether the leading bytes carry the format's signature.
  virtual bool matches(const unsigned char* data, std::size_t size) const = 0;

  std::int32_t id() const noexcept { return id_; }
  const std::string& name() const noexcept { return name_; }
  const std::string& mime() const noexcept { return mime_; }
  const std::string& extension() const noexcept { return extension_; }
  mime_record record() const { return {id_, name_, mime_, extension_}; }

 private:
  const std::int32_t id_;
  const std::string name_;
  const std::string mime_;
  const std::string extension_;
};

// One class per format; the audio types and octet-stream never match: they name
// formats without recognising them.
#define MEDIA_DECLARE_HANDLER(cls)                                            \
  class cls final : public mime_handler {                                     \
   public:                                                                    \
    using mime_handler::mime_handler;                                         \
    std::size_t signature_size() const override;                              \
    bool matches(const unsigned char* data, std::size_t size) const override; \
  };
MEDIA_DECLARE_HANDLER(handlerjpeg)
MEDIA_DECLARE_HANDLER(handlerpng)
MEDIA_DECLARE_HANDLER(handlertiff)
MEDIA_DECLARE_HANDLER(handlergif)
MEDIA_DECLARE_HANDLER(handlerbmp)
MEDIA_DECLARE_HANDLER(handlerpdf)
MEDIA_DECLARE_HANDLER(handlerpsd)
MEDIA_DECLARE_HANDLER(handlerxmp)
MEDIA_DECLARE_HANDLER(handlerqdx)
MEDIA_DECLARE_HANDLER(handlermp3)
MEDIA_DECLARE_HANDLER(handlerwav)
MEDIA_DECLARE_HANDLER(handlermid)
MEDIA_DECLARE_HANDLER(handlerm4a)
MEDIA_DECLARE_HANDLER(handleroctet_stream)
#undef MEDIA_DECLARE_HANDLER

class mime_types : private boost::noncopyable {
 public:
  // Builds the table of the fourteen built-in handlers.
  static boost::shared_ptr<mime_types> create();

  mime_types();
  ~mime_types();

  // A copy of the first handler (in table order) with that id; the id-0 record with
  // empty strings when there is none.
  mime_record find_by_id(std::int32_t id) const;

  // The handlers in table order, owned by the table.
  const std::vector<std::unique_ptr<mime_handler>>& handlers() const noexcept { return handlers_; }
  // Every handler by its MIME string (not owning).
  const std::map<std::string, mime_handler*>& by_mime() const noexcept { return by_mime_; }
  // The largest signature size of the table (800, the XMP handler's).
  std::size_t longest_signature() const noexcept { return longest_signature_; }

 private:
  void register_builtin();

  std::vector<std::unique_ptr<mime_handler>> handlers_;
  std::map<std::string, mime_handler*> by_mime_;
  std::size_t longest_signature_ = 0;
};

// Whether needle 1 occurs in data and needle 2 occurs at or after the start of needle
// 1's first occurrence. Fails when size is below length1 + length2.
bool contains_in_order(const unsigned char* data, std::size_t size, const unsigned char* needle1, std::size_t length1,
                       const unsigned char* needle2, std::size_t length2);

}  // namespace media
