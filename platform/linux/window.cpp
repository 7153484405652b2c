// Window records and per-thread message queues, all in process memory; top-level
// windows that are shown get a window on the X server (x11_connection.h), and
// every window draws into its top-level's back buffer.

#include "platform/ui/window.h"

#include <cairo.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ui/gesture.h"
#include "platform/ui/icon.h"
#include "platform/linux/touch_gestures.h"
#include "platform/linux/x11_connection.h"
#include "platform/unicode.h"
#include "platform/ui/window_surface.h"

namespace platform::ui {
namespace {

using unicode::to_utf16;
using unicode::to_utf8;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr DWORD kDoubleClickMs = 500;
constexpr int kDoubleClickDistance = 4;
constexpr UINT kMinimumTimerMs = 10;

// A message sent from another thread, answered by the window's thread; nobody
// waits for a notification.
struct SentMessage {
  MSG msg;
  LRESULT result = 0;
  bool done = false;
};

struct Timer {
  HWND window;
  std::uintptr_t id;
  UINT interval;
  Clock::time_point due;
};

// The characters a key press typed, kept until translate_message asks for them.
struct KeyText {
  DWORD time;
  std::uint8_t scan;
  bool alt;
  std::u16string text;
};

struct ThreadQueue {
  std::mutex mutex;
  std::condition_variable answered;  // SentMessage::done became true
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quit_code = 0;
  bool alive = true;
  int wake_fd;
  int wait_fd;  // an epoll set of the wake-up and the display connection
  std::thread::id owner;

  // Used by the owning thread only.
  std::deque<MSG> input;
  std::vector<Timer> timers;
  HWND capture = nullptr, focus = nullptr, active = nullptr, tracking = nullptr, hover = nullptr;
  struct {
    HWND window = nullptr;
    DWORD time = 0;
    POINT point{};
  } last_click;
  std::deque<KeyText> key_texts;
  std::bitset<256> keys_down;  // as the key messages taken so far left them
  HCURSOR cursor = nullptr;
  std::unique_ptr<x11::Connection> display;
  int display_fd = -1;
  // No display answered the last attempt: until the thread next waits for
  // messages, it makes no other (one that does not answer takes seconds to say so).
  bool display_refused = false;
  std::unordered_map<x11::WindowId, HWND> server_windows;
  TouchTracker touch;
  HWND touch_window = nullptr;

  ThreadQueue()
      : wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        wait_fd(::epoll_create1(EPOLL_CLOEXEC)),
        owner(std::this_thread::get_id()) {
    watch(wake_fd);
  }
  ~ThreadQueue() {
    display.reset();
    if (wait_fd >= 0) ::close(wait_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }
  void watch(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(wait_fd, EPOLL_CTL_ADD, fd, &event);
  }
  void unwatch(int fd) { ::epoll_ctl(wait_fd, EPOLL_CTL_DEL, fd, nullptr); }
  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }
  void drain_wake() {
    std::uint64_t value;
    [[maybe_unused]] auto n = ::read(wake_fd, &value, sizeof value);
  }
  bool has_posted_locked() const { return !posted.empty() || !sent.empty() || quit; }
};

struct WindowRecord {
  HWND handle = nullptr;
  std::string class_name;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  std::string name;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;
  HWND owner = nullptr;
  std::vector<HWND> children;  // z-order: the first one is on top
  LONG_PTR user_data = 0;
  LONG_PTR id = 0;
  std::shared_ptr<ThreadQueue> queue;
  UINT class_style = 0;
  HBRUSH background = nullptr;
  HCURSOR cursor = nullptr;
  HICON icons[2] = {nullptr, nullptr};           // ICON_SMALL, ICON_BIG
  std::optional<HICON__> icon_images[2];          // their pictures, copied when they were set
  std::string description;
  RECT rect{};  // in the parent's client pixels; screen pixels for a top-level window
  bool has_update = false;
  bool erase = false;
  RECT update{};
  bool redraw = true;
  bool minimized = false;
  bool destroying = false;
  DWORD display_error = 0;
  std::vector<GESTURECONFIG> gestures;
  bool has_gestures = false;
  // A top-level window on the server, with its back buffer.
  x11::WindowId server = 0;
  cairo_surface_t* back = nullptr;

  LONG width() const { return rect.right - rect.left; }
  LONG height() const { return rect.bottom - rect.top; }
  ~WindowRecord() {
    if (back) cairo_surface_destroy(back);
  }
};

// The handles of our windows lie above the ids that X servers give windows (29
// bits): a handle below them names a window of another client by its id.
constexpr std::uintptr_t kFirstHandle = 0x20000010;
constexpr std::uintptr_t kServerIdEnd = 0x20000000;

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, WNDCLASS> classes;
  std::unordered_map<HWND, std::shared_ptr<WindowRecord>> windows;
  std::unordered_map<std::string, UINT> messages;
  std::unordered_map<std::uintptr_t, GESTUREINFO> gestures;
  std::uintptr_t next_gesture = 0x100;
  std::uintptr_t next_handle = kFirstHandle;
  ATOM next_atom = 0xC000;
  UINT next_message = 0xC000;
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: threads may outlive main
  return *instance;
}

// The calling thread's queue. When the thread ends, its windows go with it and
// senders waiting for it are released.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
  ~QueueHolder() {
    {
      std::lock_guard lock(queue->mutex);
      queue->alive = false;
      for (auto& sent : queue->sent) sent->done = true;
      queue->sent.clear();
    }
    queue->answered.notify_all();
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::erase_if(reg.windows, [&](const auto& entry) { return entry.second->queue == queue; });
  }
};

const std::shared_ptr<ThreadQueue>& current_queue() {
  thread_local QueueHolder holder;
  return holder.queue;
}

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

// The window's record when it belongs to the calling thread; null (with the last
// error) otherwise.
std::shared_ptr<WindowRecord> own_record(HWND window) {
  auto record = find_record(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (record->queue != current_queue()) {
    set_last_error(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return record;
}

LRESULT call_proc(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wparam, LPARAM lparam) {
  return record->proc ? record->proc(record->handle, message, wparam, lparam)
                      : def_window_proc(record->handle, message, wparam, lparam);
}

// Answers every message other threads sent to the calling thread; true when
// there was one.
bool handle_sent_messages(ThreadQueue& queue) {
  for (bool handled = false;; handled = true) {
    std::shared_ptr<SentMessage> sent;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.sent.empty()) return handled;
      sent = std::move(queue.sent.front());
      queue.sent.pop_front();
    }
    LRESULT result = 0;
    if (auto record = find_record(sent->msg.hwnd)) result = call_proc(record, sent->msg.message, sent->msg.wParam, sent->msg.lParam);
    {
      std::lock_guard lock(queue.mutex);
      sent->result = result;
      sent->done = true;
    }
    queue.answered.notify_all();
  }
}

bool matches(const MSG& msg, HWND filter, UINT first, UINT last) {
  if (filter != nullptr && msg.hwnd != filter) return false;
  if (first == 0 && last == 0) return true;
  return msg.message >= first && msg.message <= last;
}

bool empty_rect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return empty_rect(r) ? RECT{} : r;
}

