// The menu bar: a child strip with the titles of its menu's popups, and the popup
// that drops from a title as a top-level window of its own. The bar keeps all the
// state; a popup's window only paints what the bar tells it.

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/controls/linux/control_support.h"
#include "platform/controls/linux/menu_support.h"
#include "platform/unicode.h"

namespace platform::controls {
namespace {

using namespace detail;

// Shows a menu as a strip of titles and runs its menu mode, in which one title is marked and at
// most one popup is open. enter gives the bar the focus and the capture, so keys and mouse
// messages reach bar_proc even with the pointer over the popup, and leave undoes this. drop lays
// out the rows from the menu and creates the popup's window; choosing a row leaves menu mode and
// then posts WM_COMMAND to the top-level window. translate_menu_key must see key messages before
// they are dispatched, since Alt and F10 arrive while another window has the focus.
constexpr const char* kBarClass = "QuilletMenuBar";
constexpr const char* kPopupClass = "QuilletMenuPopup";

// Sizes at 96 DPI.
constexpr int kBarHeight = 20, kTitlePadding = 7, kRowHeight = 22, kSeparatorHeight = 9, kPopupPadding = 2,
              kLabelLeft = 28, kShortcutGap = 32, kRightPadding = 20, kMinimumPopupWidth = 120;

constexpr COLORREF kHot = ui::rgb(229, 243, 255);  // a marked title without its popup

struct Row {
  MenuText text;
  bool separator = false;
  bool grayed = false;
  UINT id = 0;
  RECT rect{};  // in the popup's client pixels
};

// close_popup and drop replace this as a whole, so a reference to a row does not survive either
// call. marked is -1 while no row is marked.
struct Popup {
  HWND window = nullptr;
  int title = -1;  // the title it dropped from
  std::vector<Row> rows;
  int marked = -1;
};

struct Title {
  MenuText text;
  RECT rect{};  // in the bar's client pixels
};

// titles runs parallel to the menu's items, and marked and popup.title index the same list, with
// -1 for none. The menu is read directly at each paint and not destroyed here, so it must outlive
// the bar.
struct Bar {
  HWND self = nullptr;
  HWND window = nullptr;  // the top-level window the bar belongs to
  HMENU menu = nullptr;
  bool display_on_focus = false;
  double scale = 1;
  std::vector<Title> titles;
  bool active = false;  // menu mode
  // Set while leave runs, because its own window calls can send messages that lead back to leave.
  bool leaving = false;
  int marked = -1;
  HWND previous_focus = nullptr;
  Popup popup;
  bool alt_alone = false;  // Alt went down and nothing else since

  // At a scale of 1.25 a row of 22 becomes 27.5 and rounds to 28.
  int px(int dips) const { return static_cast<int>(std::lround(dips * scale)); }
  bool open() const { return popup.window != nullptr && ui::is_window(popup.window); }
};

Bar* bar_of(HWND window) { return reinterpret_cast<Bar*>(ui::get_window_long_ptr(window, ui::GWLP_USERDATA)); }

double desktop_scale() {
  float dpi_x = 96, dpi_y = 96;
  ui::get_desktop_dpi(dpi_x, dpi_y);
  return dpi_y / 96.0;
}

// --- Text -----------------------------------------------------------------------------

// Measures texts in the default font.
class Measure {
 public:
  // The screen's device context is used because a popup is measured before its window exists.
  Measure() : dc_(gdi::get_dc(nullptr)) { gdi::select_object(dc_, default_font()); }
  ~Measure() { gdi::release_dc(nullptr, dc_); }
  // A copy would release the same device context a second time.
  Measure(const Measure&) = delete;
  Measure& operator=(const Measure&) = delete;
  ui::SIZE operator()(std::u16string_view text) const {
    ui::SIZE size{};
    gdi::get_text_extent_point(dc_, text, size);
    return size;
  }

