#pragma once
// The printer settings dialog: the printer picker's modal window over the choices
// of one printer's queue (platform/spooler/properties.h), started from driver
// settings and answering the edited settings.
//
// `SettingsModel` is the dialog without its window: one row per property, each
// with the choice the settings hold, the settings block that every choice
// rewrites, and the queue's rules (platform/spooler/property_rules.h), which refuse
// a choice that the printer's constraints forbid together with the others.
// `SettingsDialog::run` shows the rows in the picker's look: a framed panel with a
// black title strip, one row per property with its label, touch-sized "<" and ">"
// buttons around the choice's readable text, a line for what was refused, and a
// black strip with the green OK and red Cancel buttons; Enter is OK and Escape is
// Cancel wherever the focus is. It runs its own message loop until the operator
// answers, with the owner window disabled meanwhile. The settings given are never
// changed, and nothing reaches the printer.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "i18n/localization.h"
#include "pickers/ui/message_handler.h"
#include "platform/spooler/properties.h"
#include "platform/spooler/property_rules.h"
#include "printing/model/devmode.h"
#include "service/gdi.h"

namespace ozn::printerpicker {

using platform::HRESULT;
using ui::HWND;

class SettingsModel {
 public:
  using Conflict = platform::spooler::PropertyRules::Conflict;

  // False when the settings are not a valid block of ours for that printer: the
  // model is then empty.
  bool load(std::vector<platform::spooler::Property> properties, const printing::model::DevMode& settings,
            const std::u16string& printerName, platform::spooler::PropertyRules rules = {});

  std::size_t size() const { return properties_.size(); }
  const platform::spooler::Property& property(std::size_t row) const { return properties_.at(row); }
  // The row's choice, -1 when the settings hold none of its choices.
  int choice(std::size_t row) const { return choices_.at(row); }
  // Moves the row's choice by `delta` places, round; from no choice +1 gives the
  // first and -1 the last. False when the settings cannot take it or the rules
  // refuse it.
  bool step(std::size_t row, int delta);
  // Makes choice `index` of the row, unless the printer's constraints forbid it
  // with the other choices: then the settings stay as they were and refused()
  // names the conflict.
  bool choose(std::size_t row, std::size_t index);
  // The conflict that refused the last choice; empty once a choice went through.
  const std::vector<Conflict>& refused() const { return refused_; }
  // The conflicts of the edited settings (settings given may bring some).
  std::vector<Conflict> conflicts() const { return rules_.conflicts(properties_, block_); }
  // The edited settings.
  const std::string& block() const { return block_; }

 private:
  void refresh();

  std::vector<platform::spooler::Property> properties_;
  std::vector<int> choices_;
  platform::spooler::PropertyRules rules_;
  std::vector<Conflict> refused_;
  std::string block_;
};

// The texts of a row, through the current translator (English without one): the
// property's label, and the choice's readable text ("Printer default" for none).
std::string propertyText(const i18n::Localization& localization, const platform::spooler::Property& property);
std::string choiceText(const i18n::Localization& localization, const platform::spooler::Property& property, int choice);
// The message for conflicts: what the refused choice cannot be combined with (the
// conflicts other than `row`'s own), or, with no row (-1), all of them.
std::string conflictText(const i18n::Localization& localization, const SettingsModel& model,
                         const std::vector<SettingsModel::Conflict>& conflicts, int row);

class SettingsDialog : public ui::MessageHandler, public std::enable_shared_from_this<SettingsDialog> {
 public:
  // Control ids: OK, Cancel, the title, the message and, with more rows than a
  // screen holds, the page buttons and the page's number; each row r has the
  // buttons kPrevious + 2r and kNext + 2r, the text kValue + r and the label
  // kLabel + r.
  static constexpr int kOk = 1;
  static constexpr int kCancel = 2;
  static constexpr int kTitle = 3;
  static constexpr int kMessage = 4;
  static constexpr int kPagePrevious = 5;
  static constexpr int kPageNext = 6;
  static constexpr int kPage = 7;
  static constexpr int kPrevious = 1000;
  static constexpr int kNext = 1001;
  static constexpr int kValue = 2000;
  static constexpr int kLabel = 3000;

  // Where the controls of a dialog with `rows` rows lie, in client pixels, when it
  // opens on a monitor of `area` pixels: the rows fill columns of the panel's
  // height (as many as the monitor needs); rows get lower, down to the smallest
  // touch size, when the columns would not fit side by side, and what does not
  // fit then goes on further pages, each row at its place on its page.
  class Layout {
   public:
    Layout(std::size_t rows, ui::SIZE area);
    ui::RECT control(int id) const;
    // The dialog's size.
    ui::SIZE size() const { return size_; }
    std::size_t columns() const { return columns_; }
    std::size_t pages() const { return pages_; }
    std::size_t pageOf(std::size_t row) const { return row / perPage_; }

   private:
    ui::RECT dips(float x, float y, float width, float height) const;
    std::size_t rows_, columns_ = 1, perColumn_ = 1, perPage_ = 1, pages_ = 1;
    float rowHeight_;
    float width_ = 0, height_ = 0;  // dips
    ui::SIZE size_{};
  };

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
  HRESULT onDrawItem(ui::WPARAM controlId, ui::DRAWITEMSTRUCT* drawItem) override;
  ui::HandlerResult onCtlColor(ui::UINT message, ui::HDC dc, ui::HWND control) override;

  SettingsModel model;
  int result = 2;

 protected:
  void onDispose() override;

 private:
  void createControls(const Layout& layout);
  HWND control(int id) const;
  void showChoice(std::size_t row);
  void showPage(std::size_t page);
  void showMessage(const std::string& text);
  void describe();
  void accept();
  void finish(int answer);

  std::shared_ptr<i18n::Localization> localization_;
  ui::WindowPtr window_;
  std::u16string printerName_;
  std::optional<Layout> layout_;
  std::size_t page_ = 0;
  std::string message_;
  util::gdi::BasicFont titleFont_, textFont_, buttonFont_;
  util::gdi::BasicBrush white_, black_, value_, separator_, arrow_, arrowPushed_, arrowDisabled_, ok_, okPushed_,
      cancel_, cancelPushed_;
};

}  // namespace ozn::printerpicker
