// Debugger output into the file that QUILLET_DEBUG_OUTPUT names.

#include "platform/debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/stdio.h"

namespace platform {

void output_debug_string(std::string_view text) noexcept {
  // The first call opens the file and keeps the descriptor for the life of the process; a failed
  // open leaves -1, which turns every call into a silent no-op.
  static const int fd = [] {
    const char* path = std::getenv("QUILLET_DEBUG_OUTPUT");
    if (path == nullptr || *path == '\0') return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  if (fd >= 0 && !text.empty()) stdio::write_file(fd, text.data(), text.size(), nullptr);
}

}  // namespace platform