RECT unite(const RECT& a, const RECT& b) {
  if (empty_rect(a)) return b;
  if (empty_rect(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

RECT offset(RECT r, LONG dx, LONG dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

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
  while (node->parent) {
    origin.x += node->rect.left;
    origin.y += node->rect.top;
    auto parent = find_record_locked(node->parent);
    if (!parent) break;
    node = parent.get();
  }
  return origin;
}

POINT screen_origin_locked(const WindowRecord& record) {
  POINT origin = origin_in_top_locked(record);
  auto top = top_level_locked(find_record_locked(record.handle));
  if (top) {
    origin.x += top->rect.left;
    origin.y += top->rect.top;
  }
  return origin;
}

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
  return top && top->server != 0 && top->back != nullptr && !top->minimized;
}

// What of the window's client area is not covered (top-level client pixels).
cairo_region_t* visible_region_locked(const WindowRecord& record) {
  POINT origin = origin_in_top_locked(record);
  cairo_rectangle_int_t own{origin.x, origin.y, record.width(), record.height()};
  cairo_region_t* region = cairo_region_create_rectangle(&own);
  const WindowRecord* node = &record;
  POINT node_origin = origin;
  while (node->parent) {
    auto parent = find_record_locked(node->parent);
    if (!parent) break;
    POINT parent_origin{node_origin.x - node->rect.left, node_origin.y - node->rect.top};
    cairo_rectangle_int_t client{parent_origin.x, parent_origin.y, parent->width(), parent->height()};
    cairo_region_intersect_rectangle(region, &client);
    for (HWND sibling : parent->children) {
      if (sibling == node->handle) break;  // the ones before it are above it
      auto s = find_record_locked(sibling);
      if (!s || !(s->style & WS_VISIBLE)) continue;
      cairo_rectangle_int_t cover{parent_origin.x + s->rect.left, parent_origin.y + s->rect.top, s->width(), s->height()};
      cairo_region_subtract_rectangle(region, &cover);
    }
    node = parent.get();
    node_origin = parent_origin;
  }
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
  RECT area = rect ? intersect(*rect, client) : client;
  if (empty_rect(area)) return;
  record.update = record.has_update ? unite(record.update, area) : area;
  record.has_update = true;
  record.erase = record.erase || erase;
  if (!children) return;
  for (HWND child : record.children) {
    auto c = find_record_locked(child);
    if (!c || !(c->style & WS_VISIBLE)) continue;
    RECT inner = offset(area, -c->rect.left, -c->rect.top);
    invalidate_locked(*c, &inner, erase, true);
  }
}

// The deepest visible child of the window under a point of its client area
// (skipping disabled ones when asked); the window itself over none.
std::shared_ptr<WindowRecord> child_at_locked(std::shared_ptr<WindowRecord> record, POINT point, bool skip_disabled) {
  for (;;) {
    std::shared_ptr<WindowRecord> hit;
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
    point = POINT{point.x - hit->rect.left, point.y - hit->rect.top};
    record = hit;
  }
}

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
  return value > 1 && value < kServerIdEnd ? static_cast<x11::WindowId>(value) : 0;
}

}  // namespace

namespace {

// --- The display connection --------------------------------------------------

void destroy_tree(const std::shared_ptr<WindowRecord>& record);

// The calling thread's connection, opened on first use, and again after a loss
// (the windows that were on the lost one are gone by then); null (with the last
// error) when no display answers.
x11::Connection* connection(ThreadQueue& queue) {
  // A server that went away while none of the thread's windows was on it is let go
  // at once; one that took windows with it is left to the message loop, which
  // destroys them.
  if (queue.display && queue.display->hung_up() && queue.server_windows.empty()) {
    if (queue.display_fd >= 0) queue.unwatch(queue.display_fd);
    queue.display_fd = -1;
    queue.display.reset();
  }
  if (queue.display && !queue.display->lost()) return queue.display.get();
  if (queue.display || queue.display_refused) {
    set_last_error(ERROR_DEVICE_NOT_CONNECTED);
    return nullptr;  // the loss is being handled, or no server answered just now
  }
  queue.display = x11::Connection::open();
  if (!queue.display) {
    queue.display_refused = true;
    return nullptr;
  }
  queue.display_fd = queue.display->descriptor();
  queue.watch(queue.display_fd);
  return queue.display.get();
}

bool framed(DWORD style) { return (style & (WS_CAPTION | WS_THICKFRAME)) != 0; }

// The window's icons as _NET_WM_ICON wants them: the big picture, then the small.
std::vector<unsigned long> icon_property_locked(const WindowRecord& record) {
  std::vector<unsigned long> property;
  for (WPARAM kind : {ICON_BIG, ICON_SMALL}) {
    const auto& image = record.icon_images[kind];
    if (!image || image->pixels.empty()) continue;
    property.push_back(static_cast<unsigned long>(image->width));
    property.push_back(static_cast<unsigned long>(image->height));
    property.insert(property.end(), image->pixels.begin(), image->pixels.end());
  }
  return property;
}

// Gives a top-level window its server window and back buffer.
bool ensure_server_window(const std::shared_ptr<WindowRecord>& record) {
  if (record->server != 0) return true;
  if (record->destroying) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  auto& queue = *record->queue;
  x11::Connection* display = connection(queue);
  if (display == nullptr) return false;
  RECT rect;
  std::string title, description;
  DWORD style, ex_style;
  x11::WindowId owner = 0;
  std::vector<unsigned long> icons;
  {
    std::lock_guard lock(registry().mutex);
    rect = record->rect;
    title = record->name;
    description = record->description;
    icons = icon_property_locked(*record);
    style = record->style;
    ex_style = record->ex_style;
    if (auto o = find_record_locked(record->owner)) owner = o->server;
  }
  x11::WindowId id = display->create_window(rect, framed(style), title, owner);
  if (id == 0) {
    set_last_error(ERROR_DEVICE_NOT_CONNECTED);
    return false;
  }
  cairo_surface_t* back = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max<LONG>(1, rect.right - rect.left),
                                                     std::max<LONG>(1, rect.bottom - rect.top));
  {
    std::lock_guard lock(registry().mutex);
    record->server = id;
    record->back = back;
    invalidate_locked(*record, nullptr, true, true);
  }
  queue.server_windows[id] = record->handle;
  if (!description.empty()) display->set_description(id, description);
  if (!icons.empty()) display->set_icons(id, icons);
  if (ex_style & WS_EX_TOPMOST) display->set_topmost(id, true);
  return true;
}

