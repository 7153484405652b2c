// "SysListView32" in its icon view: items laid out in rows of equal cells, left to
// right and wrapping at the client width, each its image list picture over its
// text (at most two lines, centred). One item at most is selected; the click, the
// arrow keys, Home, End, Page Up and Page Down move the selection and the focus,
// telling the parent of each item whose state changed (LVN_ITEMCHANGED), and a
// double click tells it NM_DBLCLK, on an item or on empty space. Rows that do not
// fit scroll with the wheel and the keyboard.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/controls/linux/control_support.h"

namespace platform::controls::detail {
namespace {

// Sizes at 96 DPI.
constexpr int kMargin = 4, kCellPadding = 16, kIconTop = 4, kTextGap = 4, kCellBottom = 6, kDefaultIcon = 32;
constexpr COLORREF kSelectedFocused = ui::rgb(204, 232, 255);
constexpr COLORREF kSelectedBorder = ui::rgb(153, 209, 255);
constexpr COLORREF kSelectedUnfocused = ui::rgb(217, 217, 217);

// An image of -1 draws no picture. The state holds LVIS_ bits, and param is the parent's own
// value, handed back in notifications and by LVM_GETITEM.
struct Item {
  std::u16string text;
  int image = -1;
  LPARAM param = 0;
  UINT state = 0;
};

struct ListView {
  std::vector<Item> items;
  HIMAGELIST images = nullptr;
  // Decided when LVM_SETIMAGELIST arrives, from the window style at that moment; a later change of
  // style doesn't alter it.
  bool own_images = false;
  HFONT font = nullptr;
  DWORD ex_style = 0;
  int scroll = 0;  // pixels of the content above the client area

  ~ListView() {
    if (own_images && images) image_list_destroy(images);
  }
  int count() const { return static_cast<int>(items.size()); }
  bool valid(int index) const { return index >= 0 && index < count(); }
  // The first item that has at least one of the given bits, or -1.
  int find(UINT state) const {
    for (int i = 0; i < count(); ++i)
      if (items[static_cast<std::size_t>(i)].state & state) return i;
    return -1;
  }
};

// Where the items go, for the list's current size, font and image list.
struct Layout {
  int margin = 0, cell_width = 0, cell_height = 0, icon_width = 0, icon_height = 0, icon_top = 0, text_top = 0;
  int columns = 1, client_height = 0;

