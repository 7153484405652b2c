// The file picker's home and download panes in a frame on a private Xvfb at 96
// and 144 DPI: what they show as the picker's commands arrive: the search's
// message with its running count and marquee, the no-sources text (also published
// as the picker window's text), a hidden home pane once sources were found, and the copy's message and failure text.
// The screenshots are checked by pixel samples: dark text where the message and count stand, white margins above them,
// the green marquee along the top edge.

#include "pickers/filepicker/message_panes.h"

#include <gtest/gtest.h>

#include "pickers/filepicker/carousel_pane.h"
#include "platform/controls/controls.h"
#include "platform/process.h"
#include "tests/pickers/filepicker/support/pictures.h"
#include "tests/platform/ui/ui_support.h"
#include "tests/shell/support/catalog_environment.h"

namespace {

using namespace quillet::testing;
using namespace std::chrono_literals;
namespace pui = platform::ui;
using ozn::filepicker::DownloadPane;
using ozn::filepicker::HomePane;
using ozn::filepicker::MessagePane;

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);

// The top margins of the two panes, at which tests/pickers/ui checks the message
// pane's geometry.
static_assert(HomePane::kTopMargin == 80 && DownloadPane::kTopMargin == 160);

// A frame with the two panes as the picker makes them, and the carousel whose
// result collection the home pane reads.
class PanesHost {
 public:
  PanesHost()
      : factory(platform::process::module_handle(), ozn::ui::kWindowClassName),
        frame(std::make_shared<RecordingFrame>()),
        home(std::make_shared<HomePane>(nullptr)),
        download(std::make_shared<DownloadPane>(nullptr)),
        carousel(std::make_shared<ozn::filepicker::CarouselPane>(nullptr)) {
    EXPECT_TRUE(platform::controls::init_common_controls());
    auto [hr, window] = factory.create({0, 0}, {1280, 800}, frame, nullptr, pui::WS_POPUP | pui::WS_VISIBLE, 0);
    EXPECT_EQ(hr, platform::S_OK);
    frameWindow = window;
    frameWindow->setTitle(u"Panes");
    const auto make = [&](const std::shared_ptr<MessagePane>& pane, platform::DWORD style) {
      auto [paneHr, paneWindow] =
          factory.create({0, 0}, {1280, 700}, pane, frameWindow->handle(), style, pui::WS_EX_CONTROLPARENT);
      EXPECT_EQ(paneHr, platform::S_OK);
      pane->createControls();
      return paneWindow;
    };
    homeWindow = make(home, pui::WS_CHILD | pui::WS_VISIBLE);
    downloadWindow = make(download, pui::WS_CHILD);
    carousel->results = std::make_shared<ozn::shell::model::Collection>();
    home->linkedPane = carousel;
    pumpFor(100ms);
  }
  ~PanesHost() {
    frameWindow->post(pui::WM_CLOSE, 0, 0);
    pumpUntil([&] { return frameWindow->handle() == nullptr; });
  }
  // Posts the command, waits until a marker posted after it has been handled, and
  // lets the panes paint.
  void command(const ozn::ui::WindowPtr& pane, std::uint32_t id, pui::LPARAM lParam = 0) {
    constexpr std::uint32_t kMarker = 9999;
    const int markers = frame->count(kMarker);
    pane->post(pui::WM_COMMAND, id, lParam);
    frameWindow->post(pui::WM_COMMAND, kMarker, 0);
    EXPECT_TRUE(pumpUntil([&] { return frame->count(kMarker) > markers; }));
    pumpFor(150ms);
  }

  ozn::ui::WindowFactory factory;
  std::shared_ptr<RecordingFrame> frame;
  std::shared_ptr<HomePane> home;
  std::shared_ptr<DownloadPane> download;
  std::shared_ptr<ozn::filepicker::CarouselPane> carousel;
  ozn::ui::WindowPtr frameWindow, homeWindow, downloadWindow;
};

// How many pixels of a screen band are text-dark (0x424242 drawn on white).
int darkPixels(XDisplay& display, int top, int bottom, int left = 0, int right = 1280) {
  const auto area = display.area(left, top, right - left, bottom - top);
  int n = 0;
  for (auto p : area.pixels) n += ((p >> 16) & 0xFF) < 0xA0 && ((p >> 8) & 0xFF) < 0xA0 ? 1 : 0;
  return n;
}
int greenPixels(XDisplay& display, int top, int bottom) {
  const auto area = display.area(0, top, 1280, bottom - top);
  int n = 0;
  for (auto p : area.pixels) n += near(p, 0x4CAF50, 24) ? 1 : 0;
  return n;
}

