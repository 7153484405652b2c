// The pickers' window layer on a private Xvfb: positions in dips at 96 and 144
// DPI, S_FALSE passing mouse messages to the parent and keys and the wheel to the
// child under the cursor, the order of creation and destruction, gestures, the
// registered AutoPlay message, full screen, and the GDI wrappers the panes keep.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pickers/ui/message_handler.h"
#include "pickers/ui/window.h"
#include "platform/process.h"
#include "platform/ui/gesture.h"
#include "platform/ui/icon.h"
#include "service/gdi.h"
#include "tests/platform/ui/ui_support.h"
#include "tests/support/x_display.h"

using namespace quillet::testing;
using namespace ozn::ui;
using namespace std::chrono_literals;
using platform::E_FAIL;
using platform::E_NOTIMPL;
using platform::S_FALSE;
using platform::S_OK;

namespace {

// A handler that logs what reaches it and answers as it is told.
class Recorder : public MessageHandler {
 public:
  // `log` is held by reference, so the recorders of one window tree can write to a single list and
  // the order of events across windows can be compared. The list must outlive each recorder, as
  // `onDispose` still writes to it.
  explicit Recorder(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}

  HRESULT onCreate(Window* window) override {
    log.push_back(name + ":create");
    this->window = window;
    // The answer decides whether the window comes into being: E_FAIL refuses it, while S_OK and
    // E_NOTIMPL let it stand.
    return createAnswer;
  }
  HRESULT onDestroy() override {
    log.push_back(name + ":destroy");
    return S_OK;
  }
  HRESULT onNcDestroy() override {
    log.push_back(name + ":ncdestroy");
    return S_OK;
  }
  HRESULT onLButtonDown(PointF point) override {
    downs.push_back(point);
    // The point is recorded before the answer is given, so a pane that passes the click on with
    // S_FALSE still shows that it was asked first.
    return mouseAnswer;
  }
  HRESULT onMouseWheel(PointF point, WPARAM delta, WPARAM) override {
    // The wheel delta is signed but travels in an unsigned WPARAM. The cast keeps the low 16 bits
    // and their sign, so 0xFF88 is logged as -120.
    wheels.push_back(static_cast<std::int16_t>(delta));
    return wheelAndKeyAnswer;
  }
  HRESULT onKeyDown(UINT key) override {
    keys.push_back(key);
    return wheelAndKeyAnswer;
  }
  HRESULT onGesturePan(PointF point, DWORD flags) override {
    pans.push_back(point);
    return S_OK;
  }
  HRESULT onGestureZoom(float factor) override {
    zooms.push_back(factor);
    return S_OK;
  }
  // The second value is the message's own result, which the sender gets back from `send_message`.
  HandlerResult onQueryCancelAutoPlay() override { return {S_OK, 1}; }
  HRESULT onEraseBackground(HDC) override { return S_OK; }

  std::string name;
  std::vector<std::string>& log;
  Window* window = nullptr;
  // By default each message counts as handled. A test sets one of these to S_FALSE to see where
  // the message goes next, or sets `createAnswer` to an error before the window is created.
  HRESULT createAnswer = S_OK, mouseAnswer = S_OK, wheelAndKeyAnswer = S_OK;
  std::vector<PointF> downs;
  std::vector<int> wheels;
  std::vector<UINT> keys;
  std::vector<PointF> pans;
  std::vector<float> zooms;

 protected:
  void onDispose() override { log.push_back(name + ":dispose"); }
};

class WindowLayer : public ::testing::TestWithParam<float> {
 protected:
  // The DPI is set before a window or font is made, since both take their scale from it.
  WindowLayer() { display.setDpi(GetParam()); }

