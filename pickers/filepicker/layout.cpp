/*
 * Splits the frame's client area among the panes: the toolbar and action bar keep their own
 * heights, and the middle gets what is left.
 */
#include "pickers/filepicker/layout.h"

namespace ozn::filepicker {

namespace {
void place(const ui::WindowPtr& pane, int x, int y, int width, int height) {
  if (pane) pane->setBounds({x, y}, {width, height});
}
}  // namespace

HRESULT FilepickerLayout::layout() {
  if (!frame) return platform::E_POINTER;
  const ui::RECT client = frame->clientRect();
  const int w = client.right - client.left, h = client.bottom - client.top;
  place(toolbar, 0, 0, w, toolbarHeight);
  place(home, 0, toolbarHeight, w, h - toolbarHeight - actionHeight);
  place(download, 0, toolbarHeight, w, h - toolbarHeight - actionHeight);
  place(carousel, 0, toolbarHeight, w, carouselHeight);
  // In a client area 600 high with heights 50, 120 and 60, the media pane starts at 170 and is 370
  // high.
  place(media, 0, toolbarHeight + carouselHeight, w, h - toolbarHeight - carouselHeight - actionHeight);
  place(action, 0, h - actionHeight, w, actionHeight);
  return platform::S_OK;
}

}  // namespace ozn::filepicker
