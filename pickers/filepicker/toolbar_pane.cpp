/*
 * Builds the picker's buttons from one table and turns each command it knows into either a message
 * to the parent or a change in which buttons show. Click ids are passed on without being acted on
 * here. The state commands read linkedPane at the moment they arrive, so no copy of the history or
 * the results can go stale. A null linkedPane counts as no history and no results.
 */
#include "pickers/filepicker/toolbar_pane.h"

#include "pickers/filepicker/commands.h"

namespace ozn::filepicker {

namespace pui = platform::ui;
using platform::S_OK;

namespace {

using Toolbar = ui::Toolbar;
using Geometry = ui::ToolbarGeometry;

constexpr ui::ToolbarButton kButtons[] = {
    {&Toolbar::backButton, &Geometry::back, command::back, U'\uE5C4', "Back", false},
    {&Toolbar::homeButton, &Geometry::home, command::home, U'\uE88A', "Home", false},
    {&Toolbar::zoomOutButton, &Geometry::zoomOut, command::zoomOut, U'\uE900', "Zoom Out", false},
    {&Toolbar::zoomInButton, &Geometry::zoomIn, command::zoomIn, U'\uE8FF', "Zoom In", false},
    {&Toolbar::closeButton, &Geometry::close, command::close, U'\uE5CD', "Close", true},
};

}  // namespace

HRESULT ToolbarPane::createControls() {
  createButtons(kButtons);
  return S_OK;
}

HRESULT ToolbarPane::onCommand(ui::WPARAM wParam, ui::LPARAM) {
  switch (const auto id = pui::loword(wParam)) {
    case command::close:
    case command::back:
    case command::home:
    case command::zoomOut:
    case command::zoomIn: postToParent(id); break;
    case command::levelChanged: {
      // A history of 1 shows Back alone, 2 or more adds Home, and 0 hides both.
      const std::size_t n = linkedPane ? linkedPane->historySize() : 0;
      ui::showControl(backButton, n >= 1);
      ui::showControl(homeButton, n >= 2);
      break;
    }
    case command::searchFinished: {
      const bool found = linkedPane && linkedPane->resultCount() > 0;
      ui::showControl(zoomOutButton, found);
      ui::showControl(zoomInButton, found);
      break;
    }
    case command::copyStarting:
      for (ui::HWND button : {backButton, homeButton, zoomInButton, zoomOutButton}) ui::showControl(button, false);
      break;
    default: break;
  }
  return S_OK;
}

void ToolbarPane::onDispose() {
  // The references go after the base class has disposed; a state command handled later would find
  // no linked pane and hide its buttons.
  ui::Toolbar::onDispose();
  layout.reset();
  linkedPane.reset();
}

}  // namespace ozn::filepicker
