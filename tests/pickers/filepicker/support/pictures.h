#pragma once
// What the file picker's suites run on: a folder of fixture pictures (JPEGs named
// p0000.jpg, p0001.jpg... whose colours go round a palette, optionally one whose
// bytes are no picture at all) as a catalog item, and a window on a private Xvfb
// hosting a media grid set up as the picker's frame sets it up, with its commands
// to the frame recorded and its animations on a manual clock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pickers/filepicker/action_pane.h"
#include "pickers/filepicker/media_pane.h"
#include "pickers/ui/pane.h"
#include "pickers/ui/window.h"
#include "platform/animation/animation.h"
#include "shell/model/shell_item.h"
#include "tests/support/child_process.h"
#include "tests/support/x_display.h"

namespace quillet::testing {

class PictureFolder {
 public:
  PictureFolder(int count, int width, int height, std::vector<std::uint32_t> palette, int brokenAt = -1);
  const std::string& path() const { return folder_.path(); }
  static std::string name(int index);
  // The folder as the catalog's item (its children are read when asked).
  std::shared_ptr<ozn::shell::model::ShellItem> item() const;
  const std::vector<std::uint32_t> palette;
  const int width, height;

 private:
  TempFolder folder_;
};

// A folder (the children given) whose listing stops at a gate before child
// `gateAt` until the test opens it, as a slow drive would; it hands each child to
// the caller's filter and counts those it handed out.
class GatedFolder : public ozn::shell::model::Collection {
 public:
  explicit GatedFolder(std::size_t gateAt) : gateAt_(gateAt) {}
  ozn::shell::model::Result<ozn::shell::model::ItemRange> findChildren(
      const ozn::shell::model::KindSet& kinds, const ozn::shell::model::Filter& filter) override;
  // Waits (at most ten seconds) until a listing stands at the gate.
  bool waitAtGate();
  void openGate();
  // Waits (at most ten seconds) until the listing has returned or thrown.
  bool waitUntilReturned();
  std::size_t offered() const { return offered_; }

 private:
  const std::size_t gateAt_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool atGate_ = false, open_ = false, returned_ = false;
  std::atomic<std::size_t> offered_{0};
};

// The clock of every animation of the test program.
std::shared_ptr<platform::animation::manual_clock> animationClock();

// The frame's part: records the commands the panes post; keys and the wheel go on
// to the child under the cursor as a picker frame sends them.
class RecordingFrame : public ozn::ui::Frame {
 public:
  platform::HRESULT onCommand(ozn::ui::WPARAM wParam, ozn::ui::LPARAM) override;
  int count(std::uint32_t command) const;
  std::vector<std::uint32_t> commands;
  // Where the frame passes each command on to, as the picker's frame routes them.
  std::map<std::uint32_t, std::vector<ozn::ui::HWND>> routes;

 protected:
  void onDispose() override {}
};

// A pane's window as the frame makes it: a child of the frame at (0, 0), of a size
// in dips, visible unless asked not to be.
ozn::ui::WindowPtr createPane(ozn::ui::WindowFactory& factory, const ozn::ui::WindowPtr& frame,
                              std::shared_ptr<ozn::ui::MessageHandler> pane, float widthDips, float heightDips,
                              bool visible = true);

// A full-screen frame window at the display's size with a media grid in its top
// `mediaHeight` pixels and the action bar (80 pixels, in the localisation's
// language; English without one) at its bottom, the frame routing the grid's
// commands to the bar and the bar's All and None to the grid.
class MediaHost {
 public:
  explicit MediaHost(XDisplay& display, int mediaHeight = 600,
                     std::shared_ptr<ozn::i18n::Localization> localization = nullptr);
  ~MediaHost();
  // Shows the folder and waits until it has landed and every visible thumbnail is loaded.
  void show(const std::shared_ptr<ozn::shell::model::Item>& folder);
  // Moves the clock and handles messages until the folder is listed, no animation
  // runs and the loader is idle.
  bool settle();
  bool loaderIdle() const;
  // The screen pixel at the centre of the picture drawn for thumbnail i.
  std::uint32_t pictureColour(int i);
  ozn::ui::POINT pictureCentre(int i) const;
  void close();

  XDisplay& display;
  const int width, height;
  ozn::ui::WindowFactory factory;
  std::shared_ptr<RecordingFrame> frame;
  ozn::ui::WindowPtr frameWindow;
  std::shared_ptr<ozn::filepicker::MediaPane> media;
  ozn::ui::WindowPtr mediaWindow;
  std::shared_ptr<ozn::filepicker::ActionPane> action;
  ozn::ui::WindowPtr actionWindow;
  // The size of the pictures shown (to find where they are drawn).
  float pictureWidth = 200, pictureHeight = 150;
};

// Whether two 0xRRGGBB colours differ by at most `tolerance` in each channel.
bool near(std::uint32_t a, std::uint32_t b, int tolerance = 24);

}  // namespace quillet::testing
