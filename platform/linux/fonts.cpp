// Private fonts: the bytes go into an anonymous memory file that fontconfig adds
// as an application font through its /proc/self/fd path.

#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/error.h"
#include "platform/stdio.h"

namespace platform::fonts {

int add_private_font(const void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!FcInit()) {
    set_last_error(ERROR_GEN_FAILURE);
    return 0;
  }
  // The descriptor is kept open for the life of the process: the font is read
  // from it whenever text is drawn.
  int fd = ::memfd_create("quillet-font", MFD_CLOEXEC);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return 0;
  }
  if (!stdio::write_file(fd, data, size, nullptr)) {
    ::close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  FcConfig* config = FcConfigGetCurrent();
  FcFontSet* before = FcConfigGetFonts(config, FcSetApplication);
  int count = before ? before->nfont : 0;
  if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
    ::close(fd);
    set_last_error(ERROR_INVALID_DATA);
    return 0;
  }
  FcFontSet* after = FcConfigGetFonts(config, FcSetApplication);
  int added = (after ? after->nfont : 0) - count;
  if (added <= 0) {
    set_last_error(ERROR_INVALID_DATA);
    return 0;
  }
  return added;
}

}  // namespace platform::fonts