// One display for the suite (a display that ends under the thread's windows is
// noticed only by the next one made on it); each case sets its DPI.
class MessagePanes : public ::testing::TestWithParam<float> {
 protected:
  static void SetUpTestSuite() { display_ = new XDisplay; }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  MessagePanes() { display.setDpi(GetParam()); }
  int px(float dips) const { return static_cast<int>(dips * GetParam() / 96); }
  static XDisplay* display_;
  XDisplay& display = *display_;
};

XDisplay* MessagePanes::display_ = nullptr;

TEST_P(MessagePanes, TheHomePaneShowsTheSearchItsCountAndTheNoSourcesText) {
  PanesHost host;
  const int my = px(HomePane::kTopMargin);
  host.command(host.homeWindow, 108);
  EXPECT_EQ(pui::get_window_text(host.home->message), "Searching, one moment please...");
  EXPECT_EQ(darkPixels(display, 24, my - 2), 0) << "white above the message";
  EXPECT_GT(darkPixels(display, my, my + 40), 50) << "the message's first line";
  EXPECT_TRUE(pumpUntil([&] { return greenPixels(display, 0, 20) > 20; })) << "the marquee runs along the top";

  host.command(host.homeWindow, 110, 7);
  EXPECT_EQ(pui::get_window_text(host.home->counter), "7");
  EXPECT_GT(darkPixels(display, my + 76, my + 120, 600, 680), 10) << "the count, centred under the first line";
  host.command(host.homeWindow, 110, 0);
  EXPECT_EQ(pui::get_window_text(host.home->counter), "") << "no 0 is shown";

  host.command(host.homeWindow, 112);
  const std::string text = host.home->noSourcesText();
  EXPECT_EQ(pui::get_window_text(host.home->message), text);
  EXPECT_EQ(display.shownWindow("Panes")->text, text);
  EXPECT_FALSE(pui::is_window_visible(host.home->progress));
  EXPECT_FALSE(pui::is_window_visible(host.home->counter));
  EXPECT_EQ(greenPixels(display, 0, 20), 0) << "the bar is gone";
  // Five paragraphs, an empty line between them: text in the first line's band and
  // white in the band of the empty line after it.
  EXPECT_GT(darkPixels(display, my, my + 30), 50);
  EXPECT_TRUE(pui::is_window_visible(host.homeWindow->handle()));

  // A search that found a source hides the pane.
  host.carousel->results->items.push_back(std::make_shared<ozn::shell::model::Collection>());
  host.command(host.homeWindow, 108);
  host.command(host.homeWindow, 112);
  EXPECT_FALSE(pui::is_window_visible(host.homeWindow->handle()));
}

TEST_P(MessagePanes, TheDownloadPaneShowsTheCopyAndItsFailureOverTheHomePane) {
  PanesHost host;
  const int my = px(DownloadPane::kTopMargin);
  host.command(host.downloadWindow, 115);
  host.command(host.homeWindow, 115);
  EXPECT_TRUE(pui::is_window_visible(host.downloadWindow->handle()));
  EXPECT_FALSE(pui::is_window_visible(host.homeWindow->handle()));
  EXPECT_EQ(pui::get_window_text(host.download->message), "Copying files, one moment please...");
  EXPECT_EQ(darkPixels(display, 24, my - 2), 0);
  EXPECT_GT(darkPixels(display, my, my + 40), 50);
  host.command(host.downloadWindow, 117, 3);
  EXPECT_EQ(pui::get_window_text(host.download->counter), "3");

  host.command(host.downloadWindow, 118);
  EXPECT_EQ(pui::get_window_text(host.download->message),
            "Cannot copy a file.\r\n\r\nPlease be sure your removable card or USB device is connected.\r\n\r\n"
            "Press the Retry button to continue or press the Cancel button to exit.");
  EXPECT_FALSE(pui::is_window_visible(host.download->progress));
  EXPECT_EQ(greenPixels(display, 0, 20), 0);
  EXPECT_GT(darkPixels(display, my, my + 40), 50);

  host.command(host.downloadWindow, 108);
  EXPECT_FALSE(pui::is_window_visible(host.downloadWindow->handle()));
}

INSTANTIATE_TEST_SUITE_P(Dpi, MessagePanes, ::testing::Values(96.0f, 144.0f),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

}  // namespace
