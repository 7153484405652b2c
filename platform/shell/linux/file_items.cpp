// Files and folders of the file system, and the drives among them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "platform/shell/linux/fd_stream.h"
#include "platform/shell/linux/items.h"
#include "platform/shell/linux/mount_table.h"
#include "platform/shell/volumes.h"

namespace platform::shell::detail {
namespace {

// Turns identities rooted at "fs" into items by asking the file system, and lists the folders
// among them. create_file_item rebuilds the path with file_path, examines it with statx and fills
// the item_facts that a file_item answers from, so attributes and times are those of the moment
// the item was made. Binding a folder item gives a file_folder that keeps just the identity: it
// reads the directory at each enumeration, and makes a child by adding a segment and calling
// create_file_item again. A directory where a listed volume is mounted takes on the volume's label
// and icons.
file_time to_file_time(const struct ::statx_timestamp& t) {
  return file_time_from_unix_microseconds(t.tv_sec * 1000000LL + t.tv_nsec / 1000);
}

// "/a/b" gives "b". The root is answered apart, since cutting after its slash would leave an empty
// name, and create_file_item looks at the first character of the name.
std::string base_name(const std::string& path) {
  if (path == "/") return path;
  return path.substr(path.rfind('/') + 1);
}

class file_item;

// A folder of the file system bound for enumeration.
class file_folder final : public folder {
 public:
  explicit file_folder(id_list identity) : identity_(std::move(identity)) {}

  // Collects the names in one pass and closes the directory before it returns, so the enumerator
  // holds no descriptor and doesn't see later changes.
  HRESULT enum_objects(std::uint32_t flags, std::shared_ptr<id_enumerator>& enumerator) override {
    enumerator.reset();
    const std::string path = file_path(identity_);
    // With O_NOFOLLOW a link as the last part of the path fails here instead of leading the
    // listing elsewhere.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return hresult_from_errno(errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      // close may change errno, so it is saved first. The descriptor is still ours to close here;
      // once fdopendir succeeds, closedir closes it.
      const int err = errno;
      ::close(fd);
      return hresult_from_errno(err);
    }
    std::vector<std::string> names;
    int err = 0;
    for (;;) {
      // readdir returns null both at the end and on an error, and just errno tells them apart, so
      // it must be zero before each call.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        err = errno;
        break;
      }
      const std::string name = entry->d_name;
      // Hidden entries (a leading dot) are left out, as without SHCONTF_INCLUDEHIDDEN.
      if (name.empty() || name[0] == '.') continue;
      unsigned char type = entry->d_type;
      // Some file systems don't fill in the type, so the entry is examined itself. One that can't
      // be examined, such as a file deleted meanwhile, is skipped. Whatever is neither folder nor
      // link counts as DT_REG, because the filter below asks no more than folder or not.
      if (type == DT_UNKNOWN) {
        struct ::stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      if (type == DT_LNK) continue;  // links are not followed
      const bool is_folder = type == DT_DIR;
      if ((is_folder && (flags & SHCONTF_FOLDERS)) || (!is_folder && (flags & SHCONTF_NONFOLDERS)))
        names.push_back(name);
    }
    ::closedir(dir);
    // A folder that fails while it is read (its drive pulled out) answers what it
    // listed so far only when it listed something.
    if (err != 0 && names.empty()) return hresult_from_errno(err);
    // readdir gives no useful order. This one compares bytes, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    enumerator = std::make_shared<list_enumerator>(std::move(names));
    return S_OK;
  }

  // The child must hold a segment, as front() is read unchecked; create_item_with_parent and
  // list_enumerator both supply exactly one.
  HRESULT create_child(const id_list& child, std::shared_ptr<item>& result) const override {
    id_list identity = identity_;
    identity.segments.push_back(child.segments.front());
    return create_file_item(identity, result);
  }

 private:
  id_list identity_;
};

class file_item final : public basic_item {
 public:
  explicit file_item(item_facts facts) : basic_item(std::move(facts)) {}

  HRESULT bind_to_folder(std::shared_ptr<folder>& result) override {
    result.reset();
    if (!(facts_.attributes & SFGAO_FOLDER)) return E_NOINTERFACE;
    result = std::make_shared<file_folder>(facts_.identity);
    return S_OK;
  }

