#include "platform/com.h"

namespace platform::com {
namespace {
thread_local int t_entries = 0;
}

HRESULT enter_apartment() noexcept { return t_entries++ == 0 ? S_OK : S_FALSE; }

void leave_apartment() noexcept {
  if (t_entries > 0) --t_entries;
}

}  // namespace platform::com
