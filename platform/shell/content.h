#pragma once
// What the shell layer asks of a file's content: the kind and date it tells of
// itself, and a picture of it. The service registers one content handler (built on
// its imaging library); the Shell hands it a file's or a device object's stream.
// Without a handler, kinds come from file extensions alone, pictures have no date
// taken and items have no picture.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/shell/shell.h"

namespace platform::shell {

class stream;

struct content_properties {
  std::string kind;                     // "picture", "document", "music", ... or empty
  std::optional<file_time> date_taken;  // when a picture says when it was taken
};

class content_handler {
 public:
  virtual ~content_handler() = default;
  // Reads what the content (at its start) tells; leaves out what it does not.
  virtual void read_properties(stream& content, content_properties& result) = 0;
  // A picture of the content that covers `size` x `size` once fitted in it (the
  // whole picture when it is smaller), as get_image hands it out.
  virtual HRESULT thumbnail(stream& content, std::uint32_t size, image& result) = 0;
};

// Installs the handler (null: none) for every later read.
void register_content_handler(std::shared_ptr<content_handler> handler);
std::shared_ptr<content_handler> registered_content_handler();

}  // namespace platform::shell
