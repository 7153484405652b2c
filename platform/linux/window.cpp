// The window tree: window classes, the registry of window records, creation and
// destruction, the parent, owner and z-order links between windows and the
// geometry worked out over them, and the values kept per window. The registry's
// records and the per-thread queues are in process memory (window_internal.h);
// the other window*.cpp files build on what is defined here.

#include <algorithm>
#include <utility>

#include "platform/linux/window_internal.h"

namespace platform::ui {

using namespace internal;

namespace {

// Used for a top-level window created with CW_USEDEFAULT as its width; a child gets an empty size
// instead.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;

// The calling thread's queue. When the thread ends, its windows go with it and
// senders waiting for it are released.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
  ~QueueHolder() {
    {
      std::lock_guard lock(queue->mutex);
      // Marked dead and emptied under the queue's lock, and only then are the waiting senders
      // woken, so that they find their messages done.
      queue->alive = false;
      for (auto& sent : queue->sent) sent->done = true;
      queue->sent.clear();
    }
    queue->answered.notify_all();
    auto& reg = registry();
    // The queue's lock is released by now, so the two locks are not held together here.
    std::lock_guard lock(reg.mutex);
    std::erase_if(reg.windows, [&](const auto& entry) { return entry.second->queue == queue; });
  }
};

// Clears every mention of a window from its thread's queue, so that no later input, timer or
// queued message is directed at a handle that is gone. destroy_tree calls it after the last
// message to the procedure, which may still have set focus or a timer.
void forget_input_state(ThreadQueue& queue, HWND window) {
  if (queue.capture == window) queue.capture = nullptr;
  if (queue.focus == window) queue.focus = nullptr;
  if (queue.active == window) queue.active = nullptr;
  if (queue.tracking == window) queue.tracking = nullptr;
  if (queue.hover == window) queue.hover = nullptr;
  if (queue.touch_window == window) queue.touch_window = nullptr;
  if (queue.last_click.window == window) queue.last_click.window = nullptr;
  std::erase_if(queue.timers, [&](const Timer& t) { return t.window == window; });
  std::erase_if(queue.input, [&](const MSG& m) { return m.hwnd == window; });
}

}  // namespace

namespace internal {

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: threads may outlive main
  return *instance;
}

const std::shared_ptr<ThreadQueue>& current_queue() {
  // Created on a thread's first use; its destructor at thread end removes the thread's windows
  // from the registry.
  thread_local QueueHolder holder;
  return holder.queue;
}

// Takes the registry's lock itself, so code that already holds it uses find_record_locked. The
// shared pointer keeps the record's memory alive after the window leaves the registry, so a record
// in hand doesn't prove that the window still exists.
std::shared_ptr<WindowRecord> find_record(HWND window) {
  if (window == nullptr) return nullptr;
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.windows.find(window);
  return it == reg.windows.end() ? nullptr : it->second;
}

std::shared_ptr<WindowRecord> find_record_locked(HWND window) {
  auto& windows = registry().windows;
  auto it = window ? windows.find(window) : windows.end();
  return it == windows.end() ? nullptr : it->second;
}

// As find_record_locked, but a missing window sets the last error; for calls that report failure
// to their user.
std::shared_ptr<WindowRecord> live_record_locked(HWND window) {
  auto record = find_record_locked(window);
  if (!record) set_last_error(ERROR_INVALID_WINDOW_HANDLE);
  return record;
}