 private:
  HDC dc_;
};

// A label at the left of `rect` (centred with `centre`), vertically centred, its
// mnemonic underlined when asked.
void draw_label(const ControlPaint& paint, const MenuText& text, const RECT& rect, bool centre, bool underline,
                COLORREF color) {
  HDC dc = paint.dc();
  gdi::set_bk_mode(dc, gdi::TRANSPARENT);
  gdi::set_text_color(dc, color);
  RECT area = rect;
  // DT_NOPREFIX lets a literal & show, as parse_menu_text has already taken the markers out.
  gdi::draw_text(dc, text.label, area,
                 gdi::DT_SINGLELINE | gdi::DT_VCENTER | gdi::DT_NOPREFIX | (centre ? gdi::DT_CENTER : gdi::DT_LEFT));
  if (!underline || text.mnemonic < 0) return;
  ui::SIZE whole{}, before{}, letter{};
  gdi::get_text_extent_point(dc, text.label, whole);
  gdi::get_text_extent_point(dc, std::u16string_view(text.label).substr(0, text.mnemonic), before);
  gdi::get_text_extent_point(dc, std::u16string_view(text.label).substr(text.mnemonic, 1), letter);
  // Repeats the centring that draw_text did. A label 40 wide in a title 54 wide starts (54 - 40) /
  // 2 = 7 in, and the width of the text before the letter is added to that.
  const int left = (centre ? rect.left + (rect.right - rect.left - whole.cx) / 2 : rect.left) + before.cx;
  // The lower edge of the centred text: a rect 20 high with text 16 high gives 18, and the
  // underline fills the pixel row just above.
  const int bottom = rect.top + (rect.bottom - rect.top + whole.cy) / 2;
  fill(paint.cairo(), RECT{left, bottom - 1, left + letter.cx, bottom}, color);
}

std::string plain(const MenuText& text) { return unicode::to_utf8(text.label); }

// --- Layout -----------------------------------------------------------------------------

void lay_out_titles(Bar& bar) {
  // Runs once, when the bar is created, so the menu should have its bar items by then.
  bar.titles.clear();
  Measure measure;
  int x = 0;
  for (const auto& item : bar.menu->items) {
    Title title;
    title.text = parse_menu_text(unicode::to_utf16(item.text));
    // At scale 1 a label 40 wide gets a title of 40 + 14 = 54, and the next title starts at its
    // right edge without a gap.
    const int width = measure(title.text.label).cx + 2 * bar.px(kTitlePadding);
    title.rect = RECT{x, 0, x + width, bar.px(kBarHeight)};
    x += width;
    bar.titles.push_back(std::move(title));
  }
}

// The popup's rows, laid out; its size.
ui::SIZE lay_out_rows(const Bar& bar, HMENU menu, std::vector<Row>& rows) {
  Measure measure;
  int width = bar.px(kMinimumPopupWidth);
  // Rows start below the one-pixel frame and the padding. At scale 1 an item, a separator and an
  // item span 3 to 25, 25 to 34 and 34 to 56, so the popup is 56 + 2 + 1 = 59 high.
  int y = 1 + bar.px(kPopupPadding);
  for (const auto& item : menu->items) {
    Row row;
    row.separator = (item.flags & MF_SEPARATOR) != 0;
    row.grayed = (item.flags & MF_GRAYED) != 0;
    row.id = static_cast<UINT>(item.id);
    if (!row.separator) row.text = parse_menu_text(unicode::to_utf16(item.text));
    const int height = bar.px(row.separator ? kSeparatorHeight : kRowHeight);
    // The right edge stays 0 until the widest row is known; the last loop fills it in.
    row.rect = RECT{1, y, 0, y + height};
    y += height;
    // At scale 1 a label 60 wide needs 28 + 60 + 20 + 2 = 110, below the minimum of 120. A
    // shortcut 40 wide adds 32 + 40 and brings the popup to 182.
    int needed = bar.px(kLabelLeft) + measure(row.text.label).cx + bar.px(kRightPadding) + 2;
    if (!row.text.shortcut.empty()) needed += bar.px(kShortcutGap) + measure(row.text.shortcut).cx;
    width = std::max(width, needed);
    rows.push_back(std::move(row));
  }
  for (auto& row : rows) row.rect.right = width - 1;
  return ui::SIZE{width, y + bar.px(kPopupPadding) + 1};
}

// --- Painting ---------------------------------------------------------------------------

void paint_bar(HWND window, const Bar& bar) {
  ControlPaint paint(window);
  if (paint.cairo() == nullptr) return;
  fill(paint.cairo(), paint.client(), kButtonFace);
  for (std::size_t i = 0; i < bar.titles.size(); ++i) {
    const Title& title = bar.titles[i];
    const bool marked = bar.active && static_cast<int>(i) == bar.marked;
    if (marked) fill(paint.cairo(), title.rect, bar.open() ? kButtonPressed : kHot);
    const bool grayed = (bar.menu->items[i].flags & MF_GRAYED) != 0;
    // Mnemonics are underlined in menu mode only, which is one reason why enter and leave both
    // repaint the bar.
    draw_label(paint, title.text, title.rect, true, bar.active, grayed ? kGrayText : kWindowText);
  }
}

void paint_popup(HWND window, const Bar& bar) {
  ControlPaint paint(window);
  if (paint.cairo() == nullptr) return;
  cairo_t* cr = paint.cairo();
  fill(cr, paint.client(), kWindow);
  frame(cr, paint.client(), kButtonBorder);
  for (std::size_t i = 0; i < bar.popup.rows.size(); ++i) {
    const Row& row = bar.popup.rows[i];
    if (row.separator) {
      const int middle = (row.rect.top + row.rect.bottom) / 2;
      fill(cr, RECT{row.rect.left + bar.px(kLabelLeft), middle, row.rect.right - bar.px(4), middle + 1}, kButtonBorder);
      continue;
    }
    if (static_cast<int>(i) == bar.popup.marked)
      fill(cr, RECT{row.rect.left + 1, row.rect.top, row.rect.right - 1, row.rect.bottom}, kButtonPressed);
    const COLORREF color = row.grayed ? kGrayText : kWindowText;
    RECT label{row.rect.left + bar.px(kLabelLeft), row.rect.top, row.rect.right - bar.px(kRightPadding),
               row.rect.bottom};
    // Comes before the shortcut, which is drawn with the text colour and transparent background
    // that draw_label leaves set in the device context.
    draw_label(paint, row.text, label, false, true, color);
    if (!row.text.shortcut.empty()) {
      gdi::draw_text(paint.dc(), row.text.shortcut, label,
                     gdi::DT_SINGLELINE | gdi::DT_VCENTER | gdi::DT_RIGHT | gdi::DT_NOPREFIX);
    }
  }
}

void invalidate(HWND window) {
  if (window != nullptr && ui::is_window(window)) ui::invalidate_rect(window, nullptr, false);
}

// --- Menu mode --------------------------------------------------------------------------

void close_popup(Bar& bar) {
  // The handle and the rows are cleared before destroy_window, so messages sent during destruction
  // find no open popup and a nested call has nothing left to close.
  HWND window = std::exchange(bar.popup.window, nullptr);
  bar.popup = Popup{};
  if (window != nullptr && ui::is_window(window)) ui::destroy_window(window);
  invalidate(bar.self);
}

void mark(Bar& bar, int title) {
  if (bar.marked == title) return;
  bar.marked = title;
  invalidate(bar.self);
}

void enter(Bar& bar, int title) {
  if (!bar.active) {
    bar.active = true;
    // Read before set_focus changes it, so that leave can hand the focus back.
    bar.previous_focus = ui::get_focus();
    // A bar hidden until now is sized again, since the window's client width may have changed in
    // the meantime.
    if (bar.display_on_focus) {
      RECT client{};
      ui::get_client_rect(bar.window, client);
      ui::set_window_pos(bar.self, ui::HWND_TOP, 0, 0, client.right, bar.px(kBarHeight), ui::SWP_NOACTIVATE);
      ui::show_window(bar.self, ui::SW_SHOWNA);
    }
    ui::set_focus(bar.self);
    // The capture also brings presses outside the bar to mouse, which ends menu mode on them.
    ui::set_capture(bar.self);
  }
  mark(bar, title);
  invalidate(bar.self);
}

void leave(Bar& bar, bool restore_focus) {
  if (!bar.active || bar.leaving) return;
  // Destroying the popup, releasing the capture and moving the focus can each cause a message that
  // calls leave again; the flag turns that inner call away.
  bar.leaving = true;
  close_popup(bar);
  bar.active = false;
  bar.marked = -1;
  if (ui::get_capture() == bar.self) ui::release_capture();
  // The focus is given back only while the bar still has it, so a window that took it meanwhile
  // keeps it.
  if (restore_focus && ui::get_focus() == bar.self) {
    HWND back = bar.previous_focus;
    // The window that had the focus may be gone by now, and then the top-level window gets it.
    if (back == nullptr || back == bar.self || !ui::is_window(back)) back = bar.window;
    ui::set_focus(back);
  }
  if (bar.display_on_focus) ui::show_window(bar.self, ui::SW_HIDE);
  invalidate(bar.self);
  bar.leaving = false;
}

void choose(Bar& bar, UINT id) {
  HWND window = bar.window;
  leave(bar, true);
  // Posted after leave, so the handler runs later from the message loop, with menu mode over. The
  // high word 0 marks a command from a menu.
  ui::post_message(window, ui::WM_COMMAND, make_wparam(id, 0), 0);
}

// The first (step 1) or last (step -1) row that is not a separator; -1 for none.
int first_row(const Popup& popup, int step) {
  const int count = static_cast<int>(popup.rows.size());
  // n limits the walk to count rows, so i stays in range and a popup that is empty or holds only
  // separators gives -1.
  for (int n = 0, i = step > 0 ? 0 : count - 1; n < count; ++n, i += step)
    if (!popup.rows[static_cast<std::size_t>(i)].separator) return i;
  return -1;
}

// Drops the popup of a title; `select` 1 marks its first row, -1 its last, 0 none.
void drop(Bar& bar, int title, int select) {
  close_popup(bar);
  mark(bar, title);
  HMENU menu = get_sub_menu(bar.menu, title);
  if (menu == nullptr) return;
  // Sent rather than posted, so the window can gray or enable items before the rows are built from
  // them.
  ui::send_message(bar.window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), title);
  if (!bar.active || !ui::is_window(bar.self)) return;  // the window left menu mode meanwhile

