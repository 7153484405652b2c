// Window records and per-thread message queues, all in process memory.

#include "platform/window.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::ui {
namespace {

// A message sent from another thread, answered by the window's thread.
struct SentMessage {
  MSG msg;
  LRESULT result = 0;
  bool done = false;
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
  std::thread::id owner;

  ThreadQueue() : wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), owner(std::this_thread::get_id()) {}
  ~ThreadQueue() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }
  void drain_wake() {
    std::uint64_t value;
    [[maybe_unused]] auto n = ::read(wake_fd, &value, sizeof value);
  }
  bool has_input_locked() const { return !posted.empty() || !sent.empty() || quit; }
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
  std::vector<HWND> children;
  LONG_PTR user_data = 0;
  std::shared_ptr<ThreadQueue> queue;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, WNDCLASS> classes;
  std::unordered_map<HWND, std::shared_ptr<WindowRecord>> windows;
  std::uintptr_t next_handle = 0x10010;
  ATOM next_atom = 0xC000;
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

void destroy_tree(const std::shared_ptr<WindowRecord>& record) {
  call_proc(record, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard lock(registry().mutex);
    children = record->children;
  }
  for (HWND child : children)
    if (auto child_record = find_record(child)) destroy_tree(child_record);
  call_proc(record, WM_NCDESTROY, 0, 0);

  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.windows.erase(record->handle);
  if (record->parent) {
    auto parent = reg.windows.find(record->parent);
    if (parent != reg.windows.end()) std::erase(parent->second->children, record->handle);
  }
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

HWND create_window(DWORD ex_style, std::string_view class_name, std::string_view window_name, DWORD style,
                   int x, int y, int width, int height, HWND parent, HINSTANCE instance, void* param) {
  auto record = std::make_shared<WindowRecord>();
  auto& reg = registry();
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
    record->instance = instance;
    record->name = window_name;
    record->style = style;
    record->ex_style = ex_style;
    record->parent = parent;
    record->queue = current_queue();
    reg.windows.emplace(record->handle, record);
    if (parent) reg.windows[parent]->children.push_back(record->handle);
  }

  CREATESTRUCT create{param, instance, parent, height, width, y, x, style, record->name.c_str(),
                      record->class_name.c_str(), ex_style};
  LPARAM lparam = reinterpret_cast<LPARAM>(&create);
  if (!call_proc(record, WM_NCCREATE, 0, lparam) || call_proc(record, WM_CREATE, 0, lparam) == -1) {
    if (is_window(record->handle)) destroy_tree(record);
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return record->handle;
}

bool destroy_window(HWND window) {
  auto record = find_record(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (record->queue != current_queue()) {
    set_last_error(ERROR_ACCESS_DENIED);
    return false;
  }
  destroy_tree(record);
  return true;
}

bool is_window(HWND window) noexcept {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  return window != nullptr && reg.windows.count(window) != 0;
}

HWND get_parent(HWND window) noexcept {
  auto record = find_record(window);
  return record ? record->parent : nullptr;
}

DWORD get_window_style(HWND window) noexcept {
  auto record = find_record(window);
  return record ? record->style : 0;
}

HWND find_window(std::string_view class_name, std::string_view window_name) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  HWND found = nullptr;
  for (auto& [handle, record] : reg.windows) {
    if (record->class_name != class_name) continue;
    if (!window_name.empty() && record->name != window_name) continue;
    if (found == nullptr || handle < found) found = handle;  // the oldest one
  }
  return found;
}

namespace {
// The user-data word of a window, under the registry's lock; null (last error set)
// for a window that is gone or another index.
LONG_PTR* user_data_locked(HWND window, int index) {
  auto& windows = registry().windows;
  auto it = windows.find(window);
  if (it == windows.end() || index != GWLP_USERDATA) {
    set_last_error(it == windows.end() ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &it->second->user_data;
}
}  // namespace

LONG_PTR set_window_long_ptr(HWND window, int index, LONG_PTR value) {
  std::lock_guard lock(registry().mutex);
  LONG_PTR* word = user_data_locked(window, index);
  return word ? std::exchange(*word, value) : 0;
}

LONG_PTR get_window_long_ptr(HWND window, int index) {
  std::lock_guard lock(registry().mutex);
  LONG_PTR* word = user_data_locked(window, index);
  return word ? *word : 0;
}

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

void post_quit_message(int exit_code) {
  auto& queue = *current_queue();
  std::lock_guard lock(queue.mutex);
  queue.quit = true;
  queue.quit_code = exit_code;
  queue.wake();
}

bool peek_message(MSG& msg, HWND filter, UINT first, UINT last, UINT remove) {
  auto& queue = *current_queue();
  handle_sent_messages(queue);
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
  if (!queue.has_input_locked()) queue.drain_wake();
  return false;
}

int get_message(MSG& msg, HWND filter, UINT first, UINT last) {
  for (;;) {
    if (peek_message(msg, filter, first, last, PM_REMOVE)) return msg.message == WM_QUIT ? 0 : 1;
    if (msg_wait_for_multiple_objects({}, false, INFINITE, QS_ALLINPUT) == WAIT_FAILED) return -1;
  }
}

bool translate_message(const MSG&) noexcept { return false; }

LRESULT dispatch_message(const MSG& msg) {
  if (msg.hwnd == nullptr) return 0;
  auto record = find_record(msg.hwnd);
  if (!record) return 0;  // the window went away while the message waited
  return call_proc(record, msg.message, msg.wParam, msg.lParam);
}

LRESULT def_window_proc(HWND window, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_NCCREATE: return 1;
    case WM_CLOSE: destroy_window(window); return 0;
    default: return 0;
  }
}

DWORD msg_wait_for_multiple_objects(std::span<Waitable* const> objects, bool wait_all, DWORD timeout_ms, DWORD) {
  if (wait_all) {
    set_last_error(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  auto& queue = *current_queue();
  const DWORD input = WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
  // Messages sent by other threads are answered here and count as input, as do
  // posted messages waiting to be taken.
  auto pending = [&] {
    bool sent = handle_sent_messages(queue);
    std::lock_guard lock(queue.mutex);
    if (sent || !queue.posted.empty() || queue.quit) return true;
    queue.drain_wake();
    return false;
  };
  for (;;) {
    if (pending()) return input;
    DWORD result = detail::poll_objects(objects, queue.wake_fd, timeout_ms);
    if (result != input) return result;
    if (pending()) return input;
    if (timeout_ms == 0) return WAIT_TIMEOUT;
  }
}

}  // namespace platform::ui