// A new back buffer of the window's size that keeps what the old one showed.
void resize_back_buffer_locked(WindowRecord& record) {
  if (!record.back) return;
  int width = std::max<LONG>(1, record.width()), height = std::max<LONG>(1, record.height());
  if (cairo_image_surface_get_width(record.back) == width && cairo_image_surface_get_height(record.back) == height) return;
  cairo_surface_t* back = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(back);
  cairo_set_source_surface(cr, record.back, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(record.back);
  record.back = back;
}

std::vector<std::shared_ptr<WindowRecord>> thread_windows(const std::shared_ptr<ThreadQueue>& queue) {
  std::vector<std::shared_ptr<WindowRecord>> list;
  std::lock_guard lock(registry().mutex);
  for (auto& [handle, record] : registry().windows)
    if (record->queue == queue) list.push_back(record);
  std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a->handle < b->handle; });
  return list;
}

void mark_lost_locked(WindowRecord& record) {
  record.display_error = ERROR_DEVICE_NOT_CONNECTED;
  for (HWND child : record.children)
    if (auto c = find_record_locked(child)) mark_lost_locked(*c);
}

// The connection broke: the windows on the server go, everything else stays.
void handle_lost_display(const std::shared_ptr<ThreadQueue>& queue) {
  std::vector<std::shared_ptr<WindowRecord>> lost;
  {
    auto all = thread_windows(queue);
    std::lock_guard lock(registry().mutex);
    for (auto& record : all) {
      if (record->parent || record->server == 0) continue;
      mark_lost_locked(*record);
      lost.push_back(record);
    }
    // Windows they own go with them.
    for (auto& record : all) {
      if (record->parent || record->server != 0 || !record->owner) continue;
      auto owner = find_record_locked(record->owner);
      if (owner && owner->display_error) {
        mark_lost_locked(*record);
        lost.push_back(record);
      }
    }
  }
  if (queue->display_fd >= 0) queue->unwatch(queue->display_fd);
  queue->display_fd = -1;
  for (auto& record : lost)
    if (is_window(record->handle)) destroy_tree(record);
  queue->server_windows.clear();
  queue->input.clear();
  queue->capture = queue->tracking = queue->hover = queue->touch_window = nullptr;
  queue->display.reset();
  // A message for the thread's loops, so that a modal loop over one of the windows
  // sees at once that its window has gone.
  if (!lost.empty()) post_message(nullptr, WM_NULL, 0, 0);
}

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

// The window leaves the screen first: by the time its procedure hears of its end,
// the server has destroyed its server window, so that whatever the procedure
// reports then (a picker's answer) comes after the window is gone.
void destroy_tree(const std::shared_ptr<WindowRecord>& record) {
  record->destroying = true;
  auto& queue = *record->queue;
  x11::WindowId server = 0;
  {
    std::lock_guard lock(registry().mutex);
    server = std::exchange(record->server, 0);
  }
  if (server != 0) {
    queue.server_windows.erase(server);
    if (queue.display) queue.display->destroy_window(server);
  }
  call_proc(record, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard lock(registry().mutex);
    children = record->children;
  }
  for (HWND child : children)
    if (auto child_record = find_record(child)) destroy_tree(child_record);
  call_proc(record, WM_NCDESTROY, 0, 0);

  forget_input_state(queue, record->handle);
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.windows.erase(record->handle);
  if (record->parent) {
    auto parent = reg.windows.find(record->parent);
    if (parent != reg.windows.end()) {
      std::erase(parent->second->children, record->handle);
      if ((record->style & WS_VISIBLE) && !parent->second->destroying)
        invalidate_locked(*parent->second, &record->rect, true, true);
    }
  }
}

// Puts a back-buffer area of a top-level window (its client pixels) on the screen.
void present_locked(ThreadQueue& queue, WindowRecord& top, const RECT& area) {
  if (top.server == 0 || !top.back || !queue.display || empty_rect(area)) return;
  cairo_surface_flush(top.back);
  queue.display->present(top.server, top.back, area);
}

}  // namespace

ATOM register_class(const WNDCLASS& window_class) {
  if (window_class.className.empty() || window_class.lpfnWndProc == nullptr) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (reg.classes.count(window_class.className)) {
    set_last_error(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  reg.classes.emplace(window_class.className, window_class);
  return reg.next_atom++;
}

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

HWND create_window(DWORD ex_style, std::string_view class_name, std::string_view window_name, DWORD style,
                   int x, int y, int width, int height, HWND parent, HINSTANCE instance, void* param,
                   LONG_PTR id) {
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
      record->owner = top_level_locked(find_record_locked(parent))->handle;
    }
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
      width = child ? 0 : kDefaultWidth;
      height = child ? 0 : kDefaultHeight;
    }
    record->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    record->queue = current_queue();
    reg.windows.emplace(record->handle, record);
    if (child) {
      auto& siblings = reg.windows[parent]->children;
      siblings.insert(siblings.begin(), record->handle);
    }
  }

  CREATESTRUCT create{param, instance, parent, height, width, y, x, style, record->name.c_str(),
                      record->class_name.c_str(), ex_style};
  LPARAM lparam = reinterpret_cast<LPARAM>(&create);
  if (!child) {
    MINMAXINFO limits{};
    call_proc(record, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  }
  if (!call_proc(record, WM_NCCREATE, 0, lparam) || call_proc(record, WM_CREATE, 0, lparam) == -1) {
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
  if (style & WS_VISIBLE) show_window(record->handle, SW_SHOW);
  return is_window(record->handle) ? record->handle : nullptr;
}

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
    if (owner == window && is_window(other->handle)) destroy_window(other->handle);
  }
  if (!is_window(window)) return true;
  destroy_tree(record);
  return true;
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
  std::lock_guard lock(registry().mutex);
  return parent != nullptr && is_descendant_locked(parent, window);
}

DWORD get_window_style(HWND window) noexcept {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  return record ? record->style : 0;
}

