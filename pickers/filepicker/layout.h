#pragma once
// The file picker's frame layout: the frame window, its six pane windows and three
// heights, and the placing of the panes in the frame's client area: the toolbar on
// top, the action bar at the bottom, and between them either the home and download
// panes (one place) or the carousel above the media grid. Which of the
// overlapping panes shows is their visibility's business, not the layout's.

#include <memory>

#include "pickers/ui/window.h"

namespace ozn::filepicker {

using platform::HRESULT;

class FilepickerLayout {
 public:
  // Places the panes that exist; E_POINTER without a frame window.
  HRESULT layout();

  ui::WindowPtr frame;
  ui::WindowPtr toolbar;
  int toolbarHeight = 0;
  ui::WindowPtr home;
  ui::WindowPtr download;
  ui::WindowPtr carousel;
  int carouselHeight = 0;
  ui::WindowPtr media;
  ui::WindowPtr action;
  int actionHeight = 0;
};

// How the layout reaches a pane.
class FilepickerLayoutChild {
 public:
  virtual ~FilepickerLayoutChild() = default;
  virtual void setLayout(std::shared_ptr<FilepickerLayout> layout) = 0;
};

}  // namespace ozn::filepicker
