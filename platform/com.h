#pragma once
// Apartments: a thread enters one before it uses the imaging and drawing layers
// and leaves it when it is done. There is no object broker here; an apartment is
// a per-thread count that tells a thread's first entry (S_OK) from later ones
// (S_FALSE).

#include "platform/error.h"

namespace platform::com {

HRESULT enter_apartment() noexcept;
void leave_apartment() noexcept;

}  // namespace platform::com
