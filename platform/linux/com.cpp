/*
 * Counts apartment entries per thread and hands out task memory from the C heap.
 */
#include "platform/com.h"

#include <cstdlib>

namespace platform::com {
namespace {
thread_local int t_entries = 0;
}

HRESULT enter_apartment() noexcept { return t_entries++ == 0 ? S_OK : S_FALSE; }

void leave_apartment() noexcept {
  if (t_entries > 0) --t_entries;
}

// malloc(0) may return null, which would look like a failed allocation.
void* task_mem_alloc(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void task_mem_free(void* memory) noexcept { std::free(memory); }

}  // namespace platform::com
