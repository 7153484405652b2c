#pragma once
// The white message panes of the pickers: a large centred message, a running count
// under its first line and a thin marquee bar along the top edge, between the
// toolbar and the action bar. The home pane speaks while the picker searches for
// picture sources and when it found none; the download pane while the chosen
// pictures are copied and when a copy failed. MessagePane holds what they share
// (controls, geometry, colours, drawing and the busy and message states), so that
// the printer picker's home pane is one too, with its own commands.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "pickers/filepicker/layout.h"
#include "pickers/ui/pane.h"
#include "service/gdi.h"

namespace ozn::filepicker {

class CarouselPane;

class MessagePane : public FilepickerLayoutChild, public ui::GdiPane {
 public:
  static constexpr platform::ui::COLORREF kBackground = 0xFFFFFF;
  static constexpr platform::ui::COLORREF kText = 0x424242;
  static constexpr platform::ui::COLORREF kBar = 0x50AF4C;  // red 76, green 175, blue 80
  static constexpr int kCounterOffset = 76;       // pixels below the message's top
  static constexpr int kCounterHeight = 80;
  static constexpr int kBarHeight = 20;
  static constexpr std::size_t kMaxDrawnText = 639;  // UTF-16 units

  // Where the controls go in a client area of width x height pixels; the message's
  // top margin is topMargin dips.
  struct Geometry {
    ui::RECT message, counter, progress;
  };
  static Geometry geometry(int width, int height, std::pair<float, float> dpi, float topMargin);

  MessagePane(std::shared_ptr<i18n::Localization> localization, float topMargin);

  void setLayout(std::shared_ptr<FilepickerLayout> next) override { layout = std::move(next); }
  // The message, the counter and the marquee bar; S_OK.
  HRESULT createControls();

  HRESULT onCreate(ui::Window* created) override;
  HRESULT onSize(int width, int height) override;
  HRESULT onEraseBackground(ui::HDC dc) override;
  ui::HandlerResult onCtlColor(ui::UINT message, ui::HDC dc, ui::HWND control) override;
  HRESULT onDrawItem(ui::WPARAM controlId, ui::DRAWITEMSTRUCT* drawItem) override;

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
  std::shared_ptr<FilepickerLayout> layout;
  ui::HWND message = nullptr;
  ui::HWND counter = nullptr;
  ui::HWND progress = nullptr;
  util::gdi::BasicFont font;
  util::gdi::BasicBrush background;

 protected:
  void onDispose() override;
};

// The file picker's home pane: the search and the no-sources text.
class HomePane : public MessagePane {
 public:
  static constexpr float kTopMargin = 80;
  explicit HomePane(std::shared_ptr<i18n::Localization> localization) : MessagePane(std::move(localization), kTopMargin) {}

  std::string noSourcesText() const;
  HRESULT onCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;

  std::shared_ptr<CarouselPane> linkedPane;

 protected:
  void onDispose() override;
};

// The file picker's download pane: the copy and its failure.
class DownloadPane : public MessagePane {
 public:
  static constexpr float kTopMargin = 160;
  explicit DownloadPane(std::shared_ptr<i18n::Localization> localization)
      : MessagePane(std::move(localization), kTopMargin) {}

  std::string copyFailureText() const;
  HRESULT onCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
};

}  // namespace ozn::filepicker
