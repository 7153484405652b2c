// The file picker's toolbar: where its buttons go at two DPIs, and in a picker
// window on a private Xvfb how it looks (white glyphs of the icon font on black),
// which buttons the frame's commands show, that clicks reach the frame as bare
// commands, that its tips speak the picker's language, and what disposing leaves.

#include <gtest/gtest.h>

#include "pickers/filepicker/commands.h"
#include "pickers/filepicker/toolbar_pane.h"
#include "pickers/ui/resources.h"
#include "platform/controls/controls.h"
#include "platform/fonts.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "tests/pickers/filepicker/support/catalogue.h"
#include "tests/pickers/filepicker/support/pictures.h"
#include "tests/platform/ui/ui_support.h"

namespace {

using namespace quillet::testing;
using namespace std::chrono_literals;
namespace pui = platform::ui;
namespace command = ozn::filepicker::command;
using ozn::filepicker::ToolbarPane;
using ozn::ui::RECT;

// --- Geometry ---------------------------------------------------------------------

struct GeometryCase {
  // Becomes part of the test's name, so it must be unique among the cases and hold only letters,
  // digits and underscores.
  const char* name;
  // Used for both axes.
  float dpi;
  // The toolbar's size in real pixels, not scaled by the DPI: 64 dips at 144 DPI are entered as
  // 96.
  int width, height;
  RECT back, home, zoomOut, zoomIn, close;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

RECT box(int x, int y, int size) { return {x, y, x + size, y + size}; }

// At 96 DPI a button is 48 pixels wide with 20 between neighbours: Back at 20, Home at 20 + 48 +
// 20 = 88. From the right, Close is at 1920 - 48 - 20 = 1852 and Zoom In at 1852 - 48 - 40 = 1764,
// with a double gap before Close. The top is (64 - 48) / 2 = 8.
const GeometryCase kGeometry[] = {
    {"FullHdAt96", 96, 1920, 64, box(20, 8, 48), box(88, 8, 48), box(1696, 8, 48), box(1764, 8, 48), box(1852, 8, 48)},
    // 72-pixel buttons, 30-pixel margins.
    {"FullHdAt144", 144, 1920, 96, box(30, 12, 72), box(132, 12, 72), box(1584, 12, 72), box(1686, 12, 72),
     box(1818, 12, 72)},
    // A toolbar lower than its buttons puts them above its top.
    {"LowAt96", 96, 800, 40, box(20, -4, 48), box(88, -4, 48), box(576, -4, 48), box(644, -4, 48), box(732, -4, 48)},
};

class ToolbarGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ToolbarGeometry, PlacesBackAndHomeLeftAndTheZoomButtonsAndCloseRight) {
  const auto& c = GetParam();
  // The full name is needed, since plain ToolbarGeometry means the fixture here.
  const ozn::ui::ToolbarGeometry geometry(c.width, c.height, {c.dpi, c.dpi});
  // The five calls share these lines, so `which` is what tells the buttons apart in a failure.
  const auto expect = [](const RECT& got, const RECT& want, const char* which) {
    EXPECT_EQ(got.left, want.left) << which;
    EXPECT_EQ(got.top, want.top) << which;
    EXPECT_EQ(got.right, want.right) << which;
    EXPECT_EQ(got.bottom, want.bottom) << which;
  };
  expect(geometry.back, c.back, "Back");
  expect(geometry.home, c.home, "Home");
  expect(geometry.zoomOut, c.zoomOut, "Zoom Out");
  expect(geometry.zoomIn, c.zoomIn, "Zoom In");
  expect(geometry.close, c.close, "Close");
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolbarGeometry, ::testing::ValuesIn(kGeometry),
                         [](const auto& info) { return std::string(info.param.name); });

// --- In a picker window -------------------------------------------------------------

// What the toolbar follows: a carousel's history and the search's results.
class Navigation : public ozn::filepicker::NavigationState {
 public:
  std::size_t historySize() const override { return history; }
  std::size_t resultCount() const override { return results; }
  // Tests set these directly; a change shows in the buttons only after the toolbar has been sent a
  // command.
  std::size_t history = 0, results = 0;
};

// The icon font, as the service adds it at start-up.
void addIconFont() {
  // A static initialiser adds the font once for the whole program, however many tests ask for it.
  static const bool added = [] {
    auto font = platform::resources::find("BINARY", ozn::ui::resource::iconFont);
    return font && platform::fonts::add_private_font(font->data(), font->size()) > 0;
  }();
  ASSERT_TRUE(added) << "the test program carries no icon font";
}

// The suite shares one X display, while each test gets its own frame, toolbar, layout and
// navigation. The toolbar starts 800 dips wide and the layout widens it to the frame's 1280
// pixels, so the positions tested are those after a resize.
class Toolbar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new XDisplay; }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    // Comes before the controls are made, so that the glyphs have their font when the buttons are
    // first drawn.
    addIconFont();
    ASSERT_TRUE(platform::controls::init_common_controls());
    auto [hr, window] = factory.create({0, 0}, {1280, 800}, frame, nullptr, pui::WS_POPUP | pui::WS_VISIBLE, 0);
    ASSERT_EQ(hr, platform::S_OK);
    frameWindow = window;
    // As the frame makes it: 800 x 64 dips, its controls, then the layout.
    toolbarWindow = createPane(factory, frameWindow, toolbar, 800, 64);
    ASSERT_TRUE(toolbarWindow);
    ASSERT_EQ(toolbar->createControls(), platform::S_OK);
    // The layout needs both windows and the height before layout() runs.
    layout->frame = frameWindow;
    layout->toolbar = toolbarWindow;
    layout->toolbarHeight = 64;
    toolbar->setLayout(layout);
    toolbar->linkedPane = navigation;
    ASSERT_EQ(layout->layout(), platform::S_OK);
    // Waits until the toolbar is the window at the middle of its widened strip; clicks and pixel
    // reads rely on that.
    ASSERT_TRUE(pumpUntil([&] { return pui::window_from_point({640, 32}) == toolbarWindow->handle(); }));
    pumpFor(50ms);
  }
  void TearDown() override {
    // A test may already have destroyed the frame, and then there is no handle left to destroy.
    if (frameWindow && frameWindow->handle()) pui::destroy_window(frameWindow->handle());
  }

  // Reads the button's own style bit, so the state of its parents plays no part. A button that was
  // never made counts as hidden.
  bool visible(pui::HWND button) const { return button && (pui::get_window_style(button) & pui::WS_VISIBLE) != 0; }
  // The order is that of CommandStep::shown: Back, Home, Zoom Out, Zoom In, Close.
  std::vector<bool> shown() const {
    return {visible(toolbar->backButton), visible(toolbar->homeButton), visible(toolbar->zoomOutButton),
            visible(toolbar->zoomInButton), visible(toolbar->closeButton)};
  }
  // In screen coordinates, which match the frame's because the frame stands at (0, 0).
  RECT placeOf(pui::HWND button) const {
    RECT r{};
    pui::get_window_rect(button, r);
    return r;
  }
  // Calls the handler directly instead of posting, so the buttons can be checked right after it
  // without pumping messages.
  ozn::ui::HandlerResult send(std::uint16_t id) {
    return toolbar->handleMessage(toolbarWindow.get(), pui::WM_COMMAND, id, 0);
  }

  static XDisplay* display_;
  // Bound when the fixture is constructed, which is after SetUpTestSuite has made the display.
  XDisplay& display = *display_;
  ozn::ui::WindowFactory factory{platform::process::module_handle(), ozn::ui::kWindowClassName};
  std::shared_ptr<RecordingFrame> frame = std::make_shared<RecordingFrame>();
  // Polish rather than the default English, so that a text which bypasses the translator shows up.
  std::shared_ptr<ToolbarPane> toolbar = std::make_shared<ToolbarPane>(polishLocalization());
  std::shared_ptr<ozn::filepicker::FilepickerLayout> layout = std::make_shared<ozn::filepicker::FilepickerLayout>();
  std::shared_ptr<Navigation> navigation = std::make_shared<Navigation>();
  ozn::ui::WindowPtr frameWindow, toolbarWindow;
};

