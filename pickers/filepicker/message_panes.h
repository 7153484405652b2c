#pragma once
// The file picker's message panes (pickers/ui/message_pane.h), between its toolbar
// and its action bar: the home pane speaks while the picker searches for picture
// sources and when it found none; the download pane while the chosen pictures are
// copied and when a copy failed.

#include <memory>
#include <string>
#include <utility>

#include "pickers/filepicker/layout.h"
#include "pickers/ui/message_pane.h"

namespace ozn::filepicker {

class CarouselPane;

// The file picker's message pane: the pickers' message pane placed by the file
// picker's layout.
class MessagePane : public FilepickerLayoutChild, public ui::MessagePane {
 public:
  using ui::MessagePane::MessagePane;

  void setLayout(std::shared_ptr<FilepickerLayout> next) override { layout = std::move(next); }

  std::shared_ptr<FilepickerLayout> layout;

 protected:
  void onDispose() override;
};

// The file picker's home pane: the search and the no-sources text.
class HomePane : public MessagePane {
 public:
  static constexpr float kTopMargin = kHomeTopMargin;
  explicit HomePane(std::shared_ptr<i18n::Localization> localization)
      : MessagePane(std::move(localization), kTopMargin) {}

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
