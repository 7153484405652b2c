/*
 * Implements a window class that lays its items out in a grid and answers list-view messages. Each
 * window's state is a heap List whose pointer sits in the window's user data, from WM_NCCREATE
 * until WM_NCDESTROY frees it. Messages arrive in procedure, which reads or changes that List;
 * state changes go through setState, which notifies the parent and invalidates the window, and
 * paint then draws from the same List. Painting and hit testing share cell, so a click lands on
 * the item drawn there.
 */
#include "pickers/printerpicker/printer_list.h"

#include <algorithm>
#include <string>
#include <vector>

#include "pickers/ui/message_handler.h"
#include "platform/controls/controls.h"
#include "platform/gdi/gdi.h"

namespace ozn::printerpicker {

namespace pui = platform::ui;
namespace pgdi = platform::gdi;
namespace pctl = platform::controls;

namespace {

struct Item {
  std::u16string text;
  pui::LPARAM param = 0;
  pui::UINT state = 0;
};

struct List {
  std::vector<Item> items;
  pui::HFONT font = nullptr;
  bool redraw = true;
};

List* listOf(pui::HWND window) { return reinterpret_cast<List*>(pui::get_window_long_ptr(window, pui::GWLP_USERDATA)); }

// Whole cells that fit across the client area: 600 pixels with 192-pixel cells give 3, and 24
// pixels stay empty. The result is at least 1 even for a window without width, because cell
// divides by it.
int columns(pui::HWND window) {
  pui::RECT client{};
  pui::get_client_rect(window, client);
  return std::max(1, static_cast<int>(client.right / std::max(1, ui::dipsToPixelsX(kCellWidth))));
}

// With three columns of 192 x 176 pixel cells, index 4 falls in column 1 of row 1, giving {192,
// 176, 384, 352}. No position is stored, so items reflow when the window's width changes.
pui::RECT cell(pui::HWND window, int index) {
  int per = columns(window), w = ui::dipsToPixelsX(kCellWidth), h = ui::dipsToPixelsY(kCellHeight);
  int x = (index % per) * w, y = (index / per) * h;
  return {x, y, x + w, y + h};
}

int hit(pui::HWND window, const List& list, pui::LPARAM lParam) {
  int x = pui::x_from_lparam(lParam), y = pui::y_from_lparam(lParam);
  for (int i = 0; i < static_cast<int>(list.items.size()); ++i) {
    pui::RECT r = cell(window, i);
    // Right and bottom edges are exclusive, so a point on a shared border belongs to one cell
    // only.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return i;
  }
  return -1;
}

// Must be sent, not posted: the parent reads the note through a pointer into this stack frame.
void notify(pui::HWND window, pui::UINT code, int item, pui::UINT newState = 0, pui::UINT oldState = 0) {
  pctl::NMITEMACTIVATE note;
  note.hdr.hwndFrom = window;
  note.hdr.idFrom = static_cast<std::uintptr_t>(pui::get_dlg_ctrl_id(window));
  note.hdr.code = code;
  note.iItem = item;
  note.uNewState = newState;
  note.uOldState = oldState;
  note.uChanged = pctl::LVIF_STATE;
  pui::send_message(pui::get_parent(window), pui::WM_NOTIFY, note.hdr.idFrom, reinterpret_cast<pui::LPARAM>(&note));
}

// A negative index applies the change to every item; an index past the end changes none.
void setState(pui::HWND window, List& list, int index, pui::UINT state, pui::UINT mask) {
  // One selection: selecting an item clears the others first.
  if ((mask & pctl::LVIS_SELECTED) && (state & pctl::LVIS_SELECTED)) {
    // The nested call passes state 0, so it skips this branch and recurses no further. The parent
    // hears of the deselection before the new selection.
    for (int i = 0; i < static_cast<int>(list.items.size()); ++i)
      if (i != index && (list.items[i].state & pctl::LVIS_SELECTED)) setState(window, list, i, 0, pctl::LVIS_SELECTED);
  }
  auto apply = [&](int i) {
    pui::UINT before = list.items[i].state;
    // Bits outside mask keep their value: before 3, mask 2 and state 0 give 1. If nothing changes,
    // no notification goes out, so clicking the selected item again is silent.
    list.items[i].state = (before & ~mask) | (state & mask);
    if (before != list.items[i].state) notify(window, pctl::LVN_ITEMCHANGED, i, list.items[i].state, before);
  };
  if (index < 0) {
    for (int i = 0; i < static_cast<int>(list.items.size()); ++i) apply(i);
  } else if (index < static_cast<int>(list.items.size())) {
    apply(index);
  }
  pui::invalidate_rect(window, nullptr, true);
}

void paint(pui::HWND window, const List& list) {
  pgdi::PAINTSTRUCT ps;
  pui::HDC dc = pgdi::begin_paint(window, ps);
  if (!dc) return;
  pui::RECT client{};
  pui::get_client_rect(window, client);
  pui::HBRUSH white = pgdi::create_solid_brush(0xFFFFFF);
  pui::HBRUSH picture = pgdi::create_solid_brush(0xD0D0D0);
  pui::HBRUSH selection = pgdi::create_solid_brush(0xF7E4CC);
  pgdi::fill_rect(dc, client, white);
  if (list.font) pgdi::select_object(dc, list.font);
  pgdi::set_bk_mode(dc, pgdi::TRANSPARENT);
  pgdi::set_text_color(dc, 0x424242);
  int icon = ui::dipsToPixelsX(96), top = ui::dipsToPixelsY(12);
  for (int i = 0; i < static_cast<int>(list.items.size()); ++i) {
    pui::RECT r = cell(window, i);
    if (list.items[i].state & pctl::LVIS_SELECTED) pgdi::fill_rect(dc, r, selection);
    // Centres the picture: 96 pixels in a 192-pixel cell leave 48 on either side.
    int x = r.left + (r.right - r.left - icon) / 2;
    pgdi::fill_rect(dc, {x, r.top + top, x + icon, r.top + top + icon}, picture);
    pui::RECT text{r.left + 4, r.top + top + icon + 8, r.right - 4, r.bottom};
    pgdi::draw_text(dc, list.items[i].text, text, pgdi::DT_CENTER | pgdi::DT_WORDBREAK);
  }
  // Brushes outlive the device context, so without these calls each repaint would leak three GDI
  // objects.
  pgdi::delete_object(white);
  pgdi::delete_object(picture);
  pgdi::delete_object(selection);
  pgdi::end_paint(window, ps);
}

pui::LRESULT procedure(pui::HWND window, pui::UINT message, pui::WPARAM wParam, pui::LPARAM lParam) {
  // WM_NCCREATE still reaches def_window_proc through the default case below; its result lets the
  // creation go on.
  if (message == pui::WM_NCCREATE) pui::set_window_long_ptr(window, pui::GWLP_USERDATA, reinterpret_cast<pui::LONG_PTR>(new List));
  List* list = listOf(window);
  // Messages can arrive before WM_NCCREATE or after WM_NCDESTROY, when there is no List to work
  // on.
  if (!list) return pui::def_window_proc(window, message, wParam, lParam);
  // Holds an LVITEM only for the messages that pass one; the other cases must not read through it.
  auto* entry = reinterpret_cast<pctl::LVITEM*>(lParam);
  int count = static_cast<int>(list->items.size());
  switch (message) {
    case pui::WM_NCDESTROY:
      pui::set_window_long_ptr(window, pui::GWLP_USERDATA, 0);
      delete list;
      return 0;
    case pui::WM_SETFONT: list->font = reinterpret_cast<pui::HFONT>(wParam); return 0;
    case pui::WM_SETREDRAW:
      list->redraw = wParam != 0;
      if (list->redraw) pui::invalidate_rect(window, nullptr, true);
      return 0;
    // Claims the background as erased, since paint fills the whole client area itself; erasing
    // first would flicker.
    case pui::WM_ERASEBKGND: return 1;
    case pui::WM_PAINT: paint(window, *list); return 0;
    case pctl::LVM_INSERTITEM: {
      if (!entry) return -1;
      // With 3 items, position 10 becomes 3 and appends, while -1 becomes 0. The caller gets the
      // position really used.
      int at = std::clamp(entry->iItem, 0, count);
      Item item;
      if ((entry->mask & pctl::LVIF_TEXT) && entry->pszText) item.text = entry->pszText;
      if (entry->mask & pctl::LVIF_PARAM) item.param = entry->lParam;
      if (entry->mask & pctl::LVIF_STATE) item.state = entry->state & entry->stateMask;
      list->items.insert(list->items.begin() + at, std::move(item));
      if (list->redraw) pui::invalidate_rect(window, nullptr, true);
      return at;
    }
    case pctl::LVM_GETITEMCOUNT: return count;
    case pctl::LVM_DELETEALLITEMS:
      list->items.clear();
      pui::invalidate_rect(window, nullptr, true);
      return 1;
    case pctl::LVM_GETNEXTITEM: {
      // The signed casts restore a wParam of -1, which starts the search at item 0; otherwise it
      // begins after the given item.
      int from = static_cast<int>(static_cast<std::intptr_t>(wParam));
      for (int i = std::max(0, from + 1); i < count; ++i)
        if (!(lParam & pctl::LVNI_SELECTED) || (list->items[i].state & pctl::LVIS_SELECTED)) return i;
      return -1;
    }
    case pctl::LVM_GETITEM: {
      if (!entry || entry->iItem < 0 || entry->iItem >= count) return 0;
      const Item& item = list->items[entry->iItem];
      if (entry->mask & pctl::LVIF_PARAM) entry->lParam = item.param;
      if (entry->mask & pctl::LVIF_STATE) entry->state = item.state & entry->stateMask;
      if ((entry->mask & pctl::LVIF_TEXT) && entry->pszText && entry->cchTextMax > 0) {
        // cchTextMax includes the terminator: a size of 8 takes at most 7 characters of a longer
        // name.
        auto n = std::min<std::size_t>(item.text.size(), static_cast<std::size_t>(entry->cchTextMax - 1));
        std::copy_n(item.text.data(), n, entry->pszText);
        entry->pszText[n] = u'\0';
      }
      return 1;
    }
    case pctl::LVM_SETITEMSTATE:
      if (!entry) return 0;
      setState(window, *list, static_cast<int>(static_cast<std::intptr_t>(wParam)), entry->state, entry->stateMask);
      return 1;
    case pctl::LVM_SETIMAGELIST:
    case pctl::LVM_SETEXTENDEDLISTVIEWSTYLE: return 0;
    case pui::WM_LBUTTONDOWN: {
      pui::set_focus(window);
      int index = hit(window, *list, lParam);
      if (index >= 0) {
        setState(window, *list, index, pctl::LVIS_SELECTED, pctl::LVIS_SELECTED);
      } else {
        setState(window, *list, -1, 0, pctl::LVIS_SELECTED);
      }
      return 0;
    }
    // Over empty space the notification carries item -1.
    case pui::WM_LBUTTONDBLCLK: notify(window, pctl::NM_DBLCLK, hit(window, *list, lParam)); return 0;
    default: return pui::def_window_proc(window, message, wParam, lParam);
  }
}

}  // namespace

bool registerPrinterList(pui::HINSTANCE instance) {
  pui::WNDCLASS existing;
  if (pui::get_class_info(instance, kPrinterListClass, existing)) return true;
  pui::WNDCLASS wc;
  wc.className = kPrinterListClass;
  wc.lpfnWndProc = &procedure;
  wc.hInstance = instance;
  // Without this style Windows sends no WM_LBUTTONDBLCLK to the window.
  wc.style = pui::CS_DBLCLKS;
  return pui::register_class(wc) != 0;
}

}  // namespace ozn::printerpicker
