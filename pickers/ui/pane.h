#pragma once
// What the panes and frames of both pickers have in common. A picker window (its
// frame) is divided into child windows, the panes: GDI panes drawn with GDI and
// standard controls (toolbars, home, download and action panes) and Direct2D panes
// (the carousel and the media grid). The classes here give each kind its default
// answers to the message slots, so that a pane writes only what it does itself,
// and the texts every pane shows: each is looked up through the Localization's
// current translator whenever a pane builds it, the English text standing in when
// there is no translator.

#include <cstdint>
#include <memory>
#include <string>

#include "i18n/localization.h"
#include "pickers/ui/message_handler.h"

namespace ozn::ui {

// The text of an English msgid: the current translator's answer (empty when it
// answers nothing), the msgid itself without a translator. UTF-8.
std::string translate(const i18n::Localization* localization, const char* msgid);
// The lookup of a msgid in a context.
std::string translateInContext(const i18n::Localization* localization, const char* context, const char* msgid);
// The plural lookup; without a translator the singular for n = 1 and the plural
// for every other n.
std::string translatePlural(const i18n::Localization* localization, const char* singular, const char* plural,
                            std::uint32_t n);

// Sets the arrow cursor (the pickers' window class has none of its own).
void setArrowCursor();

// The standard controls of the GDI panes. A tooltip window (always tipping) owned
// by the pane's window; a child control of a class with its caption (UTF-8), its
// control id, its place and, when given, its font; a tool of the tooltip for one
// control, whose tip is the text (empty: no tip text). The results of these window
// calls are left to the caller: a control that could not be made is null.
HWND createTooltip(const Window& owner);
HWND createControl(const Window& parent, const char* className, const std::string& caption, DWORD style,
                   const RECT& place, int id, platform::ui::HFONT font);
void addTool(HWND tooltip, const Window& owner, HWND control, const std::string& text);
// Moves and sizes a control without changing the z-order; nothing for a null one.
void placeControl(HWND control, const RECT& place);
// Shows or hides a control; nothing for a null one.
void showControl(HWND control, bool visible);
// The caption of a control, at most `limit` UTF-16 units.
std::u16string controlText(HWND control, std::size_t limit);

// A pane's answer to the colour messages of its controls: their text in `text` on
// `background`, drawn transparently, and erased with `brush`.
HandlerResult controlColors(HDC dc, platform::ui::COLORREF background, platform::ui::COLORREF text,
                            platform::ui::HBRUSH brush);

// The owner-drawn controls of the pickers' black action strips, their text white
// and on a transparent background: a touch button filled with its brush, its
// caption centred 12 pixels below its top; a label filled with the strip's brush,
// its text from its left edge 8 pixels below its top. A font given is selected into
// the DC first; without one the DC's own stays.
void paintStripButton(HDC dc, const RECT& rect, platform::ui::HBRUSH fill, const std::u16string& caption,
                      platform::ui::HFONT font = nullptr);
void paintStripLabel(HDC dc, const RECT& rect, platform::ui::HBRUSH background, const std::u16string& text,
                     platform::ui::HFONT font = nullptr);

// A GDI pane: the localisation of its texts and its own window, kept by onCreate.
// It sets the arrow cursor over itself and is disposed when its window goes;
// disposing releases the window (a pane releases its own layout and linked pane).
class GdiPane : public MessageHandler {
 public:
  explicit GdiPane(std::shared_ptr<i18n::Localization> localization) : localization(std::move(localization)) {}

  HRESULT onCreate(Window* created) override;
  HRESULT onDestroy() override;
  HRESULT onSetCursor() override;

  // translate() through this pane's localisation.
  std::string text(const char* msgid) const { return translate(localization.get(), msgid); }

  std::shared_ptr<i18n::Localization> localization;
  WindowPtr window;

 protected:
  void onDispose() override;
  // Posts WM_COMMAND with the id in wParam and 0 in lParam to the parent of the
  // pane's window (the frame).
  void postToParent(std::uint32_t command) const;
};

// The defaults of a Direct2D pane: it draws everything itself in its paint (the
// background is never erased), sets the arrow cursor when the pointer comes in,
// and is disposed when its window goes.
class Direct2DPane : public MessageHandler {
 public:
  HRESULT onMouseEnter(PointF point) override;
  HRESULT onEraseBackground(HDC dc) override;
  HRESULT onDestroy() override;
};

// The defaults of a picker frame: the keys and the wheel go on to the pane under
// the cursor, its background is never erased (the panes cover it), and it tells
// the shell not to start AutoPlay for a device plugged in while it is open.
class Frame : public MessageHandler {
 public:
  HRESULT onMouseWheel(PointF point, WPARAM delta, WPARAM keys) override;
  HRESULT onKeyDown(UINT virtualKey) override;
  HRESULT onEraseBackground(HDC dc) override;
  HandlerResult onQueryCancelAutoPlay() override;
};

}  // namespace ozn::ui
