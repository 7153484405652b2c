// The file picker's action bar and frame layout: where the bar's controls go
// (compact and wide, two DPIs), where the layout puts the six panes, and in a
// picker window on a private Xvfb, in Polish, with the media grid over 300
// pictures: the selection counted in the status text with Polish plural forms,
// the upper-cased captions, the colours drawn, the buttons' commands, and which
// controls each phase of the picker shows.

#include "pickers/filepicker/action_pane.h"

#include <gtest/gtest.h>

#include "pickers/filepicker/commands.h"
#include "platform/process.h"
#include "tests/pickers/filepicker/support/catalogue.h"
#include "tests/pickers/filepicker/support/pictures.h"
#include "tests/platform/ui/ui_support.h"
#include "tests/shell/support/catalog_environment.h"

namespace {

using namespace quillet::testing;
using namespace std::chrono_literals;
namespace pui = platform::ui;
namespace command = ozn::filepicker::command;
using ozn::ui::RECT;

// Checks the bar's arithmetic first without a window, then its live behaviour, then the frame
// layout. The table rows go straight into ActionGeometry and are compared edge by edge. The window
// tests share one display and one picture folder, while each builds its own MediaHost, whose
// recording frame logs the commands that clicks post. Commands travel from bar to frame to grid
// and return as a new selection count, so the tests pump messages until the expected text or
// command turns up instead of checking straight after a click.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);

// Takes a width and height although RECT stores edges. The checks are non-fatal, so one wrong
// rectangle reports all its differing values, labelled with `which`.
void expectRect(const RECT& got, int x, int y, int width, int height, const char* which) {
  EXPECT_EQ(got.left, x) << which;
  EXPECT_EQ(got.top, y) << which;
  EXPECT_EQ(got.right - got.left, width) << which;
  EXPECT_EQ(got.bottom - got.top, height) << which;
}

// --- Geometry ---------------------------------------------------------------------

struct GeometryCase {
  const char* name;
  float dpi;
  int width, height;
  // Decided by the width in pixels, not scaled by DPI: 1920 pixels at 144 DPI is only 1280 dips
  // and still counts as wide, while 1280 pixels at 96 DPI is compact.
  bool compact;
  int margin, button, buttonHeight;
  // Left edges in pixels, apart from statusWidth. Wide at 96 DPI: Cancel starts at 1920 - 16 - 240
  // = 1664 and OK at 1664 - 16 - 240 = 1408. All starts at 960 - 8 - 240 = 712 and None at 960 + 8
  // = 968. The status ends at 16 + 688 = 704, half a margin before All.
  int status, statusWidth, okRetry, cancel, all, none;
};

// GoogleTest finds this by its name and prints the case name in failures instead of the struct's
// raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

const GeometryCase kGeometry[] = {
    {"WideAt96", 96, 1920, 80, false, 16, 240, 48, 16, 688, 1408, 1664, 712, 968},
    {"CompactAt96", 96, 1280, 80, true, 8, 200, 48, 8, 424, 864, 1072, 436, 644},
    // Exactly 1600 pixels is not compact yet.
    {"ExactlyAtTheLimit", 96, 1600, 80, false, 16, 240, 48, 16, 528, 1088, 1344, 552, 808},
    {"WideAt144", 144, 1920, 120, false, 24, 360, 72, 24, 552, 1152, 1536, 588, 972},
};

class ActionGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ActionGeometry, PutsTheStatusLeftOkRetryAndCancelRightAndAllAndNoneAroundTheCentre) {
  const auto& c = GetParam();
  const ozn::filepicker::ActionGeometry g(c.width, c.height, {c.dpi, c.dpi});
  EXPECT_EQ(g.compact, c.compact);
  // The controls share one row centred in the bar: (80 - 48) / 2 = 16 at 96 DPI, (120 - 72) / 2 =
  // 24 at 144.
  const int y = (c.height - c.buttonHeight) / 2;
  expectRect(g.status, c.status, y, c.statusWidth, c.buttonHeight, "status");
  // OK and Retry have one rectangle between them, so the bar must not show both at once.
  expectRect(g.okRetry, c.okRetry, y, c.button, c.buttonHeight, "OK and Retry");
  expectRect(g.cancel, c.cancel, y, c.button, c.buttonHeight, "Cancel");
  expectRect(g.all, c.all, y, c.button, c.buttonHeight, "All");
  expectRect(g.none, c.none, y, c.button, c.buttonHeight, "None");
  EXPECT_EQ(g.none.left - g.all.right, c.margin) << "All and None one margin apart";
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ActionGeometry, ::testing::ValuesIn(kGeometry),
                         [](const auto& info) { return std::string(info.param.name); });