 protected:
  // basic_item calls this for items with SFGAO_STREAM, which create_file_item gives to regular
  // files alone.
  HRESULT open_content(std::shared_ptr<stream>& result) override {
    return open_regular_file(facts_.parsing_name, result);
  }
  bool reads_content_properties() const override { return true; }
};

// The icon theme's names for a drive's picture, the most telling first.
std::vector<std::string> drive_icons(std::uint32_t drive_type) {
  switch (drive_type) {
    case DRIVE_REMOVABLE: return {"drive-removable-media", "drive-harddisk"};
    case DRIVE_CDROM: return {"drive-optical", "drive-harddisk"};
    default: return {"drive-harddisk"};
  }
}

// Compares whole paths, so a folder below a mount point doesn't match. When mountinfo can't be
// read the answer is false and the drive shows as a plain folder.
bool is_mount_point(const system_roots& roots, const std::string& path) {
  std::ifstream in(roots.mountinfo);
  std::string line;
  mount_entry entry;
  while (std::getline(in, line))
    if (parse_mountinfo_line(line, entry) && entry.mount_point == path) return true;
  return false;
}

}  // namespace

// Runs of slashes and a trailing one vanish: "/a//b/" becomes {"fs", "a", "b"} and "/" becomes
// {"fs"}. Parts such as ".." are kept here and refused by file_path.
id_list file_identity(std::string_view path) {
  id_list identity;
  identity.segments.push_back("fs");
  while (!path.empty()) {
    const auto start = path.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    path.remove_prefix(start);
    const auto end = path.find('/');
    identity.segments.emplace_back(path.substr(0, end));
    path.remove_prefix(end == std::string_view::npos ? path.size() : end);
  }
  return identity;
}

std::string file_path(const id_list& identity) {
  if (identity.empty() || identity.segments.front() != "fs") return {};
  std::string path;
  for (std::size_t i = 1; i < identity.segments.size(); ++i) {
    const std::string& part = identity.segments[i];
    // Each segment must be a single real name; otherwise an identity could climb out of its parent
    // or name a different path than its segments show.
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
        part.find('\0') != std::string::npos)
      return {};
    path += "/" + part;
  }
  // {"fs"} alone is the root, so an empty result is left to mean a malformed identity.
  return path.empty() ? "/" : path;
}

HRESULT create_file_item(const id_list& identity, std::shared_ptr<item>& result) {
  result.reset();
  const std::string path = file_path(identity);
  if (path.empty()) return E_INVALIDARG;
  struct ::statx st {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_MODE | STATX_MTIME | STATX_BTIME | STATX_SIZE, &st) != 0)
    return hresult_from_errno(errno);
  // statx was told not to follow, so a link shows as itself and is answered as if nothing were
  // there, matching the enumeration that leaves links out.
  if (S_ISLNK(st.stx_mode)) return hresult_from_win32(ERROR_FILE_NOT_FOUND);

  item_facts facts;
  facts.identity = identity;
  facts.file_system = true;
  facts.parsing_name = facts.editing_name = path;
  facts.display_name = facts.relative_parsing = base_name(path);
  facts.attributes = SFGAO_FILESYSTEM;
  if (S_ISDIR(st.stx_mode)) {
    facts.attributes |= SFGAO_FOLDER;
    facts.kind = "folder";
  } else {
    if (S_ISREG(st.stx_mode)) facts.attributes |= SFGAO_STREAM;
    facts.kind = extension_kind(facts.display_name);
  }
  if (facts.display_name.front() == '.' && path != "/") facts.attributes |= SFGAO_HIDDEN;
  // Read-only means that no class of user has a write bit: 0444 qualifies, 0644 doesn't. It
  // doesn't tell whether the current user may write.
  if (!(st.stx_mode & 0222)) facts.attributes |= SFGAO_READONLY;
  // stx_mask tells which fields the file system really supplied; a creation time is often absent
  // and then stays unset rather than zero.
  if (st.stx_mask & STATX_BTIME) facts.created = to_file_time(st.stx_btime);
  if (st.stx_mask & STATX_MTIME) facts.modified = to_file_time(st.stx_mtime);

  // A drive: the mount point of one of the volumes that This PC shows.
  if (S_ISDIR(st.stx_mode)) {
    const system_roots roots = current_system_roots();
    if (is_mount_point(roots, path)) {
      if (auto v = find_volume_at(roots, path); v && v->listed) {
        if (!v->label.empty()) facts.display_name = v->label;
        if (v->drive_type == DRIVE_REMOVABLE) facts.attributes |= SFGAO_REMOVABLE;
        // A volume mounted at a name with a leading dot is still shown as a drive.
        facts.attributes &= ~SFGAO_HIDDEN;
        facts.icons = drive_icons(v->drive_type);
      }
    }
  }
  result = std::make_shared<file_item>(std::move(facts));
  return S_OK;
}

}  // namespace platform::shell::detail