LONG_PTR set_window_long_ptr(HWND window, int index, LONG_PTR value) {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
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
      record->style = (static_cast<DWORD>(value) & ~WS_VISIBLE) | (previous & WS_VISIBLE);
      return static_cast<LONG_PTR>(previous);
    }
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(std::exchange(record->ex_style, static_cast<DWORD>(value)));
    default: set_last_error(ERROR_INVALID_PARAMETER); return 0;
  }
}

LONG_PTR get_window_long_ptr(HWND window, int index) {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_USERDATA: return record->user_data;
    case GWLP_ID: return record->id;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(record->proc);
    case GWL_STYLE: return static_cast<LONG_PTR>(record->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(record->ex_style);
    default: set_last_error(ERROR_INVALID_PARAMETER); return 0;
  }
}

LRESULT call_window_proc(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return proc ? proc(window, message, wparam, lparam) : def_window_proc(window, message, wparam, lparam);
}

int get_dlg_ctrl_id(HWND window) noexcept {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  return record ? static_cast<int>(record->id) : 0;
}

// --- Posting and sending -------------------------------------------------------

bool post_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<ThreadQueue> queue;
  if (window == nullptr) {
    queue = current_queue();
  } else {
    auto record = find_record(window);
    if (!record) {
      set_last_error(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    queue = record->queue;
  }
  std::lock_guard lock(queue->mutex);
  if (!queue->alive) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  queue->posted.push_back(MSG{window, message, wparam, lparam});
  queue->wake();
  return true;
}

LRESULT send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto record = find_record(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (record->queue == current_queue()) return call_proc(record, message, wparam, lparam);

  auto sent = std::make_shared<SentMessage>();
  sent->msg = MSG{window, message, wparam, lparam};
  auto& queue = *record->queue;
  std::unique_lock lock(queue.mutex);
  if (!queue.alive) return 0;
  queue.sent.push_back(sent);
  queue.wake();
  queue.answered.wait(lock, [&] { return sent->done; });
  return sent->result;
}

bool send_notify_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto record = find_record(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (record->queue == current_queue()) {
    call_proc(record, message, wparam, lparam);
    return true;
  }
  auto sent = std::make_shared<SentMessage>();
  sent->msg = MSG{window, message, wparam, lparam};
  auto& queue = *record->queue;
  std::lock_guard lock(queue.mutex);
  if (!queue.alive) return false;
  queue.sent.push_back(sent);
  queue.wake();
  return true;
}

void post_quit_message(int exit_code) {
  auto& queue = *current_queue();
  std::lock_guard lock(queue.mutex);
  queue.quit = true;
  queue.quit_code = exit_code;
  queue.wake();
}

UINT register_window_message(std::string_view name) {
  if (name.empty()) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto [it, added] = reg.messages.emplace(std::string(name), reg.next_message);
  if (added) ++reg.next_message;
  return it->second;
}

// --- Input from the server ----------------------------------------------------

namespace {

HWND top_for(ThreadQueue& queue, x11::WindowId id) {
  auto it = queue.server_windows.find(id);
  return it == queue.server_windows.end() ? nullptr : it->second;
}

void queue_input(ThreadQueue& queue, HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD time, POINT pt) {
  queue.input.push_back(MSG{window, message, wparam, lparam, time, pt});
}

void end_mouse_tracking(ThreadQueue& queue, HWND now_under) {
  if (queue.tracking != nullptr && queue.tracking != now_under) {
    post_message(queue.tracking, WM_MOUSELEAVE, 0, 0);
    queue.tracking = nullptr;
  }
}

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
    focus_inside = queue.focus && within_locked(top->handle, queue.focus);
  }
  if (!focus_inside) set_focus(top->handle);
  if (queue.display && top->server) queue.display->focus(top->server);
}

// A mouse event at a point of a top-level window's client area (or the screen
// point of a touch).
void mouse_input(ThreadQueue& queue, const std::shared_ptr<WindowRecord>& top, x11::Event::Kind kind, int button,
                 POINT screen, WPARAM keys, DWORD time) {
  std::shared_ptr<WindowRecord> target;
  POINT client{};
  {
    std::lock_guard lock(registry().mutex);
    POINT in_top{screen.x - top->rect.left, screen.y - top->rect.top};
    if (auto captured = find_record_locked(queue.capture)) {
      target = captured;
    } else {
      target = child_at_locked(top, in_top, false);
      if (!enabled_locked(*target)) target = nullptr;  // input to a disabled window is dropped
    }
    if (target) {
      POINT origin = screen_origin_locked(*target);
      client = POINT{screen.x - origin.x, screen.y - origin.y};
    }
  }
  if (!target) {
    end_mouse_tracking(queue, nullptr);
    return;
  }
  HWND hwnd = target->handle;
  end_mouse_tracking(queue, hwnd);
  queue.hover = hwnd;
  LPARAM at = make_lparam(client.x, client.y);
  switch (kind) {
    case x11::Event::Kind::motion:
      queue_input(queue, hwnd, WM_MOUSEMOVE, keys, at, time, screen);
      break;
    case x11::Event::Kind::button_down:
      if (button <= 3) activate(queue, top);
      if (button == 1) {
        auto& last = queue.last_click;
        bool double_click = (target->class_style & CS_DBLCLKS) && last.window == hwnd && time - last.time <= kDoubleClickMs &&
                            std::abs(screen.x - last.point.x) <= kDoubleClickDistance &&
                            std::abs(screen.y - last.point.y) <= kDoubleClickDistance;
        if (double_click) {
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
        WPARAM wparam = (static_cast<WPARAM>(static_cast<WORD>(delta)) << 16) | (keys & 0xFFFF);
        queue_input(queue, wheel_target, WM_MOUSEWHEEL, wparam, make_lparam(screen.x, screen.y), time, screen);
      } else if (button == 8 || button == 9) {
        int command = button == 8 ? APPCOMMAND_BROWSER_BACKWARD : APPCOMMAND_BROWSER_FORWARD;
        queue_input(queue, hwnd, WM_APPCOMMAND, reinterpret_cast<WPARAM>(hwnd),
                    make_lparam(static_cast<int>(keys & 0xFFFF), command | FAPPCOMMAND_MOUSE), time, screen);
      }
      break;
    case x11::Event::Kind::button_up:
      if (button == 1) queue_input(queue, hwnd, WM_LBUTTONUP, keys, at, time, screen);
      else if (button == 2) queue_input(queue, hwnd, WM_MBUTTONUP, keys, at, time, screen);
      else if (button == 3) queue_input(queue, hwnd, WM_RBUTTONUP, keys, at, time, screen);
      break;
    default:
      break;
  }
}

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
  std::uint32_t lparam = 1u | (static_cast<std::uint32_t>(e.scan) << 16);
  if (e.alt) lparam |= 1u << 29;
  if (!down) lparam |= (1u << 30) | (1u << 31);
  else if (e.repeat) lparam |= 1u << 30;
  POINT pt{e.root_x, e.root_y};
  queue_input(queue, target, message, e.vk, static_cast<LPARAM>(lparam), e.time, pt);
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
    moved = rect.left != top->rect.left || rect.top != top->rect.top;
    sized = rect.right - rect.left != top->width() || rect.bottom - rect.top != top->height();
    top->rect = rect;
    if (sized) {
      resize_back_buffer_locked(*top);
      invalidate_locked(*top, nullptr, true, true);
    }
  }
  if (sized) call_proc(top, WM_SIZE, SIZE_RESTORED, make_lparam(top->width(), top->height()));
  if (moved) call_proc(top, WM_MOVE, 0, make_lparam(top->rect.left, top->rect.top));
}

