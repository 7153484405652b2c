#pragma once
// Apartments and task memory. A thread enters an apartment before it uses the
// imaging and drawing layers and leaves it when it is done. There is no object
// broker here; an apartment is a per-thread count that tells a thread's first entry
// (S_OK) from later ones (S_FALSE). Task memory is what COM-shaped calls hand to
// their callers to free (the name of a stream's stat record).

#include <cstddef>

#include "platform/error.h"

namespace platform::com {

HRESULT enter_apartment() noexcept;
void leave_apartment() noexcept;

// CoTaskMemAlloc and CoTaskMemFree: null when the memory can't be had; freeing null
// does nothing.
void* task_mem_alloc(std::size_t size) noexcept;
void task_mem_free(void* memory) noexcept;

}  // namespace platform::com