  // A full-screen frame with two panes side by side: the left one handles the
  // mouse, the right one passes it on.
  void openFrame() {
    // All three write to the fixture's `log`, which makes the order between parent and children
    // visible.
    frame = std::make_shared<Recorder>("frame", log);
    left = std::make_shared<Recorder>("left", log);
    right = std::make_shared<Recorder>("right", log);
    right->mouseAnswer = S_FALSE;
    auto [hr, window] = factory.create(POINT{platform::ui::CW_USEDEFAULT, 0}, SIZE{platform::ui::CW_USEDEFAULT, 0},
                                       frame, nullptr, platform::ui::WS_OVERLAPPEDWINDOW, 0);
    ASSERT_EQ(hr, S_OK);
    frameWindow = window;
    // Filling the screen puts the frame's origin at the screen's, so the pointer positions in the
    // tests can be read as frame coordinates: x 700 is 100 pixels into the right pane, which
    // starts at 600.
    ASSERT_EQ(frameWindow->setFullScreen(true, true, nullptr), S_OK);
    leftWindow = factory
                     .create(POINT{0, 0}, SIZE{400, 400}, left, frameWindow->handle(),
                             platform::ui::WS_CHILD | platform::ui::WS_VISIBLE, 0)
                     .second;
    rightWindow = factory
                      .create(POINT{600, 0}, SIZE{400, 400}, right, frameWindow->handle(),
                              platform::ui::WS_CHILD | platform::ui::WS_VISIBLE, 0)
                      .second;
    // The creation results were dropped above, so the pointers are what tells whether both panes
    // exist.
    ASSERT_TRUE(leftWindow && rightWindow);
    frameWindow->show(platform::ui::SW_SHOW);
    // Showing a window takes effect only after messages have gone round. Input sent before the
    // right pane is found under its own point could miss the panes.
    ASSERT_TRUE(pumpUntil([&] { return platform::ui::window_from_point(POINT{700, 100}) == rightWindow->handle(); }));
    pumpFor(100ms);
  }
  // A pixel coordinate in dips, computed as the layer does.
  float dips(int pixels) const { return static_cast<float>(pixels) * 96.0f / GetParam(); }

  // Members are destroyed in reverse order: the window references and handlers go first, then the
  // log they write to, and the display last.
  XDisplay display;
  std::vector<std::string> log;
  WindowFactory factory{nullptr, kWindowClassName};
  std::shared_ptr<Recorder> frame, left, right;
  WindowPtr frameWindow, leftWindow, rightWindow;
};

}  // namespace

TEST_P(WindowLayer, ClicksArriveInDipsAndSFalsePassesThemToTheParentInTheChildsCoordinates) {
  openFrame();
  EXPECT_EQ(frameWindow->windowRect(), (RECT{0, 0, 1280, 800}));
  EXPECT_EQ(desktopDpi(), std::make_pair(GetParam(), GetParam()));
  display.click(150, 300);
  ASSERT_TRUE(pumpUntil([&] { return !left->downs.empty(); }));
  // At 144 DPI the click at pixel 150, 300 arrives as 100, 200, because 150 * 96 / 144 is 100. At
  // 96 DPI the numbers stay the same.
  EXPECT_EQ(left->downs[0], (PointF{dips(150), dips(300)}));
  EXPECT_TRUE(frame->downs.empty());

  display.click(700, 150);
  // The frame is last to get the click, so once it has one the right pane's record is complete
  // too.
  ASSERT_TRUE(pumpUntil([&] { return !frame->downs.empty(); }));
  ASSERT_EQ(right->downs.size(), 1u);
  EXPECT_EQ(right->downs[0], (PointF{dips(100), dips(150)}));
  EXPECT_EQ(frame->downs[0], right->downs[0]) << "the parent receives the same message, coordinates unchanged";
  // The close is posted, not carried out at once, so the test pumps until the handle is null and
  // the windows are gone before the fixture takes the display down.
  frameWindow->post(platform::ui::WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return frameWindow->handle() == nullptr; }));
}

TEST_P(WindowLayer, KeysAndTheWheelThatTheFrameLeavesGoToTheChildUnderTheCursor) {
  openFrame();
  // Keys and the wheel reach the frame first, the reverse of clicks. Only its S_FALSE lets them go
  // on to a child.
  frame->wheelAndKeyAnswer = S_FALSE;
  display.movePointer(100, 100);
  display.key("Left");
  // X reports the wheel as buttons, 5 being one notch down, hence the single delta of -120.
  display.press(5);
  display.release(5);
  ASSERT_TRUE(pumpUntil([&] { return !left->keys.empty() && !left->wheels.empty(); }));
  EXPECT_EQ(frame->keys, std::vector<UINT>{platform::ui::VK_LEFT});
  EXPECT_EQ(left->keys, std::vector<UINT>{platform::ui::VK_LEFT});
  EXPECT_EQ(left->wheels, std::vector<int>{-120});

  // With the cursor over no child, nothing else receives them.
  display.movePointer(500, 700);
  display.key("Right");
  ASSERT_TRUE(pumpUntil([&] { return frame->keys.size() == 2; }));
  // Nothing can be waited for when no message is expected, so a stray one gets 100 ms to arrive
  // before the counts are checked.
  pumpFor(100ms);
  EXPECT_EQ(left->keys.size(), 1u);
  EXPECT_TRUE(right->keys.empty());
  frameWindow->post(platform::ui::WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return frameWindow->handle() == nullptr; }));
}