// Turns what the server sent into input messages and screen updates.
void pump_display(const std::shared_ptr<ThreadQueue>& queue_ptr) {
  ThreadQueue& queue = *queue_ptr;
  if (!queue.display) return;
  std::vector<x11::Event> events;
  queue.display->read_events(events);
  for (auto& e : events) {
    auto top = find_record(top_for(queue, e.window));
    if (!top) continue;
    switch (e.kind) {
      case x11::Event::Kind::expose: {
        std::lock_guard lock(registry().mutex);
        present_locked(queue, *top, RECT{e.x, e.y, e.x + e.width, e.y + e.height});
        break;
      }
      case x11::Event::Kind::configure:
        configure_from_server(top, e);
        break;
      case x11::Event::Kind::close_request:
        post_message(top->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
      case x11::Event::Kind::focus_in:
        activate(queue, top);
        break;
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
      case x11::Event::Kind::key_up:
        key_input(queue, top, e);
        break;
      case x11::Event::Kind::touch_begin:
      case x11::Event::Kind::touch_update:
      case x11::Event::Kind::touch_end:
        touch_input(queue, top, e);
        break;
      case x11::Event::Kind::destroyed:
        // Another client destroyed the server window: the window goes with it.
        queue.server_windows.erase(e.window);
        {
          std::lock_guard lock(registry().mutex);
          top->server = 0;
        }
        destroy_window(top->handle);
        break;
    }
  }
  if (queue.display && queue.display->lost()) handle_lost_display(queue_ptr);
  if (queue.display) queue.display->keep_topmost();
}

// The first window of the thread that has something to paint and shows: parents
// before their children.
HWND paint_candidate_locked(const std::shared_ptr<ThreadQueue>& queue, HWND filter) {
  std::vector<std::shared_ptr<WindowRecord>> tops;
  for (auto& [handle, record] : registry().windows)
    if (record->queue == queue && !record->parent && record->server != 0) tops.push_back(record);
  std::sort(tops.begin(), tops.end(), [](auto& a, auto& b) { return a->handle < b->handle; });
  std::vector<std::shared_ptr<WindowRecord>> stack(tops.rbegin(), tops.rend());
  while (!stack.empty()) {
    auto record = stack.back();
    stack.pop_back();
    if (!(record->style & WS_VISIBLE) || !record->redraw) continue;
    if (record->has_update && (filter == nullptr || filter == record->handle) && shows_locked(*record))
      return record->handle;
    for (auto it = record->children.rbegin(); it != record->children.rend(); ++it)
      if (auto c = find_record_locked(*it)) stack.push_back(c);
  }
  return nullptr;
}

bool take_timer(ThreadQueue& queue, MSG& msg, HWND filter, bool remove) {
  auto now = Clock::now();
  for (auto& timer : queue.timers) {
    if (timer.due > now || (filter && timer.window != filter)) continue;
    msg = MSG{timer.window, WM_TIMER, timer.id, 0};
    if (remove) timer.due = now + std::chrono::milliseconds(timer.interval);
    return true;
  }
  return false;
}

bool is_mouse_message(UINT message) {
  return message == WM_MOUSEMOVE || (message >= WM_LBUTTONDOWN && message <= WM_MBUTTONUP);
}

}  // namespace

bool peek_message(MSG& msg, HWND filter, UINT first, UINT last, UINT remove) {
  const auto& queue_ptr = current_queue();
  auto& queue = *queue_ptr;
  handle_sent_messages(queue);
  pump_display(queue_ptr);
  {
    std::lock_guard lock(queue.mutex);
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
      if (!matches(*it, filter, first, last)) continue;
      msg = *it;
      if (remove & PM_REMOVE) queue.posted.erase(it);
      return true;
    }
    if (queue.quit && matches(MSG{nullptr, WM_QUIT, 0, 0}, nullptr, first, last)) {
      msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quit_code), 0};
      if (remove & PM_REMOVE) queue.quit = false;
      return true;
    }
    if (!queue.has_posted_locked()) queue.drain_wake();
  }
  for (auto it = queue.input.begin(); it != queue.input.end(); ++it) {
    if (!matches(*it, filter, first, last)) continue;
    msg = *it;
    if (!(remove & PM_REMOVE)) return true;
    queue.input.erase(it);
    if (msg.message >= WM_KEYDOWN && msg.message <= WM_SYSKEYUP && msg.message != WM_CHAR && msg.wParam < 256)
      queue.keys_down[msg.wParam] = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
    // The cursor is settled before the mouse message is handled.
    if (is_mouse_message(msg.message) && queue.capture == nullptr && is_window(msg.hwnd))
      send_message(msg.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(msg.hwnd),
                   make_lparam(HTCLIENT, static_cast<int>(msg.message)));
    return true;
  }
  if (matches(MSG{filter, WM_PAINT, 0, 0}, filter, first, last)) {
    std::lock_guard lock(registry().mutex);
    if (HWND window = paint_candidate_locked(queue_ptr, filter)) {
      msg = MSG{window, WM_PAINT, 0, 0};
      return true;
    }
  }
  if (matches(MSG{filter, WM_TIMER, 0, 0}, filter, first, last) && take_timer(queue, msg, filter, remove & PM_REMOVE))
    return true;
  return false;
}

int get_message(MSG& msg, HWND filter, UINT first, UINT last) {
  for (;;) {
    if (peek_message(msg, filter, first, last, PM_REMOVE)) return msg.message == WM_QUIT ? 0 : 1;
    if (msg_wait_for_multiple_objects({}, false, INFINITE, QS_ALLINPUT) == WAIT_FAILED) return -1;
  }
}

