// Menus, the menu bar and accelerators on a private Xvfb: menus read from resource
// texts and looked up, the bar worked by Alt, F10, mnemonics, arrows, Enter, Escape
// and the mouse with its popups readable from their windows, the window graying items
// as a popup drops, the focus given back, and accelerator keys sent as commands.

#include "platform/controls/menu.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/process.h"
#include "tests/platform/controls/control_host.h"

using namespace quillet::testing;
using namespace platform::ui;
using namespace platform::controls;
using namespace std::chrono_literals;

namespace {

// Menus and accelerator tables are both looked up in this module by number, and the two kinds are
// numbered apart: 128 is a good menu as well as a good table, 129 a bad one of each.
const HINSTANCE kModule = platform::process::module_handle();

TEST(Menus, AreReadFromTheirResourceTextAndLookedUp) {
  // The later tests rely on the layout checked here: File holds Open (1) and Exit (2), Edit holds
  // Copy (3, grayed), a separator and Paste (4), and the bar's third entry is a plain command (9)
  // with no popup.
  HMENU menu = load_menu(kModule, 128);
  ASSERT_NE(menu, nullptr) << platform::last_error();
  ASSERT_EQ(get_menu_item_count(menu), 3);
  HMENU file = get_sub_menu(menu, 0), edit = get_sub_menu(menu, 1);
  ASSERT_NE(file, nullptr);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(get_sub_menu(menu, 2), nullptr);
  EXPECT_EQ(get_menu_string(menu, 0, MF_BYPOSITION), "&File");
  EXPECT_EQ(get_menu_item_id(menu, 0), -1) << "a popup has no id";
  EXPECT_EQ(get_menu_item_id(menu, 2), 9);
  // Texts come back as written, with the mnemonic mark and the doubled ampersand still in them. A
  // shown popup's text, read further down, has its marks removed.
  EXPECT_EQ(get_menu_string(menu, 9, MF_BYCOMMAND), "&Now && then");
  EXPECT_EQ(get_menu_item_count(file), 2);
  EXPECT_EQ(get_menu_item_id(file, 1), 2);
  EXPECT_EQ(get_menu_item_count(edit), 3);
  EXPECT_EQ(get_menu_string(edit, 3, MF_BYCOMMAND), "&Copy\tCtrl+C");
  EXPECT_EQ(get_menu_state(edit, 1, MF_BYPOSITION), MF_SEPARATOR);
  EXPECT_EQ(get_menu_state(edit, 0, MF_BYPOSITION), MF_GRAYED) << "the grayed option";
  EXPECT_EQ(get_menu_state(edit, 2, MF_BYPOSITION), MF_ENABLED);

  // By command the bar's popups are searched too.
  EXPECT_EQ(get_menu_state(menu, 3, MF_BYCOMMAND), MF_GRAYED);
  // Enabling returns the state the item had before, so the old value is compared here and the new
  // one has to be read separately. The call goes through the bar's handle, the next check through
  // Edit's own, which shows that both reach the same item.
  EXPECT_EQ(enable_menu_item(menu, 3, MF_BYCOMMAND | MF_ENABLED), static_cast<int>(MF_GRAYED));
  EXPECT_EQ(get_menu_state(edit, 0, MF_BYPOSITION), MF_ENABLED);
  // The reverse way round: position 1 of File is the item with id 2, grayed through the popup and
  // then read by its id from the bar.
  EXPECT_EQ(enable_menu_item(file, 1, MF_BYPOSITION | MF_GRAYED), static_cast<int>(MF_ENABLED));
  EXPECT_EQ(get_menu_state(menu, 2, MF_BYCOMMAND), MF_GRAYED);
  EXPECT_EQ(enable_menu_item(menu, 77, MF_BYCOMMAND | MF_GRAYED), -1);
  // The state is unsigned, so "no such item" is -1 cast to UINT, a value with all its bits set,
  // and must be tested for before looking at single flags.
  EXPECT_EQ(get_menu_state(menu, 77, MF_BYCOMMAND), static_cast<UINT>(-1));
  EXPECT_EQ(get_menu_string(edit, 1, MF_BYPOSITION), std::nullopt) << "a separator has no text";

  // A popup belongs to one menu; popups hold no popups.
  HMENU other = create_menu(), inner = create_popup_menu();
  // File already hangs in the first menu, so this is refused. The error code is read straight
  // after each refused call, before another call can replace it.
  EXPECT_FALSE(append_menu(other, MF_POPUP, reinterpret_cast<std::uintptr_t>(file), "&Again"));
  EXPECT_EQ(platform::last_error(), platform::ERROR_INVALID_PARAMETER);
  // The inner popup is new and belongs to no menu, so the only ground for this refusal is that
  // Edit is itself a popup.
  EXPECT_FALSE(append_menu(edit, MF_POPUP, reinterpret_cast<std::uintptr_t>(inner), "&Inner"));
  EXPECT_EQ(platform::last_error(), platform::ERROR_NOT_SUPPORTED);
  // A refused append takes no ownership: the inner popup is still the test's to destroy, and
  // destroying the other menu leaves File alive in its first one.
  EXPECT_TRUE(destroy_menu(inner));
  EXPECT_TRUE(destroy_menu(other));

  EXPECT_TRUE(destroy_menu(menu));
  EXPECT_FALSE(destroy_menu(menu)) << "destroyed with its popups";
  EXPECT_FALSE(destroy_menu(file));
  // A destroyed handle counts -1 items, which keeps it apart from a live menu that is empty.
  EXPECT_EQ(get_menu_item_count(menu), -1);
}

// One number that must not load. The accelerators flag picks the loader, and so which of the two
// numberings the id belongs to.
struct BadResource {
  const char* name;
  std::uint32_t id;
  bool accelerators;
  platform::DWORD error;
};
void PrintTo(const BadResource& bad, std::ostream* out) { *out << bad.name; }

class BadMenuResources : public ::testing::TestWithParam<BadResource> {};

TEST_P(BadMenuResources, AreRefusedWithTheirReason) {
  // Cleared first, so that an error left over from an earlier call cannot pass for the expected
  // one.
  platform::set_last_error(0);
  const bool loaded = GetParam().accelerators ? load_accelerators(kModule, GetParam().id) != nullptr
                                              : load_menu(kModule, GetParam().id) != nullptr;
  EXPECT_FALSE(loaded);
  EXPECT_EQ(platform::last_error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BadMenuResources,
    ::testing::Values(BadResource{"UnclosedPopup", 129, false, platform::ERROR_INVALID_DATA},
                      BadResource{"ItemWithoutId", 130, false, platform::ERROR_INVALID_DATA},
                      BadResource{"UnknownOption", 131, false, platform::ERROR_INVALID_DATA},
                      BadResource{"NestedPopup", 132, false, platform::ERROR_INVALID_DATA},
                      BadResource{"NoSuchMenu", 200, false, platform::ERROR_RESOURCE_NAME_NOT_FOUND},
                      BadResource{"UnknownModifier", 129, true, platform::ERROR_INVALID_DATA},
                      BadResource{"NoSuchTable", 200, true, platform::ERROR_RESOURCE_NAME_NOT_FOUND}),
    [](const auto& info) { return std::string(info.param.name); });

// The host window with the test menu's bar, and the message loop of a window with a
// menu: menu keys and accelerators first.
class MenuBarHost {
 public:
  explicit MenuBarHost(bool displayOnFocus) {
    menu = load_menu(kModule, 128);
    accelerators = load_accelerators(kModule, 128);
    // A button that has the focus before the menu takes it.
    button = host.create(WC_BUTTON, "focus", WS_CHILD | WS_VISIBLE, 300, 300, 80, 30, 50);
    set_focus(button);
    // Set before proc is installed, because the static proc finds its object only through this
    // pointer. It holds one object, so two MenuBarHosts must not live at the same time.
    current = this;
    previous = reinterpret_cast<WNDPROC>(
        set_window_long_ptr(host.window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MenuBarHost::proc)));
    // With displayOnFocus the bar stays hidden until it has the focus; without it the bar always
    // shows. It is created before the first pump, which hands every message to it.
    bar = create_menu_bar(host.window(), menu, displayOnFocus);
    auto shown = host.display.shownWindow("host");
    EXPECT_TRUE(shown && pump([&] { return host.display.focusedWindow() == shown->id; }))
        << "keys reach the host window";
  }
  ~MenuBarHost() {
    // The window goes first, while the menu and the current pointer are still valid: messages sent
    // during its destruction still pass through proc, which needs the pointer to find the previous
    // procedure.
    if (is_window(host.window())) destroy_window(host.window());
    destroy_menu(menu);
    destroy_accelerator_table(accelerators);
    current = nullptr;
  }

  // Runs the message loop until done() holds, or returns false after the timeout. A condition that
  // already holds returns true without handling a message. After a message taken as a menu key or
  // accelerator done() is not asked at once, but after the next dispatched message or when the
  // queue is empty.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MSG msg;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      while (peek_message(msg, nullptr, 0, 0, PM_REMOVE)) {
        // Counted before translation, since the menu may swallow the release and key() would then
        // wait in vain. Releases while Alt is held arrive as WM_SYSKEYUP, so both kinds count.
        if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) ++keyUps_;
        // The menu is asked first, so a key it takes never reaches the accelerators. A message
        // either of them takes is neither translated nor dispatched.
        if (translate_menu_key(bar, msg) || translate_accelerator(host.window(), accelerators, msg)) continue;
        translate_message(msg);
        dispatch_message(msg);
        if (done()) return true;
      }
      // Waits 20 ms at most, because some conditions, such as a popup showing on the display, can
      // become true without a message for this thread.
      msg_wait_for_multiple_objects({}, false, 20, QS_ALLINPUT);
    }
    return true;
  }
  // The bar keeps the focus while a popup is open too, so this holds for the whole time the menu
  // is worked.
  bool inMenuMode() const { return get_focus() == bar; }
  // The commands posted by the menu (high word 0) or sent by accelerators (high word 1).
  std::vector<WPARAM> commands() const {
    std::vector<WPARAM> found;
    // A control's WM_COMMAND carries its window in lParam. Menu and accelerator commands carry
    // none, so this leaves out whatever the button sends.
    for (auto& c : host.of(WM_COMMAND))
      if (c.from == nullptr) found.push_back(c.wParam);
    return found;
  }
  // Presses the key (with its modifiers held) and runs the loop until the releases
  // of all of them have come through, so that everything the key did is done.
  void key(const std::string& keysym, const std::vector<std::string>& modifiers = {}) {
    // The count runs on over the object's life, so the target is relative and taken before the key
    // is sent. With 4 releases seen so far, F5 with Control and Shift waits for 4 + 1 + 2 = 7.
    const std::size_t until = keyUps_ + 1 + modifiers.size();
    host.display.key(keysym, modifiers);
    EXPECT_TRUE(pump([&] { return keyUps_ >= until; })) << keysym;
  }
  // Waits for a shown window of this title, which is the menu's title without its ampersand; empty
  // if none appears before the pump times out.
  std::optional<XDisplay::ShownWindow> popup(const std::string& title) {
    std::optional<XDisplay::ShownWindow> shown;
    pump([&] { return (shown = host.display.shownWindow(title)).has_value(); });
    return shown;
  }
  // Also true at once if the popup was never open, so callers check popup() first where its
  // closing is the point.
  bool noPopup(const std::string& title) {
    return pump([&] { return !host.display.shownWindow(title); });
  }

  ControlHost host;
  HMENU menu = nullptr;
  HACCEL accelerators = nullptr;
  HWND button = nullptr, bar = nullptr;
  std::vector<std::pair<HMENU, LPARAM>> initialised;  // WM_INITMENUPOPUP
  // Called while WM_INITMENUPOPUP is being handled, so a test can change the items as the popup
  // drops.
  std::function<void(HMENU)> onInitMenuPopup;

 private:
  // WM_INITMENUPOPUP is answered here and goes no further, so look for it in the initialised list
  // and not in host.of(). Everything else goes on to the host's own procedure, which records it.
  static LRESULT proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITMENUPOPUP && current) {
      current->initialised.emplace_back(reinterpret_cast<HMENU>(wparam), lparam);
      if (current->onInitMenuPopup) current->onInitMenuPopup(reinterpret_cast<HMENU>(wparam));
      return 0;
    }
    return call_window_proc(current ? current->previous : nullptr, window, message, wparam, lparam);
  }
  static MenuBarHost* current;
  WNDPROC previous = nullptr;
  std::size_t keyUps_ = 0;
};
MenuBarHost* MenuBarHost::current = nullptr;

