// Showing and placing windows: showing, hiding and minimising, moves, sizes and
// the z-order, the rectangles of windows (other clients' included) and what lies
// under a screen point; then activation, the keyboard focus, the mouse capture,
// leave tracking and cursors.

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/window_internal.h"

namespace platform::ui {

using namespace internal;

// --- Showing and placing -------------------------------------------------------

namespace {

void focus_away_from(ThreadQueue& queue, HWND window) {
  HWND fallback = nullptr;
  {
    std::lock_guard lock(registry().mutex);
    if (!queue.focus || !within_locked(window, queue.focus)) return;
    auto record = find_record_locked(window);
    if (record && record->parent) fallback = top_level_locked(record)->handle;
  }
  set_focus(fallback);
}

}  // namespace

bool show_window(HWND window, int command) {
  auto record = own_record(window);
  if (!record) return false;
  auto& queue = *record->queue;
  bool was_visible = (get_window_style(window) & WS_VISIBLE) != 0;
  const bool hide = command == SW_HIDE;
  const bool minimize = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED;
  const bool activate = !hide && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && command != SW_MINIMIZE;
  if (hide == was_visible) call_proc(record, WM_SHOWWINDOW, hide ? 0 : 1, 0);
  if (!is_window(window)) return was_visible;
  const bool top_level = record->parent == nullptr;
  if (hide) {
    {
      std::lock_guard lock(registry().mutex);
      record->style &= ~WS_VISIBLE;
      if (!top_level) {
        if (auto parent = find_record_locked(record->parent)) invalidate_locked(*parent, &record->rect, true, true);
      }
    }
    focus_away_from(queue, window);
    if (top_level && record->server && queue.display) queue.display->hide(record->server);
    if (queue.active == window) queue.active = nullptr;
    return was_visible;
  }
  if (top_level && !ensure_server_window(record)) return was_visible;
  bool restored = false;
  {
    std::lock_guard lock(registry().mutex);
    record->style |= WS_VISIBLE;
    if (minimize) {
      record->minimized = true;
    } else if (record->minimized) {
      record->minimized = false;
      restored = true;
    }
    if (!was_visible || restored) invalidate_locked(*record, nullptr, true, true);
  }
  if (command == SW_SHOWMAXIMIZED && top_level) {
    MONITORINFO info;
    if (get_monitor_info(monitor_from_window(window, MONITOR_DEFAULTTONEAREST), info))
      set_window_pos(window, nullptr, info.rcWork.left, info.rcWork.top, info.rcWork.right - info.rcWork.left,
                     info.rcWork.bottom - info.rcWork.top, SWP_NOZORDER);
  }
  if (top_level && queue.display) {
    if (minimize) {
      queue.display->iconify(record->server);
      if (queue.active == window) queue.active = nullptr;
    } else {
      // A window coming on the screen is painted first (it and its children), so
      // that what it shows from its first moment there is its own drawing.
      cairo_surface_t* first_frame = nullptr;
      if (!was_visible || restored) {
        redraw_window(window, nullptr, RDW_UPDATENOW);
        if (!is_window(window) || !queue.display) return was_visible;
        std::lock_guard lock(registry().mutex);
        first_frame = record->back;
        if (first_frame) cairo_surface_reference(first_frame);
      }
      queue.display->show(record->server, activate, first_frame);
      if (first_frame) cairo_surface_destroy(first_frame);
      if (activate) {
        queue.active = window;
        bool focus_inside;
        {
          std::lock_guard lock(registry().mutex);
          focus_inside = queue.focus && within_locked(window, queue.focus);
        }
        if (!focus_inside) set_focus(window);
      }
    }
  }
  if (minimize && is_window(window))
    call_proc(record, WM_SIZE, SIZE_MINIMIZED, 0);
  else if (restored && is_window(window))
    call_proc(record, WM_SIZE, SIZE_RESTORED, make_lparam(record->width(), record->height()));
  return was_visible;
}

bool is_window_visible(HWND window) noexcept {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  return record && visible_locked(*record);
}

bool is_iconic(HWND window) noexcept {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  return record && record->minimized;
}

namespace {

// Another client's window is shown and raised, never moved, sized or hidden.
bool place_other_window(x11::WindowId id, HWND insert_after, UINT flags) {
  const bool raise = !(flags & SWP_NOZORDER);
  if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE) || (flags & SWP_HIDEWINDOW) ||
      (raise && insert_after != HWND_TOP && insert_after != HWND_TOPMOST)) {
    set_last_error(ERROR_ACCESS_DENIED);
    return false;
  }
  x11::Connection* display = connection(*current_queue());
  if (display == nullptr || !display->other_exists(id)) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  display->show_other(id, (flags & SWP_SHOWWINDOW) != 0, raise);
  return true;
}

}  // namespace

