// "tooltips_class32": a small popup that shows the text of a tool, a window it
// watches, once the pointer has rested over it for kTooltipInitialMs; the tip stays
// below the pointer (above it where the work area ends) for kTooltipAutoPopMs, and
// goes when the pointer leaves the tool, a mouse button or the wheel is used on it,
// or the tool is hidden, disabled or destroyed. After a click or the automatic end
// it shows again only once the pointer has left the tool.
//
// A tooltip watches its tools by subclassing them (TTF_SUBCLASS): their procedure
// passes every message through the tooltip first. The tip's title is its text, so
// what it says can be read from its server window.

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/controls/linux/control_support.h"
#include "platform/unicode.h"

namespace platform::controls::detail {
namespace {

constexpr std::uintptr_t kInitialTimer = 1;
constexpr std::uintptr_t kAutoPopTimer = 2;
constexpr int kPadding = 4;
constexpr int kCursorHeight = 20;  // what the tip keeps clear below the pointer's hot spot
constexpr COLORREF kInfoBackground = ui::rgb(255, 255, 225);
constexpr COLORREF kInfoFrame = ui::rgb(118, 118, 118);

struct Tool {
  HWND window;
  std::u16string text;
};

struct Tooltip {
  std::vector<Tool> tools;
  HFONT font = nullptr;
  HWND pending = nullptr;     // the tool the pointer rests on, before the initial delay
  HWND shown = nullptr;       // the tool whose tip shows
  HWND suppressed = nullptr;  // the tool that shows no tip until the pointer leaves it
  POINT pointer{};            // where the pointer last moved over a tool (screen pixels)
  std::u16string text;        // what the tip shows

