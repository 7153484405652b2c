// Shared sections and named mutexes on POSIX shared memory and open-file-description
// record locks (F_OFD_SETLK): locks that belong to the open object, not to a
// thread or a process, and go with its last descriptor.

#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every holder keeps a shared lock on the lifetime byte; the mutex is the second.
constexpr off_t kLifetimeByte = 0;
constexpr off_t kMutexByte = 1;
// The lifetime byte is taken exclusively only by a newcomer starting an object and
// by a holder removing one, each for a few calls. Longer means a process that does
// not keep to the rules holds it.
constexpr auto kOpenWait = 3s;
// A newcomer opens the name again when the object it opened was removed meanwhile;
// that happens at most once per last holder going. A mutex whose name was removed
// while it was waited for is opened again as often.
constexpr int kOpenAttempts = 16;
// Where shm_open keeps the names.
constexpr char kDirectory[] = "/dev/shm";

// One lock command on one byte, across interruptions; false with errno set.
bool lock_command(int fd, int command, short type, off_t byte) noexcept {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  int rc;
  while ((rc = ::fcntl(fd, command, &lock)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// One attempt that does not wait.
bool set_lock(int fd, short type, off_t byte) noexcept { return lock_command(fd, F_OFD_SETLK, type, byte); }

bool is_contended(int err) noexcept { return err == EAGAIN || err == EACCES; }

// WAIT_OBJECT_0 once the lock is set, WAIT_TIMEOUT at the deadline, WAIT_FAILED
// with the last error set. Record locks have no timed wait: a bounded wait tries
// again after pauses that grow from 1 ms to 16 ms.
DWORD wait_lock(int fd, short type, off_t byte, std::optional<Clock::time_point> deadline) noexcept {
  if (!deadline) {
    if (lock_command(fd, F_OFD_SETLKW, type, byte)) return WAIT_OBJECT_0;
    set_last_error_from_errno(errno);
    return WAIT_FAILED;
  }
  Clock::duration pause = 1ms;
  for (;;) {
    if (set_lock(fd, type, byte)) return WAIT_OBJECT_0;
    if (!is_contended(errno)) {
      set_last_error_from_errno(errno);
      return WAIT_FAILED;
    }
    auto now = Clock::now();
    if (now >= *deadline) return WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::min(pause, *deadline - now));
    pause = std::min<Clock::duration>(pause * 2, 16ms);
  }
}

// Ours: a plain object of this user that nobody else may open.
bool is_ours(const struct stat& st) noexcept {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600;
}

// The objects this process holds, for release_shared_objects.
struct OpenObjects {
  std::mutex mutex;
  std::vector<SharedObject*> objects;
};

OpenObjects& open_objects() {
  static auto* list = new OpenObjects;  // outlives every object, whatever the order of exit
  return *list;
}

// Whether the name at `path` leads to the object of that device and inode (a number
// that no other object takes while the object is open): false when the name is gone
// or leads to another object (a link among them); true also when the name cannot be
// looked up for another reason, so that what cannot be told changes nothing. One
// stat of the name.
bool leads_to(const std::string& path, std::uint64_t device, std::uint64_t inode) noexcept {
  struct stat named;
  if (::lstat(path.c_str(), &named) != 0) return errno != ENOENT;
  return named.st_dev == device && named.st_ino == inode;
}

bool leads_to(const std::string& path, int fd) noexcept {
  struct stat held;
  return ::fstat(fd, &held) != 0 || leads_to(path, held.st_dev, held.st_ino);
}

// Lets go of the lifetime lock; whoever can then lock it exclusively is the last
// holder and removes the name, unless a newcomer's object has taken it already or
// somebody removed or replaced it meanwhile.
void leave_object(int fd, const std::string& object, const std::string& path) noexcept {
  set_lock(fd, F_UNLCK, kLifetimeByte);
  if (!set_lock(fd, F_WRLCK, kLifetimeByte)) return;
  if (leads_to(path, fd)) ::shm_unlink(object.c_str());
  set_lock(fd, F_UNLCK, kLifetimeByte);
}

enum class Hold { held, removed, failed };

// Takes the lifetime lock of a freshly opened object: held (started anew when
// nobody else held it, else checked), removed when the object lost its name
// before we held it, failed with the last error set.
Hold hold_object(int fd, std::size_t size) noexcept {
  struct stat st;
  if (set_lock(fd, F_WRLCK, kLifetimeByte)) {
    // Nobody else holds it: what it holds was left by processes that have ended.
    if (::fstat(fd, &st) != 0) {
      set_last_error_from_errno(errno);
      return Hold::failed;
    }
    if (st.st_nlink == 0) return Hold::removed;
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        !set_lock(fd, F_RDLCK, kLifetimeByte)) {
      set_last_error_from_errno(errno);
      return Hold::failed;
    }
    return Hold::held;
  }
  if (!is_contended(errno)) {
    set_last_error_from_errno(errno);
    return Hold::failed;
  }
  DWORD waited = wait_lock(fd, F_RDLCK, kLifetimeByte, Clock::now() + kOpenWait);
  if (waited != WAIT_OBJECT_0) {
    if (waited == WAIT_TIMEOUT) set_last_error(ERROR_TIMEOUT);
    return Hold::failed;
  }
  if (::fstat(fd, &st) != 0) {
    set_last_error_from_errno(errno);
    return Hold::failed;
  }
  if (st.st_nlink == 0) return Hold::removed;
  // Its size is not checked here: one that somebody cut short or grew is the holders'
  // to mend (SharedSection::has_its_size, restore_size) under their own lock.
  if (!is_ours(st)) {
    set_last_error(ERROR_ACCESS_DENIED);
    return Hold::failed;
  }
  return Hold::held;
}

// The open object of that name, held, with `size` bytes; -1 with the last error set.
int open_object(const std::string& object, std::size_t size) noexcept {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool created = fd >= 0;
    if (!created && errno == EEXIST) {
      fd = ::shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
      if (fd < 0 && errno == ENOENT) continue;  // its last holder removed it just now
    }
    if (fd < 0) {
      set_last_error_from_errno(errno);
      return -1;
    }
    struct stat st;
    // The creation mode passed through the umask.
    if ((created && ::fchmod(fd, 0600) != 0) || ::fstat(fd, &st) != 0) {
      set_last_error_from_errno(errno);
      ::close(fd);
      return -1;
    }
    if (!is_ours(st)) {
      set_last_error(ERROR_ACCESS_DENIED);
      ::close(fd);
      return -1;
    }
    switch (hold_object(fd, size)) {
      case Hold::held: return fd;
      case Hold::removed: ::close(fd); continue;
      case Hold::failed:
        ::close(fd);  // an object we could not hold is never removed
        return -1;
    }
  }
  set_last_error(ERROR_BUSY);
  return -1;
}

}  // namespace