bool translate_message(const MSG& msg) noexcept {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  auto& queue = *current_queue();
  auto scan = static_cast<std::uint8_t>((static_cast<std::uintptr_t>(msg.lParam) >> 16) & 0xFF);
  for (auto it = queue.key_texts.begin(); it != queue.key_texts.end(); ++it) {
    if (it->time != msg.time || it->scan != scan) continue;
    KeyText typed = std::move(*it);
    queue.key_texts.erase(it);
    for (char16_t unit : typed.text)
      post_message(msg.hwnd, typed.alt ? WM_SYSCHAR : WM_CHAR, unit, msg.lParam);
    return true;
  }
  return false;
}

LRESULT dispatch_message(const MSG& msg) {
  if (msg.hwnd == nullptr) return 0;
  auto record = find_record(msg.hwnd);
  if (!record) return 0;  // the window went away while the message waited
  LRESULT result = call_proc(record, msg.message, msg.wParam, msg.lParam);
  if (msg.message == WM_GESTURE) {
    // A gesture handle lives while its message is handled.
    std::lock_guard lock(registry().mutex);
    registry().gestures.erase(static_cast<std::uintptr_t>(msg.lParam));
  }
  return result;
}

DWORD msg_wait_for_multiple_objects(std::span<Waitable* const> objects, bool wait_all, DWORD timeout_ms, DWORD) {
  if (wait_all) {
    set_last_error(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  const auto& queue_ptr = current_queue();
  auto& queue = *queue_ptr;
  const DWORD input = WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
  // Messages sent by other threads are answered here and count as input, as do
  // posted messages, input from the server, windows to paint and due timers.
  auto pending = [&] {
    bool sent = handle_sent_messages(queue);
    pump_display(queue_ptr);
    {
      std::lock_guard lock(queue.mutex);
      if (sent || !queue.posted.empty() || queue.quit) return true;
      queue.drain_wake();
    }
    if (!queue.input.empty()) return true;
    {
      std::lock_guard lock(registry().mutex);
      if (paint_candidate_locked(queue_ptr, nullptr)) return true;
    }
    auto now = Clock::now();
    return std::any_of(queue.timers.begin(), queue.timers.end(), [&](const Timer& t) { return t.due <= now; });
  };
  const bool forever = timeout_ms == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  for (;;) {
    if (pending()) return input;
    DWORD wait = timeout_ms;
    auto now = Clock::now();
    if (!forever) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      if (left <= 0) return WAIT_TIMEOUT;
      wait = static_cast<DWORD>(left);
    }
    for (auto& timer : queue.timers) {
      auto until = std::chrono::duration_cast<std::chrono::milliseconds>(timer.due - now).count() + 1;
      wait = std::min<DWORD>(wait, static_cast<DWORD>(std::max<long long>(0, until)));
    }
    queue.display_refused = false;
    DWORD result = detail::poll_objects(objects, queue.wait_fd, wait);
    if (result != input && result != WAIT_TIMEOUT) return result;
    if (pending()) return input;
    if (result == WAIT_TIMEOUT && !forever && Clock::now() >= deadline) return WAIT_TIMEOUT;
  }
}

int run_modal_loop(HWND window) {
  auto record = own_record(window);
  if (!record) return -1;
  MSG msg;
  while (is_window(window)) {
    int taken = get_message(msg, nullptr, 0, 0);
    if (taken < 0) return -1;
    if (taken == 0) {
      post_quit_message(static_cast<int>(msg.wParam));
      return 0;
    }
    translate_message(msg);
    dispatch_message(msg);
  }
  if (record->display_error != 0) {
    set_last_error(record->display_error);
    return -1;
  }
  return 1;
}

// --- Default processing -------------------------------------------------------

LRESULT def_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: return 1;
    case WM_CLOSE: destroy_window(window); return 0;
    case WM_PAINT: validate_rect(window, nullptr); return 0;
    case WM_SETTEXT: {
      auto* text = reinterpret_cast<const char16_t*>(lparam);
      std::string utf8 = text ? to_utf8(std::u16string_view(text)) : std::string();
      x11::WindowId server = 0;
      {
        std::lock_guard lock(registry().mutex);
        auto record = find_record_locked(window);
        if (!record) return 0;
        record->name = utf8;
        server = record->server;
      }
      auto& queue = *current_queue();
      if (server && queue.display) queue.display->set_title(server, utf8);
      return 1;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard lock(registry().mutex);
      auto record = find_record_locked(window);
      return record ? static_cast<LRESULT>(to_utf16(record->name).size()) : 0;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<char16_t*>(lparam);
      if (buffer == nullptr || wparam == 0) return 0;
      std::u16string text;
      {
        std::lock_guard lock(registry().mutex);
        auto record = find_record_locked(window);
        if (record) text = to_utf16(record->name);
      }
      std::size_t n = std::min<std::size_t>(text.size(), wparam - 1);
      std::copy_n(text.data(), n, buffer);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_SETICON: {
      if (wparam > ICON_BIG) return 0;
      auto icon = reinterpret_cast<HICON>(lparam);
      std::optional<HICON__> image = icon_image(icon);
      HICON previous = nullptr;
      x11::WindowId server = 0;
      std::vector<unsigned long> icons;
      {
        std::lock_guard lock(registry().mutex);
        auto record = find_record_locked(window);
        if (!record) return 0;
        previous = std::exchange(record->icons[wparam], icon);
        record->icon_images[wparam] = std::move(image);
        server = record->parent ? 0 : record->server;
        if (server) icons = icon_property_locked(*record);
      }
      auto& queue = *current_queue();
      if (server && queue.display) queue.display->set_icons(server, icons);
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_SETREDRAW: {
      std::lock_guard lock(registry().mutex);
      if (auto record = find_record_locked(window)) record->redraw = wparam != 0;
      return 0;
    }
    case WM_SETCURSOR: {
      HWND parent = get_parent(window);
      if (parent && send_message(parent, WM_SETCURSOR, wparam, lparam)) return 1;
      HCURSOR cursor = nullptr;
      {
        std::lock_guard lock(registry().mutex);
        if (auto record = find_record_locked(window)) cursor = record->cursor;
      }
      if (cursor == nullptr) return 0;
      set_cursor(cursor);
      return 1;
    }
    case WM_MOUSEWHEEL:
    case WM_APPCOMMAND: {
      HWND parent = get_parent(window);
      return parent ? send_message(parent, message, wparam, lparam) : 0;
    }
    case WM_KEYDOWN:
      if (wparam == VK_BROWSER_BACK || wparam == VK_BROWSER_FORWARD) {
        int command = wparam == VK_BROWSER_BACK ? APPCOMMAND_BROWSER_BACKWARD : APPCOMMAND_BROWSER_FORWARD;
        send_message(window, WM_APPCOMMAND, reinterpret_cast<WPARAM>(window), make_lparam(0, command | FAPPCOMMAND_KEY));
      }
      return 0;
    case WM_SYSKEYDOWN:
      if (wparam == VK_F4 && (static_cast<std::uintptr_t>(lparam) & (1u << 29))) {
        HWND top = window;
        while (HWND parent = get_parent(top)) top = parent;
        send_message(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_CLOSE) send_message(window, WM_CLOSE, 0, 0);
      else if ((wparam & 0xFFF0) == SC_MINIMIZE) show_window(window, SW_MINIMIZE);
      return 0;
    case WM_GESTURE:
      close_gesture_info_handle(reinterpret_cast<HGESTUREINFO>(lparam));
      return 0;
    default: return 0;
  }
}

bool set_window_text(HWND window, std::string_view text) {
  if (!is_window(window)) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  std::u16string wide = to_utf16(text);
  return send_message(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str())) != 0;
}

bool set_window_description(HWND window, std::string_view text) {
  auto record = own_record(window);
  if (!record) return false;
  x11::WindowId server = 0;
  {
    std::lock_guard lock(registry().mutex);
    record->description = text;
    server = record->parent ? 0 : record->server;
  }
  auto& queue = *record->queue;
  if (server && queue.display) queue.display->set_description(server, text);
  return true;
}

std::string get_window_text(HWND window) {
  LRESULT length = send_message(window, WM_GETTEXTLENGTH, 0, 0);
  if (length <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(length) + 1, u'\0');
  LRESULT copied = send_message(window, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(wide.data()));
  wide.resize(static_cast<std::size_t>(std::max<LRESULT>(0, copied)));
  return to_utf8(wide);
}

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
  if (minimize && is_window(window)) call_proc(record, WM_SIZE, SIZE_MINIMIZED, 0);
  else if (restored && is_window(window)) call_proc(record, WM_SIZE, SIZE_RESTORED, make_lparam(record->width(), record->height()));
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
    sized = rect.right - rect.left != old_rect.right - old_rect.left || rect.bottom - rect.top != old_rect.bottom - old_rect.top;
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
      if (insert_after == HWND_TOPMOST) queue.display->set_topmost(record->server, true);
      else if (insert_after == HWND_NOTOPMOST) queue.display->set_topmost(record->server, false);
      else if (insert_after == HWND_BOTTOM) queue.display->lower(record->server);
      else if (insert_after == HWND_TOP) queue.display->raise(record->server);
    }
  }
  if (flags & SWP_SHOWWINDOW) show_window(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) show_window(window, SW_HIDE);
  if (sized && is_window(window)) call_proc(record, WM_SIZE, SIZE_RESTORED, make_lparam(record->width(), record->height()));
  if (moved && is_window(window)) call_proc(record, WM_MOVE, 0, make_lparam(record->rect.left, record->rect.top));
  return true;
}

