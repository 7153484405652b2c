/*
 * Turns the picker's commands into what its two message panes show. The low word of wParam picks
 * the case, and for the progress commands lParam carries the count. The panes take turns: a
 * starting search makes the home pane busy and hides the download pane, and a starting copy does
 * the reverse. A command without a case is ignored and still answered with S_OK.
 */
#include "pickers/filepicker/message_panes.h"

#include "pickers/filepicker/carousel_pane.h"
#include "pickers/filepicker/commands.h"

namespace ozn::filepicker {

namespace pui = platform::ui;
using platform::S_OK;

void MessagePane::onDispose() {
  layout.reset();
  ui::MessagePane::onDispose();
}

std::string HomePane::noSourcesText() const {
  return paragraphs({"No device with images has been found.", "Please connect your phone, memory card or USB device.",
                     "When connecting your phone, make sure you have the screen unlocked",
                     "and allow access to the photos on your device.",
                     "Press the Retry button to continue or Cancel to exit."});
}

HRESULT HomePane::onCommand(ui::WPARAM wParam, ui::LPARAM lParam) {
  switch (pui::loword(wParam)) {
    case command::searchStarting: showBusy(text("Searching, one moment please...")); break;
    case command::searchProgress: setCount(lParam); break;
    case command::searchFinished: {
      stopBusy();
      // Without a linked pane, or with one that has no results yet, the search counts as having
      // found nothing, so the no-sources text appears.
      const auto& results = linkedPane ? linkedPane->results : nullptr;
      if (!results || results->items.empty())
        setMessage(noSourcesText());
      else
        hidePane();
      break;
    }
    case command::copyStarting: hidePane(); break;
    default: break;
  }
  return S_OK;
}

void HomePane::onDispose() {
  // A searchFinished command handled after this finds no linked pane and takes the no-sources
  // branch.
  linkedPane.reset();
  MessagePane::onDispose();
}

std::string DownloadPane::copyFailureText() const {
  return paragraphs({"Cannot copy a file.", "Please be sure your removable card or USB device is connected.",
                     "Press the Retry button to continue or press the Cancel button to exit."});
}

HRESULT DownloadPane::onCommand(ui::WPARAM wParam, ui::LPARAM lParam) {
  switch (pui::loword(wParam)) {
    case command::searchStarting: hidePane(); break;
    case command::copyStarting: showBusy(text("Copying files, one moment please...")); break;
    case command::copyProgress: setCount(lParam); break;
    case command::copyFailed:
      setMessage(copyFailureText());
      stopBusy();
      break;
    case command::copyEnded: stopBusy(); break;
    default: break;
  }
  return S_OK;
}

}  // namespace ozn::filepicker
