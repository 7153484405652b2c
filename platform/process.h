#pragma once
// The running process: its executable, environment, temporary folder and memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/ui/window.h"

namespace platform::process {

// The module token of the executable (what window classes and resources are
// registered under).
ui::HINSTANCE module_handle() noexcept;
// The full path (UTF-8) of the executable; empty with the last error set on failure.
std::string module_file_name();
DWORD current_process_id() noexcept;

// The variable's value (UTF-8), or nothing when it is unset.
std::optional<std::string> get_environment_variable(std::string_view name);
bool set_environment_variable(std::string_view name, std::optional<std::string_view> value);

// The folder for temporary files, ending with '/': TMPDIR when it names a folder,
// else /tmp/. Empty with the last error set when neither exists.
std::string temp_path();

// Gives the memory that the process has freed back to the system, where the
// allocator keeps it for later blocks (after a very large text is done with).
void release_free_memory() noexcept;
// From now on, blocks of 4 MiB and more are taken from the system and given back
// to it as each is freed, and the free memory at the top of each thread's heap goes
// back as it is freed: the allocator no longer learns from a large block to keep
// such memory for later, in the heaps of whichever threads handled it. Called once,
// at start-up, before any other thread runs.
void give_back_large_blocks() noexcept;

// A block of whole pages taken from the system itself rather than from the
// allocator's heap: once freed it is the system's again at once, whatever the
// allocator keeps for later blocks, and a page that is never written takes no
// memory. Null when the system has no more.
void* allocate_pages(std::size_t bytes) noexcept;
// The block of allocate_pages grown or shrunk to `new_bytes`, its bytes kept up to
// the smaller size, without copying them; it may move. Null when the system has no
// more, the block then unchanged.
void* resize_pages(void* block, std::size_t bytes, std::size_t new_bytes) noexcept;
// Gives a block of allocate_pages (or resize_pages) of that many bytes back.
void free_pages(void* block, std::size_t bytes) noexcept;

}  // namespace platform::process
