#pragma once
// The process's Direct2D and DirectWrite factories, shared by every pane: made on
// the first call (the Direct2D one multi-threaded, so that loader threads make
// bitmaps through the panes' targets; with it, the window layer's drawing surfaces
// are installed) and kept until the process ends.

#include <memory>

#include "platform/d2d/d2d.h"
#include "platform/d2d/dwrite.h"

namespace ozn::ui {

platform::HRESULT d2dFactory(std::shared_ptr<platform::d2d::factory>& out);
platform::HRESULT dwriteFactory(std::shared_ptr<platform::dwrite::factory>& out);

}  // namespace ozn::ui
