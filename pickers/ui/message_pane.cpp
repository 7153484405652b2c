/*
 * Shows a centred message, a count and a moving bar on a white pane. Once the window exists,
 * createControls makes the three controls; until then the size, text, count and busy calls leave
 * the null handles alone. The message and counter are owner-drawn: setMessage and setCount store a
 * caption and invalidate the control, and onDrawItem later reads the caption back and paints it.
 * showBusy and stopBusy switch the counter and bar together.
 */
#include "pickers/ui/message_pane.h"

#include "platform/controls/controls.h"
#include "platform/gdi/gdi.h"

namespace ozn::ui {

namespace pui = platform::ui;
namespace controls = platform::controls;
namespace gdi = platform::gdi;
using platform::S_OK;

namespace {

constexpr pui::UINT kMarqueeMs = 40;

pui::RECT rectAt(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }

}  // namespace

// Only the margins scale with the DPI; the counter's offset and height and the bar's height are
// pixels. For 1000 x 600 at 144 DPI with an 80 dip margin, mx is 36 and my 120: the message spans
// (36, 120) to (964, 480), the counter 196 to 276 down.
MessagePane::Geometry MessagePane::geometry(int width, int height, std::pair<float, float> dpi, float margin) {
  const int mx = static_cast<int>(24 * dpi.first / 96);
  const int my = static_cast<int>(margin * dpi.second / 96);
  return {rectAt(mx, my, width - 2 * mx, height - 2 * my),
          rectAt(mx, my + kCounterOffset, width - 2 * mx, kCounterHeight), rectAt(0, 0, width, kBarHeight)};
}

MessagePane::MessagePane(std::shared_ptr<i18n::Localization> localization, float topMargin)
    : GdiPane(std::move(localization)), topMargin(topMargin) {}

HRESULT MessagePane::onCreate(Window* created) {
  // The base call sets window, which the font step below tests.
  GdiPane::onCreate(created);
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
  const pui::RECT client = window->clientRect();
  const Geometry g = geometry(client.right, client.bottom, desktopDpi(), topMargin);
  const auto make = [&](const char* className, platform::DWORD style, const pui::RECT& r) {
    return createControl(*window, className, "", pui::WS_CHILD | pui::WS_VISIBLE | style, r, 0, font.get());
  };
  message = make(controls::WC_STATIC, controls::SS_OWNERDRAW, g.message);
  counter = make(controls::WC_STATIC, controls::SS_OWNERDRAW, g.counter);
  progress = createControl(*window, controls::PROGRESS_CLASS, "",
                           pui::WS_CHILD | pui::WS_VISIBLE | controls::PBS_MARQUEE, g.progress, 0, nullptr);
  if (progress) {
    // A themed progress bar ignores both colour messages, so the theme is set first.
    controls::set_window_theme(progress, u"", u"");
    pui::send_message(progress, controls::CCM_SETBKCOLOR, 0, kBackground);
    pui::send_message(progress, controls::PBM_SETBARCOLOR, 0, kBar);
  }
  return S_OK;
}

HRESULT MessagePane::onSize(int width, int height) {
  // Windows can send WM_SIZE while the window is still being created, before there are controls to
  // place.
  if (!message) return S_OK;
  const Geometry g = geometry(width, height, desktopDpi(), topMargin);
  placeControl(message, g.message);
  placeControl(counter, g.counter);
  placeControl(progress, g.progress);
  return S_OK;
}

HRESULT MessagePane::onEraseBackground(HDC dc) {
  if (!window) return S_OK;
  gdi::fill_rect(dc, window->clientRect(), background.get());
  return S_OK;
}

HandlerResult MessagePane::onCtlColor(UINT, HDC dc, HWND) {
  // The controls erase with this brush, but the pane keeps owning it.
  return controlColors(dc, kBackground, kText, background.get());
}

HRESULT MessagePane::onDrawItem(WPARAM, DRAWITEMSTRUCT* item) {
  // Any other owner-drawn control is answered S_OK undrawn, so a derived pane must paint its own
  // before it calls this.
  if (!item || (item->hwndItem != message && item->hwndItem != counter)) return S_OK;
  const std::u16string text = controlText(item->hwndItem, kMaxDrawnText);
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
    // Emptied before it is shown, so the count of an earlier run doesn't flash up.
    pui::set_window_text(counter, "");
    showControl(counter, true);
  }
  if (progress) {
    pui::send_message(progress, controls::PBM_SETMARQUEE, 1, kMarqueeMs);
    showControl(progress, true);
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
    showControl(counter, false);
    pui::set_window_text(counter, "");
  }
  if (progress) {
    showControl(progress, false);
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
    // The test looks at the text so far: an empty first translation adds no separator, while an
    // empty one between two others leaves two in a row.
    if (!joined.empty()) joined += "\r\n\r\n";
    joined += text(msgid);
  }
  return joined;
}

}  // namespace ozn::ui
