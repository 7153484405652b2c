#pragma once
// The white message pane of the pickers: a large centred message, a running count
// under its first line and a thin marquee bar along the top edge, between the
// toolbar and the action bar. It holds the controls, geometry, colours and drawing
// and the busy and message states; each picker's home pane (and the file picker's
// download pane) is one, with its own commands and texts and its picker's layout.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "pickers/ui/pane.h"
#include "service/gdi.h"

namespace ozn::ui {

class MessagePane : public GdiPane {
 public:
  static constexpr platform::ui::COLORREF kBackground = 0xFFFFFF;
  static constexpr platform::ui::COLORREF kText = 0x424242;
  static constexpr platform::ui::COLORREF kBar = 0x50AF4C;  // red 76, green 175, blue 80
  static constexpr int kCounterOffset = 76;                 // pixels below the message's top
  static constexpr int kCounterHeight = 80;
  static constexpr int kBarHeight = 20;
  static constexpr std::size_t kMaxDrawnText = 639;  // UTF-16 units
  // The message's top margin in the pickers' home panes, in dips.
  static constexpr float kHomeTopMargin = 80;

  // Where the controls go in a client area of width x height pixels; the message's
  // top margin is topMargin dips.
  struct Geometry {
    RECT message, counter, progress;
  };
  static Geometry geometry(int width, int height, std::pair<float, float> dpi, float topMargin);

  MessagePane(std::shared_ptr<i18n::Localization> localization, float topMargin);

  // The message, the counter and the marquee bar; S_OK.
  HRESULT createControls();

  HRESULT onCreate(Window* created) override;
  HRESULT onSize(int width, int height) override;
  HRESULT onEraseBackground(HDC dc) override;
  HandlerResult onCtlColor(UINT message, HDC dc, HWND control) override;
  HRESULT onDrawItem(WPARAM controlId, DRAWITEMSTRUCT* drawItem) override;

  // The message with an empty running count and the marquee; the pane shown on top.
  void showBusy(const std::string& text);
  // The count in decimal when it is greater than 0, else nothing.
  void setCount(std::int64_t count);
  // Counter hidden and emptied, bar hidden, marquee stopped.
  void stopBusy();
  void setMessage(const std::string& text);
  void showPane();
  void hidePane();
  // Texts joined by an empty line (CR LF CR LF), each translated.
  std::string paragraphs(std::initializer_list<const char*> msgids) const;

  const float topMargin;
  HWND message = nullptr;
  HWND counter = nullptr;
  HWND progress = nullptr;
  util::gdi::BasicFont font;
  util::gdi::BasicBrush background;
};

}  // namespace ozn::ui