// The work is a plain function pointer, so its lambda cannot capture anything and reaches all it
// needs through the MenuBarHost.
struct Sequence {
  const char* name;
  void (*work)(MenuBarHost& menu);
  std::vector<WPARAM> commands;  // what reached the window, in order
};
void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.name; }

class MenuBarSequences : public ::testing::TestWithParam<Sequence> {};

TEST_P(MenuBarSequences, ChooseTheirCommandAndGiveTheFocusBack) {
  MenuBarHost menu(true);
  ASSERT_NE(menu.bar, nullptr);
  EXPECT_FALSE(is_window_visible(menu.bar)) << "hidden until it has the focus";
  // An ASSERT that fails inside the work leaves only that function; the closing steps and checks
  // below still run.
  GetParam().work(menu);
  // Whatever the sequence left open ends with Escape (twice at most).
  for (int i = 0; i < 2 && menu.inMenuMode(); ++i) menu.key("Escape");
  EXPECT_FALSE(menu.inMenuMode());
  EXPECT_FALSE(is_window_visible(menu.bar));
  EXPECT_EQ(get_focus(), menu.button) << "the focus is back where it was";
  EXPECT_EQ(menu.commands(), GetParam().commands);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MenuBarSequences,
    ::testing::Values(
        Sequence{"AltThenMnemonics",
                 [](MenuBarHost& menu) {
                   menu.key("Alt_L");
                   EXPECT_TRUE(menu.inMenuMode());
                   EXPECT_TRUE(is_window_visible(menu.bar));
                   menu.key("f");
                   auto file = menu.popup("File");
                   ASSERT_TRUE(file);
                   // The popup's text has one line per item. Edit's, checked further down, shows
                   // that a separator adds no line.
                   EXPECT_EQ(file->text, "Open\nExit");
                   ASSERT_EQ(menu.initialised.size(), 1u);
                   EXPECT_EQ(menu.initialised[0], (std::pair<HMENU, LPARAM>{get_sub_menu(menu.menu, 0), 0}));
                   menu.key("x");
                   EXPECT_TRUE(menu.noPopup("File"));
                 },
                 {2}},
        Sequence{"AltLetterMarksTheFirstItem",
                 [](MenuBarHost& menu) {
                   menu.key("f", {"Alt_L"});
                   ASSERT_TRUE(menu.popup("File"));
                   menu.key("Return");
                 },
                 {1}},
        Sequence{"UpWrapsToTheLastItem",
                 [](MenuBarHost& menu) {
                   menu.key("f", {"Alt_L"});
                   // Open is marked when the menu drops, so Up goes round to Exit, the last item.
                   menu.key("Up");
                   menu.key("Return");
                 },
                 {2}},
        Sequence{"DownSkipsTheSeparator",
                 [](MenuBarHost& menu) {
                   menu.key("e", {"Alt_L"});
                   auto edit = menu.popup("Edit");
                   ASSERT_TRUE(edit);
                   EXPECT_EQ(edit->text, "Copy\tCtrl+C\nPaste\tCtrl+V");
                   menu.key("Down");
                   menu.key("Return");
                 },
                 {4}},
        Sequence{"GrayedItemsCannotBeChosen",
                 [](MenuBarHost& menu) {
                   menu.key("e", {"Alt_L"});
                   ASSERT_TRUE(menu.popup("Edit"));
                   menu.key("Return");  // Copy is marked
                   // The mark may rest on a grayed item, but neither Enter nor its mnemonic
                   // chooses it, and the popup stays open.
                   menu.key("c");
                   EXPECT_TRUE(menu.popup("Edit")) << "still open";
                 },
                 {}},
        Sequence{"TheWindowGraysItemsAsTheyDrop",
                 [](MenuBarHost& menu) {
                   // Grays Open in the popup that is dropping. Each MenuBarHost loads its own
                   // menu, so the change does not carry over to other sequences.
                   menu.onInitMenuPopup = [](HMENU popup) { enable_menu_item(popup, 1, MF_BYCOMMAND | MF_GRAYED); };
                   menu.key("f", {"Alt_L"});
                   ASSERT_TRUE(menu.popup("File"));
                   menu.key("o");
                   menu.key("Return");
                 },
                 {}},
        Sequence{"ArrowsCarryTheOpenMenuAlong",
                 [](MenuBarHost& menu) {
                   menu.key("f", {"Alt_L"});
                   ASSERT_TRUE(menu.popup("File"));
                   menu.key("Right");
                   EXPECT_TRUE(menu.popup("Edit"));
                   EXPECT_TRUE(menu.noPopup("File"));
                   menu.key("Left");
                   EXPECT_TRUE(menu.popup("File"));
                   menu.key("Left");  // wraps to the command on the bar: nothing drops
                   EXPECT_TRUE(menu.noPopup("File"));
                   menu.key("Return");
                 },
                 {9}},
        Sequence{"EscapeClosesTheMenuThenLeaves",
                 [](MenuBarHost& menu) {
                   menu.key("f", {"Alt_L"});
                   ASSERT_TRUE(menu.popup("File"));
                   menu.key("Escape");
                   EXPECT_TRUE(menu.noPopup("File"));
                   EXPECT_TRUE(menu.inMenuMode());
                   menu.key("Escape");
                   EXPECT_FALSE(menu.inMenuMode());
                   // This is Exit's mnemonic, so a menu still being worked would show up as
                   // command 2.
                   menu.key("x");  // no menu: nothing
                 },
                 {}},
        Sequence{"AltLeavesFromAnOpenMenu",
                 [](MenuBarHost& menu) {
                   menu.key("f", {"Alt_L"});
                   ASSERT_TRUE(menu.popup("File"));
                   menu.key("Alt_L");
                   EXPECT_FALSE(menu.inMenuMode());
                   EXPECT_TRUE(menu.noPopup("File"));
                 },
                 {}},
        Sequence{"F10AndDown",
                 [](MenuBarHost& menu) {
                   menu.key("F10");
                   EXPECT_TRUE(menu.inMenuMode());
                   // F10 only moves to the bar; Down drops File with Open marked, which Enter then
                   // chooses.
                   menu.key("Down");
                   menu.key("Return");
                 },
                 {1}},
        Sequence{"CommandOnTheBar", [](MenuBarHost& menu) { menu.key("n", {"Alt_L"}); }, {9}},
        Sequence{"Accelerators",
                 [](MenuBarHost& menu) {
                   // Copy is grayed in this menu, yet its command is expected: the accelerator
                   // does not depend on the item's state. The high word 1 makes it 0x10003, where
                   // a menu choice would give plain 3.
                   menu.key("c", {"Control_L"});
                   menu.key("Insert", {"Shift_L"});
                   menu.key("F5", {"Control_L", "Shift_L"});
                   menu.key("F5", {"Control_L"});  // not with these modifiers
                   menu.key("c");
                 },
                 {make_wparam(3, 1), make_wparam(4, 1), make_wparam(7, 1)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MenuBarMouse, ATitleDropsItsMenuAndAnItemIsChosenWhereTheButtonIsReleased) {
  MenuBarHost menu(false);
  ASSERT_NE(menu.bar, nullptr);
  EXPECT_TRUE(is_window_visible(menu.bar)) << "a bar that always shows";
  // Waits until the bar is painted before clicking. The point is near the window's right edge,
  // beyond the titles, so it shows the background running the full width.
  ASSERT_TRUE(menu.host.shows(ControlHost::kWidth - 5, 10, rgb(240, 240, 240)));
  auto& display = menu.host.display;

  // The host window is frameless and sits at the display's top left corner, so display and window
  // coordinates are the same.
  display.click(10, 10);
  auto file = menu.popup("File");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->x, 0);
  EXPECT_EQ(file->y, menu_bar_height());
  EXPECT_TRUE(menu.inMenuMode());
  display.click(10, 10);
  EXPECT_TRUE(menu.noPopup("File")) << "a second click closes it";

  display.click(10, 10);
  ASSERT_TRUE(menu.popup("File"));
  display.movePointer(60, 10);  // over Edit: its menu takes the place
  auto edit = menu.popup("Edit");
  ASSERT_TRUE(edit);
  // Copy is grayed: releasing over it chooses nothing; Paste is chosen.
  display.click(edit->x + 40, edit->y + 12);
  EXPECT_TRUE(menu.popup("Edit"));
  // Measured up from the popup's bottom edge to land on the last item, whatever the separator's
  // height.
  display.click(edit->x + 40, edit->y + edit->height - 12);
  EXPECT_TRUE(menu.noPopup("Edit"));
  // The command is posted and may arrive after the popup has gone. The result is not checked here
  // because the comparison below fails if nothing came.
  menu.pump([&] { return !menu.commands().empty(); });
  EXPECT_EQ(menu.commands(), (std::vector<WPARAM>{4}));

  display.click(10, 10);
  ASSERT_TRUE(menu.popup("File"));
  // Clear of the button too, which covers x from 300 to 380.
  display.click(400, 300);  // outside the menu
  EXPECT_TRUE(menu.noPopup("File"));
  EXPECT_FALSE(menu.inMenuMode());
  EXPECT_EQ(menu.commands(), (std::vector<WPARAM>{4}));
}

}  // namespace