  // Client coordinates of an item's cell. With a margin of 4, cells of 64 x 76 and 3 columns, item
  // 4 is in column 1 of row 1: left is 4 + 64 = 68 and top is 4 + 76 = 80, less the scroll. The
  // column count must be at least 1, as it divides here.
  RECT cell(int index, int scroll) const {
    int column = index % columns, row = index / columns;
    int left = margin + column * cell_width, top = margin + row * cell_height - scroll;
    return RECT{left, top, left + cell_width, top + cell_height};
  }
  // Rounds the rows up: 7 items in 3 columns take (7 + 2) / 3 = 3 rows, so with the same cells the
  // content is 8 + 228 = 236 pixels high. In a client area of 200 the largest scroll is then 36.
  // An empty list has just the two margins.
  int content_height(int count) const { return 2 * margin + (count + columns - 1) / columns * cell_height; }
  int max_scroll(int count) const { return std::max(0, content_height(count) - client_height); }
  // Counts whole rows only, but at least one, so that the page keys move even in a very low
  // window.
  int rows_per_page() const { return std::max(1, client_height / std::max(1, cell_height)); }
};

// Measures on a screen device context, so it also works outside a paint. Without one it assumes 16
// pixels, and the result is at least 1.
int line_height(HFONT font) {
  HDC dc = gdi::get_dc(nullptr);
  if (dc == nullptr) return 16;
  gdi::select_object(dc, font ? font : default_font());
  ui::SIZE size{};
  gdi::get_text_extent_point(dc, u"Ag", size);
  gdi::release_dc(nullptr, dc);
  return std::max<int>(1, size.cy);
}

// Worked out anew on each call, so nothing has to be refreshed when the size, font, image list or
// DPI changes. An image list's own size is used without DPI scaling, while the other sizes are
// scaled: a padding of 16 becomes 24 at 144 DPI.
Layout layout_of(HWND window, const ListView& view) {
  float dpi_x = 96, dpi_y = 96;
  ui::get_desktop_dpi(dpi_x, dpi_y);
  auto px = [&](int dips) { return static_cast<int>(dips * dpi_y / 96); };
  Layout layout;
  layout.icon_width = layout.icon_height = px(kDefaultIcon);
  if (view.images) image_list_get_icon_size(view.images, layout.icon_width, layout.icon_height);
  RECT client{};
  ui::get_client_rect(window, client);
  layout.margin = px(kMargin);
  layout.cell_width = layout.icon_width + 2 * px(kCellPadding);
  layout.icon_top = px(kIconTop);
  layout.text_top = layout.icon_top + layout.icon_height + px(kTextGap);
  layout.cell_height = layout.text_top + 2 * line_height(view.font) + px(kCellBottom);
  // A client 200 wide with a margin of 4 and cells of 64 gives 192 / 64 = 3 columns. A window
  // narrower than one cell still gets one, which the divisions in Layout rely on.
  layout.columns = std::max<int>(1, (client.right - 2 * layout.margin) / layout.cell_width);
  layout.client_height = client.bottom;
  return layout;
}

// The whole cell counts as the item, not just its picture and text. Right and bottom edges are
// excluded, so a point on a shared edge belongs to one cell; the margins and the space after the
// last item give -1.
int hit_test(HWND window, const ListView& view, POINT point) {
  Layout layout = layout_of(window, view);
  for (int i = 0; i < view.count(); ++i) {
    RECT r = layout.cell(i, view.scroll);
    if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) return i;
  }
  return -1;
}

void paint(HWND window, const ListView& view) {
  ControlPaint paint(window);
  if (paint.cairo() == nullptr) return;
  cairo_t* cr = paint.cairo();
  fill(cr, paint.client(), kWindow);
  Layout layout = layout_of(window, view);
  const bool focused = ui::get_focus() == window;
  const bool show_always = (ui::get_window_style(window) & LVS_SHOWSELALWAYS) != 0;
  gdi::set_bk_mode(paint.dc(), gdi::TRANSPARENT);
  gdi::set_text_color(paint.dc(), kWindowText);
  for (int i = 0; i < view.count(); ++i) {
    RECT cell = layout.cell(i, view.scroll);
    // Rows wholly above or below the update region are skipped; cells beside it are still drawn.
    if (cell.bottom <= paint.update().top || cell.top >= paint.update().bottom) continue;
    const Item& item = view.items[static_cast<std::size_t>(i)];
    // Without the focus a selected item looks like the others unless the view has
    // LVS_SHOWSELALWAYS, and then it gets a fill without a border.
    if (item.state & LVIS_SELECTED) {
      if (focused) {
        fill(cr, cell, kSelectedFocused);
        frame(cr, cell, kSelectedBorder);
      } else if (show_always) {
        fill(cr, cell, kSelectedUnfocused);
      }
    }
    draw_image(cr, view.images, item.image, cell.left + (layout.cell_width - layout.icon_width) / 2,
               cell.top + layout.icon_top);
    // Starts below the picture and keeps 2 pixels clear at the sides and the bottom. DT_NOPREFIX
    // shows an ampersand in an item's text as it is.
    RECT text{cell.left + 2, cell.top + layout.text_top, cell.right - 2, cell.bottom - 2};
    gdi::draw_text(paint.dc(), item.text, text, gdi::DT_CENTER | gdi::DT_WORDBREAK | gdi::DT_NOPREFIX);
  }
}

// Sends the notification to the parent; false when the list view went meanwhile.
bool notify(HWND window, NMHDR& header, UINT code) {
  header.hwndFrom = window;
  header.idFrom = static_cast<std::uintptr_t>(ui::get_dlg_ctrl_id(window));
  header.code = code;
  if (HWND parent = ui::get_parent(window))
    ui::send_message(parent, ui::WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
  // The parent may destroy the list view while it handles the message, and the ListView object
  // goes with it. After false a caller must not touch the view again.
  return ui::is_window(window);
}

// Sets the masked state bits of one item and tells the parent when they changed;
// false when the list view went during the notification.
bool set_state(HWND window, ListView& view, int index, UINT state, UINT mask) {
  if (!view.valid(index)) return true;  // the parent removed it meanwhile
  Item& item = view.items[static_cast<std::size_t>(index)];
  // Bits outside the mask keep their value: a focused item given LVIS_SELECTED with that same mask
  // ends up with both bits.
  const UINT old_state = item.state, new_state = (old_state & ~mask) | (state & mask);
  if (new_state == old_state) return true;
  // Stored before the notification, so a parent that asks for the item while handling it sees the
  // new state. The item reference isn't used after the notification, because the parent may insert
  // or remove items and move the vector's storage.
  item.state = new_state;
  ui::invalidate_rect(window, nullptr, false);
  NMLISTVIEW change;
  change.iItem = index;
  change.uNewState = new_state;
  change.uOldState = old_state;
  change.uChanged = LVIF_STATE;
  change.lParam = item.param;
  return notify(window, change.hdr, LVN_ITEMCHANGED);
}

// Gives one item the state bits; focus and (with single selection) the selection
// leave every other item first.
bool apply_state(HWND window, ListView& view, int index, UINT state, UINT mask) {
  UINT exclusive = LVIS_FOCUSED;
  if (ui::get_window_style(window) & LVS_SINGLESEL) exclusive |= LVIS_SELECTED;
  // Only bits that are being set are taken from the other items. Clearing a bit leaves exclusive
  // at 0 and the loop doesn't run.
  exclusive &= state & mask;
  // The count is read again on each round because every set_state may run the parent's handler,
  // which can change the items.
  for (int i = 0; exclusive && i < view.count(); ++i) {
    if (i == index) continue;
    if (!set_state(window, view, i, 0, exclusive)) return false;
  }
  // The index is checked again for the same reason. An item that has gone counts as success, since
  // the view itself still exists.
  return !view.valid(index) || set_state(window, view, index, state, mask);
}

void scroll_to(HWND window, ListView& view, int scroll) {
  Layout layout = layout_of(window, view);
  // The limits are 0 and the largest scroll of the current layout, so calling this with the
  // present position pulls it back into range after the layout or the items changed.
  scroll = std::clamp(scroll, 0, layout.max_scroll(view.count()));
  if (scroll == view.scroll) return;
  view.scroll = scroll;
  ui::invalidate_rect(window, nullptr, false);
}

void ensure_visible(HWND window, ListView& view, int index) {
  Layout layout = layout_of(window, view);
  // The caller must have checked the index, as select does.
  RECT cell = layout.cell(index, view.scroll);
  // Scrolls just far enough, plus the margin. With cells 76 high, a margin of 4 and a client
  // height of 200, the third row ends at 232, so the scroll becomes 232 - 200 + 4 = 36. Going back
  // to the first row, its top is at -32 and the scroll returns to 36 - 32 - 4 = 0.
  if (cell.top < 0)
    scroll_to(window, view, view.scroll + cell.top - layout.margin);
  else if (cell.bottom > layout.client_height)
    scroll_to(window, view, view.scroll + cell.bottom - layout.client_height + layout.margin);
}

// Selects and focuses the item (or, for -1, clears the selection) as a user's move does.
void select(HWND window, ListView& view, int index) {
  if (index < 0) {
    // A click on empty space comes here. The focus stays on its item, so the arrow keys go on from
    // there.
    if (int selected = view.find(LVIS_SELECTED); selected >= 0) set_state(window, view, selected, 0, LVIS_SELECTED);
    return;
  }
  // The order of the two tests matters: when apply_state answers false the view no longer exists
  // and must not be asked whether the index is valid.
  if (apply_state(window, view, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED) && view.valid(index))
    ensure_visible(window, view, index);
}

// False means the key wasn't used, and the window procedure passes it to def_window_proc. An empty
// list uses none.
bool key_down(HWND window, ListView& view, WPARAM key) {
  if (view.count() == 0) return false;
  Layout layout = layout_of(window, view);
  // Without a focused item current is -1. A page is the whole rows that fit times the columns: 200
  // / 76 = 2 rows of 3 columns make 6 items.
  const int current = view.find(LVIS_FOCUSED), last = view.count() - 1, page = layout.rows_per_page() * layout.columns;
  int target;
  switch (key) {
    case ui::VK_LEFT: target = current - 1; break;
    case ui::VK_RIGHT: target = current + 1; break;
    case ui::VK_UP: target = current - layout.columns; break;
    case ui::VK_DOWN: target = current + layout.columns; break;
    case ui::VK_PRIOR: target = current - page; break;
    case ui::VK_NEXT: target = current + page; break;
    case ui::VK_HOME: target = 0; break;
    case ui::VK_END: target = last; break;
    case ui::VK_SPACE: target = current; break;
    default: return false;
  }
  // This covers Space too, whose target would otherwise be -1.
  if (current < 0 && key != ui::VK_END) target = 0;  // the first move lands on the first item
  // Moves up or down stop in their column; those to the side and by pages stop at the ends.
  if ((key == ui::VK_UP || key == ui::VK_DOWN) && (target < 0 || target > last)) target = current;
  // With 7 items in 3 columns, Down on item 4 would reach 7, past the last index 6, and so stays
  // on 4, while Page Down from 4 is clamped to 6. An unchanged target is still selected, which is
  // how Space selects the focused item.
  select(window, view, std::clamp(target, 0, last));
  return true;
}

void double_click(HWND window, ListView& view, LPARAM lparam, WPARAM keys) {
  POINT point{ui::x_from_lparam(lparam), ui::y_from_lparam(lparam)};
  NMITEMACTIVATE activate;
  // Tested again and not taken from the click before it, because the notifications of that
  // selection may have changed the items. Over empty space it is -1 and lParam is left as it was
  // made.
  activate.iItem = hit_test(window, view, point);
  activate.ptAction = point;
  activate.uKeyFlags = static_cast<UINT>(keys);
  if (view.valid(activate.iItem)) activate.lParam = view.items[static_cast<std::size_t>(activate.iItem)].param;
  notify(window, activate.hdr, NM_DBLCLK);
}

void copy_text(const std::u16string& text, LVITEM& item) {
  if (item.pszText == nullptr || item.cchTextMax <= 0) return;
  // cchTextMax includes the terminator: a buffer of 5 takes at most 4 units of text, and the
  // result is terminated even when cut short.
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(item.cchTextMax - 1));
  text.copy(item.pszText, n);
  item.pszText[n] = u'\0';
}

LRESULT insert_item(HWND window, ListView& view, const LVITEM* item) {
  if (item == nullptr || item->iItem < 0) return -1;
  // An index past the end appends. Inserting earlier moves the later items up by one together with
  // their state.
  const int index = std::min(item->iItem, view.count());
  Item added;
  // Fields whose mask bit is missing keep the defaults of Item, so such an item has no text, no
  // picture and a param of 0.
  if ((item->mask & LVIF_TEXT) && item->pszText) added.text = item->pszText;
  if (item->mask & LVIF_IMAGE) added.image = item->iImage;
  if (item->mask & LVIF_PARAM) added.param = item->lParam;
  view.items.insert(view.items.begin() + index, added);
  ui::invalidate_rect(window, nullptr, false);
  // The state is applied after the insertion and through apply_state, so the parent is notified
  // and the exclusive bits leave the other items. The view isn't touched afterwards, as the
  // handler may have destroyed it.
  if ((item->mask & LVIF_STATE) && (item->state & item->stateMask))
    apply_state(window, view, index, item->state, item->stateMask);
  return index;
}

LRESULT get_item(const ListView& view, LVITEM* item) {
  if (item == nullptr || !view.valid(item->iItem)) return 0;
  const Item& source = view.items[static_cast<std::size_t>(item->iItem)];
  if (item->mask & LVIF_TEXT) copy_text(source.text, *item);
  if (item->mask & LVIF_IMAGE) item->iImage = source.image;
  if (item->mask & LVIF_PARAM) item->lParam = source.param;
  // Only the bits asked for in stateMask are reported; the text goes into the caller's own buffer.
  if (item->mask & LVIF_STATE) item->state = source.state & item->stateMask;
  return 1;
}

LRESULT set_item_state(HWND window, ListView& view, int index, const LVITEM* item) {
  if (item == nullptr) return 0;
  if (index == -1) {
    // Every item at once: only states that several items may share.
    if ((item->state & item->stateMask & LVIS_FOCUSED) ||
        ((item->state & item->stateMask & LVIS_SELECTED) && (ui::get_window_style(window) & LVS_SINGLESEL)))
      return 0;
    // False means that the view went during a notification, so the loop must stop before it reads
    // the count again.
    for (int i = 0; i < view.count(); ++i)
      if (!set_state(window, view, i, item->state, item->stateMask)) return 1;
    return 1;
  }
  if (!view.valid(index)) return 0;
  apply_state(window, view, index, item->state, item->stateMask);
  return 1;
}

LRESULT next_item(const ListView& view, int start, UINT flags) {
  // An item must have all the wanted bits. With neither flag wanted is 0 and each item matches, so
  // the answer is simply the next index. The search begins after start, and -1 begins it at item
  // 0.
  const UINT wanted = (flags & LVNI_SELECTED ? LVIS_SELECTED : 0) | (flags & LVNI_FOCUSED ? LVIS_FOCUSED : 0);
  for (int i = std::max(start + 1, 0); i < view.count(); ++i)
    if ((view.items[static_cast<std::size_t>(i)].state & wanted) == wanted) return i;
  return -1;
}

// An index of -1 arrives in the unsigned WPARAM with all its bits set; going through the signed
// type of the same width brings back -1.
int as_int(WPARAM value) { return static_cast<int>(static_cast<std::intptr_t>(value)); }

}  // namespace