  Popup popup;
  popup.title = title;
  const ui::SIZE size = lay_out_rows(bar, menu, popup.rows);
  if (select != 0) popup.marked = first_row(popup, select);
  POINT at{bar.titles[static_cast<std::size_t>(title)].rect.left, bar.px(kBarHeight)};
  ui::client_to_screen(bar.self, at);
  ui::MONITORINFO info;
  if (ui::get_monitor_info(ui::monitor_from_window(bar.window, ui::MONITOR_DEFAULTTONEAREST), info)) {
    // A popup 182 wide that would start at 1850 in a work area ending at 1920 moves to 1738. The
    // outer max lets the left and top edges win when the popup is larger than the work area.
    at.x = std::max<ui::LONG>(info.rcWork.left, std::min<ui::LONG>(at.x, info.rcWork.right - size.cx));
    at.y = std::max<ui::LONG>(info.rcWork.top, std::min<ui::LONG>(at.y, info.rcWork.bottom - size.cy));
  }
  std::string description;
  // One line per row that is not a separator, with a tab before the shortcut.
  for (const auto& row : popup.rows) {
    if (row.separator) continue;
    if (!description.empty()) description += "\n";
    description += plain(row.text);
    if (!row.text.shortcut.empty()) description += "\t" + unicode::to_utf8(row.text.shortcut);
  }
  bar.popup = std::move(popup);
  // The popup must not take the focus, or the bar's WM_KILLFOCUS would end menu mode at once.
  // WS_EX_NOACTIVATE here and SW_SHOWNA below both keep the focus on the bar.
  HWND window = ui::create_window(ui::WS_EX_NOACTIVATE | ui::WS_EX_TOPMOST, kPopupClass,
                                  plain(bar.titles[static_cast<std::size_t>(title)].text), ui::WS_POPUP, at.x, at.y,
                                  size.cx, size.cy, bar.window, nullptr, &bar);
  if (window == nullptr) {
    bar.popup = Popup{};
    return;
  }
  // Until this is set, popup_proc does not treat the window as the current popup and paints
  // nothing in it.
  bar.popup.window = window;
  ui::set_window_description(window, description);
  ui::show_window(window, ui::SW_SHOWNA);
  invalidate(bar.self);
}

// A title chosen: its popup drops, or a command on the bar itself is chosen.
void open_title(Bar& bar, int title, int select) {
  // A letter that no title has arrives here as -1 and is ignored.
  if (title < 0 || static_cast<std::size_t>(title) >= bar.menu->items.size()) return;
  const auto& item = bar.menu->items[static_cast<std::size_t>(title)];
  if (item.popup) {
    drop(bar, title, select);
  } else {
    mark(bar, title);
    if (!(item.flags & (MF_GRAYED | MF_SEPARATOR))) choose(bar, static_cast<UINT>(item.id));
  }
}

void choose_row(Bar& bar, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= bar.popup.rows.size()) return;
  const Row& row = bar.popup.rows[static_cast<std::size_t>(index)];
  // The id is passed by value because choose closes the popup, which frees the row.
  if (!row.separator && !row.grayed) choose(bar, row.id);
}