std::string shared_object_name(const std::string& name) {
  const std::string prefix = "Local\\";
  if (name.compare(0, prefix.size(), prefix) != 0) return {};
  std::string rest = name.substr(prefix.size());
  // The whole name must fit a file name of 255 bytes.
  if (rest.empty() || rest.size() > 230 || rest.find_first_of("/\\") != std::string::npos) return {};
  return "/local." + std::to_string(::geteuid()) + "." + rest;
}

SharedObject::SharedObject(int fd, std::string object, std::size_t size)
    : fd_(fd), size_(size), object_(std::move(object)), path_(kDirectory + object_) {
  struct stat st;
  if (::fstat(fd_, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  auto& list = open_objects();
  std::lock_guard guard(list.mutex);
  list.objects.push_back(this);
}

SharedObject::~SharedObject() {
  {
    auto& list = open_objects();
    std::lock_guard guard(list.mutex);
    list.objects.erase(std::find(list.objects.begin(), list.objects.end(), this));
    if (held_) leave_object(fd_, object_, path_);
  }
  ::close(fd_);
}

int SharedObject::open(const std::string& name, std::size_t size, std::string& object) noexcept {
  object = shared_object_name(name);
  if (object.empty()) {
    set_last_error(ERROR_INVALID_NAME);
    return -1;
  }
  return open_object(object, size);
}

bool SharedObject::name_leads_here() const noexcept { return leads_to(path_, device_, inode_); }

Follow SharedObject::follow_name() noexcept {
  if (name_leads_here()) return Follow::same;
  auto& list = open_objects();
  {
    std::lock_guard guard(list.mutex);
    if (!held_) return Follow::same;
  }
  const int fd = open_object(object_, size_);
  if (fd < 0) return Follow::refused;
  struct stat st;
  if (::fstat(fd, &st) != 0) st = {};
  int left;
  {
    std::lock_guard guard(list.mutex);
    // Let go of meanwhile: the process is ending, and the new object is not kept.
    left = held_ ? std::exchange(fd_, fd) : fd;
    if (left != fd) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
    }
    leave_object(left, object_, path_);
  }
  ::close(left);
  return left == fd ? Follow::same : Follow::reopened;
}

void SharedObject::leave() noexcept {
  if (held_) leave_object(fd_, object_, path_);
  held_ = false;
}

void release_shared_objects() noexcept {
  auto& list = open_objects();
  std::lock_guard guard(list.mutex);
  for (SharedObject* object : list.objects) object->leave();
}

std::unique_ptr<SharedSection> SharedSection::open(const std::string& name, std::size_t size) {
  std::string object;
  int fd = SharedObject::open(name, size, object);
  if (fd < 0) return nullptr;
  return std::unique_ptr<SharedSection>(new SharedSection(fd, std::move(object), size));
}

bool SharedSection::has_its_size() const noexcept {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  if (static_cast<std::size_t>(st.st_size) == size_) return true;
  set_last_error(ERROR_INVALID_DATA);
  return false;
}

bool SharedSection::restore_size() noexcept {
  int rc;
  while ((rc = ::ftruncate(fd_, static_cast<off_t>(size_))) != 0 && errno == EINTR) {
  }
  if (rc == 0) return true;
  set_last_error_from_errno(errno);
  return false;
}

std::unique_ptr<SectionView> SharedSection::map(std::size_t size) {
  if (size > size_) {
    set_last_error(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return std::unique_ptr<SectionView>(new SectionView(*this, size));
}

bool SectionView::in_range(std::size_t offset, std::size_t count) const noexcept {
  if (offset <= size_ && count <= size_ - offset) return true;
  set_last_error(ERROR_INVALID_PARAMETER);
  return false;
}

bool SectionView::read(std::size_t offset, void* into, std::size_t count) const noexcept {
  if (!in_range(offset, count)) return false;
  auto* bytes = static_cast<char*>(into);
  while (count > 0) {
    ssize_t n = ::pread(section_.fd_, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0)
        set_last_error_from_errno(errno);
      else
        set_last_error(ERROR_HANDLE_EOF);
      return false;
    }
    bytes += n;
    offset += static_cast<std::size_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SectionView::write(std::size_t offset, const void* from, std::size_t count) noexcept {
  if (!in_range(offset, count)) return false;
  // A write behind the end would grow a section that somebody cut short.
  struct stat st;
  if (::fstat(section_.fd_, &st) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  if (static_cast<std::size_t>(st.st_size) < offset + count) {
    set_last_error(ERROR_HANDLE_EOF);
    return false;
  }
  const auto* bytes = static_cast<const char*>(from);
  while (count > 0) {
    ssize_t n = ::pwrite(section_.fd_, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      set_last_error_from_errno(n < 0 ? errno : EIO);
      return false;
    }
    bytes += n;
    offset += static_cast<std::size_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

std::unique_ptr<NamedMutex> NamedMutex::open(const std::string& name) {
  std::string object;
  int fd = SharedObject::open(name, 0, object);
  if (fd < 0) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(fd, std::move(object)));
}

DWORD NamedMutex::lock(DWORD timeout_ms, Follow* followed) noexcept {
  std::optional<Clock::time_point> deadline;
  if (timeout_ms != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  {
    std::unique_lock gate(gate_);
    const auto open = [this] { return !gate_held_; };
    if (!deadline)
      opened_.wait(gate, open);
    else if (!opened_.wait_until(gate, *deadline, open))
      return WAIT_TIMEOUT;
    gate_held_ = true;
  }
  // The gate is held: no other thread of ours uses the descriptor as it changes.
  Follow outcome = Follow::same;
  bool settled = false;
  DWORD result;
  for (int attempt = 1;; ++attempt) {
    result = wait_lock(fd_, F_WRLCK, kMutexByte, deadline);
    if (result != WAIT_OBJECT_0 || settled || attempt == kOpenAttempts || name_leads_here()) break;
    // Its name was removed or replaced, before the wait or during it: another may
    // own the mutex that the name leads to now.
    set_lock(fd_, F_UNLCK, kMutexByte);
    const Follow now = follow_name();
    if (now != Follow::same) outcome = now;
    settled = now != Follow::reopened;  // what cannot be followed is locked as it is
  }
  if (result != WAIT_OBJECT_0) open_gate();
  if (followed) *followed = outcome;
  return result;
}

bool NamedMutex::unlock() noexcept {
  bool ok = set_lock(fd_, F_UNLCK, kMutexByte);
  if (!ok) set_last_error_from_errno(errno);
  open_gate();
  return ok;
}

void NamedMutex::open_gate() noexcept {
  {
    std::lock_guard gate(gate_);
    gate_held_ = false;
  }
  opened_.notify_one();
}

}  // namespace platform
