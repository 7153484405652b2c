#pragma once
// The process's standard handles and plain reads and writes on descriptors.
//
// A handle is a file descriptor. Its file type follows the descriptor: a pipe or a
// socket is FILE_TYPE_PIPE, a terminal or other character device FILE_TYPE_CHAR,
// a regular file, directory or block device FILE_TYPE_DISK. The terminal is the
// console: is_console() tells it apart from other character devices.

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/error.h"

namespace platform::stdio {

using Handle = int;
inline constexpr Handle INVALID_HANDLE_VALUE = -1;

inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

inline constexpr DWORD FILE_TYPE_UNKNOWN = 0;
inline constexpr DWORD FILE_TYPE_DISK = 1;
inline constexpr DWORD FILE_TYPE_CHAR = 2;
inline constexpr DWORD FILE_TYPE_PIPE = 3;

// Opens the null device on each of the descriptors 0, 1 and 2 that is not open, so
// that the files the process opens later cannot take their numbers and receive
// what is meant for standard output or error. To be called first thing, before
// the process opens anything; true when standard input was among them.
bool open_closed_std_handles() noexcept;

// The descriptor behind a standard handle, or INVALID_HANDLE_VALUE (last error set)
// when it is not open.
Handle get_std_handle(DWORD which) noexcept;
// Makes `handle` the standard handle (the descriptor is duplicated onto 0, 1 or 2).
bool set_std_handle(DWORD which, Handle handle) noexcept;
// FILE_TYPE_UNKNOWN with the last error set when the descriptor cannot be examined.
DWORD get_file_type(Handle handle) noexcept;
bool is_console(Handle handle) noexcept;

// A new descriptor for the same open file, not inherited by started programs.
Handle duplicate_handle(Handle handle) noexcept;
// The null device, opened for reading and writing.
Handle open_null_device() noexcept;
void close_handle(Handle handle) noexcept;

// One read of at most `count` bytes; end of input succeeds with 0 bytes read.
bool read_file(Handle handle, void* buffer, std::size_t count, std::size_t* read) noexcept;
// Writes all `count` bytes, across partial writes and interruptions; false (with
// the bytes written so far reported) when the descriptor refuses them.
bool write_file(Handle handle, const void* buffer, std::size_t count, std::size_t* written) noexcept;
// Writes as much of the bytes as the descriptor takes without waiting: a pipe or a
// socket that nobody reads takes what it has room for, nothing when it is full; a
// file, a terminal or another device takes them as write_file does. True when all
// went; false with the bytes written so far reported (the last error
// ERROR_BUSY when the descriptor would have made the caller wait).
bool write_file_without_waiting(Handle handle, const void* buffer, std::size_t count, std::size_t* written) noexcept;
// Writes the pieces one after the other, as one write where the system allows it,
// across partial writes and interruptions; false (with the bytes written so far
// reported) when the descriptor refuses them.
bool write_file_gather(Handle handle, std::span<const std::string_view> pieces, std::size_t* written) noexcept;
// Discards input typed at the console and not read yet.
bool flush_console_input(Handle handle) noexcept;
// Whether the console's terminal has hung up: it then reports the end of input
// forever, where a live one reports it once per Ctrl+D.
bool console_hung_up(Handle handle) noexcept;

}  // namespace platform::stdio