// The window's record when it belongs to the calling thread; null (with the last
// error) otherwise.
std::shared_ptr<WindowRecord> own_record(HWND window) {
  auto record = find_record(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Queues stand for threads here: each thread has one, so equal queues mean the same thread.
  if (record->queue != current_queue()) {
    set_last_error(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return record;
}

// Must be called without the registry's lock, since a procedure may create, destroy or query
// windows, and those calls take it.
LRESULT call_proc(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wparam, LPARAM lparam) {
  return record->proc ? record->proc(record->handle, message, wparam, lparam)
                      : def_window_proc(record->handle, message, wparam, lparam);
}

bool empty_rect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  // Rectangles that don't meet would give inverted edges; they are reduced to one all-zero
  // rectangle.
  return empty_rect(r) ? RECT{} : r;
}

RECT unite(const RECT& a, const RECT& b) {
  // An empty rectangle must not take part: the zero one from intersect would stretch the result to
  // the origin.
  if (empty_rect(a)) return b;
  if (empty_rect(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

RECT offset(RECT r, LONG dx, LONG dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// The right and bottom edges are outside, so a point on the border of two adjoining windows
// belongs to just one.
bool contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
// --- Tree geometry, under the registry's lock --------------------------------

std::shared_ptr<WindowRecord> top_level_locked(std::shared_ptr<WindowRecord> record) {
  while (record && record->parent) record = find_record_locked(record->parent);
  return record;
}

// The client area's top left corner in the top-level window's client pixels.
POINT origin_in_top_locked(const WindowRecord& record) {
  POINT origin{};
  const WindowRecord* node = &record;
  // The top-level window's own rectangle is left out, as it is in screen pixels. A child at (10,
  // 20) inside a child at (5, 5) gives (15, 25).
  while (node->parent) {
    origin.x += node->rect.left;
    origin.y += node->rect.top;
    auto parent = find_record_locked(node->parent);
    if (!parent) break;
    // The raw pointer outlives the local shared pointer because the registry keeps the record
    // while its lock is held.
    node = parent.get();
  }
  return origin;
}

// Adds the top-level window's screen position to the offset within it, or only returns that offset
// when the top-level window is gone.
POINT screen_origin_locked(const WindowRecord& record) {
  POINT origin = origin_in_top_locked(record);
  auto top = top_level_locked(find_record_locked(record.handle));
  if (top) {
    origin.x += top->rect.left;
    origin.y += top->rect.top;
  }
  return origin;
}

// A window is visible only when it and all its ancestors have the style. A broken parent link
// counts as hidden.
bool visible_locked(const WindowRecord& record) {
  const WindowRecord* node = &record;
  for (;;) {
    if (!(node->style & WS_VISIBLE)) return false;
    if (!node->parent) return true;
    auto parent = find_record_locked(node->parent);
    if (!parent) return false;
    node = parent.get();
  }
}

// Disabling a window disables everything below it, so the whole chain is tested.
bool enabled_locked(const WindowRecord& record) {
  const WindowRecord* node = &record;
  for (;;) {
    if (node->style & WS_DISABLED) return false;
    if (!node->parent) return true;
    auto parent = find_record_locked(node->parent);
    if (!parent) return false;
    node = parent.get();
  }
}

// Drawing on the window shows on the screen.
bool shows_locked(const WindowRecord& record) {
  if (!visible_locked(record)) return false;
  auto top = top_level_locked(find_record_locked(record.handle));
  // Besides being visible, the top-level window needs a server window and a back buffer.
  // destroy_tree sets `server` to zero first, so drawing stops showing before the procedure hears
  // WM_DESTROY.
  return top && top->server != 0 && top->back != nullptr && !top->minimized;
}

// What of the window's client area is not covered (top-level client pixels).
cairo_region_t* visible_region_locked(const WindowRecord& record) {
  POINT origin = origin_in_top_locked(record);
  cairo_rectangle_int_t own{origin.x, origin.y, record.width(), record.height()};
  // The caller owns the region and must release it with cairo_region_destroy.
  cairo_region_t* region = cairo_region_create_rectangle(&own);
  const WindowRecord* node = &record;
  POINT node_origin = origin;
  while (node->parent) {
    auto parent = find_record_locked(node->parent);
    if (!parent) break;
    // A window's rectangle is relative to its parent, so subtracting its corner from its origin
    // gives the parent's origin.
    POINT parent_origin{node_origin.x - node->rect.left, node_origin.y - node->rect.top};
    cairo_rectangle_int_t client{parent_origin.x, parent_origin.y, parent->width(), parent->height()};
    // Clipping at each level keeps a child from drawing outside any of its ancestors.
    cairo_region_intersect_rectangle(region, &client);
    for (HWND sibling : parent->children) {
      // With the window at x 10 to 60 and a sibling above it covering x 40 to 80 at full height, x
      // 10 to 40 is left.
      if (sibling == node->handle) break;  // the ones before it are above it
      auto s = find_record_locked(sibling);
      if (!s || !(s->style & WS_VISIBLE)) continue;
      cairo_rectangle_int_t cover{parent_origin.x + s->rect.left, parent_origin.y + s->rect.top, s->width(),
                                  s->height()};
      cairo_region_subtract_rectangle(region, &cover);
    }
    node = parent.get();
    node_origin = parent_origin;
  }
  // Visible children are cut out too, since they draw their own areas.
  for (HWND child : record.children) {
    auto c = find_record_locked(child);
    if (!c || !(c->style & WS_VISIBLE)) continue;
    cairo_rectangle_int_t cover{origin.x + c->rect.left, origin.y + c->rect.top, c->width(), c->height()};
    cairo_region_subtract_rectangle(region, &cover);
  }
  return region;
}

// Adds the rectangle (client pixels, null for all) to the window's update region
// and, with `children`, the parts of it under each visible child to theirs.
void invalidate_locked(WindowRecord& record, const RECT* rect, bool erase, bool children) {
  RECT client{0, 0, record.width(), record.height()};
  // Clipping to the client area also bounds the recursion: a child that the area doesn't reach
  // returns at the next line.
  RECT area = rect ? intersect(*rect, client) : client;
  if (empty_rect(area)) return;
  // The update region is one bounding rectangle. Small areas in two opposite corners therefore
  // mark the whole window for repainting.
  record.update = record.has_update ? unite(record.update, area) : area;
  record.has_update = true;
  // A request to erase sticks, so a later one without it doesn't cancel it.
  record.erase = record.erase || erase;
  if (!children) return;
  for (HWND child : record.children) {
    auto c = find_record_locked(child);
    if (!c || !(c->style & WS_VISIBLE)) continue;
    // Moved into the child's own pixels: an area from (20, 20) to (50, 50) over a child at (30,
    // 10) becomes (-10, 10) to (20, 40), which the call clips at 0.
    RECT inner = offset(area, -c->rect.left, -c->rect.top);
    invalidate_locked(*c, &inner, erase, true);
  }
}

// The deepest visible child of the window under a point of its client area
// (skipping disabled ones when asked); the window itself over none.
std::shared_ptr<WindowRecord> child_at_locked(std::shared_ptr<WindowRecord> record, POINT point, bool skip_disabled) {
  for (;;) {
    std::shared_ptr<WindowRecord> hit;
    // Children are listed from the top of the z-order down, so the first hit is the one seen. A
    // skipped disabled child lets a sibling under it be hit.
    for (HWND child : record->children) {
      auto c = find_record_locked(child);
      if (!c || !(c->style & WS_VISIBLE)) continue;
      if (skip_disabled && (c->style & WS_DISABLED)) continue;
      if (contains(c->rect, point)) {
        hit = c;
        break;
      }
    }
    if (!hit) return record;
    // The next level tests against rectangles relative to the child just found.
    point = POINT{point.x - hit->rect.left, point.y - hit->rect.top};
    record = hit;
  }
}

// A window is not its own descendant; within_locked is the test that includes it.
bool is_descendant_locked(HWND ancestor, HWND window) {
  auto record = find_record_locked(window);
  while (record && record->parent) {
    if (record->parent == ancestor) return true;
    record = find_record_locked(record->parent);
  }
  return false;
}

bool within_locked(HWND ancestor, HWND window) { return window == ancestor || is_descendant_locked(ancestor, window); }

// The X window id that a handle names when it is no handle of ours; 0 otherwise
// (HWND_BOTTOM, 1, is a place in the z-order).
x11::WindowId other_window_id(HWND window) {
  auto value = reinterpret_cast<std::uintptr_t>(window);
  // The window's own handles must lie outside this range, because is_window asks the X server
  // about any value inside it.
  return value > 1 && value < kServerIdEnd ? static_cast<x11::WindowId>(value) : 0;
}

// A snapshot taken under the lock, so callers can run procedures while they go through it. Entries
// may be destroyed meanwhile and need an is_window test.
std::vector<std::shared_ptr<WindowRecord>> thread_windows(const std::shared_ptr<ThreadQueue>& queue) {
  std::vector<std::shared_ptr<WindowRecord>> list;
  std::lock_guard lock(registry().mutex);
  for (auto& [handle, record] : registry().windows)
    if (record->queue == queue) list.push_back(record);
  // Handles grow with each creation, so this is the order in which the windows were made.
  std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a->handle < b->handle; });
  return list;
}

// The window leaves the screen first: by the time its procedure hears of its end,
// the server has destroyed its server window, so that whatever the procedure
// reports then (a picker's answer) comes after the window is gone.
void destroy_tree(const std::shared_ptr<WindowRecord>& record) {
  // Set before any message goes out: a procedure that calls destroy_window again gets true at once
  // instead of a second teardown. It also stops dying children from invalidating this window.
  record->destroying = true;
  auto& queue = *record->queue;
  x11::WindowId server = 0;
  {
    std::lock_guard lock(registry().mutex);
    // Taken and zeroed in one step under the lock, so other threads don't see an id that is about
    // to be destroyed.
    server = std::exchange(record->server, 0);
  }
  if (server != 0) {
    queue.server_windows.erase(server);
    if (queue.display) queue.display->destroy_window(server);
  }
  // A parent hears WM_DESTROY before its children do and WM_NCDESTROY after they are gone.
  call_proc(record, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard lock(registry().mutex);
    // Copied because each child erases itself from this list, and because procedures can't run
    // under the lock.
    children = record->children;
  }
  for (HWND child : children)
    if (auto child_record = find_record(child)) destroy_tree(child_record);
  call_proc(record, WM_NCDESTROY, 0, 0);

  forget_input_state(queue, record->handle);
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  // The handle stops being valid here; the record itself lives on while a caller holds it.
  reg.windows.erase(record->handle);
  if (record->parent) {
    auto parent = reg.windows.find(record->parent);
    if (parent != reg.windows.end()) {
      std::erase(parent->second->children, record->handle);
      // The area that the window covered has to be repainted by its parent and by visible siblings
      // under it. A parent that is being destroyed needs no repaint.
      if ((record->style & WS_VISIBLE) && !parent->second->destroying)
        invalidate_locked(*parent->second, &record->rect, true, true);
    }
  }
}

}  // namespace internal

// --- Classes, creation and the tree -------------------------------------------

ATOM register_class(const WNDCLASS& window_class) {
  // A class needs a name and a procedure, as create_window copies the procedure into each window
  // of the class.
  if (window_class.className.empty() || window_class.lpfnWndProc == nullptr) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  // Names are unique across the process, and a second registration changes nothing.
  if (reg.classes.count(window_class.className)) {
    set_last_error(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  reg.classes.emplace(window_class.className, window_class);
  return reg.next_atom++;
}

// Windows of the class keep working, because create_window copied what they need from it. The
// instance is ignored, since classes are stored by name alone.
bool unregister_class(std::string_view class_name, HINSTANCE) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (reg.classes.erase(std::string(class_name)) == 0) {
    set_last_error(ERROR_CANNOT_FIND_WND_CLASS);
    return false;
  }
  return true;
}

bool get_class_info(HINSTANCE, std::string_view class_name, WNDCLASS& window_class) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.classes.find(std::string(class_name));
  if (it == reg.classes.end()) {
    set_last_error(ERROR_CANNOT_FIND_WND_CLASS);
    return false;
  }
  window_class = it->second;
  return true;
}

COLORREF get_sys_color(int index) noexcept {
  switch (index) {
    case COLOR_WINDOW: return rgb(255, 255, 255);
    case COLOR_BTNFACE: return rgb(240, 240, 240);
    case COLOR_WINDOWTEXT: return rgb(0, 0, 0);
    default: return rgb(255, 255, 255);
  }
}

// Registers the record under the lock, then sends the creation messages without it. The window can
// thus be found by its handle before WM_NCCREATE arrives, and any of these messages may destroy
// it, which is why is_window is asked repeatedly. Null means that the window doesn't exist on
// return.
HWND create_window(DWORD ex_style, std::string_view class_name, std::string_view window_name, DWORD style, int x, int y,
                   int width, int height, HWND parent, HINSTANCE instance, void* param, LONG_PTR id) {
  auto record = std::make_shared<WindowRecord>();
  auto& reg = registry();
  // A child style without a parent makes a top-level window that is never shown.
  const bool child = (style & WS_CHILD) != 0 && parent != nullptr;
  {
    std::lock_guard lock(reg.mutex);
    auto cls = reg.classes.find(std::string(class_name));
    if (cls == reg.classes.end()) {
      set_last_error(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // Checked under the same lock that is held until the window is linked in, so the parent can't
    // vanish in between.
    if (parent != nullptr && !reg.windows.count(parent)) {
      set_last_error(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    record->handle = reinterpret_cast<HWND>(reg.next_handle);
    reg.next_handle += 0x10;
    record->class_name = cls->first;
    record->proc = cls->second.lpfnWndProc;
    record->class_style = cls->second.style;
    record->background = cls->second.hbrBackground;
    record->cursor = cls->second.hCursor;
    record->instance = instance;
    record->name = window_name;
    record->style = style & ~WS_VISIBLE;  // becomes visible once created
    record->ex_style = ex_style;
    record->id = child ? id : 0;
    if (child) {
      record->parent = parent;
    } else if (parent) {
      // An owner is a top-level window: when a child window is given, its top-level ancestor is
      // taken.
      record->owner = top_level_locked(find_record_locked(parent))->handle;
    }
    // The default for x overrides y as well, just as the default for width overrides height.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
      width = child ? 0 : kDefaultWidth;
      height = child ? 0 : kDefaultHeight;
    }
    // A negative size becomes 0, so the rectangle isn't inverted. CREATESTRUCT below still carries
    // the value as it was passed.
    record->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    record->queue = current_queue();
    reg.windows.emplace(record->handle, record);
    if (child) {
      auto& siblings = reg.windows[parent]->children;
      // A new child goes to the front of the list, which is the top of the z-order.
      siblings.insert(siblings.begin(), record->handle);
    }
  }

  CREATESTRUCT create{
      param, instance, parent, height, width, y, x, style, record->name.c_str(), record->class_name.c_str(), ex_style};
  LPARAM lparam = reinterpret_cast<LPARAM>(&create);
  if (!child) {
    MINMAXINFO limits{};
    call_proc(record, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  }
  // A zero from WM_NCCREATE or a -1 from WM_CREATE refuses the window. WM_CREATE isn't sent after
  // the first refusal.
  if (!call_proc(record, WM_NCCREATE, 0, lparam) || call_proc(record, WM_CREATE, 0, lparam) == -1) {
    // The procedure may have destroyed the window already, and a second teardown would repeat its
    // final messages.
    if (is_window(record->handle)) destroy_tree(record);
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (!is_window(record->handle)) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  call_proc(record, WM_SIZE, SIZE_RESTORED, make_lparam(record->width(), record->height()));
  call_proc(record, WM_MOVE, 0, make_lparam(record->rect.left, record->rect.top));
  // The record was stored without WS_VISIBLE, so that show_window sees a hidden window and makes
  // the change itself.
  if (style & WS_VISIBLE) show_window(record->handle, SW_SHOW);
  return is_window(record->handle) ? record->handle : nullptr;
}

// Only the window's own thread may destroy it, because its procedure and its queue's input state
// are used without a lock on the way.
bool destroy_window(HWND window) {
  auto record = own_record(window);
  if (!record) return false;
  if (record->destroying) return true;
  // Windows it owns go first.
  for (auto& other : thread_windows(record->queue)) {
    HWND owner;
    {
      std::lock_guard lock(registry().mutex);
      owner = other->owner;
    }
    // The recursion also takes windows owned by the owned ones, so later entries in the snapshot
    // may be gone already.
    if (owner == window && is_window(other->handle)) destroy_window(other->handle);
  }
  // The procedures of the owned windows may have destroyed this window too.
  if (!is_window(window)) return true;
  destroy_tree(record);
  return true;
}

std::vector<HWND> enum_thread_windows() {
  std::vector<HWND> list;
  for (auto& record : thread_windows(current_queue()))
    if (record->parent == nullptr) list.push_back(record->handle);
  return list;
}

bool is_window(HWND window) noexcept {
  if (x11::WindowId id = other_window_id(window)) {
    // Another client's window is one when the server says so.
    x11::Connection* display = connection(*current_queue());
    return display != nullptr && display->other_exists(id);
  }
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  return window != nullptr && reg.windows.count(window) != 0;
}

HWND get_parent(HWND window) noexcept {
  auto record = find_record(window);
  return record ? record->parent : nullptr;
}

HWND get_owner(HWND window) noexcept {
  auto record = find_record(window);
  return record ? record->owner : nullptr;
}

bool is_child(HWND parent, HWND window) noexcept {
  // Both ends of the chain are read under one lock, so the tree can't change during the climb.
  std::lock_guard lock(registry().mutex);
  return parent != nullptr && is_descendant_locked(parent, window);
}

DWORD get_window_style(HWND window) noexcept {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  return record ? record->style : 0;
}

// Returns the previous value, so a 0 can be either a failure or an earlier 0. Failures set the
// last error; success leaves it as it was.
LONG_PTR set_window_long_ptr(HWND window, int index, LONG_PTR value) {
  std::lock_guard lock(registry().mutex);
  auto record = live_record_locked(window);
  if (!record) return 0;
  switch (index) {
    case GWLP_USERDATA: return std::exchange(record->user_data, value);
    case GWLP_ID: return std::exchange(record->id, value);
    case GWLP_WNDPROC:
      // Procedures are called without the registry's lock: only the window's thread changes them.
      if (record->queue != current_queue()) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
      }
      return reinterpret_cast<LONG_PTR>(std::exchange(record->proc, reinterpret_cast<WNDPROC>(value)));
    case GWL_STYLE: {
      // WS_VISIBLE changes only through show_window.
      DWORD previous = record->style;
      // With a visible window, a new style without WS_VISIBLE still keeps the bit, and a hidden
      // one doesn't gain it.
      record->style = (static_cast<DWORD>(value) & ~WS_VISIBLE) | (previous & WS_VISIBLE);
      return static_cast<LONG_PTR>(previous);
    }
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(std::exchange(record->ex_style, static_cast<DWORD>(value)));
    default: set_last_error(ERROR_INVALID_PARAMETER); return 0;
  }
}

// Works from any thread, the procedure included, as reading calls nothing. A 0 is ambiguous in the
// same way as in set_window_long_ptr.
LONG_PTR get_window_long_ptr(HWND window, int index) {
  std::lock_guard lock(registry().mutex);
  auto record = live_record_locked(window);
  if (!record) return 0;
  switch (index) {
    case GWLP_USERDATA: return record->user_data;
    case GWLP_ID: return record->id;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(record->proc);
    case GWL_STYLE: return static_cast<LONG_PTR>(record->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(record->ex_style);
    default: set_last_error(ERROR_INVALID_PARAMETER); return 0;
  }
}

// Lets a replacement procedure pass a message on to the one it got back from set_window_long_ptr;
// a null one falls back to the default handling, as in call_proc.
LRESULT call_window_proc(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return proc ? proc(window, message, wparam, lparam) : def_window_proc(window, message, wparam, lparam);
}

int get_dlg_ctrl_id(HWND window) noexcept {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  // Top-level windows are created with 0 here, which is also the answer for an unknown window.
  return record ? static_cast<int>(record->id) : 0;
}

}  // namespace platform::ui
