#pragma once
// Files opened for reading, and the time a file was last written: the CreateFile
// (generic read access, read sharing, an existing file), ReadFile,
// SetFilePointerEx, GetFileSizeEx and CloseHandle of the unbuffered file reader and
// of whole-file reads; and the log's file, opened for appending, locked, moved
// aside and cut. Paths are UTF-8. A call that fails sets the last error
// (platform/error.h) and returns false, or INVALID_HANDLE_VALUE for open.

#include <cstdint>

#include "platform/error.h"
#include "platform/stdio.h"

namespace platform::file {

using stdio::Handle;
using stdio::INVALID_HANDLE_VALUE;

// Move methods of set_pointer.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

// An existing file for reading, not inherited by started programs. A folder is
// refused with ERROR_ACCESS_DENIED, as CreateFile refuses it without backup
// semantics. The open itself never waits (a pipe nobody writes to opens at once);
// reads wait as usual.
Handle open_for_reading(const char* path) noexcept;
void close(Handle handle) noexcept;
// True for a regular file; false for a pipe, a socket or a device, and (last error
// set) when the handle cannot be examined.
bool is_regular_file(Handle handle) noexcept;

// A file of the user's own for appending to, not inherited by started programs:
// made with mode 0600 when missing. A link in its last component is not followed;
// a link, a file that is not a regular one and a file of someone else's are
// refused with ERROR_ACCESS_DENIED.
// Records go to it with stdio::write_file.
Handle open_private_for_append(const char* path) noexcept;

// Whether `path` names the open file now (a link in its last component not
// followed): false when another file, a link or nothing is there. When it does,
// `size` (if given) receives the file's size.
bool is_at_path(Handle handle, const char* path, std::uint64_t* size = nullptr) noexcept;
// An exclusive lock on the whole file, which every process that locks the same file
// respects, taken at once or not at all (LockFileEx, failing immediately): false
// with ERROR_LOCK_VIOLATION while another holds it. Ends with unlock or close.
bool try_lock(Handle handle) noexcept;
void unlock(Handle handle) noexcept;
// Gives the file at `from` the name `to` in one step, replacing what is there (a
// link is replaced, not followed: MoveFileEx with MOVEFILE_REPLACE_EXISTING).
bool move_replacing(const char* from, const char* to) noexcept;
// Cuts the file to `size` bytes (SetEndOfFile).
bool set_size(Handle handle, std::uint64_t size) noexcept;

// Reads `count` bytes unless the file ends first (then fewer; none at the end).
bool read(Handle handle, void* buffer, std::uint64_t count, std::uint64_t* read) noexcept;
// Moves the file pointer by `distance` from the start, the pointer or the end;
// `position` (when not null) receives the new pointer.
bool set_pointer(Handle handle, std::int64_t distance, DWORD method, std::uint64_t* position) noexcept;
bool get_size(Handle handle, std::uint64_t* size) noexcept;

// The time of the file's last write, in seconds and nanoseconds since 1970-01-01
// UTC.
struct write_time {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};
bool get_last_write_time(const char* path, write_time* time) noexcept;

}  // namespace platform::file
