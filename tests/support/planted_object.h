#pragma once
// Objects in /dev/shm as somebody else leaves them there: another user's, or ours
// with a mode that lets others in. Planting for another user needs root.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace quillet::testing {

inline constexpr uid_t kNobody = 65534;

// The text at the start of a file (at most 64 bytes), "(missing)" when it cannot be read.
inline std::string headOfFile(const std::string& path) {
  std::string text(64, '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(missing)";
  ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  ::close(fd);
  text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return text;
}

inline bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Creates the file with its owner, mode and text; removes it when it goes.
class PlantedObject {
 public:
  PlantedObject(std::string path, uid_t owner, mode_t mode, const std::string& text) : path_(std::move(path)) {
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    created_ = true;
    ok_ = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fchmod(fd, mode) == 0 &&
          ::fchown(fd, owner, static_cast<gid_t>(-1)) == 0;
    ::close(fd);
  }
  ~PlantedObject() {
    if (created_) ::unlink(path_.c_str());
  }
  PlantedObject(const PlantedObject&) = delete;
  PlantedObject& operator=(const PlantedObject&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool created_ = false;
  bool ok_ = false;
};

}  // namespace quillet::testing
