// Input from the X server: its events turned into the thread's input messages
// (pointer, keys and touch, aimed at the window under the point, the capture or
// the focus), activation by a click, server-side moves and resizes, and the touch
// gestures made of the touch points, with their info handles.

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/linux/window_internal.h"

namespace platform::ui {

using namespace internal;

// --- Input from the server ----------------------------------------------------

namespace {

// A second press makes a double click when it comes at most 500 ms after the first and at most 4
// pixels away on each axis. Both limits are inclusive, so an offset of 4 counts and 5 does not.
constexpr DWORD kDoubleClickMs = 500;
constexpr int kDoubleClickDistance = 4;

// Returns null for an id that is not in server_windows, for instance one whose destroyed event
// came earlier in the same batch. pump_display skips an event for which it finds no record.
HWND top_for(ThreadQueue& queue, x11::WindowId id) {
  auto it = queue.server_windows.find(id);
  return it == queue.server_windows.end() ? nullptr : it->second;
}

// Appends at the back, so messages keep the order of the events they came from. No window
// procedure runs here.
void queue_input(ThreadQueue& queue, HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD time, POINT pt) {
  queue.input.push_back(MSG{window, message, wparam, lparam, time, pt});
}

}  // namespace

namespace internal {

// Tracking is used up by one WM_MOUSELEAVE: it stays while the pointer is still over the tracked
// window and is cleared once the message is posted. A null now_under ends it whatever window is
// tracked.
void end_mouse_tracking(ThreadQueue& queue, HWND now_under) {
  if (queue.tracking != nullptr && queue.tracking != now_under) {
    post_message(queue.tracking, WM_MOUSELEAVE, 0, 0);
    queue.tracking = nullptr;
  }
}

// Makes the window the thread's active one, after a click or when the server reports focus. A
// window that is already active returns at once, so repeated clicks and focus_in events leave the
// focus alone.
void activate(ThreadQueue& queue, const std::shared_ptr<WindowRecord>& top) {
  if (queue.active == top->handle) return;
  {
    std::lock_guard lock(registry().mutex);
    if (top->ex_style & WS_EX_NOACTIVATE) return;  // a click on it leaves the activation where it is
  }
  queue.active = top->handle;
  bool focus_inside;
  {
    std::lock_guard lock(registry().mutex);
    // Focus that already sits in the top-level window or inside it is kept, so clicking in a
    // dialog does not pull the focus away from its edit field.
    focus_inside = queue.focus && within_locked(top->handle, queue.focus);
  }
  if (!focus_inside) set_focus(top->handle);
  if (queue.display && top->server) queue.display->focus(top->server);
}

}  // namespace internal

namespace {

// A mouse event at a point of a top-level window's client area (or the screen
// point of a touch).
void mouse_input(ThreadQueue& queue, const std::shared_ptr<WindowRecord>& top, x11::Event::Kind kind, int button,
                 POINT screen, WPARAM keys, DWORD time) {
  std::shared_ptr<WindowRecord> target;
  POINT client{};
  {
    std::lock_guard lock(registry().mutex);
    // The window's rect is in screen coordinates: with its corner at (100, 50), the screen point
    // (130, 90) becomes (30, 40) for the hit test.
    POINT in_top{screen.x - top->rect.left, screen.y - top->rect.top};
    // A captured window gets the event wherever the pointer is, without the hit test or the
    // enabled test. A capture handle that has no record falls through to the hit test.
    if (auto captured = find_record_locked(queue.capture)) {
      target = captured;
    } else {
      target = child_at_locked(top, in_top, false);
      if (!enabled_locked(*target)) target = nullptr;  // input to a disabled window is dropped
    }
    if (target) {
      // The coordinates are relative to the target rather than the top-level window. They can be
      // negative when a captured window gets a point outside itself.
      POINT origin = screen_origin_locked(*target);
      client = POINT{screen.x - origin.x, screen.y - origin.y};
    }
  }
  // Dropped input still ends tracking, because the pointer is no longer over a window that takes
  // input.
  if (!target) {
    end_mouse_tracking(queue, nullptr);
    return;
  }
  HWND hwnd = target->handle;
  end_mouse_tracking(queue, hwnd);
  queue.hover = hwnd;
  LPARAM at = make_lparam(client.x, client.y);
  switch (kind) {
    case x11::Event::Kind::motion: queue_input(queue, hwnd, WM_MOUSEMOVE, keys, at, time, screen); break;
    case x11::Event::Kind::button_down:
      // Buttons 1 to 3 activate the window before their press is queued. The wheel (4 and 5) and
      // the side buttons (8 and 9) leave the activation as it is.
      if (button <= 3) activate(queue, top);
      if (button == 1) {
        auto& last = queue.last_click;
        // The subtraction is unsigned, so it holds when the server's clock wraps: from 0xFFFFFF00
        // to 0x64 is 356 ms, still within the limit. Windows whose class lacks CS_DBLCLKS get
        // plain presses.
        bool double_click = (target->class_style & CS_DBLCLKS) && last.window == hwnd &&
                            time - last.time <= kDoubleClickMs &&
                            std::abs(screen.x - last.point.x) <= kDoubleClickDistance &&
                            std::abs(screen.y - last.point.y) <= kDoubleClickDistance;
        if (double_click) {
          // Forgetting the window makes the next press a plain one: three quick clicks give down,
          // double click, down, not two double clicks.
          last.window = nullptr;
          queue_input(queue, hwnd, WM_LBUTTONDBLCLK, keys, at, time, screen);
        } else {
          last.window = hwnd;
          last.time = time;
          last.point = screen;
          queue_input(queue, hwnd, WM_LBUTTONDOWN, keys, at, time, screen);
        }
      } else if (button == 2) {
        queue_input(queue, hwnd, WM_MBUTTONDOWN, keys, at, time, screen);
      } else if (button == 3) {
        queue_input(queue, hwnd, WM_RBUTTONDOWN, keys, at, time, screen);
      } else if (button == 4 || button == 5) {
        // The wheel goes to the focus window when it is in this top-level window.
        HWND wheel_target = hwnd;
        {
          std::lock_guard lock(registry().mutex);
          if (queue.focus && within_locked(top->handle, queue.focus)) wheel_target = queue.focus;
        }
        int delta = button == 4 ? WHEEL_DELTA : -WHEEL_DELTA;
        // The signed delta goes in the high word. Casting through WORD keeps a negative one from
        // spreading into higher bits: -120 becomes 0xFF88, so wparam is 0xFF880000 plus the key
        // flags. Unlike the other mouse messages, this one carries screen coordinates in lparam.
        WPARAM wparam = (static_cast<WPARAM>(static_cast<WORD>(delta)) << 16) | (keys & 0xFFFF);
        queue_input(queue, wheel_target, WM_MOUSEWHEEL, wparam, make_lparam(screen.x, screen.y), time, screen);
      } else if (button == 8 || button == 9) {
        int command = button == 8 ? APPCOMMAND_BROWSER_BACKWARD : APPCOMMAND_BROWSER_FORWARD;
        queue_input(queue, hwnd, WM_APPCOMMAND, reinterpret_cast<WPARAM>(hwnd),
                    make_lparam(static_cast<int>(keys & 0xFFFF), command | FAPPCOMMAND_MOUSE), time, screen);
      }
      break;
    // Releases of buttons 4, 5, 8 and 9 queue nothing, as their press has already produced the
    // whole message.
    case x11::Event::Kind::button_up:
      if (button == 1)
        queue_input(queue, hwnd, WM_LBUTTONUP, keys, at, time, screen);
      else if (button == 2)
        queue_input(queue, hwnd, WM_MBUTTONUP, keys, at, time, screen);
      else if (button == 3)
        queue_input(queue, hwnd, WM_RBUTTONUP, keys, at, time, screen);
      break;
    default: break;
  }
}

// Keys go to the focus window when it lies in this top-level window, otherwise to the top-level
// window itself. The mouse capture plays no part. A disabled target drops the key.
void key_input(ThreadQueue& queue, const std::shared_ptr<WindowRecord>& top, const x11::Event& e) {
  HWND target = top->handle;
  {
    std::lock_guard lock(registry().mutex);
    if (queue.focus && within_locked(top->handle, queue.focus)) target = queue.focus;
    auto record = find_record_locked(target);
    if (!record || !enabled_locked(*record)) return;
  }
  if (e.vk == 0 && e.text.empty()) return;
  bool down = e.kind == x11::Event::Kind::key_down;
  bool system = e.alt || e.vk == VK_F1 + 9;  // Alt combinations and F10
  UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  // The low word is a repeat count of 1 and the scan code starts at bit 16. Bit 29 marks Alt, bit
  // 30 a key that was already down, and bit 31 a release. Scan code 0x1E gives 0x001E0001 when
  // pressed, 0x401E0001 when repeating and 0xC01E0001 when released.
  std::uint32_t lparam = 1u | (static_cast<std::uint32_t>(e.scan) << 16);
  if (e.alt) lparam |= 1u << 29;
  if (!down)
    lparam |= (1u << 30) | (1u << 31);
  else if (e.repeat)
    lparam |= 1u << 30;
  POINT pt{e.root_x, e.root_y};
  queue_input(queue, target, message, e.vk, static_cast<LPARAM>(lparam), e.time, pt);
  // The message has no room for the text, so it is kept aside with the time and scan code that the
  // message also carries. Beyond 32 entries the oldest is dropped, which bounds the list if nobody
  // collects them.
  if (down && !e.text.empty()) {
    queue.key_texts.push_back(KeyText{e.time, e.scan, e.alt, e.text});
    while (queue.key_texts.size() > 32) queue.key_texts.pop_front();
  }
}

void touch_input(ThreadQueue& queue, const std::shared_ptr<WindowRecord>& top, const x11::Event& e) {
  POINT screen{e.root_x, e.root_y};
  std::vector<TouchTracker::Output> out;
  if (e.kind == x11::Event::Kind::touch_begin) {
    bool wants = false;
    // The window is picked when none is held yet. A further finger does not retarget the gesture,
    // even when it lands on another child.
    if (!queue.touch_window) {
      std::lock_guard lock(registry().mutex);
      auto target = child_at_locked(top, POINT{screen.x - top->rect.left, screen.y - top->rect.top}, false);
      queue.touch_window = target->handle;
      wants = target->has_gestures;
    }
    queue.touch.begin(e.touch, screen, wants, out);
  } else if (e.kind == x11::Event::Kind::touch_update) {
    queue.touch.update(e.touch, screen, out);
  } else {
    queue.touch.end(e.touch, screen, out);
  }
  // The tracker decides whether a touch acts as a mouse or a gesture, and one event can yield
  // several outputs. Mouse outputs pass through mouse_input as button 1, so capture, activation
  // and double clicks work as for a real mouse.
  for (auto& o : out) {
    switch (o.kind) {
      case TouchTracker::Output::Kind::mouse_down:
        mouse_input(queue, top, x11::Event::Kind::button_down, 1, o.point, MK_LBUTTON, e.time);
        break;
      case TouchTracker::Output::Kind::mouse_move:
        mouse_input(queue, top, x11::Event::Kind::motion, 0, o.point, MK_LBUTTON, e.time);
        break;
      case TouchTracker::Output::Kind::mouse_up:
        mouse_input(queue, top, x11::Event::Kind::button_up, 1, o.point, 0, e.time);
        break;
      case TouchTracker::Output::Kind::gesture: {
        if (!queue.touch_window) break;
        GESTUREINFO info = o.info;
        info.hwndTarget = queue.touch_window;
        std::uintptr_t handle;
        {
          auto& reg = registry();
          std::lock_guard lock(reg.mutex);
          // The message can carry just a number, so the details are stored under a new handle
          // before it is queued. The entry stays until close_gesture_info_handle removes it.
          handle = reg.next_gesture++;
          reg.gestures[handle] = info;
        }
        queue_input(queue, queue.touch_window, WM_GESTURE, info.dwID, static_cast<LPARAM>(handle), e.time, o.point);
        break;
      }
    }
  }
  if (e.kind == x11::Event::Kind::touch_end && out.empty()) queue.touch_window = nullptr;
}

void configure_from_server(const std::shared_ptr<WindowRecord>& top, const x11::Event& e) {
  bool moved, sized;
  {
    std::lock_guard lock(registry().mutex);
    RECT rect{e.root_x, e.root_y, e.root_x + e.width, e.root_y + e.height};
    // Both comparisons must come before top->rect is overwritten. A 400 by 300 window going from
    // (100, 50) to (120, 50) counts as moved but not sized, so its back buffer is kept and nothing
    // is invalidated.
    moved = rect.left != top->rect.left || rect.top != top->rect.top;
    sized = rect.right - rect.left != top->width() || rect.bottom - rect.top != top->height();
    top->rect = rect;
    if (sized) {
      // resize_back_buffer_locked takes the size from the record, so the new rect has to be stored
      // first.
      resize_back_buffer_locked(*top);
      invalidate_locked(*top, nullptr, true, true);
    }
  }
  // The window procedure is called after the lock is released, so that it can use functions that
  // take the registry lock.
  if (sized) call_proc(top, WM_SIZE, SIZE_RESTORED, make_lparam(top->width(), top->height()));
  if (moved) call_proc(top, WM_MOVE, 0, make_lparam(top->rect.left, top->rect.top));
}

}  // namespace

namespace internal {

// Turns what the server sent into input messages and screen updates.
void pump_display(const std::shared_ptr<ThreadQueue>& queue_ptr) {
  ThreadQueue& queue = *queue_ptr;
  if (!queue.display) return;
  std::vector<x11::Event> events;
  queue.display->read_events(events);
  for (auto& e : events) {
    // The window is looked up anew for each event, because handling an earlier one in the batch
    // may have destroyed it.
    auto top = find_record(top_for(queue, e.window));
    if (!top) continue;
    switch (e.kind) {
      case x11::Event::Kind::expose: {
        std::lock_guard lock(registry().mutex);
        // The exposed area is copied from the back buffer; the window is not asked to paint again.
        present_locked(queue, *top, RECT{e.x, e.y, e.x + e.width, e.y + e.height});
        break;
      }
      case x11::Event::Kind::configure: configure_from_server(top, e); break;
      // The close request is posted as a system command, which leaves the decision to the window.
      case x11::Event::Kind::close_request: post_message(top->handle, WM_SYSCOMMAND, SC_CLOSE, 0); break;
      case x11::Event::Kind::focus_in: activate(queue, top); break;
      case x11::Event::Kind::leave:
        end_mouse_tracking(queue, nullptr);
        queue.hover = nullptr;
        break;
      case x11::Event::Kind::motion:
      case x11::Event::Kind::button_down:
      case x11::Event::Kind::button_up:
        mouse_input(queue, top, e.kind, e.button, POINT{e.root_x, e.root_y}, e.keys, e.time);
        break;
      case x11::Event::Kind::key_down:
      case x11::Event::Kind::key_up: key_input(queue, top, e); break;
      case x11::Event::Kind::touch_begin:
      case x11::Event::Kind::touch_update:
      case x11::Event::Kind::touch_end: touch_input(queue, top, e); break;
      case x11::Event::Kind::destroyed:
        // Another client destroyed the server window: the window goes with it.
        queue.server_windows.erase(e.window);
        {
          std::lock_guard lock(registry().mutex);
          // The id is cleared before destroy_window, so that code such as present_locked no longer
          // uses a window the server has dropped.
          top->server = 0;
        }
        destroy_window(top->handle);
        // A message for the thread's loops, so that a modal loop over the window
        // sees at once that it has gone.
        post_message(nullptr, WM_NULL, 0, 0);
        break;
    }
  }
  // A loss is handled after the events already read. handle_lost_display resets queue.display,
  // hence the second test before keep_topmost.
  if (queue.display && queue.display->lost()) handle_lost_display(queue_ptr);
  if (queue.display) queue.display->keep_topmost();
}

}  // namespace internal

// --- Gestures -----------------------------------------------------------------

bool get_gesture_info(HGESTUREINFO handle, GESTUREINFO& info) {
  // The caller must set cbSize beforehand; on failure info is left untouched. Reading does not use
  // up the handle, so it can be queried again until it is closed.
  if (info.cbSize != sizeof(GESTUREINFO)) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.gestures.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == reg.gestures.end()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  info = it->second;
  return true;
}

bool close_gesture_info_handle(HGESTUREINFO handle) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  // Closing a handle a second time finds no entry and fails with ERROR_INVALID_HANDLE.
  if (reg.gestures.erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

bool set_gesture_config(HWND window, std::span<const GESTURECONFIG> configs) {
  std::lock_guard lock(registry().mutex);
  auto record = live_record_locked(window);
  if (!record) return false;
  // The new list replaces the earlier one. Even an empty list sets has_gestures, which touch_input
  // passes to the tracker when a touch picks this window.
  record->gestures.assign(configs.begin(), configs.end());
  record->has_gestures = true;
  return true;
}

// Sends a gesture and waits for the answer. Its handle comes from the same counter as those of
// touch_input, so the two never share a number, and it is valid until send_message returns.
LRESULT deliver_gesture(HWND window, const GESTUREINFO& info) {
  std::uintptr_t handle;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (!reg.windows.count(window)) {
      set_last_error(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    handle = reg.next_gesture++;
    reg.gestures[handle] = info;
    reg.gestures[handle].hwndTarget = window;
  }
  // The lock is not held while sending, since the receiver may call get_gesture_info, which takes
  // it. If the receiver closes the handle itself, the erase below finds nothing and does no harm.
  LRESULT result = send_message(window, WM_GESTURE, info.dwID, static_cast<LPARAM>(handle));
  std::lock_guard lock(registry().mutex);
  registry().gestures.erase(handle);
  return result;
}

}  // namespace platform::ui