TEST_P(WindowLayer, ChildrenGoBetweenTheirParentsDestroyAndNcDestroyAndEveryoneIsDisposed) {
  openFrame();
  // Drops the entries from creation, leaving only the teardown to compare.
  log.clear();
  frameWindow->post(platform::ui::WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return frameWindow->handle() == nullptr; }));
  // The right pane, created last, goes first, and each child finishes all three steps before the
  // next begins. The frame can still reach its children in its destroy step but not in its
  // ncdestroy.
  EXPECT_EQ(log, (std::vector<std::string>{"frame:destroy", "right:destroy", "right:ncdestroy", "right:dispose",
                                           "left:destroy", "left:ncdestroy", "left:dispose", "frame:ncdestroy",
                                           "frame:dispose"}));
  EXPECT_TRUE(frameWindow->disposed);
  EXPECT_EQ(frameWindow->handler, nullptr);
  EXPECT_EQ(frameWindow->refCount.load(), 1) << "only the test's reference is left";
  // The object outlives its window as long as a reference is held. Calls on it then answer with an
  // error or an empty rectangle.
  EXPECT_EQ(frameWindow->setSize(SIZE{10, 10}), platform::hresult_from_win32(platform::ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(frameWindow->clientRect(), RECT{});
}

TEST_P(WindowLayer, AHandlerThatFailsCreationRefusesTheWindow) {
  std::vector<std::string> own;
  auto refusing = std::make_shared<Recorder>("refusing", own);
  refusing->createAnswer = E_FAIL;
  auto [hr, window] = factory.create(POINT{0, 0}, SIZE{10, 10}, refusing, nullptr, platform::ui::WS_POPUP, 0);
  EXPECT_TRUE(platform::failed(hr));
  EXPECT_EQ(window, nullptr);
  auto indifferent = std::make_shared<Recorder>("indifferent", own);
  // E_NOTIMPL is a failure code too, but here it means that the handler has no interest in the
  // message, so creation goes on.
  indifferent->createAnswer = E_NOTIMPL;
  auto [ok, created] = factory.create(POINT{0, 0}, SIZE{10, 10}, indifferent, nullptr, platform::ui::WS_POPUP, 0);
  EXPECT_EQ(ok, S_OK);
  ASSERT_NE(created, nullptr);
  platform::ui::destroy_window(created->handle());
}

TEST_P(WindowLayer, ZoomFactorsAreRatiosOfDistancesAndPansArriveInDips) {
  openFrame();
  HWND target = leftWindow->handle();
  platform::ui::GESTUREINFO info;
  info.dwID = platform::ui::GID_ZOOM;
  info.dwFlags = platform::ui::GF_BEGIN;
  // The argument is the distance between the fingers. The beginning sets the base and reports 1.0,
  // and 200 against 100 then gives 2.0.
  info.ullArguments = 100;
  EXPECT_EQ(platform::ui::deliver_gesture(target, info), 0);
  info.dwFlags = 0;
  info.ullArguments = 200;
  platform::ui::deliver_gesture(target, info);
  info.dwFlags = platform::ui::GF_END;
  EXPECT_EQ(platform::ui::deliver_gesture(target, info), 0) << "the end goes to the default processing";
  // Three gestures were delivered but only two factors arrive, since the end is not passed to the
  // handler as a zoom.
  EXPECT_EQ(left->zooms, (std::vector<float>{1.0f, 2.0f}));

  info.dwID = platform::ui::GID_PAN;
  info.dwFlags = platform::ui::GF_BEGIN;
  info.ptsLocation = platform::ui::POINTS{150, 300};
  platform::ui::deliver_gesture(target, info);
  ASSERT_EQ(left->pans.size(), 1u);
  EXPECT_EQ(left->pans[0], (PointF{dips(150), dips(300)}));
  frameWindow->post(platform::ui::WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return frameWindow->handle() == nullptr; }));
}

