#pragma once
// The four panes of the printer picker (printer_picker.h), each a child window of
// the frame placed by its layout, talking to the frame only through posted
// WM_COMMAND messages:
//   ToolbarPane  the black strip at the top with the Close button
//   HomePane     "Searching, one moment please..." with a counter and a marquee while
//                the search runs; "No printer has been found." when it found none
//   MediaPane    the printers found, as an icon list with one picture each; it keeps
//                the selection, preselects the printer the host named and opens the
//                settings dialog on the selected printer
//   ActionPane   the black strip at the bottom: the selected printer's name (marked
//                when it is the default printer) and Configure, Cancel and Retry

#include <memory>
#include <string>
#include <utility>

#include "i18n/localization.h"
#include "pickers/printerpicker/printer_picker.h"
#include "pickers/ui/message_pane.h"
#include "pickers/ui/pane.h"
#include "pickers/ui/toolbar.h"
#include "platform/controls/image_list.h"
#include "printing/model/devmode.h"
#include "printing/model/print_order.h"
#include "service/gdi.h"
#include "shell/model/item.h"
#include "shell/model/shell_item.h"

namespace ozn::printerpicker {

// The printer picker's toolbar: Back and Home (never shown) and Close, drawn and
// placed by ui::Toolbar; a click goes to the frame as the button's command.
class ToolbarPane : public PrinterPickerLayoutChild, public ui::Toolbar {
 public:
  using ui::Toolbar::Toolbar;
  void setLayout(std::shared_ptr<PrinterPickerLayout> next) override { layout = std::move(next); }
  HRESULT createControls();
  HRESULT onCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;

  std::shared_ptr<PrinterPickerLayout> layout;

 protected:
  void onDispose() override;
};

// The printer picker's home pane: the pickers' message pane with the printer
// search's texts.
class HomePane : public PrinterPickerLayoutChild, public ui::MessagePane {
 public:
  explicit HomePane(std::shared_ptr<i18n::Localization> localization)
      : ui::MessagePane(std::move(localization), kHomeTopMargin) {}
  void setLayout(std::shared_ptr<PrinterPickerLayout> next) override { layout = std::move(next); }
  HRESULT onCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;

  std::shared_ptr<PrinterPickerLayout> layout;
  std::shared_ptr<shell::model::Collection> printers;

 protected:
  void onDispose() override;
};

// What the media and action panes share: a GDI pane with the picker's layout.
class Pane : public PrinterPickerLayoutChild, public ui::GdiPane {
 public:
  using ui::GdiPane::GdiPane;
  void setLayout(std::shared_ptr<PrinterPickerLayout> value) override { layout = std::move(value); }

  std::shared_ptr<PrinterPickerLayout> layout;

 protected:
  void onDispose() override;
  void postToFrame(unsigned command, ui::LPARAM lParam = 0) const;
  void postToSelf(unsigned command) const;
};

class MediaPane : public Pane {
 public:
  using Pane::Pane;
  HRESULT createListView();
  void fillList();
  // {S_OK, the dialog's answer (IDOK 1, IDCANCEL 2)} or {E_FAIL, 3} when no dialog
  // could be shown; the last error tells why.
  std::pair<HRESULT, int> configure();
  // The selected printer with the edited settings, or null without them.
  std::shared_ptr<printing::model::Printer> editedPrinter();

  HRESULT onCreate(ui::Window* window) override;
  HRESULT onSize(int width, int height) override;
  HRESULT onCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
  HRESULT onEraseBackground(ui::HDC dc) override;
  ui::HandlerResult onCtlColor(ui::UINT message, ui::HDC dc, ui::HWND control) override;
  HRESULT onDrawItem(ui::WPARAM controlId, ui::DRAWITEMSTRUCT* drawItem) override;
  ui::HandlerResult onNotify(ui::WPARAM wParam, ui::LPARAM lParam) override;

  std::shared_ptr<shell::model::Collection> printers;
  std::shared_ptr<printing::model::Printer> printer;
  shell::model::PrinterDevice* selected = nullptr;
  printing::model::DevMode settings;
  printing::model::DevMode editedSettings;
  util::gdi::BasicFont font;
  util::gdi::BasicBrush background;
  // One picture per printer, at the index of its item; the list view shares it.
  platform::controls::HIMAGELIST imageList = nullptr;
  ui::HWND listView = nullptr;

 protected:
  void onDispose() override;

 private:
  shell::model::PrinterDevice* itemAt(int index) const;
  void preselect();
};

class ActionPane : public Pane {
 public:
  using Pane::Pane;
  HRESULT createControls();
  HRESULT onCreate(ui::Window* window) override;
  HRESULT onSize(int width, int height) override;
  HRESULT onCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
  HRESULT onEraseBackground(ui::HDC dc) override;
  ui::HandlerResult onCtlColor(ui::UINT message, ui::HDC dc, ui::HWND control) override;
  HRESULT onDrawItem(ui::WPARAM controlId, ui::DRAWITEMSTRUCT* drawItem) override;

  std::shared_ptr<MediaPane> mediaPane;
  ui::HWND tooltip = nullptr, label = nullptr, configure = nullptr, cancel = nullptr, retry = nullptr;
  unsigned retryCommand = 0;
  util::gdi::BasicFont buttonFont, labelFont;
  util::gdi::BasicBrush background, configureBrush, cancelBrush, retryBrush;

 protected:
  void onDispose() override;

 private:
  void place(int width, int height);
  void showSelection();
};

// The caption of a button of the picker's strips: the text upper-cased (ICU, its
// default locale).
std::string buttonCaption(const std::string& text);

// The action pane's label for a printer: its name, and " (" + the translation of
// "default" in the context "printer" + ")" for the default printer.
std::string printerLabel(const i18n::Localization& localization, const printing::model::PrinterInfo& info);

}  // namespace ozn::printerpicker
