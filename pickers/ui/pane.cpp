/*
 * Supplies the shared groundwork of the pickers' windows: translated text, thin calls for making,
 * placing and reading controls, drawing for the action strips, and default message answers. The
 * helpers keep no state. GdiPane takes its window in onCreate and lets it go when onDestroy
 * disposes it, so the pointer is usable only between the two. The answers take effect in
 * handleMessage: S_OK marks a message as handled, and Frame's S_FALSE sends keys and the wheel on
 * to the child under the cursor.
 */
#include "pickers/ui/pane.h"

#include <algorithm>

#include "cutl/encoding.h"
#include "platform/controls/controls.h"

namespace ozn::ui {

namespace pui = platform::ui;
using platform::S_FALSE;
using platform::S_OK;

namespace {

i18n::Translator* currentTranslator(const i18n::Localization* localization) {
  return localization ? localization->translator.get() : nullptr;
}

// Building a std::string from a null pointer is undefined, and a lookup answers with a plain
// pointer, so null becomes an empty string here.
std::string orEmpty(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

std::string translate(const i18n::Localization* localization, const char* msgid) {
  if (auto* translator = currentTranslator(localization)) return orEmpty(translator->gettext(msgid));
  return orEmpty(msgid);
}

std::string translateInContext(const i18n::Localization* localization, const char* context, const char* msgid) {
  if (auto* translator = currentTranslator(localization)) return orEmpty(translator->pgettext(context, msgid));
  return orEmpty(msgid);
}

std::string translatePlural(const i18n::Localization* localization, const char* singular, const char* plural,
                            std::uint32_t n) {
  if (auto* translator = currentTranslator(localization)) return orEmpty(translator->ngettext(singular, plural, n));
  return orEmpty(n == 1 ? singular : plural);
}

void setArrowCursor() { pui::set_cursor(pui::load_cursor(pui::IDC_ARROW)); }

HWND createTooltip(const Window& owner) {
  namespace controls = platform::controls;
  return pui::create_window(0, controls::TOOLTIPS_CLASS, {}, pui::WS_POPUP | controls::TTS_ALWAYSTIP,
                            pui::CW_USEDEFAULT, pui::CW_USEDEFAULT, pui::CW_USEDEFAULT, pui::CW_USEDEFAULT,
                            owner.handle(), owner.instance, nullptr);
}

HWND createControl(const Window& parent, const char* className, const std::string& caption, DWORD style,
                   const RECT& place, int id, platform::ui::HFONT font) {
  // A RECT holds edges while the call wants a size: left 36 and right 964 give a width of 928.
  HWND control = pui::create_window(0, className, caption, style, place.left, place.top, place.right - place.left,
                                    place.bottom - place.top, parent.handle(), parent.instance, nullptr, id);
  // WM_SETFONT does not hand the font over: the caller must keep it alive as long as the control
  // uses it.
  if (control != nullptr && font != nullptr)
    pui::send_message(control, pui::WM_SETFONT, reinterpret_cast<WPARAM>(font), 1);
  return control;
}

void addTool(HWND tooltip, const Window& owner, HWND control, const std::string& text) {
  namespace controls = platform::controls;
  if (tooltip == nullptr || control == nullptr) return;
  const std::u16string wide = cutl::encoding::to_utf16(text);
  controls::TOOLINFO tool;
  // The tool is identified by the control's handle, and the tooltip subclasses the control to see
  // its mouse messages without relaying.
  tool.uFlags = controls::TTF_IDISHWND | controls::TTF_SUBCLASS;
  tool.hwnd = owner.handle();
  tool.uId = reinterpret_cast<std::uintptr_t>(control);
  tool.lpszText = wide.c_str();
  // lpszText points into wide, which lives until this synchronous send returns.
  pui::send_message(tooltip, controls::TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&tool));
}

void placeControl(HWND control, const RECT& place) {
  if (control == nullptr) return;
  pui::set_window_pos(control, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                      pui::SWP_NOZORDER | pui::SWP_NOOWNERZORDER);
}

void showControl(HWND control, bool visible) {
  if (control != nullptr) pui::show_window(control, visible ? pui::SW_SHOW : pui::SW_HIDE);
}

std::u16string controlText(HWND control, std::size_t limit) {
  // WM_GETTEXT counts the terminator in the buffer size but not in its answer: a limit of 639
  // needs 640 units and yields at most 639.
  std::u16string text(limit + 1, u'\0');
  const LRESULT copied =
      pui::send_message(control, pui::WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(copied > 0 ? std::min(static_cast<std::size_t>(copied), limit) : 0);
  return text;
}

namespace {

constexpr pui::COLORREF kStripText = 0xFFFFFF;

void prepareStripText(HDC dc, pui::HFONT font, UINT align) {
  namespace gdi = platform::gdi;
  gdi::set_bk_mode(dc, gdi::TRANSPARENT);
  gdi::set_text_color(dc, kStripText);
  if (font) gdi::select_object(dc, font);
  gdi::set_text_align(dc, align);
}

}  // namespace

HandlerResult controlColors(HDC dc, pui::COLORREF background, pui::COLORREF text, pui::HBRUSH brush) {
  platform::gdi::set_bk_mode(dc, platform::gdi::TRANSPARENT);
  platform::gdi::set_bk_color(dc, background);
  platform::gdi::set_text_color(dc, text);
  return {S_OK, reinterpret_cast<LRESULT>(brush)};
}

void paintStripButton(HDC dc, const RECT& rect, pui::HBRUSH fill, const std::u16string& caption, pui::HFONT font) {
  platform::gdi::fill_rect(dc, rect, fill);
  prepareStripText(dc, font, platform::gdi::TA_CENTER);
  // With TA_CENTER, x is the middle of the text. It is half the width without rect.left, so rect
  // is expected to start at 0, as a control's own area does.
  platform::gdi::text_out(dc, (rect.right - rect.left) / 2, rect.top + 12, caption);
}

void paintStripLabel(HDC dc, const RECT& rect, pui::HBRUSH background, const std::u16string& text, pui::HFONT font) {
  platform::gdi::fill_rect(dc, rect, background);
  prepareStripText(dc, font, platform::gdi::TA_LEFT);
  platform::gdi::text_out(dc, 0, rect.top + 8, text);
}

HRESULT GdiPane::onCreate(Window* created) {
  window = created;
  return S_OK;
}

HRESULT GdiPane::onDestroy() {
  dispose();
  return S_OK;
}

HRESULT GdiPane::onSetCursor() {
  setArrowCursor();
  return S_OK;
}

void GdiPane::onDispose() { window.reset(); }

void GdiPane::postToParent(std::uint32_t command) const {
  if (!window) return;
  // Posted, not sent: the call returns without waiting for the frame to act on the command.
  if (HWND parent = window->parent()) pui::post_message(parent, pui::WM_COMMAND, command, 0);
}

HRESULT Direct2DPane::onMouseEnter(PointF) {
  setArrowCursor();
  return S_OK;
}

HRESULT Direct2DPane::onEraseBackground(HDC) { return S_OK; }

HRESULT Direct2DPane::onDestroy() {
  dispose();
  return S_OK;
}

HRESULT Frame::onMouseWheel(PointF, WPARAM, WPARAM) { return S_FALSE; }
HRESULT Frame::onKeyDown(UINT) { return S_FALSE; }
HRESULT Frame::onEraseBackground(HDC) { return S_OK; }
// S_OK marks the message as answered, and the 1 is what tells the shell to cancel.
HandlerResult Frame::onQueryCancelAutoPlay() { return {S_OK, 1}; }

}  // namespace ozn::ui