XDisplay* Toolbar::display_ = nullptr;

TEST_F(Toolbar, ShowsOnlyCloseAtFirstAsAWhiteGlyphOnBlackAtTheRightEdge) {
  EXPECT_EQ(shown(), (std::vector<bool>{false, false, false, false, true}));
  // Made for 800 pixels, moved when the layout made the toolbar as wide as the frame.
  const RECT close = placeOf(toolbar->closeButton);
  EXPECT_EQ(close.left, 1280 - 48 - 20);
  EXPECT_EQ(close.top, 8);
  EXPECT_EQ(close.right - close.left, 48);
  // Hidden buttons are placed too: Zoom In stands at 1280 - 96 - 60 = 1124, which is 88 to the
  // left of Close at 1212.
  EXPECT_EQ(placeOf(toolbar->zoomInButton).left, 1280 - 96 - 60);

  // The glyph (a cross) is white, the rest of the button and the toolbar black.
  const auto whiteIn = [&](const XDisplay::Area& area) {
    int n = 0;
    for (auto colour : area.pixels) n += near(colour, 0xFFFFFF, 16) ? 1 : 0;
    return n;
  };
  XDisplay::Area area;
  // Painting happens while messages are pumped, so the area is read again until enough of it is
  // white. The last reading is kept for the checks below.
  ASSERT_TRUE(pumpUntil([&] {
    area = display.area(close.left, close.top, 48, 48);
    return whiteIn(area) > 100;
  })) << "the cross is drawn";
  // An upper bound as well: a button filled with white would pass the first check but not this
  // one.
  EXPECT_LT(whiteIn(area), 48 * 48 / 2);
  // Where the strokes cross: the icon font's cross, not a substitute's empty box.
  EXPECT_TRUE(near(area.at(close.left + 24, close.top + 26), 0xFFFFFF, 16))
      << std::hex << area.at(close.left + 24, close.top + 26);
  EXPECT_EQ(area.at(close.left + 1, close.top + 1), 0x000000u);
  EXPECT_EQ(display.pixel(640, 32), 0x000000u);
  // Back's box would cover x from 20 to 68 and y from 8 to 56, so this point lies inside it.
  EXPECT_EQ(display.pixel(30, 32), 0x000000u) << "Back is hidden";
}