bool set_window_pos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags) {
  if (x11::WindowId id = other_window_id(window)) return place_other_window(id, insert_after, flags);
  auto record = own_record(window);
  if (!record) return false;
  auto& queue = *record->queue;
  const bool top_level = record->parent == nullptr;
  bool moved = false, sized = false, restack = !(flags & SWP_NOZORDER);
  RECT old_rect;
  {
    std::lock_guard lock(registry().mutex);
    old_rect = record->rect;
    RECT rect = record->rect;
    if (!(flags & SWP_NOMOVE)) rect = offset(rect, x - rect.left, y - rect.top);
    if (!(flags & SWP_NOSIZE)) {
      rect.right = rect.left + std::max(0, width);
      rect.bottom = rect.top + std::max(0, height);
    }
    moved = rect.left != old_rect.left || rect.top != old_rect.top;
    sized = rect.right - rect.left != old_rect.right - old_rect.left ||
            rect.bottom - rect.top != old_rect.bottom - old_rect.top;
    record->rect = rect;
    if (restack && insert_after == HWND_TOPMOST) record->ex_style |= WS_EX_TOPMOST;
    if (restack && insert_after == HWND_NOTOPMOST) record->ex_style &= ~WS_EX_TOPMOST;
    if (restack && !top_level) {
      auto parent = find_record_locked(record->parent);
      if (parent) {
        auto& siblings = parent->children;
        std::erase(siblings, window);
        if (insert_after == HWND_BOTTOM) {
          siblings.push_back(window);
        } else if (insert_after == HWND_TOP || insert_after == HWND_TOPMOST || insert_after == HWND_NOTOPMOST) {
          siblings.insert(siblings.begin(), window);
        } else {
          auto at = std::find(siblings.begin(), siblings.end(), insert_after);
          siblings.insert(at == siblings.end() ? siblings.begin() : at + 1, window);
        }
      }
    }
    if (top_level && sized) resize_back_buffer_locked(*record);
    if (!(flags & SWP_NOREDRAW) && (moved || sized || restack || (flags & SWP_FRAMECHANGED))) {
      // What it uncovered, and with a new place in the z-order what its siblings now show of it.
      if (!top_level && (moved || sized || restack)) {
        if (auto parent = find_record_locked(record->parent)) invalidate_locked(*parent, &old_rect, true, true);
      }
      invalidate_locked(*record, nullptr, true, true);
    } else if (top_level && sized) {
      invalidate_locked(*record, nullptr, true, true);
    }
  }
  if (top_level && record->server && queue.display) {
    if (moved || sized || (flags & SWP_FRAMECHANGED))
      queue.display->configure(record->server, record->rect, framed(get_window_style(window)));
    if (restack) {
      if (insert_after == HWND_TOPMOST)
        queue.display->set_topmost(record->server, true);
      else if (insert_after == HWND_NOTOPMOST)
        queue.display->set_topmost(record->server, false);
      else if (insert_after == HWND_BOTTOM)
        queue.display->lower(record->server);
      else if (insert_after == HWND_TOP)
        queue.display->raise(record->server);
    }
  }
  if (flags & SWP_SHOWWINDOW) show_window(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) show_window(window, SW_HIDE);
  if (sized && is_window(window))
    call_proc(record, WM_SIZE, SIZE_RESTORED, make_lparam(record->width(), record->height()));
  if (moved && is_window(window)) call_proc(record, WM_MOVE, 0, make_lparam(record->rect.left, record->rect.top));
  return true;
}

