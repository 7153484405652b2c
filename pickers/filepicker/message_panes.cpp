#include "pickers/filepicker/message_panes.h"

#include <algorithm>

#include "cutl/encoding.h"
#include "pickers/filepicker/commands.h"
#include "pickers/filepicker/carousel_pane.h"
#include "platform/controls/controls.h"
#include "platform/gdi/gdi.h"

namespace ozn::filepicker {

namespace pui = platform::ui;
namespace controls = platform::controls;
namespace gdi = platform::gdi;
using platform::S_OK;

namespace {


constexpr pui::UINT kMarqueeMs = 40;
// The frame's broadcast that ends the download pane's busy state.
constexpr std::uint16_t kCopyEnded = 119;

pui::RECT rectAt(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }

void place(pui::HWND control, const pui::RECT& r) {
  if (control)
    pui::set_window_pos(control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                        pui::SWP_NOZORDER | pui::SWP_NOACTIVATE);
}

}  // namespace

MessagePane::Geometry MessagePane::geometry(int width, int height, std::pair<float, float> dpi, float margin) {
  const int mx = static_cast<int>(24 * dpi.first / 96);
  const int my = static_cast<int>(margin * dpi.second / 96);
  return {rectAt(mx, my, width - 2 * mx, height - 2 * my), rectAt(mx, my + kCounterOffset, width - 2 * mx, kCounterHeight),
          rectAt(0, 0, width, kBarHeight)};
}

MessagePane::MessagePane(std::shared_ptr<i18n::Localization> localization, float topMargin)
    : GdiPane(std::move(localization)), topMargin(topMargin) {}

HRESULT MessagePane::onCreate(ui::Window* created) {
  ui::GdiPane::onCreate(created);
  background = util::gdi::BasicBrush(gdi::create_solid_brush(kBackground));
  if (window) {
    const pui::HWND hwnd = window->handle();
    const pui::HDC dc = gdi::get_dc(hwnd);
    font = util::gdi::BasicFont(24, u"Arial", dc);
    if (dc) gdi::release_dc(hwnd, dc);
  }
  return S_OK;
}

HRESULT MessagePane::createControls() {
  if (!window || !window->handle()) return S_OK;
  const pui::HWND hwnd = window->handle();
  const pui::RECT client = window->clientRect();
  const Geometry g = geometry(client.right, client.bottom, ui::desktopDpi(), topMargin);
  const auto make = [&](const char* className, platform::DWORD style, const pui::RECT& r) {
    return pui::create_window(0, className, "", pui::WS_CHILD | pui::WS_VISIBLE | style, r.left, r.top,
                              r.right - r.left, r.bottom - r.top, hwnd, window->instance, nullptr);
  };
  message = make(controls::WC_STATIC, controls::SS_OWNERDRAW, g.message);
  counter = make(controls::WC_STATIC, controls::SS_OWNERDRAW, g.counter);
  for (pui::HWND text : {message, counter})
    if (text && font) pui::send_message(text, pui::WM_SETFONT, reinterpret_cast<pui::WPARAM>(font.get()), 1);
  progress = make(controls::PROGRESS_CLASS, controls::PBS_MARQUEE, g.progress);
  if (progress) {
    controls::set_window_theme(progress, u"", u"");
    pui::send_message(progress, controls::CCM_SETBKCOLOR, 0, kBackground);
    pui::send_message(progress, controls::PBM_SETBARCOLOR, 0, kBar);
  }
  return S_OK;
}

HRESULT MessagePane::onSize(int width, int height) {
  if (!message) return S_OK;
  const Geometry g = geometry(width, height, ui::desktopDpi(), topMargin);
  place(message, g.message);
  place(counter, g.counter);
  place(progress, g.progress);
  return S_OK;
}

HRESULT MessagePane::onEraseBackground(ui::HDC dc) {
  if (!window) return S_OK;
  gdi::fill_rect(dc, window->clientRect(), background.get());
  return S_OK;
}

ui::HandlerResult MessagePane::onCtlColor(ui::UINT, ui::HDC dc, ui::HWND) {
  gdi::set_bk_mode(dc, gdi::TRANSPARENT);
  gdi::set_bk_color(dc, kBackground);
  gdi::set_text_color(dc, kText);
  return {S_OK, reinterpret_cast<ui::LRESULT>(background.get())};
}

HRESULT MessagePane::onDrawItem(ui::WPARAM, ui::DRAWITEMSTRUCT* item) {
  if (!item || (item->hwndItem != message && item->hwndItem != counter)) return S_OK;
  std::u16string text = cutl::encoding::to_utf16(pui::get_window_text(item->hwndItem));
  if (text.size() > kMaxDrawnText) text.resize(kMaxDrawnText);
  pui::RECT r = item->rcItem;
  gdi::fill_rect(item->hDC, r, background.get());
  gdi::draw_text(item->hDC, text, r, gdi::DT_CENTER);
  return S_OK;
}

void MessagePane::setMessage(const std::string& text) {
  if (!message) return;
  pui::set_window_text(message, text);
  pui::invalidate_rect(message, nullptr, true);
  // The picker's window says what its message pane says, for assistive tools.
  if (window)
    if (pui::HWND frame = window->parent()) pui::set_window_description(frame, text);
}

void MessagePane::showBusy(const std::string& text) {
  setMessage(text);
  if (counter) {
    pui::set_window_text(counter, "");
    pui::show_window(counter, pui::SW_SHOWNORMAL);
  }
  if (progress) {
    pui::send_message(progress, controls::PBM_SETMARQUEE, 1, kMarqueeMs);
    pui::show_window(progress, pui::SW_SHOWNORMAL);
  }
  showPane();
}

void MessagePane::setCount(std::int64_t count) {
  if (!counter) return;
  pui::set_window_text(counter, count > 0 ? std::to_string(count) : std::string());
  pui::invalidate_rect(counter, nullptr, true);
}

void MessagePane::stopBusy() {
  if (counter) {
    pui::show_window(counter, pui::SW_HIDE);
    pui::set_window_text(counter, "");
  }
  if (progress) {
    pui::show_window(progress, pui::SW_HIDE);
    pui::send_message(progress, controls::PBM_SETMARQUEE, 0, 0);
  }
}

void MessagePane::showPane() {
  if (!window) return;
  window->show(pui::SW_SHOWNORMAL);
  window->setZOrder(0);  // HWND_TOP
}

void MessagePane::hidePane() {
  if (window) window->show(pui::SW_HIDE);
}

std::string MessagePane::paragraphs(std::initializer_list<const char*> msgids) const {
  std::string joined;
  for (const char* msgid : msgids) {
    if (!joined.empty()) joined += "\r\n\r\n";
    joined += text(msgid);
  }
  return joined;
}

void MessagePane::onDispose() {
  layout.reset();
  ui::GdiPane::onDispose();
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
    case kCopyEnded: stopBusy(); break;
    default: break;
  }
  return S_OK;
}

}  // namespace ozn::filepicker