  const Tool* find(HWND window) const {
    auto it = std::find_if(tools.begin(), tools.end(), [&](const Tool& t) { return t.window == window; });
    return it == tools.end() ? nullptr : &*it;
  }
};

// The tools' original procedures and the tooltips that watch each tool.
struct Subclass {
  ui::WNDPROC previous = nullptr;
  std::vector<HWND> tooltips;
};
std::mutex g_mutex;
std::unordered_map<HWND, Subclass>& subclasses() {
  static auto* map = new std::unordered_map<HWND, Subclass>;
  return *map;
}

Tooltip* tooltip_state(HWND tooltip) {
  return reinterpret_cast<Tooltip*>(ui::get_window_long_ptr(tooltip, ui::GWLP_USERDATA));
}

void hide_tip(HWND tooltip, Tooltip& state) {
  ui::kill_timer(tooltip, kInitialTimer);
  ui::kill_timer(tooltip, kAutoPopTimer);
  state.pending = nullptr;
  if (state.shown) {
    state.shown = nullptr;
    ui::show_window(tooltip, ui::SW_HIDE);
  }
}

void show_tip(HWND tooltip, Tooltip& state, HWND tool) {
  const Tool* entry = state.find(tool);
  if (entry == nullptr || entry->text.empty() || !ui::is_window_visible(tool) || !ui::is_window_enabled(tool)) return;
  state.text = entry->text;
  HDC dc = gdi::get_dc(nullptr);
  gdi::select_object(dc, state.font ? state.font : default_font());
  RECT measure{0, 0, 0, 0};
  gdi::draw_text(dc, state.text, measure, gdi::DT_CALCRECT | gdi::DT_NOPREFIX);
  gdi::release_dc(nullptr, dc);
  const int width = measure.right + 2 * kPadding + 2, height = measure.bottom + 2 * kPadding;

  RECT work{0, 0, 1 << 15, 1 << 15};
  ui::MONITORINFO info;
  if (ui::get_monitor_info(ui::monitor_from_point(state.pointer, ui::MONITOR_DEFAULTTONEAREST), info))
    work = info.rcWork;
  int x = std::clamp<int>(state.pointer.x, work.left, std::max<int>(work.left, work.right - width));
  int y = state.pointer.y + kCursorHeight;
  if (y + height > work.bottom) y = state.pointer.y - height - kPadding;
  ui::set_window_text(tooltip, unicode::to_utf8(state.text));
  state.shown = tool;
  ui::set_window_pos(tooltip, ui::HWND_TOPMOST, x, std::max<int>(work.top, y), width, height,
                     ui::SWP_NOACTIVATE | ui::SWP_SHOWWINDOW);
  ui::invalidate_rect(tooltip, nullptr, false);
  ui::set_timer(tooltip, kAutoPopTimer, kTooltipAutoPopMs);
}

// A message of a watched tool, before the tool handles it.
void relay(HWND tooltip, HWND tool, UINT message, WPARAM wparam, LPARAM lparam) {
  Tooltip* state = tooltip_state(tooltip);
  if (state == nullptr) return;
  switch (message) {
    case ui::WM_MOUSEMOVE: {
      POINT at{ui::x_from_lparam(lparam), ui::y_from_lparam(lparam)};
      ui::client_to_screen(tool, at);
      state->pointer = at;
      if (state->shown == tool || state->suppressed == tool) return;
      if (state->shown) hide_tip(tooltip, *state);
      ui::TRACKMOUSEEVENT track;
      track.dwFlags = ui::TME_LEAVE;
      track.hwndTrack = tool;
      ui::track_mouse_event(track);
      if (state->pending != tool) {
        state->pending = tool;
        ui::set_timer(tooltip, kInitialTimer, kTooltipInitialMs);
      }
      return;
    }
    case ui::WM_MOUSELEAVE:
      if (state->suppressed == tool) state->suppressed = nullptr;
      if (state->pending == tool || state->shown == tool) hide_tip(tooltip, *state);
      return;
    case ui::WM_LBUTTONDOWN:
    case ui::WM_RBUTTONDOWN:
    case ui::WM_MBUTTONDOWN:
    case ui::WM_LBUTTONDBLCLK:
    case ui::WM_MOUSEWHEEL:
      state->suppressed = tool;
      if (state->pending == tool || state->shown == tool) hide_tip(tooltip, *state);
      return;
    case ui::WM_SHOWWINDOW:
    case ui::WM_ENABLE:
      // Hidden or disabled.
      if (wparam == 0 && (state->pending == tool || state->shown == tool)) hide_tip(tooltip, *state);
      return;
    case ui::WM_NCDESTROY:
      if (state->pending == tool || state->shown == tool) hide_tip(tooltip, *state);
      std::erase_if(state->tools, [&](const Tool& t) { return t.window == tool; });
      if (state->suppressed == tool) state->suppressed = nullptr;
      return;
    default: return;
  }
}

LRESULT watched_tool_proc(HWND tool, UINT message, WPARAM wparam, LPARAM lparam) {
  ui::WNDPROC previous = nullptr;
  std::vector<HWND> tooltips;
  {
    std::lock_guard lock(g_mutex);
    auto it = subclasses().find(tool);
    if (it != subclasses().end()) {
      previous = it->second.previous;
      tooltips = it->second.tooltips;
    }
  }
  for (HWND tooltip : tooltips) relay(tooltip, tool, message, wparam, lparam);
  LRESULT result = ui::call_window_proc(previous, tool, message, wparam, lparam);
  if (message == ui::WM_NCDESTROY) {
    std::lock_guard lock(g_mutex);
    subclasses().erase(tool);
  }
  return result;
}

LRESULT add_tool(HWND tooltip, Tooltip& state, const TOOLINFO* info) {
  if (info == nullptr || info->cbSize < offsetof(TOOLINFO, lParam) || info->cbSize > sizeof(TOOLINFO)) return 0;
  if ((info->uFlags & (TTF_IDISHWND | TTF_SUBCLASS)) != (TTF_IDISHWND | TTF_SUBCLASS)) return 0;
  auto tool = reinterpret_cast<HWND>(info->uId);
  if (!ui::is_window(tool)) return 0;
  std::u16string text = info->lpszText ? std::u16string(info->lpszText) : std::u16string();
  for (auto& existing : state.tools) {
    if (existing.window == tool) {
      existing.text = std::move(text);
      return 1;
    }
  }
  {
    std::lock_guard lock(g_mutex);
    auto [it, added] = subclasses().try_emplace(tool);
    if (added) {
      ui::LONG_PTR previous =
          ui::set_window_long_ptr(tool, ui::GWLP_WNDPROC, reinterpret_cast<ui::LONG_PTR>(&watched_tool_proc));
      if (previous == 0) {
        subclasses().erase(it);
        return 0;  // another thread's window
      }
      it->second.previous = reinterpret_cast<ui::WNDPROC>(previous);
    }
    it->second.tooltips.push_back(tooltip);
  }
  state.tools.push_back(Tool{tool, std::move(text)});
  return 1;
}

// The tooltip goes: its tools are no longer watched by it.
void forget_tooltip(HWND tooltip) {
  std::lock_guard lock(g_mutex);
  for (auto& [tool, subclass] : subclasses()) std::erase(subclass.tooltips, tooltip);
}

void paint(HWND tooltip, const Tooltip& state) {
  ControlPaint paint(tooltip);
  if (paint.cairo() == nullptr) return;
  fill(paint.cairo(), paint.client(), kInfoBackground);
  frame(paint.cairo(), paint.client(), kInfoFrame);
  gdi::select_object(paint.dc(), state.font ? state.font : default_font());
  gdi::set_bk_mode(paint.dc(), gdi::TRANSPARENT);
  gdi::set_text_color(paint.dc(), kWindowText);
  RECT text{kPadding + 1, kPadding, paint.client().right - kPadding, paint.client().bottom - kPadding};
  gdi::draw_text(paint.dc(), state.text, text, gdi::DT_NOPREFIX | gdi::DT_NOCLIP);
}

}  // namespace

LRESULT tooltip_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Tooltip* state = state_of<Tooltip>(window, message);
  if (state == nullptr) return default_control_proc(window, message, wparam, lparam);
  if (handle_font_messages(state->font, window, message, wparam, lparam)) return reinterpret_cast<LRESULT>(state->font);
  switch (message) {
    case TTM_ADDTOOL: return add_tool(window, *state, reinterpret_cast<const TOOLINFO*>(lparam));
    case ui::WM_TIMER:
      if (wparam == kInitialTimer) {
        ui::kill_timer(window, kInitialTimer);
        HWND tool = std::exchange(state->pending, nullptr);
        if (tool && ui::is_window(tool)) show_tip(window, *state, tool);
      } else if (wparam == kAutoPopTimer) {
        state->suppressed = state->shown;
        hide_tip(window, *state);
      }
      return 0;
    case ui::WM_PAINT: paint(window, *state); return 0;
    case ui::WM_DESTROY: forget_tooltip(window); return 0;
    default: return default_control_proc(window, message, wparam, lparam);
  }
}

}  // namespace platform::controls::detail