// --- In a picker window -------------------------------------------------------------

class ActionBar : public ::testing::Test {
 protected:
  // The folder and the display are made once for the suite. They must exist before the first
  // fixture object, whose members bind to the display while it is constructed.
  static void SetUpTestSuite() {
    folder_ = new PictureFolder(300, 200, 150, {0xE02020, 0x20C040, 0x2040E0});
    display_ = new XDisplay;
  }
  static void TearDownTestSuite() {
    delete display_;
    delete folder_;
    display_ = nullptr;
    folder_ = nullptr;
  }
  // The host already exists here, since members are constructed before SetUp runs; this lets its
  // first messages be handled.
  void SetUp() override { pumpFor(50ms); }

  // Reads the control's own style bit, so the answer does not depend on whether its parents are
  // shown. A control that was not made counts as hidden.
  bool visible(pui::HWND control) const { return control && (pui::get_window_style(control) & pui::WS_VISIBLE) != 0; }
  // Status, OK, Cancel, Retry, All, None.
  std::vector<bool> shown() const {
    // The order here must match Phase::shown, because the two vectors are compared whole.
    const auto& a = *host.action;
    return {visible(a.status), visible(a.ok), visible(a.cancel), visible(a.retry), visible(a.all), visible(a.none)};
  }
  std::string status() const { return pui::get_window_text(host.action->status); }
  // Returns without waiting for the command to arrive, so callers pump afterwards. A failed ASSERT
  // leaves only this helper, not the calling test.
  void click(pui::HWND control) {
    RECT r{};
    ASSERT_TRUE(pui::get_window_rect(control, r));
    display.click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  void clickThumbnail(int i) {
    // Counted before the click, so that an earlier selection notice cannot satisfy the wait below.
    const auto before = host.frame->count(command::selectionChanged);
    const auto at = host.pictureCentre(i);
    display.click(at.x, at.y);
    ASSERT_TRUE(pumpUntil([&] { return host.frame->count(command::selectionChanged) > before; }));
    pumpFor(30ms);
  }
  // Waits for the status text to become `text`.
  bool statusBecomes(const std::string& text) {
    return pumpUntil([&] { return status() == text; });
  }

  static PictureFolder* folder_;
  static XDisplay* display_;
  XDisplay& display = *display_;
  // Must stay declared after `display`: members are initialised in declaration order, and this one
  // uses that reference.
  MediaHost host{display, 600, polishLocalization()};
};

PictureFolder* ActionBar::folder_ = nullptr;
XDisplay* ActionBar::display_ = nullptr;

TEST_F(ActionBar, CountsTheGridsSelectionInPolishAndItsAllAndNoneActOnTheGrid) {
  auto& action = *host.action;
  EXPECT_EQ(status(), "");
  EXPECT_EQ(pui::get_window_text(action.ok), "GOTOWE");
  EXPECT_EQ(pui::get_window_text(action.cancel), "ANULUJ");
  EXPECT_EQ(pui::get_window_text(action.retry), "PONÓW");
  EXPECT_EQ(pui::get_window_text(action.all), "WSZYSTKIE");
  EXPECT_EQ(pui::get_window_text(action.none), "ŻADNE");

  host.show(folder_->item());
  ASSERT_TRUE(statusBecomes("Wybierz jeden lub więcej plików..."));
  // With nothing selected OK stays hidden, while All and None are offered because a folder is
  // shown.
  EXPECT_EQ(shown(), (std::vector<bool>{true, false, true, false, true, true}));

  // One, few and many: the catalogue's three plural forms.
  clickThumbnail(3);
  EXPECT_TRUE(statusBecomes("(1) Wybrano plik.")) << status();
  EXPECT_TRUE(visible(action.ok));
  clickThumbnail(4);
  clickThumbnail(5);
  EXPECT_TRUE(statusBecomes("(3) Wybrano pliki.")) << status();
  clickThumbnail(6);
  clickThumbnail(7);
  EXPECT_TRUE(statusBecomes("(5) Wybrano plików.")) << status();
  // A second click on a selected picture takes it out again, so five become four and the text
  // returns from the many form to the few form.
  clickThumbnail(4);
  EXPECT_TRUE(statusBecomes("(4) Wybrano pliki.")) << status();

  // What the bar draws: the status text white on black, each button in its colour.
  ASSERT_TRUE(host.settle());
  RECT r{};
  pui::get_window_rect(action.status, r);
  const auto text = display.area(r.left, r.top, r.right - r.left, r.bottom - r.top);
  int white = 0;
  for (auto colour : text.pixels) white += near(colour, 0xFFFFFF, 40) ? 1 : 0;
  EXPECT_GT(white, 50) << "the status text is drawn";
  // The captured area is addressed in screen coordinates, as the window rectangle is. This corner
  // sample stands for the background.
  EXPECT_TRUE(near(text.at(r.right - 2, r.bottom - 2), 0x000000, 8));
  // Four pictures are still selected, so OK is visible and can be sampled. Retry is left out
  // because it is hidden.
  const std::pair<pui::HWND, std::uint32_t> colours[] = {
      {action.ok, 0x00C853}, {action.cancel, 0xD50000}, {action.all, 0x2196F3}, {action.none, 0x2196F3}};
  for (const auto& [button, colour] : colours) {
    pui::get_window_rect(button, r);
    EXPECT_TRUE(near(display.pixel(r.left + 3, r.top + 3), colour, 8))
        << pui::get_window_text(button) << ": " << std::hex << display.pixel(r.left + 3, r.top + 3);
  }

  // None through the frame to the grid, and the count back to the bar.
  click(action.none);
  ASSERT_TRUE(statusBecomes("Wybierz jeden lub więcej plików...")) << status();
  EXPECT_EQ(host.frame->count(command::none), 1);
  EXPECT_FALSE(visible(action.ok));
  click(action.all);
  // All selects the pictures on screen, not all 300 in the folder. `last` lies one past the range,
  // so the difference is the count. Only the "(n) " prefix is compared, since the plural form
  // after it varies with the number.
  const auto onScreen = host.media->grid.last - host.media->grid.first;
  ASSERT_TRUE(pumpUntil([&] { return status().starts_with("(" + std::to_string(onScreen) + ") "); })) << status();
  EXPECT_TRUE(visible(action.ok));

  click(action.ok);
  ASSERT_TRUE(pumpUntil([&] { return host.frame->count(command::ok) == 1; }));
  click(action.cancel);
  ASSERT_TRUE(pumpUntil([&] { return host.frame->count(command::cancel) == 1; }));
}

// One step of a sequence played on a single bar. A row's expectations can depend on the rows
// before it, so their order matters.
struct Phase {
  const char* what;
  std::uint16_t id;          // 0: none sent
  bool found;                // the search's results hold a source
  std::vector<bool> shown;   // status, OK, Cancel, Retry, All, None
  std::uint16_t retryPosts;  // what a click on Retry posts; 0: Retry is not clicked
};

TEST_F(ActionBar, EachPhaseShowsItsControlsAndRetryRepeatsWhatStartedLast) {
  auto& action = *host.action;
  // Retry follows the latest start: after a search it posts retrySearch, after a copy retryCopy.
  // The last row sends a command that must change nothing, so it expects the failed copy's
  // controls and its retry again.
  const Phase phases[] = {
      {"made", 0, false, {true, false, true, false, false, false}, 0},
      {"a search starting", command::searchStarting, false, {false, false, false, false, false, false}, 0},
      {"a search that found nothing",
       command::searchFinished,
       false,
       {false, false, true, true, false, false},
       command::retrySearch},
      {"a search starting again", command::searchStarting, false, {false, false, false, false, false, false}, 0},
      {"a search that found a source", command::searchFinished, true, {true, false, true, false, false, false}, 0},
      {"no folder shown yet", command::levelChanged, true, {true, false, true, false, false, false}, 0},
      {"a copy starting", command::copyStarting, true, {false, false, false, false, false, false}, 0},
      {"a copy that failed", command::copyFailed, true, {false, false, true, true, false, false}, command::retryCopy},
      {"some other command", 119, true, {false, false, true, true, false, false}, command::retryCopy},
  };
  for (const auto& phase : phases) {
    // The results are replaced before the command is sent, because the same searchFinished leads
    // to Retry when they are empty and to the status text when they hold a source.
    host.media->results = std::make_shared<ozn::shell::model::Collection>();
    if (phase.found) host.media->results->items.push_back(folder_->item());
    if (phase.id != 0) {
      // Calls the handler directly instead of posting, so that its answer can be checked.
      const auto answer = action.handleMessage(host.actionWindow.get(), pui::WM_COMMAND, phase.id, 0);
      EXPECT_EQ(answer.hr, platform::S_OK) << phase.what;
    }
    pumpFor(20ms);
    EXPECT_EQ(shown(), phase.shown) << phase.what;
    if (phase.retryPosts == 0) continue;
    // The log keeps growing over the phases, so the wait is for a new entry and the check looks at
    // the last one.
    const auto before = host.frame->commands.size();
    click(action.retry);
    ASSERT_TRUE(pumpUntil([&] { return host.frame->commands.size() > before; })) << phase.what;
    EXPECT_EQ(host.frame->commands.back(), phase.retryPosts) << phase.what;
  }
  // The prompt is still the control's text although the last phase hides the control.
  EXPECT_EQ(status(), "Wybierz jeden lub więcej plików...");
}

TEST_F(ActionBar, WithoutATranslatorTheEnglishTextsCountTheSelection) {
  // A second host on the same display, made without a localization; the fixture's Polish one stays
  // beside it.
  MediaHost english{display, 600};
  EXPECT_EQ(pui::get_window_text(english.action->ok), "OK");
  EXPECT_EQ(pui::get_window_text(english.action->none), "NONE");
  english.show(folder_->item());
  const auto& thumbnails = english.media->thumbnails;
  const std::pair<int, const char*> counts[] = {
      {0, "Please select one or more files..."}, {1, "(1) File selected."}, {3, "(3) Files selected."}};
  for (const auto& [n, expected] : counts) {
    // Sets the first n bits and clears the others, so each count starts afresh: n = 1 selects only
    // thumbnail 0. The bits are set behind the grid's back, so the test sends selectionChanged
    // itself.
    for (int i = 0; i < 3; ++i)
      thumbnails[static_cast<std::size_t>(i)]->setStateBit(ozn::filepicker::Thumbnail::kSelected, i < n);
    english.action->handleMessage(english.actionWindow.get(), pui::WM_COMMAND, command::selectionChanged, 0);
    EXPECT_EQ(pui::get_window_text(english.action->status), expected);
  }
}

TEST_F(ActionBar, ResizingMovesTheControlsAndTheFontsStay) {
  auto& action = *host.action;
  const auto font = action.buttonFont.get();
  host.actionWindow->setBounds({0, 720}, {1920, 80});
  pumpFor(20ms);
  RECT r{};
  pui::get_window_rect(action.cancel, r);
  // The same places as the WideAt96 row, moved down by the bar's top edge at 720.
  expectRect(r, 1664, 720 + 16, 240, 48, "Cancel, no longer compact");
  pui::get_window_rect(action.none, r);
  EXPECT_EQ(r.left, 968);
  // Compares handles: the very same font must survive the resize, not merely an equal one.
  EXPECT_EQ(action.buttonFont.get(), font);
  platform::gdi::LOGFONT logfont;
  ASSERT_TRUE(platform::gdi::get_object(font, logfont));
  // 16 points at 96 DPI are 16 * 96 / 72 = 21.3 pixels, cut to 21. The minus sign means character
  // height rather than cell height.
  EXPECT_EQ(logfont.lfHeight, -21) << "16 points, as made for a compact bar";

  // A bar whose controls are not made yet is left alone.
  ozn::filepicker::ActionPane bare(nullptr);
  // A size message can come before the controls exist; it must succeed and create nothing.
  EXPECT_EQ(bare.onSize(1920, 80), platform::S_OK);
  EXPECT_EQ(bare.status, nullptr);
}

TEST_F(ActionBar, TheLayoutStacksToolbarCarouselMediaAndActionAndPutsHomeAndDownloadBetween) {
  // Six panes of the frame, made small, and the heights the frame gives them.
  auto layout = std::make_shared<ozn::filepicker::FilepickerLayout>();
  // Called before any field is set, so the missing frame must be reported as an error.
  EXPECT_EQ(layout->layout(), platform::E_POINTER) << "no frame window";
  std::vector<ozn::ui::WindowPtr> panes;
  for (int i = 0; i < 6; ++i)
    panes.push_back(createPane(host.factory, host.frameWindow, std::make_shared<RecordingFrame>(), 10, 10));
  layout->frame = host.frameWindow;
  layout->toolbar = panes[0];
  layout->home = panes[1];
  layout->download = panes[2];
  layout->carousel = panes[3];
  layout->media = panes[4];
  layout->action = panes[5];
  layout->toolbarHeight = 64;
  layout->carouselHeight = 300;
  layout->actionHeight = 80;
  ASSERT_EQ(layout->layout(), platform::S_OK);
  // The frame covers the screen from its top left corner: screen places are frame places.
  const auto place = [](const ozn::ui::WindowPtr& pane) {
    RECT r{};
    pui::get_window_rect(pane->handle(), r);
    return r;
  };
  expectRect(place(panes[0]), 0, 0, 1280, 64, "toolbar");
  // Home and download fill everything between toolbar and action bar, 656 pixels, the same space
  // that carousel and media divide between them.
  expectRect(place(panes[1]), 0, 64, 1280, 800 - 64 - 80, "home");
  expectRect(place(panes[2]), 0, 64, 1280, 800 - 64 - 80, "download");
  expectRect(place(panes[3]), 0, 64, 1280, 300, "carousel");
  // Media gets what the fixed heights leave: 800 - 64 - 300 - 80 = 356 pixels, starting at 64 +
  // 300 = 364.
  expectRect(place(panes[4]), 0, 364, 1280, 800 - 64 - 300 - 80, "media");
  expectRect(place(panes[5]), 0, 720, 1280, 80, "action");
  // The carousel grows (its thumbnails changed): the media grid below it shrinks.
  layout->carouselHeight = 400;
  ASSERT_EQ(layout->layout(), platform::S_OK);
  // The 100 pixels the carousel gains come off the media pane alone: its top moves to 464 and its
  // height falls to 256.
  expectRect(place(panes[4]), 0, 464, 1280, 800 - 64 - 400 - 80, "media under a taller carousel");
  // These windows hang under the fixture's frame and are destroyed while it still exists.
  for (auto& pane : panes) pui::destroy_window(pane->handle());
}

}  // namespace