TEST_P(WindowLayer, WindowOperationsAnswerAsTheFrameworkPromises) {
  std::vector<std::string> own;
  auto handler = std::make_shared<Recorder>("plain", own);
  auto [hr, window] =
      factory.create(POINT{100, 100}, SIZE{300, 200}, handler, nullptr, platform::ui::WS_OVERLAPPEDWINDOW, 0);
  ASSERT_EQ(hr, S_OK);
  // The window is not full screen yet, so there is nothing to leave.
  EXPECT_EQ(window->setFullScreen(false, false, nullptr), platform::E_INVALIDARG);
  EXPECT_EQ(window->windowRect(), (RECT{100, 100, 400, 300}));
  EXPECT_EQ(window->placeAfter(nullptr), platform::E_HANDLE);
  EXPECT_EQ(window->setTitle(u"Select Files"), S_OK);
  EXPECT_EQ(window->title(), u"Select Files");
  EXPECT_EQ(platform::ui::get_window_text(window->handle()), "Select Files");
  EXPECT_EQ(platform::ui::send_message(window->handle(), queryCancelAutoPlayMessage(), 0, 0), 1);

  ASSERT_EQ(window->setFullScreen(true, false, nullptr), S_OK);
  EXPECT_EQ(window->windowRect(), (RECT{0, 0, 1280, 800}));
  EXPECT_EQ(platform::ui::get_window_style(window->handle()) & platform::ui::WS_CAPTION, 0u);
  ASSERT_EQ(window->setFullScreen(false, false, nullptr), S_OK);
  // Both the rectangle and the style return to what they were before full screen, and the saved
  // placement is dropped once it has been used.
  EXPECT_EQ(window->windowRect(), (RECT{100, 100, 400, 300}));
  EXPECT_EQ(platform::ui::get_window_style(window->handle()) & platform::ui::WS_OVERLAPPEDWINDOW,
            platform::ui::WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(window->savedPlacement, nullptr);

  // The suite's icon 102 at both sizes, then taken away and freed.
  setIconsFromResource(*window, platform::process::module_handle(), 102);
  // The handles are copied because releasing clears the window's own. The copies then show that
  // the icons were freed, not merely detached.
  const HICON big = window->bigIcon(), small = window->smallIcon();
  ASSERT_TRUE(platform::ui::icon_image(big) && platform::ui::icon_image(small));
  EXPECT_EQ(platform::ui::icon_image(big)->width, 32);
  EXPECT_EQ(platform::ui::icon_image(small)->width, 16);
  releaseIcons(*window);
  EXPECT_EQ(window->bigIcon(), nullptr);
  EXPECT_EQ(window->smallIcon(), nullptr);
  EXPECT_FALSE(platform::ui::icon_image(big) || platform::ui::icon_image(small)) << "both are freed";
  // WM_SETICON returns the icon it replaces, so 0 means that none was set.
  EXPECT_EQ(platform::ui::send_message(window->handle(), platform::ui::WM_SETICON, platform::ui::ICON_BIG, 0), 0)
      << "the window holds neither";
  platform::ui::destroy_window(window->handle());
}

TEST_P(WindowLayer, FontsTakeTheirHeightFromTheDpiAndAreDeletedWithTheirLastCopy) {
  // Other objects may exist already, so the counts below are compared with this one.
  std::size_t before = platform::gdi::gdi_object_count();
  {
    ozn::util::gdi::BasicFont font(32, u"Material Icons");
    ASSERT_TRUE(font);
    platform::gdi::LOGFONT logfont;
    ASSERT_TRUE(platform::gdi::get_object(font.get(), logfont));
    // 32 points are 32 * 96 / 72 = 42.67 pixels, rounded to 43, and exactly 64 at 144 DPI. The
    // minus sign asks for character height instead of cell height.
    EXPECT_EQ(logfont.lfHeight, GetParam() == 96.0f ? -43 : -64);
    EXPECT_EQ(logfont.lfCharSet, platform::gdi::DEFAULT_CHARSET);
    EXPECT_EQ(std::u16string(logfont.lfFaceName), u"Material Icons");
    ozn::util::gdi::BasicFont copy = font;
    // Copies share one handle, so the object count rises by one however many there are.
    EXPECT_EQ(copy.get(), font.get());
    EXPECT_EQ(platform::gdi::gdi_object_count(), before + 1);
    { ozn::util::gdi::BasicFont another = copy; }
    EXPECT_EQ(platform::gdi::gdi_object_count(), before + 1) << "one of several copies deletes nothing";
  }
  EXPECT_EQ(platform::gdi::gdi_object_count(), before) << "the last copy deletes the font once";
  { ozn::util::gdi::BasicBrush empty; }
  EXPECT_EQ(platform::gdi::gdi_object_count(), before);
  // LOGFONT has room for 32 characters with the terminator. The 33 given here lose the final "yz".
  std::u16string longest(31, u'x');
  ozn::util::gdi::BasicFont widest(12, (longest + u"yz").c_str());
  platform::gdi::LOGFONT logfont;
  ASSERT_TRUE(platform::gdi::get_object(widest.get(), logfont));
  EXPECT_EQ(std::u16string(logfont.lfFaceName), longest) << "a face name is cut at 31 characters";
}

// At 96 DPI pixels and dips coincide, so a missing conversion shows only in the 144 DPI run.
INSTANTIATE_TEST_SUITE_P(Dpi, WindowLayer, ::testing::Values(96.0f, 144.0f),
                         [](const ::testing::TestParamInfo<float>& info) {
                           // The cast drops the decimals, giving "At96Dpi", since a test name may
                           // not contain a point.
                           return "At" + std::to_string(static_cast<int>(info.param)) + "Dpi";
                         });