struct CommandStep {
  const char* what;
  std::uint16_t id;
  std::size_t history, results;
  std::vector<bool> shown;  // Back, Home, Zoom Out, Zoom In, Close
};

// The steps build on each other, as each starts from the buttons the one before left. levelChanged
// shows Back from one level and Home from two; searchFinished shows the zoom buttons once there
// are results. Reordering the rows changes what is expected.
TEST_F(Toolbar, TheFramesCommandsShowTheButtonsByHistoryAndResultsAndACopyHidesThem) {
  const CommandStep steps[] = {
      {"a search that found nothing", command::searchFinished, 0, 0, {false, false, false, false, true}},
      {"a search that found a source", command::searchFinished, 0, 1, {false, false, true, true, true}},
      {"an empty history", command::levelChanged, 0, 1, {false, false, true, true, true}},
      {"one level down", command::levelChanged, 1, 1, {true, false, true, true, true}},
      {"two levels down", command::levelChanged, 2, 1, {true, true, true, true, true}},
      {"three levels down", command::levelChanged, 3, 1, {true, true, true, true, true}},
      {"back at one level", command::levelChanged, 1, 1, {true, false, true, true, true}},
      {"some other command", 119, 3, 0, {true, false, true, true, true}},
      {"a copy starting", command::copyStarting, 3, 1, {false, false, false, false, true}},
  };
  for (const auto& step : steps) {
    navigation->history = step.history;
    navigation->results = step.results;
    // The row with command 119 carries a history of 3 and no results, yet expects the buttons of
    // the row before: an unrelated command must not make the toolbar look at its state again.
    const auto answer = send(step.id);
    EXPECT_EQ(answer.hr, platform::S_OK) << step.what << ": never left to the default procedure";
    EXPECT_EQ(shown(), step.shown) << step.what;
  }
  EXPECT_TRUE(frame->commands.empty()) << "the frame's commands are not sent back";
}