void mark_row(Bar& bar, int index) {
  if (bar.popup.marked == index) return;
  bar.popup.marked = index;
  invalidate(bar.popup.window);
}

// The next row from the marked one in the direction of `step`, past separators.
void move_row(Bar& bar, int step) {
  const int count = static_cast<int>(bar.popup.rows.size());
  if (count == 0) return;
  // With no row marked, the start lies just outside the list, so the first step down lands on row
  // 0 and the first step up on the last row.
  int index = bar.popup.marked < 0 ? (step > 0 ? -1 : count) : bar.popup.marked;
  for (int n = 0; n < count; ++n) {
    // Adding count keeps the sum from going negative. With 5 rows, 4 and a step of 1 give 10 % 5 =
    // 0, while 0 and a step of -1 give 4.
    index = (index + step + count) % count;
    if (!bar.popup.rows[static_cast<std::size_t>(index)].separator) break;
  }
  mark_row(bar, index);
}

// Virtual key codes of letters and digits equal their upper-case ASCII codes, so they compare
// directly with the key from parse_menu_text.
bool is_mnemonic_key(WPARAM key) { return (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'); }

// When titles share a letter, the leftmost one wins.
int title_with_key(const Bar& bar, WPARAM key) {
  for (std::size_t i = 0; i < bar.titles.size(); ++i)
    if (bar.titles[i].text.key == key) return static_cast<int>(i);
  return -1;
}

int row_with_key(const Bar& bar, WPARAM key) {
  for (std::size_t i = 0; i < bar.popup.rows.size(); ++i) {
    const Row& row = bar.popup.rows[i];
    if (!row.separator && row.text.key == key) return static_cast<int>(i);
  }
  return -1;
}

// A key in menu mode.
void key(Bar& bar, WPARAM vk) {
  const int count = static_cast<int>(bar.titles.size());
  // Without this an empty bar would divide by zero in the wrap-around below.
  if (count == 0) return;
  switch (vk) {
    case ui::VK_LEFT:
    case ui::VK_RIGHT: {
      // Wraps at both ends: with 3 titles, Left from 0 gives (0 - 1 + 3) % 3 = 2. An unmarked bar
      // counts as standing on title 0.
      const int title = (std::max(bar.marked, 0) + (vk == ui::VK_RIGHT ? 1 : -1) + count) % count;
      if (bar.open())
        drop(bar, title, 1);
      else
        mark(bar, title);
      return;
    }
    case ui::VK_DOWN:
    case ui::VK_UP:
      // With the popup closed, Down opens it on its first row and Up on its last. A title without
      // a popup ignores both.
      if (bar.open())
        move_row(bar, vk == ui::VK_DOWN ? 1 : -1);
      else if (get_sub_menu(bar.menu, bar.marked))
        drop(bar, bar.marked, vk == ui::VK_DOWN ? 1 : -1);
      return;
    case ui::VK_RETURN:
      if (bar.open())
        choose_row(bar, bar.popup.marked);
      else
        open_title(bar, bar.marked, 1);
      return;
    case ui::VK_ESCAPE:
      // Escape goes back one step: the first closes the popup and keeps the title marked, the next
      // leaves menu mode.
      if (bar.open())
        close_popup(bar);
      else
        leave(bar, true);
      return;
    default:
      if (!is_mnemonic_key(vk)) return;
      if (bar.open())
        choose_row(bar, row_with_key(bar, vk));
      else
        open_title(bar, title_with_key(bar, vk), 1);
      return;
  }
}

// Where a point of the bar's client area is: over a title (its index), over the
// open popup (row: its index, or -1 between rows), or elsewhere.
struct Hit {
  int title = -1;
  bool over_popup = false;
  int row = -1;
};

Hit hit_test(const Bar& bar, LPARAM lparam) {
  Hit hit;
  // Under the capture a point can lie outside the bar and even be negative. It is still relative
  // to the bar, so the popup has to be tested in screen coordinates.
  POINT client{ui::x_from_lparam(lparam), ui::y_from_lparam(lparam)};
  RECT bounds{};
  ui::get_client_rect(bar.self, bounds);
  if (client.x >= 0 && client.y >= 0 && client.x < bounds.right && client.y < bounds.bottom) {
    for (std::size_t i = 0; i < bar.titles.size(); ++i) {
      const RECT& r = bar.titles[i].rect;
      // x alone decides, since titles fill the bar's height.
      if (client.x >= r.left && client.x < r.right) hit.title = static_cast<int>(i);
    }
    return hit;
  }
  if (!bar.open()) return hit;
  POINT screen = client;
  ui::client_to_screen(bar.self, screen);
  RECT popup{};
  ui::get_window_rect(bar.popup.window, popup);
  if (screen.x < popup.left || screen.y < popup.top || screen.x >= popup.right || screen.y >= popup.bottom) return hit;
  hit.over_popup = true;
  // The popup has no border or caption, so its window and client areas share a corner and this
  // point can be compared with the rows' rects.
  POINT inside{screen.x - popup.left, screen.y - popup.top};
  for (std::size_t i = 0; i < bar.popup.rows.size(); ++i) {
    const Row& row = bar.popup.rows[i];
    if (!row.separator && inside.y >= row.rect.top && inside.y < row.rect.bottom && inside.x >= row.rect.left &&
        inside.x < row.rect.right)
      hit.row = static_cast<int>(i);
  }
  return hit;
}

void mouse(Bar& bar, UINT message, LPARAM lparam) {
  const Hit hit = hit_test(bar, lparam);
  switch (message) {
    case ui::WM_MOUSEMOVE:
      if (!bar.active) return;
      if (hit.title >= 0) {
        // Once a popup is open, moving to another title switches to that title's popup with no row
        // marked. Over the same title nothing changes, which avoids rebuilding the popup on every
        // move.
        if (bar.open() && hit.title != bar.popup.title)
          drop(bar, hit.title, 0);
        else if (!bar.open())
          mark(bar, hit.title);
      } else if (hit.over_popup) {
        mark_row(bar, hit.row);
      } else if (bar.open()) {
        mark_row(bar, -1);
      }
      return;
    case ui::WM_LBUTTONDOWN:
      if (hit.title >= 0) {
        if (!bar.active) {
          enter(bar, hit.title);
          open_title(bar, hit.title, 0);
        } else if (bar.open() && bar.popup.title == hit.title) {
          // A second press on the open title closes its popup, but menu mode goes on.
          close_popup(bar);
        } else {
          open_title(bar, hit.title, 0);
        }
      } else if (!hit.over_popup) {
        leave(bar, true);
      }
      return;
    case ui::WM_LBUTTONUP:
      // Rows are chosen on release, so one can press a title, drag to a row and let go. Releasing
      // over the title does nothing, which keeps the popup open after a plain click.
      if (hit.over_popup) choose_row(bar, hit.row);
      return;
    default: return;
  }
}

LRESULT bar_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Bar* bar = state_of<Bar>(window, message);
  if (bar == nullptr) return default_control_proc(window, message, wparam, lparam);
  switch (message) {
    case ui::WM_PAINT: paint_bar(window, *bar); return 0;
    case ui::WM_KEYDOWN:
      if (!bar->active) break;
      key(*bar, wparam);
      return 0;
    case ui::WM_MOUSEMOVE:
    case ui::WM_LBUTTONDOWN:
    case ui::WM_LBUTTONUP: mouse(*bar, message, lparam); return 0;
    // The focus is already on its way to another window, so leave must not pull it back.
    case ui::WM_KILLFOCUS: leave(*bar, false); return 0;
    case ui::WM_CAPTURECHANGED:
      // lParam names the window that gains the capture. Losing it to another window ends menu
      // mode, while the bar taking it again does not.
      if (reinterpret_cast<HWND>(lparam) != window) leave(*bar, false);
      return 0;
    // The popup is a top-level window and not a child of the bar, so it has to be closed here.
    case ui::WM_DESTROY: close_popup(*bar); return 0;
    default: break;
  }
  return default_control_proc(window, message, wparam, lparam);
}

LRESULT popup_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Bar* bar = ui::attached_object<Bar>(window, message, lparam);
  switch (message) {
    case ui::WM_PAINT:
      // A window that is not the bar's current popup is only validated; left invalid, it would
      // keep getting WM_PAINT.
      if (bar != nullptr && bar->popup.window == window)
        paint_popup(window, *bar);
      else
        ui::validate_rect(window, nullptr);
      return 0;
    case ui::WM_NCDESTROY:
      // Covers a popup destroyed by something other than close_popup, so that the bar does not
      // keep a dead handle.
      if (bar != nullptr && bar->popup.window == window) bar->popup.window = nullptr;
      ui::set_window_long_ptr(window, ui::GWLP_USERDATA, 0);
      return 0;
    default: return default_control_proc(window, message, wparam, lparam);
  }
}

