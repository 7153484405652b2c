#pragma once
// The file picker's toolbar: Back and Home for the carousel's navigation, Zoom Out
// and Zoom In for the media grid, and Close (ui::Toolbar draws and places them).
// A click goes to the frame as the button's bare command; the frame's commands
// show the buttons as the picker goes on: Back and Home by the depth of the
// carousel's history (105), the zoom buttons once the search found something
// (112), and none of them once a copy starts (115). Only Close shows at first.

#include <cstddef>
#include <memory>

#include "pickers/filepicker/layout.h"
#include "pickers/ui/toolbar.h"

namespace ozn::filepicker {

// What the toolbar reads of the pane it follows (the carousel): the number of
// entries in its history, and the number of children of the picker's result
// collection (its root).
class NavigationState {
 public:
  virtual ~NavigationState() = default;
  virtual std::size_t historySize() const = 0;
  virtual std::size_t resultCount() const = 0;
};

class ToolbarPane : public FilepickerLayoutChild, public ui::Toolbar {
 public:
  using ui::Toolbar::Toolbar;

  void setLayout(std::shared_ptr<FilepickerLayout> next) override { layout = std::move(next); }
  // The tooltip and the five buttons; S_OK whatever the window calls answered.
  HRESULT createControls();
  HRESULT onCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;

  std::shared_ptr<FilepickerLayout> layout;
  std::shared_ptr<NavigationState> linkedPane;

 protected:
  void onDispose() override;
};

}  // namespace ozn::filepicker
