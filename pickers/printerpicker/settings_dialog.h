#pragma once
// The printer settings dialog: the printer picker's modal window over the choices
// of one printer's queue (platform/spooler/properties.h), started from driver
// settings and answering the edited settings.
//
// `SettingsModel` is the dialog without its window: one row per property, each
// with the choice the settings hold, and the settings block that every choice
// rewrites. `SettingsDialog::run` shows the rows as a label, a "<" and a ">" button
// around the current choice, and OK and Cancel; it runs its own message loop until
// the operator answers, with the owner window disabled meanwhile. The settings
// given are never changed, and nothing reaches the printer.

#include <memory>
#include <string>
#include <vector>

#include "i18n/localization.h"
#include "pickers/ui/message_handler.h"
#include "platform/spooler/properties.h"
#include "printing/model/devmode.h"
#include "service/gdi.h"

namespace ozn::printerpicker {

using platform::HRESULT;
using ui::HWND;

class SettingsModel {
 public:
  // False when the settings are not a valid block of ours for that printer: the
  // model is then empty.
  bool load(std::vector<platform::spooler::Property> properties, const printing::model::DevMode& settings,
            const std::u16string& printerName);

  std::size_t size() const { return rows_.size(); }
  const platform::spooler::Property& property(std::size_t row) const { return rows_.at(row).property; }
  // The row's choice, -1 when the settings hold none of its choices.
  int choice(std::size_t row) const { return rows_.at(row).choice; }
  // Moves the row's choice by `delta` places, round; from no choice +1 gives the
  // first and -1 the last. False when the settings cannot take it.
  bool step(std::size_t row, int delta);
  // Makes choice `index` of the row.
  bool choose(std::size_t row, std::size_t index);
  // The edited settings.
  const std::string& block() const { return block_; }

 private:
  struct Row {
    platform::spooler::Property property;
    int choice = -1;
  };
  void refresh();

  std::vector<Row> rows_;
  std::string block_;
};

// The texts of a row, through the current translator (English without one).
std::string propertyText(const i18n::Localization& localization, const platform::spooler::Property& property);
std::string choiceText(const i18n::Localization& localization, const platform::spooler::Property& property,
                       int choice);

class SettingsDialog : public ui::MessageHandler, public std::enable_shared_from_this<SettingsDialog> {
 public:
  // Control ids: OK, Cancel and the title; each row r has the buttons kPrevious + 2r
  // and kNext + 2r, the text kValue + r and the label kLabel + r.
  static constexpr int kOk = 1;
  static constexpr int kCancel = 2;
  static constexpr int kTitle = 3;
  static constexpr int kPrevious = 1000;
  static constexpr int kNext = 1001;
  static constexpr int kValue = 2000;
  static constexpr int kLabel = 3000;

  // Where a control of a dialog with `rows` rows lies in its client area, in pixels,
  // and the dialog's size.
  static ui::RECT controlRect(int id, std::size_t rows);
  static ui::SIZE size(std::size_t rows);

  // IDOK (1) with the edited settings in `edited`, or IDCANCEL (2) with `edited`
  // untouched; below 0 when the dialog cannot be shown: the printer's properties
  // cannot be read, the settings are not the printer's, or the window fails (the
  // last error tells).
  static int run(const std::shared_ptr<i18n::Localization>& localization, ui::HINSTANCE instance, ui::HWND owner,
                 const std::u16string& printerName, const printing::model::DevMode& settings,
                 printing::model::DevMode& edited);

  explicit SettingsDialog(std::shared_ptr<i18n::Localization> localization);

  HRESULT onCreate(ui::Window* window) override;
  HRESULT onCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
  HRESULT onSysCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
  HRESULT onKeyDown(ui::UINT virtualKey) override;
  HRESULT onEraseBackground(ui::HDC dc) override;
  ui::HandlerResult onCtlColor(ui::UINT message, ui::HDC dc, ui::HWND control) override;

  SettingsModel model;
  int result = 2;

 protected:
  void onDispose() override;

 private:
  void createControls();
  void showChoice(std::size_t row);
  void finish(int answer);

  std::shared_ptr<i18n::Localization> localization_;
  ui::WindowPtr window_;
  std::u16string printerName_;
  util::gdi::BasicFont font_;
  util::gdi::BasicBrush background_;
};

}  // namespace ozn::printerpicker
