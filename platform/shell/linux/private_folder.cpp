// Folders of the user alone: made 0700, checked for owner, mode and links.

#include "platform/shell/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace platform::shell {
namespace {

// Checks an open folder: ours, and closed to group and others.
bool check_private(int fd) {
  // The struct keyword is needed, because stat is also the name of a function.
  struct ::stat st {};
  // Checks the descriptor, not the path, so the answer is about the very folder that was opened
  // even if the path is changed meanwhile.
  if (::fstat(fd, &st) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    set_last_error(ERROR_DIRECTORY);
    return false;
  }
  // The mask 077 covers all rights of group and others: mode 0700 leaves 0 and passes, 0750 leaves
  // 050 and is refused.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    set_last_error(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// Opens a folder without following a link in its last component.
int open_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) set_last_error(errno == ELOOP || errno == ENOTDIR ? ERROR_DIRECTORY : error_from_errno(errno));
  return fd;
}

// Makes the folders above the last component, which is left to the caller: for "/a/b/c" it makes
// "/a" and "/a/b". The search starts at 1 to pass over the root. Existing ones are accepted, and
// new ones get the usual mode under the umask.
bool make_parents(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string parent = path.substr(0, at);
    if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) {
      set_last_error_from_errno(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

bool create_private_folder(const std::string& path) {
  if (path.empty()) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  // With a trailing slash, make_parents would take the last folder for a parent and create it with
  // mode 0777.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!make_parents(folder)) return false;
  // An existing folder is no error yet; check_private decides below whether it will do.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    set_last_error_from_errno(errno);
    return false;
  }
  const int fd = open_folder(folder);
  if (fd < 0) return false;
  const bool ok = check_private(fd);
  ::close(fd);
  return ok;
}

// Reuses a folder made by an earlier call if one passes check_private, else makes a new one. The
// prefix "/tmp/app-" is split into the parent "/tmp" and the stem "app-", and names of 4 + 6
// characters starting with the stem are candidates.
std::string private_folder_with_prefix(const std::string& prefix) {
  const std::size_t slash = prefix.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : prefix.substr(0, slash);
  const std::string stem = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  if (DIR* dir = ::opendir(parent.c_str())) {
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // Six is the length of the part that mkdtemp fills in below; the two must agree.
      if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) continue;
      // Opened relative to the folder being read, and a link is not followed. A candidate that
      // fails here or in the check is passed over.
      const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      const bool ours = check_private(fd);
      ::close(fd);
      if (ours) {
        found = (parent == "/" ? "" : parent) + "/" + name;
        break;
      }
    }
    ::closedir(dir);
    if (!found.empty()) return found;
  }
  std::string pattern = prefix + "XXXXXX";
  // mkdtemp replaces the six X in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {  // made with mode 0700
    set_last_error_from_errno(errno);
    return {};
  }
  return pattern;
}

// Less strict than check_private: links are followed and others may read, but not write. Mode 0755
// passes, 0775 does not. The last error is not set.
bool is_own_folder(const std::string& path) {
  struct ::stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 022) == 0;
}

// Deletes the files that is_ours accepts from the named sub folders of a private folder, then
// those sub folders that are empty. False means that the base folder could not be opened or failed
// its check; a file that can't be deleted does not change the result.
bool remove_private_files(const std::string& path, const std::vector<std::string>& sub_folders,
                          bool (*is_ours)(const std::string& name), std::int64_t min_age_seconds) {
  const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
  const int base = open_folder(path);
  if (base < 0) return false;
  if (!check_private(base)) {
    ::close(base);
    return false;
  }
  for (const auto& sub : sub_folders) {
    const int fd = ::openat(base, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // On success the directory stream owns fd and closedir closes it; on failure it has to be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      continue;
    }
    // Names are collected first, so that the folder does not change while it is being read.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || !is_ours(name)) continue;
      struct ::stat st {};
      // With a minimum of 3600, a file modified 600 seconds ago stays, as does one whose age can't
      // be read. Zero skips the age test.
      if (min_age_seconds > 0 && (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                                  now - static_cast<std::int64_t>(st.st_mtime) < min_age_seconds))
        continue;
      names.push_back(name);
    }
    // Without AT_REMOVEDIR a sub folder is not removed, and a link is removed itself, not its
    // target.
    for (const auto& name : names) ::unlinkat(::dirfd(dir), name.c_str(), 0);
    ::closedir(dir);
    ::unlinkat(base, sub.c_str(), AT_REMOVEDIR);  // only when it is empty now
  }
  ::close(base);
  return true;
}

std::string current_user_name() {
  const uid_t uid = ::geteuid();
  // The strings of entry point into this buffer, so it must live until the name has been copied
  // into the result.
  std::vector<char> buffer(16384);
  struct ::passwd entry {};
  struct ::passwd* found = nullptr;
  // The call can succeed without finding an entry, which leaves found null; the numeric user id
  // then serves as the name.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      found->pw_name[0] != '\0')
    return found->pw_name;
  return std::to_string(uid);
}

}  // namespace platform::shell