bool register_classes() {
  // Runs once and keeps its result, so a failed registration is not tried again.
  static const bool registered = [] {
    const std::pair<const char*, ui::WNDPROC> classes[] = {{kBarClass, &bar_proc}, {kPopupClass, &popup_proc}};
    for (const auto& [name, proc] : classes) {
      ui::WNDCLASS wc;
      wc.className = name;
      wc.lpfnWndProc = proc;
      wc.hCursor = ui::load_cursor(ui::IDC_ARROW);
      if (ui::register_class(wc) == 0 && last_error() != ERROR_CLASS_ALREADY_EXISTS) return false;
    }
    return true;
  }();
  return registered;
}

}  // namespace

int menu_bar_height() { return static_cast<int>(std::lround(kBarHeight * desktop_scale())); }

HWND create_menu_bar(HWND window, HMENU menu, bool display_on_focus) {
  // The item count is asked before menu->bar is read: it is -1 for an unknown handle, and the test
  // then stops without following the pointer.
  if (!ui::is_window(window) || ui::get_parent(window) != nullptr || get_menu_item_count(menu) < 0 || !menu->bar) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!register_classes()) return nullptr;
  RECT client{};
  ui::get_client_rect(window, client);
  // A bar displayed on focus starts hidden, and enter shows it.
  HWND self = ui::create_window(0, kBarClass, "", ui::WS_CHILD | (display_on_focus ? 0 : ui::WS_VISIBLE), 0, 0,
                                client.right, menu_bar_height(), window, nullptr, nullptr, 0);
  if (self == nullptr) return nullptr;
  Bar* bar = bar_of(self);
  bar->self = self;
  bar->window = window;
  bar->menu = menu;
  bar->display_on_focus = display_on_focus;
  bar->scale = desktop_scale();
  lay_out_titles(*bar);
  // The window was created before it had titles, so it is painted again now that they are laid
  // out.
  invalidate(self);
  return self;
}