bool move_window(HWND window, int x, int y, int width, int height, bool repaint) {
  return set_window_pos(window, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool get_window_rect(HWND window, RECT& rect) {
  if (x11::WindowId id = other_window_id(window)) {
    x11::Connection* display = connection(*current_queue());
    if (display != nullptr && display->other_rect(id, rect)) return true;
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  std::lock_guard lock(registry().mutex);
  auto record = live_record_locked(window);
  if (!record) return false;
  POINT origin = screen_origin_locked(*record);
  rect = RECT{origin.x, origin.y, origin.x + record->width(), origin.y + record->height()};
  return true;
}

bool get_client_rect(HWND window, RECT& rect) {
  std::lock_guard lock(registry().mutex);
  auto record = live_record_locked(window);
  if (!record) return false;
  rect = RECT{0, 0, record->width(), record->height()};
  return true;
}

bool client_to_screen(HWND window, POINT& point) {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  if (!record) return false;
  POINT origin = screen_origin_locked(*record);
  point = POINT{point.x + origin.x, point.y + origin.y};
  return true;
}

HWND window_from_point(POINT point) {
  const auto& queue = current_queue();
  if (!queue->display) return nullptr;
  std::vector<x11::WindowId> ours;
  for (auto& [id, handle] : queue->server_windows) ours.push_back(id);
  for (x11::WindowId id : queue->display->stacking(ours)) {
    std::lock_guard lock(registry().mutex);
    auto top = find_record_locked(queue->server_windows[id]);
    if (!top || !(top->style & WS_VISIBLE) || top->minimized || !contains(top->rect, point)) continue;
    return child_at_locked(top, POINT{point.x - top->rect.left, point.y - top->rect.top}, true)->handle;
  }
  return nullptr;
}

HWND get_top_child(HWND window) noexcept {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  return record && !record->children.empty() ? record->children.front() : nullptr;
}

HWND get_window_below(HWND window) noexcept {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  if (!record || !record->parent) return nullptr;
  auto parent = find_record_locked(record->parent);
  if (!parent) return nullptr;
  auto at = std::find(parent->children.begin(), parent->children.end(), window);
  return at == parent->children.end() || at + 1 == parent->children.end() ? nullptr : *(at + 1);
}

bool get_window_placement(HWND window, WINDOWPLACEMENT& placement) {
  if (placement.length != 44) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard lock(registry().mutex);
  auto record = live_record_locked(window);
  if (!record) return false;
  placement.flags = 0;
  placement.showCmd = !(record->style & WS_VISIBLE) ? SW_HIDE : record->minimized ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
  placement.rcNormalPosition = record->rect;
  return true;
}

bool set_window_placement(HWND window, const WINDOWPLACEMENT& placement) {
  if (placement.length != 44) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!own_record(window)) return false;
  const RECT& r = placement.rcNormalPosition;
  if (!set_window_pos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                      SWP_NOZORDER | SWP_NOACTIVATE))
    return false;
  int command = static_cast<int>(placement.showCmd);
  bool visible = (get_window_style(window) & WS_VISIBLE) != 0;
  if (command == SW_HIDE ? visible
                         : (!visible || is_iconic(window) != (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE)))
    show_window(window, command);
  return true;
}

bool close_window(HWND window) {
  if (!own_record(window)) return false;
  show_window(window, SW_MINIMIZE);
  return true;
}

// --- Activation, focus, capture, tracking and cursors --------------------------

bool set_foreground_window(HWND window) {
  if (x11::WindowId id = other_window_id(window)) {
    x11::Connection* display = connection(*current_queue());
    if (display == nullptr || !display->other_exists(id)) {
      set_last_error(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    display->activate_other(id);
    return true;
  }
  auto record = own_record(window);
  if (!record) return false;
  {
    std::lock_guard lock(registry().mutex);
    record = top_level_locked(record);
  }
  auto& queue = *record->queue;
  if (!(get_window_style(record->handle) & WS_VISIBLE)) return false;
  activate(queue, record);
  if (record->server && queue.display) queue.display->raise(record->server);
  return true;
}

HWND set_focus(HWND window) {
  auto& queue = *current_queue();
  HWND previous = queue.focus;
  if (window != nullptr) {
    auto record = own_record(window);
    if (!record) return nullptr;
    std::lock_guard lock(registry().mutex);
    if (!enabled_locked(*record)) return nullptr;
  }
  if (previous == window) return previous;
  queue.focus = window;
  if (previous && is_window(previous)) send_message(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  if (window && is_window(window)) send_message(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND get_focus() noexcept { return current_queue()->focus; }

std::int16_t get_key_state(int virtual_key) noexcept {
  if (virtual_key < 0 || virtual_key >= 256) return 0;
  return current_queue()->keys_down[static_cast<std::size_t>(virtual_key)] ? static_cast<std::int16_t>(0x8000) : 0;
}

bool enable_window(HWND window, bool enable) {
  auto record = own_record(window);
  if (!record) return false;
  bool was_disabled;
  {
    std::lock_guard lock(registry().mutex);
    was_disabled = (record->style & WS_DISABLED) != 0;
    if (enable)
      record->style &= ~WS_DISABLED;
    else
      record->style |= WS_DISABLED;
  }
  auto& queue = *record->queue;
  if (!enable) {
    focus_away_from(queue, window);
    bool captured;
    {
      std::lock_guard lock(registry().mutex);
      captured = queue.capture && within_locked(window, queue.capture);
    }
    if (captured) release_capture();
  }
  if (was_disabled == enable) call_proc(record, WM_ENABLE, enable ? 1 : 0, 0);
  return was_disabled;
}

bool is_window_enabled(HWND window) noexcept {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  return record && !(record->style & WS_DISABLED);
}

HWND set_capture(HWND window) {
  auto& queue = *current_queue();
  if (window && !own_record(window)) return nullptr;
  HWND previous = queue.capture;
  queue.capture = window;
  if (previous && previous != window && is_window(previous))
    send_message(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  return previous;
}

bool release_capture() {
  auto& queue = *current_queue();
  HWND previous = std::exchange(queue.capture, nullptr);
  if (previous && is_window(previous)) send_message(previous, WM_CAPTURECHANGED, 0, 0);
  return true;
}

HWND get_capture() noexcept { return current_queue()->capture; }

bool track_mouse_event(TRACKMOUSEEVENT& track) {
  if (track.cbSize != sizeof(TRACKMOUSEEVENT)) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto record = own_record(track.hwndTrack);
  if (!record) return false;
  auto& queue = *record->queue;
  if (!(track.dwFlags & TME_LEAVE)) return true;
  if (track.dwFlags & TME_CANCEL) {
    if (queue.tracking == track.hwndTrack) queue.tracking = nullptr;
    return true;
  }
  if (queue.tracking && queue.tracking != track.hwndTrack) end_mouse_tracking(queue, track.hwndTrack);
  if (queue.hover != track.hwndTrack) {
    post_message(track.hwndTrack, WM_MOUSELEAVE, 0, 0);
    return true;
  }
  queue.tracking = track.hwndTrack;
  return true;
}

bool get_cursor_pos(POINT& point) {
  x11::Connection* display = connection(*current_queue());
  return display != nullptr && display->pointer(point);
}

namespace {
struct SystemCursor {
  const char* name;
  int shape;  // X cursor font glyph
};
constexpr SystemCursor kCursors[] = {{"arrow", 68}, {"hand", 60}, {"wait", 150}};
}  // namespace

HCURSOR load_cursor(const char* name) noexcept {
  for (const auto& cursor : kCursors)
    if (name != nullptr && std::string_view(cursor.name) == name)
      return reinterpret_cast<HCURSOR>(const_cast<SystemCursor*>(&cursor));
  return nullptr;
}

HCURSOR set_cursor(HCURSOR cursor) noexcept {
  auto& queue = *current_queue();
  HCURSOR previous = std::exchange(queue.cursor, cursor);
  if (cursor && queue.display && queue.hover) {
    x11::WindowId server = 0;
    {
      std::lock_guard lock(registry().mutex);
      if (auto top = top_level_locked(find_record_locked(queue.hover))) server = top->server;
    }
    if (server) queue.display->set_cursor(server, reinterpret_cast<const SystemCursor*>(cursor)->shape);
  }
  return previous;
}

}  // namespace platform::ui