LRESULT list_view_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ListView* view = state_of<ListView>(window, message);
  if (view == nullptr) return default_control_proc(window, message, wparam, lparam);
  if (handle_font_messages(view->font, window, message, wparam, lparam)) return reinterpret_cast<LRESULT>(view->font);
  switch (message) {
    case ui::WM_PAINT: paint(window, *view); return 0;
    case ui::WM_SIZE:
      // A larger client area can lower the largest scroll, so the position is clamped again. The
      // repaint below is needed even when it didn't move, because the number of columns may have
      // changed.
      scroll_to(window, *view, view->scroll);
      ui::invalidate_rect(window, nullptr, false);
      return 0;
    case ui::WM_LBUTTONDOWN:
    case ui::WM_LBUTTONDBLCLK:
      ui::set_focus(window);
      select(window, *view, hit_test(window, *view, POINT{ui::x_from_lparam(lparam), ui::y_from_lparam(lparam)}));
      // Selecting may have let the parent destroy the window, so the view is used again only if
      // the window still exists.
      if (message == ui::WM_LBUTTONDBLCLK && ui::is_window(window)) double_click(window, *view, lparam, wparam);
      return 0;
    case ui::WM_MOUSEWHEEL: {
      const int delta = static_cast<std::int16_t>(ui::hiword(wparam));
      // One notch is 120 and scrolls half a cell: with cells 76 high, 120 * 76 / 2 / 120 = 38
      // pixels. Multiplying first keeps the smaller steps of fine wheels, and a positive delta
      // moves towards the top.
      scroll_to(window, *view, view->scroll - delta * layout_of(window, *view).cell_height / 2 / 120);
      return 0;
    }
    case ui::WM_KEYDOWN:
      if (key_down(window, *view, wparam)) return 0;
      return ui::def_window_proc(window, message, wparam, lparam);
    case ui::WM_SETFOCUS:
    case ui::WM_KILLFOCUS: ui::invalidate_rect(window, nullptr, false); return 0;
    case LVM_SETIMAGELIST: {
      if (wparam != LVSIL_NORMAL) return 0;
      // The previous list is handed back to the sender and not destroyed here, even if the view
      // owned it.
      HIMAGELIST previous = view->images;
      view->images = reinterpret_cast<HIMAGELIST>(lparam);
      view->own_images = (ui::get_window_style(window) & LVS_SHAREIMAGELISTS) == 0;
      // Pictures of another size change the cells and with them the largest scroll.
      scroll_to(window, *view, view->scroll);
      ui::invalidate_rect(window, nullptr, false);
      return reinterpret_cast<LRESULT>(previous);
    }
    case LVM_GETIMAGELIST: return wparam == LVSIL_NORMAL ? reinterpret_cast<LRESULT>(view->images) : 0;
    case LVM_GETITEMCOUNT: return view->count();
    case LVM_DELETEALLITEMS:
      // The items go without any notification to the parent.
      view->items.clear();
      view->scroll = 0;
      ui::invalidate_rect(window, nullptr, false);
      return 1;
    case LVM_GETNEXTITEM: return next_item(*view, as_int(wparam), static_cast<UINT>(lparam));
    case LVM_SETITEMSTATE:
      return set_item_state(window, *view, as_int(wparam), reinterpret_cast<const LVITEM*>(lparam));
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      // A mask of 0 replaces the whole extended style; any other mask changes just its own bits.
      // The style from before is the answer.
      const DWORD previous = view->ex_style, mask = wparam ? static_cast<DWORD>(wparam) : 0xFFFFFFFFu;
      view->ex_style = (previous & ~mask) | (static_cast<DWORD>(lparam) & mask);
      return static_cast<LRESULT>(previous);
    }
    case LVM_GETITEM: return get_item(*view, reinterpret_cast<LVITEM*>(lparam));
    case LVM_INSERTITEM: return insert_item(window, *view, reinterpret_cast<const LVITEM*>(lparam));
    default: return default_control_proc(window, message, wparam, lparam);
  }
}

}  // namespace platform::controls::detail