TEST_F(Toolbar, AClickGoesToTheFrameAsTheButtonsBareCommand) {
  navigation->history = 2;
  navigation->results = 1;
  // Two commands are needed to bring up all five buttons: this one shows Back and Home, the next
  // the zoom buttons.
  send(command::levelChanged);
  send(command::searchFinished);
  pumpFor(50ms);
  const std::pair<pui::HWND, std::uint32_t> buttons[] = {{toolbar->backButton, command::back},
                                                         {toolbar->homeButton, command::home},
                                                         {toolbar->zoomOutButton, command::zoomOut},
                                                         {toolbar->zoomInButton, command::zoomIn},
                                                         {toolbar->closeButton, command::close}};
  for (const auto& [button, id] : buttons) {
    const RECT r = placeOf(button);
    // The number of commands is compared, not just the last one, so the wait ends only on a
    // command that arrived after this click.
    const std::size_t before = frame->commands.size();
    // A real pointer click through the X display, so it also proves that the button is visible and
    // can be reached. The frame has no routes here and only records.
    display.click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ASSERT_TRUE(pumpUntil([&] { return frame->commands.size() > before; })) << "button " << id;
    EXPECT_EQ(frame->commands.back(), id);
  }
}

TEST_F(Toolbar, ItsTipsSpeakThePickersLanguage) {
  const RECT close = placeOf(toolbar->closeButton);
  // Two moves inside the button, so the pointer both enters it and moves within it before the tip
  // is awaited.
  display.movePointer(close.left + 10, close.top + 10);
  display.movePointer(close.left + 12, close.top + 12);
  ASSERT_TRUE(pumpUntil([&] { return pui::is_window_visible(toolbar->tooltip); }));
  // The catalogue's translation of "Close".
  EXPECT_EQ(pui::get_window_text(toolbar->tooltip), "Zamknij");
}

TEST_F(Toolbar, DestroyingItsWindowReleasesWindowLayoutAndLinkedPaneAndASecondDisposeFindsThemEmpty) {
  // Destroys the frame, not the toolbar, whose window goes with it as a child.
  pui::destroy_window(frameWindow->handle());
  EXPECT_FALSE(toolbar->window);
  EXPECT_FALSE(toolbar->layout);
  EXPECT_FALSE(toolbar->linkedPane);
  // Only the fixture's own pointer is left, so the toolbar has given up its share.
  EXPECT_EQ(navigation.use_count(), 1);
  toolbar->dispose();
  EXPECT_FALSE(toolbar->window);
}

// The printer picker's kind of toolbar: Back, Home and Close only. The shared
// placing leaves the empty zoom fields alone.
class ThreeButtonToolbar : public ozn::ui::Toolbar {
 public:
  using ozn::ui::Toolbar::Toolbar;
  void createControls() {
    using Geometry = ozn::ui::ToolbarGeometry;
    // Each row ties a button field to the geometry field that places it, along with its command,
    // glyph and text. Being static, the table outlives this call.
    static constexpr ozn::ui::ToolbarButton kButtons[] = {
        {&Toolbar::backButton, &Geometry::back, 101, U'\uE5C4', "Back", false},
        {&Toolbar::homeButton, &Geometry::home, 102, U'\uE88A', "Home", false},
        {&Toolbar::closeButton, &Geometry::close, 100, U'\uE5CD', "Close", true},
    };
    createButtons(kButtons);
  }
};

TEST_F(Toolbar, AToolbarWithoutZoomButtonsPlacesTheThreeItHas) {
  // No localisation is passed, since this test checks places and glyphs and reads no translated
  // text.
  auto three = std::make_shared<ThreeButtonToolbar>(nullptr);
  auto window = createPane(factory, frameWindow, three, 800, 64);
  three->createControls();
  EXPECT_EQ(three->zoomInButton, nullptr);
  EXPECT_EQ(three->zoomOutButton, nullptr);
  EXPECT_EQ(placeOf(three->closeButton).left, 800 - 48 - 20);
  // The new width alone has to move Close, from 800 - 68 = 732 to 1000 - 68 = 932. Home is
  // measured from the left edge and stays at 88.
  window->setBounds({0, 100}, {1000, 64});
  pumpFor(20ms);
  EXPECT_EQ(placeOf(three->closeButton).left, 1000 - 48 - 20);
  EXPECT_EQ(placeOf(three->homeButton).left, 88);
  // The button's window text is the glyph itself, not the word "Close".
  EXPECT_EQ(pui::get_window_text(three->closeButton), "\uE5CD");
  pui::destroy_window(window->handle());
  // Destroying only this child window must release the toolbar's hold on it, while the frame lives
  // on until TearDown.
  EXPECT_FALSE(three->window);
}

}  // namespace
