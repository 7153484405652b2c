// The display connection as the window layer uses it: each thread's connection
// to the X server, opened when first needed and again after a loss; the server
// windows and back buffers of top-level windows; what happens to the windows when
// the connection breaks; putting back buffers on the screen; and the monitors and
// DPI the server reports.

#include <algorithm>
#include <utility>

#include "platform/linux/window_internal.h"

namespace platform::ui {

using namespace internal;

// --- The display connection --------------------------------------------------

namespace internal {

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
  if (cairo_image_surface_get_width(record.back) == width && cairo_image_surface_get_height(record.back) == height)
    return;
  cairo_surface_t* back = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(back);
  cairo_set_source_surface(cr, record.back, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(record.back);
  record.back = back;
}

}  // namespace internal

namespace {

void mark_lost_locked(WindowRecord& record, DWORD error) {
  record.display_error = error;
  for (HWND child : record.children)
    if (auto c = find_record_locked(child)) mark_lost_locked(*c, error);
}

// Why the thread's connection broke: ERROR_DEVICE_NOT_CONNECTED when its display
// went away (the server ended, or stopped answering and was cut off), 0 when only
// the connection ended (another client killed it), which the server shows by
// taking a new one.
DWORD loss_reason(ThreadQueue& queue) {
  if (queue.display->stalled()) return ERROR_DEVICE_NOT_CONNECTED;
  if (x11::Connection::open()) return 0;
  queue.display_refused = true;
  return ERROR_DEVICE_NOT_CONNECTED;
}

}  // namespace

namespace internal {

// The connection broke: the windows on the server go, everything else stays.
void handle_lost_display(const std::shared_ptr<ThreadQueue>& queue) {
  const DWORD error = loss_reason(*queue);
  std::vector<std::shared_ptr<WindowRecord>> lost;
  {
    auto all = thread_windows(queue);
    std::lock_guard lock(registry().mutex);
    for (auto& record : all) {
      if (record->parent || record->server == 0) continue;
      mark_lost_locked(*record, error);
      lost.push_back(record);
    }
    // Windows they own go with them.
    for (auto& record : all) {
      if (record->parent || record->server != 0 || !record->owner) continue;
      auto owner = find_record_locked(record->owner);
      if (owner && std::find(lost.begin(), lost.end(), owner) != lost.end()) {
        mark_lost_locked(*record, error);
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

// Puts a back-buffer area of a top-level window (its client pixels) on the screen.
void present_locked(ThreadQueue& queue, WindowRecord& top, const RECT& area) {
  if (top.server == 0 || !top.back || !queue.display || empty_rect(area)) return;
  cairo_surface_flush(top.back);
  queue.display->present(top.server, top.back, area);
}

}  // namespace internal

DWORD get_window_display_error(HWND window) noexcept {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  return record ? record->display_error : 0;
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

}  // namespace platform::ui
