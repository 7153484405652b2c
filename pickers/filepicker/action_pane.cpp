/*
 * Lays out, paints and drives the picker's bottom bar. onCreate must run first, since it stores
 * the window and makes the brushes; createControls then builds the controls, and onSize moves them
 * with the same geometry. Painting finds a control's brush by its handle through buttonBrush.
 * Commands arrive in onCommand: clicks are passed on to the parent, phase commands change which
 * controls show, and selection changes recount linkedPane's thumbnails. retryCommand remembers the
 * last started phase, so that the one Retry button repeats the right step.
 */
#include "pickers/filepicker/action_pane.h"

#include <string>
#include <tuple>

#include "cutl/encoding.h"
#include "pickers/filepicker/commands.h"
#include "platform/controls/controls.h"
#include "platform/unicode.h"

namespace ozn::filepicker {

namespace pui = platform::ui;
namespace gdi = platform::gdi;
namespace controls = platform::controls;
using platform::S_OK;

namespace {

constexpr std::size_t kTextLimit = 320;
constexpr platform::ui::COLORREF kWhite = 0xFFFFFF;

// There are 96 dips to an inch, so 16 dips at 120 DPI become 20 pixels; fractions are cut off.
int pixels(float dips, float dpi) { return static_cast<int>(dips * dpi / 96.0f); }

ui::RECT at(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }

// A caption as the buttons show it: upper-cased by ICU's default locale.
std::string upperCased(const std::string& text) { return platform::unicode::to_upper(text); }

}  // namespace

// Compactness is decided on raw pixels, not dips, so a bar of 1600 pixels takes the wide layout at
// 96 DPI and at 192 alike.
ActionGeometry::ActionGeometry(int width, int height, std::pair<float, float> dpi) : compact(width < kCompactBelow) {
  const int m = pixels(compact ? 8.0f : 16.0f, dpi.first);
  const int bw = pixels(compact ? 200.0f : 240.0f, dpi.first), bh = pixels(48, dpi.second);
  const int y = (height - bh) / 2;
  // For 1920 x 96 pixels at 96 DPI, m is 16, bw 240 and y 24. The status runs from 16 to 704, All
  // from 712 to 952, None from 968 to 1208, OK and Retry from 1408 to 1648 and Cancel from 1664 to
  // 1904.
  status = at(m, y, width / 2 - 2 * m - bw, bh);
  okRetry = at(width - 2 * bw - 2 * m, y, bw, bh);
  cancel = at(width - bw - m, y, bw, bh);
  all = at((width - m) / 2 - bw, y, bw, bh);
  none = at((width + m) / 2, y, bw, bh);
}

ActionPane::ActionPane(std::shared_ptr<i18n::Localization> localization)
    : ui::GdiPane(std::move(localization)),
      backgroundColor(kBackground),
      okColor(kOk),
      cancelColor(kCancel),
      retryColor(kRetry),
      allColor(kAll),
      noneColor(kNone) {}

HRESULT ActionPane::onCreate(ui::Window* created) {
  window = created;
  const auto solid = [](platform::ui::COLORREF color) { return util::gdi::BasicBrush(gdi::create_solid_brush(color)); };
  backgroundBrush = solid(backgroundColor);
  okBrush = solid(okColor);
  cancelBrush = solid(cancelColor);
  retryBrush = solid(retryColor);
  allBrush = solid(allColor);
  noneBrush = solid(noneColor);
  return S_OK;
}

HRESULT ActionPane::createControls() {
  // Without a window there is nothing to measure or to own the controls, so a call before onCreate
  // makes none and still succeeds.
  if (!window) return S_OK;
  const ui::RECT client = window->clientRect();
  const ActionGeometry geometry(client.right - client.left, client.bottom - client.top);
  {
    util::gdi::WindowDC dc(window->handle());
    buttonFont = util::gdi::BasicFont(geometry.compact ? 16 : 18, u"Arial", dc.get());
    statusFont = util::gdi::BasicFont(geometry.compact ? 16 : 20, u"Arial", dc.get());
  }
  tooltip = ui::createTooltip(*window);
  status = ui::createControl(*window, controls::WC_STATIC, {}, pui::WS_CHILD | pui::WS_VISIBLE | controls::SS_OWNERDRAW,
                             geometry.status, 0, statusFont.get());

  // One row per button. The member pointer says which field receives the new handle, and place
  // refers into the local geometry, so rows must not outlive this call.
  struct Button {
    ui::HWND ActionPane::*field;
    const ui::RECT& place;
    int id;
    const char* context;
    const char* msgid;
  };
  const Button buttons[] = {
      {&ActionPane::ok, geometry.okRetry, command::ok, nullptr, "OK"},
      {&ActionPane::cancel, geometry.cancel, command::cancel, nullptr, "Cancel"},
      {&ActionPane::retry, geometry.okRetry, command::retry, nullptr, "Retry"},
      {&ActionPane::all, geometry.all, command::all, "filepicker", "All"},
      {&ActionPane::none, geometry.none, command::none, "filepicker", "None"},
  };
  for (const Button& button : buttons) {
    const std::string caption =
        button.context ? ui::translateInContext(localization.get(), button.context, button.msgid) : text(button.msgid);
    const ui::DWORD style =
        pui::WS_CHILD | pui::WS_TABSTOP | controls::BS_OWNERDRAW | (button.id == command::cancel ? pui::WS_VISIBLE : 0);
    ui::HWND made = ui::createControl(*window, controls::WC_BUTTON, upperCased(caption), style, button.place, button.id,
                                      buttonFont.get());
    this->*button.field = made;
    ui::addTool(tooltip, *window, made, caption);
  }
  return S_OK;
}

HRESULT ActionPane::onEraseBackground(ui::HDC dc) {
  if (window) gdi::fill_rect(dc, window->clientRect(), backgroundBrush.get());
  return S_OK;
}

HRESULT ActionPane::onSize(int width, int height) {
  // A null status means createControls has not made the controls yet, so there is nothing to move.
  if (status == nullptr) return S_OK;
  const ActionGeometry geometry(width, height);
  ui::placeControl(status, geometry.status);
  ui::placeControl(ok, geometry.okRetry);
  ui::placeControl(retry, geometry.okRetry);
  ui::placeControl(cancel, geometry.cancel);
  ui::placeControl(all, geometry.all);
  ui::placeControl(none, geometry.none);
  return S_OK;
}

// Leaves *color untouched when the control is not a button; onCtlColor relies on this by
// presetting the background colour.
const util::gdi::BasicBrush* ActionPane::buttonBrush(ui::HWND control, platform::ui::COLORREF* color) const {
  const std::tuple<ui::HWND, const util::gdi::BasicBrush*, platform::ui::COLORREF> buttons[] = {
      {ok, &okBrush, okColor},
      {cancel, &cancelBrush, cancelColor},
      {retry, &retryBrush, retryColor},
      {all, &allBrush, allColor},
      {none, &noneBrush, noneColor}};
  // Before createControls the button fields are null too, so a null control would otherwise match
  // OK.
  if (control == nullptr) return nullptr;
  for (const auto& [button, brush, buttonColor] : buttons) {
    if (button != control) continue;
    if (color) *color = buttonColor;
    return brush;
  }
  return nullptr;
}

ui::HandlerResult ActionPane::onCtlColor(ui::UINT, ui::HDC dc, ui::HWND control) {
  platform::ui::COLORREF color = backgroundColor;
  const util::gdi::BasicBrush* brush = buttonBrush(control, &color);
  return ui::controlColors(dc, color, kWhite, (brush ? *brush : backgroundBrush).get());
}

HRESULT ActionPane::onDrawItem(ui::WPARAM, ui::DRAWITEMSTRUCT* item) {
  if (item == nullptr || item->hwndItem == nullptr) return S_OK;
  const util::gdi::BasicBrush* brush = buttonBrush(item->hwndItem);
  // Past this check a null brush can mean just one thing, the status label, and the choice of
  // painter below rests on that.
  if (brush == nullptr && item->hwndItem != status) return S_OK;
  const std::u16string caption = ui::controlText(item->hwndItem, kTextLimit);
  if (brush == nullptr)
    ui::paintStripLabel(item->hDC, item->rcItem, backgroundBrush.get(), caption);
  else
    ui::paintStripButton(item->hDC, item->rcItem, brush->get(), caption);
  return S_OK;
}

void ActionPane::showAll(bool visible) {
  for (ui::HWND control : {status, ok, cancel, retry, all, none}) ui::showControl(control, visible);
}

void ActionPane::showSelection() {
  std::uint32_t selected = 0;
  std::size_t shown = 0;
  if (linkedPane) {
    shown = linkedPane->thumbnails.size();
    for (const auto& thumbnail : linkedPane->thumbnails) selected += thumbnail->selected() ? 1 : 0;
  }
  std::string statusText;
  if (selected == 0) {
    ui::showControl(ok, false);
    statusText = text("Please select one or more files...");
  } else {
    ui::showControl(ok, true);
    // The number is put in front of the translated text; selected also picks the plural form.
    statusText = "(" + std::to_string(selected) + ") " +
                 ui::translatePlural(localization.get(), "File selected.", "Files selected.", selected);
  }
  if (status) pui::set_window_text(status, statusText);
  ui::showControl(all, shown > 0);
  ui::showControl(none, shown > 0);
}

HRESULT ActionPane::onCommand(ui::WPARAM wParam, ui::LPARAM) {
  switch (const auto id = pui::loword(wParam)) {
    case command::ok:
    case command::cancel:
    case command::all:
    case command::none: postToParent(id); break;
    // Retry sends whatever the last searchStarting or copyStarting stored, not its own id.
    case command::retry: postToParent(retryCommand); break;
    case command::searchStarting:
      showAll(false);
      retryCommand = command::retrySearch;
      break;
    case command::searchFinished: {
      // searchStarting hid everything, so this brings back what the outcome needs. With results,
      // Retry gives way because OK shares its place, while OK, All and None wait for
      // showSelection. Without results, Retry takes that place and the status is left as it was.
      ui::showControl(cancel, true);
      const auto& results = linkedPane ? linkedPane->results : nullptr;
      if (results && !results->items.empty()) {
        ui::showControl(retry, false);
        ui::showControl(status, true);
      } else {
        ui::showControl(retry, true);
      }
      break;
    }
    case command::levelChanged:
    case command::selectionChanged: showSelection(); break;
    case command::copyStarting:
      showAll(false);
      retryCommand = command::retryCopy;
      break;
    case command::copyFailed:
      ui::showControl(cancel, true);
      ui::showControl(retry, true);
      break;
    default: break;
  }
  return S_OK;
}

void ActionPane::onDispose() {
  ui::GdiPane::onDispose();
  layout.reset();
  // With no linked pane, a later showSelection counts nothing and hides OK, All and None.
  linkedPane.reset();
}

}  // namespace ozn::filepicker
