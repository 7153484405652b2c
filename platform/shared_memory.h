#pragma once
// Named shared memory and named mutexes in the user's own namespace.
//
// A name "Local\<name>" is the POSIX shared-memory object "/local.<uid>.<name>" of
// the effective user: the namespace is the user's, as a session's local namespace
// is. Objects are created with access for their owner only, and an object of such
// a name that another user owns or that others may open is refused with
// ERROR_ACCESS_DENIED. A held section that somebody cut short or grew is opened as
// it is: its holders ask has_its_size() and mend it with restore_size().
//
// An object lives as long as some process holds it, as a kernel object lives as
// long as a handle to it is open: every holder keeps a shared lock on its first
// byte. The first holder after all others went finds that byte unlocked and starts
// the object anew (what a process killed on the spot left behind); the last one to
// let go removes the name. A newcomer that opened the name just before the last
// holder removed it notices, once it holds its lock, that its object is no longer
// linked and opens the name again.
//
// A section is read and written through its descriptor, never mapped: a section
// that somebody cut short fails the access (ERROR_HANDLE_EOF) rather than fault the
// process, until a holder gives it its size again, and no mapping of a dying process
// keeps the section's locks alive after the process is gone.
//
// A named mutex is an exclusive lock on the second byte of its object; the kernel
// releases it when its holder dies, so no waiter waits for a dead owner.
//
// Unlike a kernel object, an object here can lose its name while it is held: the
// login manager removes the user's IPC objects at log-out where it is set to
// (RemoveIPC), and any program of the user may remove or replace them. Holders then
// keep an object that no newcomer finds. A mutex follows its name each time it is
// locked, so that whoever owns a mutex owns the object its name leads to; a section
// follows its name when its holder asks (follow_name), under the mutex that guards
// it, and the holder puts there what the section should hold.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/event.h"

namespace platform {

class SectionView;

// What became of an object whose name was looked up: the name still leads to it;
// the name was removed or replaced and the object it leads to now (created when the
// name was gone) is held in its place; or that object is refused (another user's,
// one that others may open, ...), with the last error set, and the old one is kept.
enum class Follow { same, reopened, refused };

// What sections and mutexes have in common: the open object and this process's
// hold on it. The destructor lets go of the object and closes it.
class SharedObject {
 public:
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;

 protected:
  SharedObject(int fd, std::string object, std::size_t size);
  ~SharedObject();
  // The open object of a "Local\" name, held, with `size` bytes; -1 with the last
  // error set. `object` receives the object's name.
  static int open(const std::string& name, std::size_t size, std::string& object) noexcept;
  // Opens the name again when it no longer leads to the object held, as above; the
  // object left goes as a closed handle's would. Nothing is followed once
  // release_shared_objects has let go of the object. Must not run beside other uses
  // of the object's descriptor.
  Follow follow_name() noexcept;
  // Whether the name leads to the object held; true when that cannot be told.
  bool name_leads_here() const noexcept;
  int fd_;
  const std::size_t size_;

 private:
  friend void release_shared_objects() noexcept;
  void leave() noexcept;
  std::string object_;
  std::string path_;  // the object's name in the file system
  // The object held, as the file system tells it apart.
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  bool held_ = true;  // guarded by the list of open objects, as are fd_ and the above where they change
};

class SharedSection : public SharedObject {
 public:
  // Opens the section, creating it with `size` zero bytes when nobody holds it;
  // one that others hold keeps its content. Null with the last error set on failure
  // (ERROR_INVALID_NAME, ERROR_ACCESS_DENIED, ERROR_TIMEOUT when the object stays
  // locked by a process that does not keep to the rules above, ...).
  static std::unique_ptr<SharedSection> open(const std::string& name, std::size_t size);

  // A view of the first `size` bytes; null with the last error set when `size` is
  // more than the section was opened with. The view must not outlive the section;
  // it reads and writes whatever object the section holds.
  std::unique_ptr<SectionView> map(std::size_t size);

  // Opens the section's name again when it no longer leads to the object held (see
  // Follow). A section opened again keeps the content that its object has: a new one
  // is all zero. Must not run beside other uses of the section or its views.
  using SharedObject::follow_name;

  // Whether the section still has the size it was opened with; false with the last
  // error set when somebody cut it short or grew it (ERROR_INVALID_DATA), or it
  // cannot be asked.
  bool has_its_size() const noexcept;
  // Gives a section that somebody cut short or grew its size again: what lay behind
  // it is gone, what was cut off comes back as zero bytes. False with the last error
  // set.
  bool restore_size() noexcept;

 private:
  friend class SectionView;
  SharedSection(int fd, std::string object, std::size_t size) : SharedObject(fd, std::move(object), size) {}
};

class SectionView {
 public:
  std::size_t size() const noexcept { return size_; }
  // Copy `count` bytes from or to `offset`; false with the last error set when the
  // range lies outside the view (ERROR_INVALID_PARAMETER) or outside what is left
  // of the section (ERROR_HANDLE_EOF).
  bool read(std::size_t offset, void* into, std::size_t count) const noexcept;
  bool write(std::size_t offset, const void* from, std::size_t count) noexcept;

 private:
  friend class SharedSection;
  SectionView(const SharedSection& section, std::size_t size) : section_(section), size_(size) {}
  bool in_range(std::size_t offset, std::size_t count) const noexcept;
  const SharedSection& section_;
  std::size_t size_;
};

class NamedMutex : public SharedObject {
 public:
  // Null with the last error set on failure, as for SharedSection::open.
  static std::unique_ptr<NamedMutex> open(const std::string& name);

  // Waits until this thread owns the mutex or `timeout_ms` (INFINITE for no limit)
  // has passed: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
  // Once it has the lock, it looks whether the name still leads to the mutex's
  // object; when the name was removed or replaced, before the wait or during it, it
  // lets go, follows the name and waits for that object's lock: the owner owns the
  // object the name leads to, unless that one was refused. `followed`, when given,
  // receives what became of it (Follow::refused with the last error set, the lock
  // then taken on the old object).
  DWORD lock(DWORD timeout_ms, Follow* followed = nullptr) noexcept;
  bool unlock() noexcept;

 private:
  NamedMutex(int fd, std::string object) : SharedObject(fd, std::move(object), 0) {}
  void open_gate() noexcept;
  // The lock excludes processes; the gate excludes our own threads: held while a
  // thread of ours owns the mutex or waits for the lock, waited for on a condition
  // (a plain mutex and condition, whose waits the ThreadSanitizer build follows).
  std::mutex gate_;
  std::condition_variable opened_;
  bool gate_held_ = false;
};

// The shared-memory object name for a "Local\" name; empty for a name that has no
// such form.
std::string shared_object_name(const std::string& name);

// At the end of the process, where the system would close its handles: every
// section and mutex still open lets go of its object, and the last holder of each
// removes it. The descriptors stay open for threads still using them, which then
// work on objects no newcomer finds.
void release_shared_objects() noexcept;

}  // namespace platform
