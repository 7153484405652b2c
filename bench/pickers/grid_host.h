#pragma once
// What the pickers' benchmarks run on: the imaging and catalog environment, a
// private Xvfb, and a 1280 x 800 frame window with the media grid in its top 600
// pixels, set up as the file picker sets it up; animations on a manual clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pickers/filepicker/media_pane.h"
#include "pickers/ui/pane.h"
#include "platform/animation/animation.h"
#include "shell/model/shell_item.h"
#include "tests/support/x_display.h"

namespace quillet::bench {

class GridHost {
 public:
  // std::runtime_error when the windows cannot be opened.
  GridHost();
  ~GridHost();
  GridHost(const GridHost&) = delete;
  GridHost& operator=(const GridHost&) = delete;

  // Handles messages until done(), waiting a little for more in between; false
  // after the timeout. With `longest`, the longest single message (seconds).
  bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(10),
                 double* longest = nullptr);
  // A folder of the file system as the catalog's item.
  static std::shared_ptr<ozn::shell::model::ShellItem> folderItem(const std::string& path);

  std::shared_ptr<platform::animation::manual_clock> clock;
  std::unique_ptr<testing::XDisplay> display;
  std::shared_ptr<ozn::ui::WindowFactory> factory;
  std::shared_ptr<ozn::ui::Frame> frame;
  ozn::ui::WindowPtr frameWindow;
  std::shared_ptr<ozn::filepicker::MediaPane> media;
  ozn::ui::WindowPtr mediaWindow;

 private:
  std::uintptr_t token_ = 0;
};

}  // namespace quillet::bench
