// The sources the shell layer reads, and the registered content handler.

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/shell/content.h"
#include "platform/shell/portable.h"
#include "platform/shell/shell.h"

namespace platform::shell {
namespace {

// Guards the three globals below. The functions return copies, so callers work on them without the
// lock.
std::mutex g_mutex;
system_roots g_roots;
// Made on first need and then shared, so that open device sessions last from one call to the next.
std::shared_ptr<portable_backend> g_mtp;
std::shared_ptr<content_handler> g_handler;

// An unset variable and an empty one give the same result.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

void set_system_roots(system_roots roots) {
  std::lock_guard lock(g_mutex);
  g_roots = std::move(roots);
}

// Fills the gaps in a copy; g_roots keeps only what was set, so the environment is read anew on
// each call.
system_roots current_system_roots() {
  std::lock_guard lock(g_mutex);
  system_roots roots = g_roots;
  if (roots.mountinfo.empty()) roots.mountinfo = "/proc/self/mountinfo";
  if (roots.sysfs.empty()) roots.sysfs = "/sys";
  if (roots.dev_disk.empty()) roots.dev_disk = "/dev/disk";
  // Must come before the configuration and data folders, whose defaults are built from it.
  if (roots.home.empty()) roots.home = environment("HOME");
  if (roots.config_home.empty()) {
    roots.config_home = environment("XDG_CONFIG_HOME");
    if (roots.config_home.empty() && !roots.home.empty()) roots.config_home = roots.home + "/.config";
  }
  if (roots.data_dirs.empty()) {
    // The user's folder goes in front of the system ones.
    const std::string data_home = environment("XDG_DATA_HOME");
    if (!data_home.empty())
      roots.data_dirs.push_back(data_home);
    else if (!roots.home.empty())
      roots.data_dirs.push_back(roots.home + "/.local/share");
    std::string system = environment("XDG_DATA_DIRS");
    if (system.empty()) system = "/usr/local/share:/usr/share";
    for (std::size_t start = 0; start <= system.size();) {
      // Without a further colon the end of the text is used, and start then passes size, which
      // ends the loop. Empty parts are skipped: "/a::/b" gives "/a" and "/b".
      const std::size_t end = std::min(system.find(':', start), system.size());
      if (end > start) roots.data_dirs.push_back(system.substr(start, end - start));
      start = end + 1;
    }
  }
  // A backend that was set explicitly is used as it is, and the libmtp one is then not created.
  if (!roots.devices) {
    if (!g_mtp) g_mtp = make_mtp_backend();
    roots.devices = g_mtp;
  }
  return roots;
}

// Replaces the earlier handler; callers that already hold that one keep it alive.
void register_content_handler(std::shared_ptr<content_handler> handler) {
  std::lock_guard lock(g_mutex);
  g_handler = std::move(handler);
}

std::shared_ptr<content_handler> registered_content_handler() {
  std::lock_guard lock(g_mutex);
  return g_handler;
}

}  // namespace platform::shell
