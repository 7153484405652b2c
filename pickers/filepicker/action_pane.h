#pragma once
// The file picker's action bar: the strip at the bottom of the picker window with
// an owner-drawn status text on the left, OK and Retry (one place) and Cancel on
// the right, and All and None around the centre. The buttons turn clicks into
// commands for the frame; the frame's commands make the controls follow the
// picker's phases (search, browsing, copy), and the media grid's selection is
// counted in the status text ("(3) Files selected.") in the picker's language.
// Captions are upper-cased; the tips keep the translated text as it is.

#include <cstdint>
#include <memory>

#include "pickers/filepicker/layout.h"
#include "pickers/filepicker/media_pane.h"
#include "pickers/ui/pane.h"
#include "service/gdi.h"

namespace ozn::filepicker {

// Where the action bar's controls go in a bar of width x height pixels at a DPI:
// compact below 1600 pixels (8-dip margins and 200-dip buttons, else 16 and 240),
// buttons 48 dips high, everything vertically centred.
struct ActionGeometry {
  static constexpr int kCompactBelow = 1600;

  ActionGeometry(int width, int height, std::pair<float, float> dpi = ui::desktopDpi());
  bool compact;
  ui::RECT status, okRetry, cancel, all, none;
};

class ActionPane : public FilepickerLayoutChild, public ui::GdiPane {
 public:
  static constexpr platform::ui::COLORREF kBackground = 0x000000;
  static constexpr platform::ui::COLORREF kOk = 0x53C800;
  static constexpr platform::ui::COLORREF kCancel = 0x0000D5;
  static constexpr platform::ui::COLORREF kRetry = 0x53C800;
  static constexpr platform::ui::COLORREF kAll = 0xF39621;
  static constexpr platform::ui::COLORREF kNone = 0xF39621;

  explicit ActionPane(std::shared_ptr<i18n::Localization> localization);

  void setLayout(std::shared_ptr<FilepickerLayout> next) override { layout = std::move(next); }
  // The fonts (once, by the bar's width at the time), the tooltip, the status text
  // and the five buttons with their tips; only Cancel shows. Always S_OK.
  HRESULT createControls();

  HRESULT onCreate(ui::Window* created) override;
  HRESULT onEraseBackground(ui::HDC dc) override;
  HRESULT onSize(int width, int height) override;
  ui::HandlerResult onCtlColor(ui::UINT message, ui::HDC dc, ui::HWND control) override;
  HRESULT onDrawItem(ui::WPARAM controlId, ui::DRAWITEMSTRUCT* drawItem) override;
  HRESULT onCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;

  std::shared_ptr<FilepickerLayout> layout;
  std::shared_ptr<MediaPane> linkedPane;
  ui::HWND tooltip = nullptr;
  ui::HWND status = nullptr;
  ui::HWND ok = nullptr, cancel = nullptr, retry = nullptr;
  std::uint16_t retryCommand = 0;
  ui::HWND all = nullptr, none = nullptr;
  platform::ui::COLORREF backgroundColor, okColor, cancelColor, retryColor, allColor, noneColor;
  util::gdi::BasicFont buttonFont;
  util::gdi::BasicFont statusFont;
  util::gdi::BasicBrush backgroundBrush, okBrush, cancelBrush, retryBrush, allBrush, noneBrush;

 protected:
  void onDispose() override;

 private:
  // The brush and colour of one of the five buttons; null for any other control.
  const util::gdi::BasicBrush* buttonBrush(ui::HWND control, platform::ui::COLORREF* color = nullptr) const;
  void showSelection();
  void showAll(bool visible);
};

}  // namespace ozn::filepicker