bool translate_menu_key(HWND bar_window, const ui::MSG& msg) {
  Bar* bar = ui::is_window(bar_window) ? bar_of(bar_window) : nullptr;
  if (bar == nullptr || bar->self != bar_window) return false;
  // Keys meant for other top-level windows pass by untouched.
  if (msg.hwnd != bar->window && !ui::is_child(bar->window, msg.hwnd)) return false;
  if (!ui::is_window_enabled(bar->window)) return false;
  const auto flags = static_cast<std::uintptr_t>(msg.lParam);
  const bool alt = (flags & (1u << 29)) != 0;
  switch (msg.message) {
    case ui::WM_KEYDOWN:
    case ui::WM_SYSKEYDOWN:
      if (msg.wParam == ui::VK_MENU) {
        // Bit 30 is set when the key was already down, so auto-repeat of a held Alt does not set
        // the flag again after another key has cleared it.
        if (!(flags & (1u << 30))) bar->alt_alone = true;
        return true;
      }
      // Another key during Alt makes it a combination such as Alt+F4, and letting Alt go then does
      // not start menu mode.
      bar->alt_alone = false;
      if (msg.wParam == ui::VK_F10 && !alt) {
        if (bar->active)
          leave(*bar, true);
        else
          enter(*bar, 0);
        return true;
      }
      if (alt && is_mnemonic_key(msg.wParam)) {
        // With a popup open the letter picks one of its rows; otherwise it looks for a title.
        if (bar->active && bar->open()) {
          key(*bar, msg.wParam);
          return true;
        }
        const int title = title_with_key(*bar, msg.wParam);
        // No title has this letter, so the message is left for the caller to handle.
        if (title < 0) return false;
        enter(*bar, title);
        open_title(*bar, title, 1);
        return true;
      }
      return false;
    case ui::WM_KEYUP:
    case ui::WM_SYSKEYUP:
      // Menu mode toggles when Alt is released, not when it is pressed, because only then is it
      // known that no other key came in between.
      if (msg.wParam != ui::VK_MENU || !bar->alt_alone) return false;
      bar->alt_alone = false;
      if (bar->active)
        leave(*bar, true);
      else
        enter(*bar, 0);
      return true;
    default: return false;
  }
}

}  // namespace platform::controls
