#pragma once
// The state that the files of the window layer (platform/linux/window*.cpp) share:
// the window records and their registry, the per-thread message queue, and the
// helpers more than one of those files uses. Everything here lives in process
// memory; a top-level window that is shown also has a window on the X server
// (x11_connection.h) and a back buffer that it and its children draw into. Only
// those files include this header.

#include <cairo.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/linux/touch_gestures.h"
#include "platform/linux/x11_connection.h"
#include "platform/ui/gesture.h"
#include "platform/ui/icon.h"
#include "platform/ui/window.h"
#include "platform/unicode.h"

namespace platform::ui::internal {

using unicode::to_utf16;
using unicode::to_utf8;
using Clock = std::chrono::steady_clock;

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
  // No display answered the last attempt: until the thread takes its next message
  // from another thread or waits for messages, it makes no other (one that does not
  // answer takes seconds to say so). Each piece of work that comes to the thread
  // tries again, also when it was waiting already.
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
  HICON icons[2] = {nullptr, nullptr};    // ICON_SMALL, ICON_BIG
  std::optional<HICON__> icon_images[2];  // their pictures, copied when they were set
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

// --- Defined in window.cpp: the registry, the thread's queue, lookups, geometry --

Registry& registry();
const std::shared_ptr<ThreadQueue>& current_queue();
std::shared_ptr<WindowRecord> find_record(HWND window);
std::shared_ptr<WindowRecord> find_record_locked(HWND window);
// find_record_locked that sets ERROR_INVALID_WINDOW_HANDLE when there is none.
std::shared_ptr<WindowRecord> live_record_locked(HWND window);
std::shared_ptr<WindowRecord> own_record(HWND window);
LRESULT call_proc(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wparam, LPARAM lparam);

bool empty_rect(const RECT& r);
RECT intersect(const RECT& a, const RECT& b);
RECT unite(const RECT& a, const RECT& b);
RECT offset(RECT r, LONG dx, LONG dy);
bool contains(const RECT& r, POINT p);

std::shared_ptr<WindowRecord> top_level_locked(std::shared_ptr<WindowRecord> record);
POINT origin_in_top_locked(const WindowRecord& record);
POINT screen_origin_locked(const WindowRecord& record);
bool visible_locked(const WindowRecord& record);
bool enabled_locked(const WindowRecord& record);
bool shows_locked(const WindowRecord& record);
cairo_region_t* visible_region_locked(const WindowRecord& record);
void invalidate_locked(WindowRecord& record, const RECT* rect, bool erase, bool children);
std::shared_ptr<WindowRecord> child_at_locked(std::shared_ptr<WindowRecord> record, POINT point, bool skip_disabled);
bool is_descendant_locked(HWND ancestor, HWND window);
bool within_locked(HWND ancestor, HWND window);
x11::WindowId other_window_id(HWND window);

std::vector<std::shared_ptr<WindowRecord>> thread_windows(const std::shared_ptr<ThreadQueue>& queue);
void destroy_tree(const std::shared_ptr<WindowRecord>& record);

// --- Defined in window_display.cpp: the thread's display connection ------------

x11::Connection* connection(ThreadQueue& queue);
bool framed(DWORD style);
std::vector<unsigned long> icon_property_locked(const WindowRecord& record);
bool ensure_server_window(const std::shared_ptr<WindowRecord>& record);
void resize_back_buffer_locked(WindowRecord& record);
void handle_lost_display(const std::shared_ptr<ThreadQueue>& queue);
void present_locked(ThreadQueue& queue, WindowRecord& top, const RECT& area);

// --- Defined in window_input.cpp: input from the server ------------------------

void end_mouse_tracking(ThreadQueue& queue, HWND now_under);
void activate(ThreadQueue& queue, const std::shared_ptr<WindowRecord>& top);
void pump_display(const std::shared_ptr<ThreadQueue>& queue_ptr);

}  // namespace platform::ui::internal