bool move_window(HWND window, int x, int y, int width, int height, bool repaint) {
  return set_window_pos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool get_window_rect(HWND window, RECT& rect) {
  if (x11::WindowId id = other_window_id(window)) {
    x11::Connection* display = connection(*current_queue());
    if (display != nullptr && display->other_rect(id, rect)) return true;
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  POINT origin = screen_origin_locked(*record);
  rect = RECT{origin.x, origin.y, origin.x + record->width(), origin.y + record->height()};
  return true;
}

bool get_client_rect(HWND window, RECT& rect) {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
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
  auto record = find_record_locked(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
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
  if (!set_window_pos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE))
    return false;
  int command = static_cast<int>(placement.showCmd);
  bool visible = (get_window_style(window) & WS_VISIBLE) != 0;
  if (command == SW_HIDE ? visible : (!visible || is_iconic(window) != (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE)))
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
    if (enable) record->style &= ~WS_DISABLED;
    else record->style |= WS_DISABLED;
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

// --- Painting ------------------------------------------------------------------

bool invalidate_rect(HWND window, const RECT* rect, bool erase) {
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard lock(registry().mutex);
    auto record = find_record_locked(window);
    if (!record) {
      set_last_error(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    invalidate_locked(*record, rect, erase, false);
    queue = record->queue;
  }
  if (queue != current_queue()) {
    std::lock_guard lock(queue->mutex);
    queue->wake();
  }
  return true;
}

bool validate_rect(HWND window, const RECT* rect) {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (rect == nullptr || (rect->left <= record->update.left && rect->top <= record->update.top &&
                          rect->right >= record->update.right && rect->bottom >= record->update.bottom)) {
    record->has_update = false;
    record->erase = false;
    record->update = RECT{};
  }
  return true;
}

bool get_update_rect(HWND window, RECT* rect, bool) {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  if (!record) return false;
  if (rect) *rect = record->has_update ? record->update : RECT{};
  return record->has_update;
}

bool update_window(HWND window) {
  auto record = own_record(window);
  if (!record) return false;
  bool paint;
  {
    std::lock_guard lock(registry().mutex);
    paint = record->has_update && record->redraw && shows_locked(*record);
  }
  if (paint) call_proc(record, WM_PAINT, 0, 0);
  return true;
}

bool redraw_window(HWND window, const RECT* rect, UINT flags) {
  auto record = own_record(window);
  if (!record) return false;
  if (flags & RDW_INVALIDATE) {
    std::lock_guard lock(registry().mutex);
    invalidate_locked(*record, rect, (flags & RDW_ERASE) != 0, (flags & RDW_ALLCHILDREN) != 0);
  }
  if (flags & RDW_UPDATENOW) {
    std::vector<HWND> order{window};
    for (std::size_t i = 0; i < order.size(); ++i) {
      std::lock_guard lock(registry().mutex);
      if (auto r = find_record_locked(order[i])) order.insert(order.end(), r->children.rbegin(), r->children.rend());
    }
    for (HWND w : order) update_window(w);
  }
  return true;
}

// --- Timers --------------------------------------------------------------------

std::uintptr_t set_timer(HWND window, std::uintptr_t id, UINT interval_ms) {
  auto& queue = *current_queue();
  if (window != nullptr && !own_record(window)) return 0;
  if (window == nullptr) {
    static std::uintptr_t next = 0x7F00;
    id = ++next;
  }
  interval_ms = std::max(interval_ms, kMinimumTimerMs);
  auto due = Clock::now() + std::chrono::milliseconds(interval_ms);
  for (auto& timer : queue.timers) {
    if (timer.window == window && timer.id == id) {
      timer.interval = interval_ms;
      timer.due = due;
      return id == 0 ? 1 : id;
    }
  }
  queue.timers.push_back(Timer{window, id, interval_ms, due});
  return id == 0 ? 1 : id;
}

bool kill_timer(HWND window, std::uintptr_t id) {
  auto& queue = *current_queue();
  auto before = queue.timers.size();
  std::erase_if(queue.timers, [&](const Timer& t) { return t.window == window && t.id == id; });
  std::erase_if(queue.input, [&](const MSG& m) { return m.hwnd == window && m.message == WM_TIMER && m.wParam == id; });
  if (queue.timers.size() == before) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// --- Monitors and DPI ------------------------------------------------------------

namespace {

HMONITOR monitor_for_rect(const RECT& rect, DWORD flags) {
  x11::Connection* display = connection(*current_queue());
  if (display == nullptr) return nullptr;
  auto monitors = display->monitors();
  std::size_t best = monitors.size();
  long long best_area = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    RECT common = intersect(monitors[i].rect, rect);
    long long area = static_cast<long long>(common.right - common.left) * (common.bottom - common.top);
    if (area > best_area) {
      best_area = area;
      best = i;
    }
  }
  if (best == monitors.size()) {
    if (flags == MONITOR_DEFAULTTONULL) return nullptr;
    if (flags == MONITOR_DEFAULTTONEAREST) {
      long long nearest = -1;
      POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
      for (std::size_t i = 0; i < monitors.size(); ++i) {
        const RECT& m = monitors[i].rect;
        long long dx = std::max<long long>({m.left - centre.x, 0, centre.x - m.right + 1});
        long long dy = std::max<long long>({m.top - centre.y, 0, centre.y - m.bottom + 1});
        if (nearest < 0 || dx * dx + dy * dy < nearest) {
          nearest = dx * dx + dy * dy;
          best = i;
        }
      }
    } else {
      for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].primary) best = i;
    }
  }
  return best < monitors.size() ? reinterpret_cast<HMONITOR>(best + 1) : nullptr;
}

}  // namespace

HMONITOR monitor_from_window(HWND window, DWORD flags) {
  RECT rect{};
  if (window != nullptr) {
    if (!get_window_rect(window, rect)) return nullptr;
  }
  return monitor_for_rect(window ? rect : RECT{0, 0, 1, 1}, window ? flags : MONITOR_DEFAULTTOPRIMARY);
}

HMONITOR monitor_from_point(POINT point, DWORD flags) {
  return monitor_for_rect(RECT{point.x, point.y, point.x + 1, point.y + 1}, flags);
}

bool get_monitor_info(HMONITOR monitor, MONITORINFO& info) {
  if (info.cbSize != sizeof(MONITORINFO)) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  x11::Connection* display = connection(*current_queue());
  if (display == nullptr) return false;
  auto monitors = display->monitors();
  auto index = reinterpret_cast<std::uintptr_t>(monitor);
  if (index == 0 || index > monitors.size()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  const auto& m = monitors[index - 1];
  info.rcMonitor = m.rect;
  info.rcWork = m.work;
  info.dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
  return true;
}

bool get_desktop_dpi(float& dpi_x, float& dpi_y) {
  x11::Connection* display = connection(*current_queue());
  return display != nullptr && display->dpi(dpi_x, dpi_y);
}

// --- Drawing surfaces -------------------------------------------------------------

namespace {

struct DrawingState {
  HWND top = nullptr;  // null for a scratch context
  RECT area{};         // what may have changed, in the top-level window's client pixels
};
const cairo_user_data_key_t kDrawingKey{};

}  // namespace

_cairo* begin_window_drawing(HWND window, const RECT* clip) {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto* state = new DrawingState;
  cairo_t* cr;
  if (!shows_locked(*record)) {
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cr = cairo_create(scratch);
    cairo_surface_destroy(scratch);
    cairo_rectangle(cr, 0, 0, 0, 0);
    cairo_clip(cr);
  } else {
    auto top = top_level_locked(record);
    POINT origin = origin_in_top_locked(*record);
    cairo_region_t* region = visible_region_locked(*record);
    if (clip) {
      RECT inner = offset(*clip, origin.x, origin.y);
      cairo_rectangle_int_t r{inner.left, inner.top, std::max<LONG>(0, inner.right - inner.left),
                              std::max<LONG>(0, inner.bottom - inner.top)};
      cairo_region_intersect_rectangle(region, &r);
    }
    cr = cairo_create(top->back);
    int n = cairo_region_num_rectangles(region);
    for (int i = 0; i < n; ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(region, i, &r);
      cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    }
    cairo_clip(cr);
    cairo_rectangle_int_t extents;
    cairo_region_get_extents(region, &extents);
    cairo_region_destroy(region);
    state->top = top->handle;
    state->area = RECT{extents.x, extents.y, extents.x + extents.width, extents.y + extents.height};
    cairo_translate(cr, origin.x, origin.y);
  }
  cairo_set_user_data(cr, &kDrawingKey, state, [](void* data) { delete static_cast<DrawingState*>(data); });
  return cr;
}

void end_window_drawing(HWND, _cairo* context) {
  if (context == nullptr) return;
  auto* state = static_cast<DrawingState*>(cairo_get_user_data(context, &kDrawingKey));
  HWND top = state ? state->top : nullptr;
  RECT area = state ? state->area : RECT{};
  cairo_destroy(context);
  if (top == nullptr) return;
  auto& queue = *current_queue();
  std::lock_guard lock(registry().mutex);
  if (auto record = find_record_locked(top)) present_locked(queue, *record, area);
}

bool window_drawing_shows(HWND window) noexcept {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  return record && shows_locked(*record);
}

bool take_update_region(HWND window, RECT& update, bool& erase) {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  update = record->has_update ? record->update : RECT{};
  erase = record->has_update && record->erase;
  record->has_update = false;
  record->erase = false;
  record->update = RECT{};
  return true;
}

HBRUSH class_background(HWND window) noexcept {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  return record ? record->background : nullptr;
}

// --- Gestures -----------------------------------------------------------------

bool get_gesture_info(HGESTUREINFO handle, GESTUREINFO& info) {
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
  if (reg.gestures.erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

bool set_gesture_config(HWND window, std::span<const GESTURECONFIG> configs) {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  record->gestures.assign(configs.begin(), configs.end());
  record->has_gestures = true;
  return true;
}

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
  LRESULT result = send_message(window, WM_GESTURE, info.dwID, static_cast<LPARAM>(handle));
  std::lock_guard lock(registry().mutex);
  registry().gestures.erase(handle);
  return result;
}

}  // namespace platform::ui
