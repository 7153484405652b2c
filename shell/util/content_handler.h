#pragma once
// What the catalog tells the shell layer about a file's content: its kind by the
// signature the imaging library recognises (pictures, PDF documents), the date a
// JPEG or TIFF picture was taken by the imaging library's fast metadata reader
// (its Exif date, taken as local time), and thumbnails decoded by the imaging
// layer's codecs, reduced by the codec where it can and scaled so that the longer
// side is the size asked (never enlarged). Environment registers it with the Shell.

#include "platform/shell/content.h"

namespace ozn::shell::util {

class ContentHandler final : public platform::shell::content_handler {
 public:
  void read_properties(platform::shell::stream& content, platform::shell::content_properties& result) override;
  platform::HRESULT thumbnail(platform::shell::stream& content, std::uint32_t size,
                              platform::shell::image& result) override;
};

}  // namespace ozn::shell::util
