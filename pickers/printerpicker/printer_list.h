#pragma once
// The printer list's stand-in: an icon view of the printer picker's own for as long
// as the common controls offer no "SysListView32" class. It answers the list-view
// messages the media pane sends (insert, read, count, next selected, set state,
// delete all; image lists and extended styles are taken and left alone), keeps one
// selection, draws each item as a grey picture place over its centred name in a
// grid of fixed cells, and tells its parent of selection changes (LVN_ITEMCHANGED)
// and double clicks (NM_DBLCLK) as the control does.

#include "platform/window.h"

namespace ozn::printerpicker {

inline constexpr const char* kPrinterListClass = "QuilletPrinterList";

// The grid in device-independent units: cells of kCellWidth x kCellHeight from the
// list's top left corner, left to right, then down.
inline constexpr float kCellWidth = 192;
inline constexpr float kCellHeight = 176;

// Registers the class once; true when it is registered.
bool registerPrinterList(platform::ui::HINSTANCE instance);

}  // namespace ozn::printerpicker
