// Messages: posting and sending them between threads, the thread's queue as the
// message loops take from it (posted messages, input, paints and timers, in that
// order), waiting for messages together with other objects, modal loops, the
// default processing of messages a window procedure leaves alone, and timers.

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/linux/window_internal.h"

namespace platform::ui {

using namespace internal;

namespace {

// set_timer raises shorter intervals to this, so a request for 0 ms fires every 10 ms at most.
// Without a floor such a timer would be due again the moment it was taken and would keep the
// thread from ever waiting.
constexpr UINT kMinimumTimerMs = 10;

// Answers every message other threads sent to the calling thread; true when
// there was one.
bool handle_sent_messages(ThreadQueue& queue) {
  // The flag turns true only after one full round, so the result says whether at least one message
  // was answered. The queue is looked at again after each answer, which also picks up messages
  // that arrive while a procedure runs.
  for (bool handled = false;; handled = true) {
    std::shared_ptr<SentMessage> sent;
    {
      // The lock covers only the removal. The window procedure runs without it, because it may
      // post or send to this same queue, and the mutex is not recursive.
      std::lock_guard lock(queue.mutex);
      if (queue.sent.empty()) return handled;
      sent = std::move(queue.sent.front());
      queue.sent.pop_front();
    }
    queue.display_refused = false;
    LRESULT result = 0;
    // When the window is gone by now, the result stays 0, but the message is still marked done
    // below, or its sender would wait forever.
    if (auto record = find_record(sent->msg.hwnd))
      result = call_proc(record, sent->msg.message, sent->msg.wParam, sent->msg.lParam);
    {
      // The result is written before the flag and both under the mutex that the sender's wait
      // holds when it tests the flag, so the sender cannot miss the change or read a half-finished
      // answer.
      std::lock_guard lock(queue.mutex);
      sent->result = result;
      sent->done = true;
    }
    queue.answered.notify_all();
  }
}

// A range of 0 to 0 means no limit on the message number. Messages posted without a window have a
// null hwnd, so they match only when the filter is null too.
bool matches(const MSG& msg, HWND filter, UINT first, UINT last) {
  if (filter != nullptr && msg.hwnd != filter) return false;
  if (first == 0 && last == 0) return true;
  return msg.message >= first && msg.message <= last;
}

}  // namespace

// --- Posting and sending -------------------------------------------------------

bool post_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<ThreadQueue> queue;
  // Without a window the message goes to the calling thread itself. It comes back out of
  // peek_message with a null hwnd, and dispatch_message then ignores it, so the loop has to look
  // at it.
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
  // The wake-up is written under the same mutex that guards draining it, so the owner cannot drain
  // it without also seeing the message just queued.
  queue->wake();
  return true;
}

LRESULT send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto record = find_record(window);
  if (!record) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A thread calls its own windows directly: queued, the message would wait for an answer that
  // only this blocked thread could give. The call therefore overtakes whatever is already posted.
  if (record->queue == current_queue()) return call_proc(record, message, wparam, lparam);

  auto sent = std::make_shared<SentMessage>();
  sent->msg = MSG{window, message, wparam, lparam};
  auto& queue = *record->queue;
  std::unique_lock lock(queue.mutex);
  if (!queue.alive) return 0;
  queue.sent.push_back(sent);
  queue.wake();
  // Waiting releases the mutex so that the owner can take the message. One condition variable
  // serves every sender to this queue, hence the test of this message's own flag. The local record
  // keeps the queue alive meanwhile.
  queue.answered.wait(lock, [&] { return sent->done; });
  return sent->result;
}

// For a window of another thread, true means only that the message was queued; its result is
// dropped. For a window of the calling thread the procedure has already run when this returns.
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
  // Ownership is shared because this function returns at once: the entry in the queue then keeps
  // the message alive until the owner has handled it.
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
  // Quitting is a flag and not a queued message, so peek_message can hand out matching posted
  // messages first, even those posted after this call. A second call before the quit is taken
  // replaces the exit code.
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
  // emplace leaves an existing entry alone, so a name keeps its number for the life of the
  // process. The first name gets 0xC000, a second one 0xC001, and asking for the first again
  // returns 0xC000 without using up a number.
  auto [it, added] = reg.messages.emplace(std::string(name), reg.next_message);
  if (added) ++reg.next_message;
  return it->second;
}

// --- Taking messages -----------------------------------------------------------

namespace {

// The first window of the thread that has something to paint and shows: parents
// before their children.
HWND paint_candidate_locked(const std::shared_ptr<ThreadQueue>& queue, HWND filter) {
  // The caller must hold the registry's mutex, since the records are read directly. Top-level
  // windows without a server window are left out, and with them all their children.
  std::vector<std::shared_ptr<WindowRecord>> tops;
  for (auto& [handle, record] : registry().windows)
    if (record->queue == queue && !record->parent && record->server != 0) tops.push_back(record);
  // The map has no useful order, so sorting by handle makes the choice repeatable from one call to
  // the next.
  std::sort(tops.begin(), tops.end(), [](auto& a, auto& b) { return a->handle < b->handle; });
  // The stack is popped from its end, so it is filled in reverse: tops A, B are stored as B, A and
  // A is looked at first. The children are pushed in reverse for the same reason, which puts the
  // topmost child first.
  std::vector<std::shared_ptr<WindowRecord>> stack(tops.rbegin(), tops.rend());
  while (!stack.empty()) {
    auto record = stack.back();
    stack.pop_back();
    // Skipping here also skips the whole subtree, because the children are pushed only further
    // down. A window that merely fails the filter still has its children searched.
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
    // The next due time counts from now and not from the missed one, so a late timer fires once
    // instead of catching up: with an interval of 100 ms, due at 1000 and taken at 1350, it is
    // next due at 1450. A mere peek leaves it due.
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
  // Sent messages are answered on every call, whatever the filter, so window procedures may run
  // and windows may vanish even when this returns false. It has to come before the queue's mutex
  // is taken below.
  handle_sent_messages(queue);
  pump_display(queue_ptr);
  {
    std::lock_guard lock(queue.mutex);
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
      if (!matches(*it, filter, first, last)) continue;
      msg = *it;
      if (remove & PM_REMOVE) {
        queue.posted.erase(it);
        queue.display_refused = false;
      }
      return true;
    }
    // The quit is tested with a null window filter, so a caller that filters by window still
    // learns of it, while a message range that excludes WM_QUIT holds it back.
    if (queue.quit && matches(MSG{nullptr, WM_QUIT, 0, 0}, nullptr, first, last)) {
      msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quit_code), 0};
      if (remove & PM_REMOVE) queue.quit = false;
      return true;
    }
    // The wake-up is drained only when nothing is queued. If the filter passed over a message
    // above, the descriptor stays readable, and a later wait does not sleep past that message.
    if (!queue.has_posted_locked()) queue.drain_wake();
  }
  for (auto it = queue.input.begin(); it != queue.input.end(); ++it) {
    if (!matches(*it, filter, first, last)) continue;
    msg = *it;
    if (!(remove & PM_REMOVE)) return true;
    // The message leaves the queue before WM_SETCURSOR is sent below, because that runs window
    // procedures, which may take messages themselves and change this deque.
    queue.input.erase(it);
    // Key state follows the messages taken, not the keyboard as it is now, so a slow loop sees the
    // state that fits the message in hand. WM_CHAR lies inside the range but carries a character,
    // not a key, and the bound of 256 keeps the index inside the bitset.
    if (msg.message >= WM_KEYDOWN && msg.message <= WM_SYSKEYUP && msg.message != WM_CHAR && msg.wParam < 256)
      queue.keys_down[msg.wParam] = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
    // The cursor is settled before the mouse message is handled.
    if (is_mouse_message(msg.message) && queue.capture == nullptr && is_window(msg.hwnd))
      send_message(msg.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(msg.hwnd),
                   make_lparam(HTCLIENT, static_cast<int>(msg.message)));
    return true;
  }
  // WM_PAINT is never stored: it is made up here as long as some window has an update region, and
  // PM_REMOVE does not change that. It comes again until the region is validated or taken.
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

// Returns 1 for a message, 0 for WM_QUIT and -1 when the wait fails, so a loop must test for a
// negative result and not only for zero.
int get_message(MSG& msg, HWND filter, UINT first, UINT last) {
  for (;;) {
    if (peek_message(msg, filter, first, last, PM_REMOVE)) return msg.message == WM_QUIT ? 0 : 1;
    if (msg_wait_for_multiple_objects({}, false, INFINITE, QS_ALLINPUT) == WAIT_FAILED) return -1;
  }
}

bool translate_message(const MSG& msg) noexcept {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  auto& queue = *current_queue();
  // Bits 16 to 23 of lParam hold the scan code: 0x001E0001 gives 0x1E. Together with the message's
  // time it finds the text that belongs to this very key press.
  auto scan = static_cast<std::uint8_t>((static_cast<std::uintptr_t>(msg.lParam) >> 16) & 0xFF);
  for (auto it = queue.key_texts.begin(); it != queue.key_texts.end(); ++it) {
    if (it->time != msg.time || it->scan != scan) continue;
    // The entry is removed before posting, so translating the same message twice types its text
    // only once.
    KeyText typed = std::move(*it);
    queue.key_texts.erase(it);
    // One message goes out per UTF-16 unit, so a character outside the basic plane arrives as two,
    // the high surrogate first.
    for (char16_t unit : typed.text) post_message(msg.hwnd, typed.alt ? WM_SYSCHAR : WM_CHAR, unit, msg.lParam);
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
    // Erasing comes after the procedure has returned, so it can still query the gesture. If the
    // handle is already gone from the map, this does nothing.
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
  // Input is reported as the index just past the objects: with two objects it is WAIT_OBJECT_0 +
  // 2. The unnamed last parameter is not looked at, so every kind of input ends the wait.
  const DWORD input = WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
  // Messages sent by other threads are answered here and count as input, as do
  // posted messages, input from the server, windows to paint and due timers.
  auto pending = [&] {
    bool sent = handle_sent_messages(queue);
    pump_display(queue_ptr);
    {
      // A message sent after the answers above has woken the thread: its wake-up is
      // drained only with it still queued, never in its place.
      std::lock_guard lock(queue.mutex);
      if (sent || queue.has_posted_locked()) return true;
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
  // The deadline is fixed once, so wake-ups that bring nothing for the caller do not stretch the
  // timeout. For an infinite wait it is never consulted.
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
      // The cast drops the fraction, so one is added: with 4.7 ms left the wait is 5 ms. Waiting
      // only 4 would wake the thread early and make it spin until the timer is due. An overdue
      // timer is clamped to 0 before the conversion to unsigned.
      auto until = std::chrono::duration_cast<std::chrono::milliseconds>(timer.due - now).count() + 1;
      wait = std::min<DWORD>(wait, static_cast<DWORD>(std::max<long long>(0, until)));
    }
    queue.display_refused = false;
    DWORD result = detail::poll_objects(objects, queue.wait_fd, wait);
    // A signalled object or a failure goes straight to the caller. Input and timeouts stay in the
    // loop, because either may turn out to be nothing the caller should see.
    if (result != input && result != WAIT_TIMEOUT) return result;
    if (pending()) return input;
    // The poll may have timed out for a timer's sake, well before the caller's own deadline, so
    // the clock decides whether the call is over.
    if (result == WAIT_TIMEOUT && !forever && Clock::now() >= deadline) return WAIT_TIMEOUT;
  }
}

int run_modal_loop(HWND window) {
  // Holding the record keeps it readable after the window is destroyed, which the check of
  // display_error behind the loop relies on.
  auto record = own_record(window);
  if (!record) return -1;
  MSG msg;
  while (is_window(window)) {
    // The null filter keeps the thread's other windows and timers working while the loop runs. The
    // window's end is noticed by the loop condition after the dispatch that destroyed it.
    int taken = get_message(msg, nullptr, 0, 0);
    if (taken < 0) return -1;
    if (taken == 0) {
      // Taking the quit cleared it, so it is posted again with the same code for the loop outside
      // this one to end as well.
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
    // Validating is what stops the paints: with the update region left in place, peek_message
    // would hand out WM_PAINT for this window again and again.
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
      // The server id was copied under the registry's lock so that the display is called without
      // holding it. The name is kept in the record even when there is no server window to title.
      auto& queue = *current_queue();
      if (server && queue.display) queue.display->set_title(server, utf8);
      return 1;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard lock(registry().mutex);
      auto record = find_record_locked(window);
      // The length counts UTF-16 units without the terminator, so a letter followed by an emoji
      // outside the basic plane gives 3.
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
      // wparam is the buffer's size including the terminator: for "hello" and a size of 4, three
      // units are copied and 3 is returned. The check for 0 above keeps the subtraction from
      // wrapping around.
      std::size_t n = std::min<std::size_t>(text.size(), wparam - 1);
      std::copy_n(text.data(), n, buffer);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_SETICON: {
      // wparam indexes the two-element icon arrays, so anything above ICON_BIG has to be turned
      // away first.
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
      // While redraw is off, the window and its children are passed over for WM_PAINT. A recorded
      // update region is kept and becomes paintable once redraw is on again.
      if (auto record = find_record_locked(window)) record->redraw = wparam != 0;
      return 0;
    }
    case WM_SETCURSOR: {
      HWND parent = get_parent(window);
      // The parent decides first, and by the same default its own parent before it; a nonzero
      // answer ends the matter. Only when all decline does this window's cursor apply.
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
        // The command goes to the same window first, so its procedure can act on it; left alone,
        // it climbs the parents through the case above.
        send_message(window, WM_APPCOMMAND, reinterpret_cast<WPARAM>(window),
                     make_lparam(0, command | FAPPCOMMAND_KEY));
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 of lParam says that Alt was down. The close then goes to the outermost window, not
      // to the child that had the key.
      if (wparam == VK_F4 && (static_cast<std::uintptr_t>(lparam) & (1u << 29))) {
        HWND top = window;
        while (HWND parent = get_parent(top)) top = parent;
        send_message(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are masked off because they are not part of the command: 0xF062 still
      // means SC_CLOSE. Closing goes through WM_CLOSE, so a procedure can refuse it.
      if ((wparam & 0xFFF0) == SC_CLOSE)
        send_message(window, WM_CLOSE, 0, 0);
      else if ((wparam & 0xFFF0) == SC_MINIMIZE)
        show_window(window, SW_MINIMIZE);
      return 0;
    case WM_GESTURE: close_gesture_info_handle(reinterpret_cast<HGESTUREINFO>(lparam)); return 0;
    default: return 0;
  }
}

bool set_window_text(HWND window, std::string_view text) {
  if (!is_window(window)) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  std::u16string wide = to_utf16(text);
  // The message carries a bare pointer into the local string. That works across threads because
  // send_message returns only once the text has been handled.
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
  // The text may change between the two messages, so the buffer's size limits the copy and the
  // count returned sets the final length. A length of 5 gives a buffer of 6, the extra unit being
  // for the terminator.
  LRESULT copied = send_message(window, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(wide.data()));
  wide.resize(static_cast<std::size_t>(std::max<LRESULT>(0, copied)));
  return to_utf8(wide);
}

// --- Timers --------------------------------------------------------------------

std::uintptr_t set_timer(HWND window, std::uintptr_t id, UINT interval_ms) {
  auto& queue = *current_queue();
  if (window != nullptr && !own_record(window)) return 0;
  if (window == nullptr) {
    static std::uintptr_t next = 0x7F00;
    // A timer without a window gets an id of its own, starting at 0x7F01, and the one passed in is
    // ignored; the caller needs the returned id to stop it.
    id = ++next;
  }
  interval_ms = std::max(interval_ms, kMinimumTimerMs);
  auto due = Clock::now() + std::chrono::milliseconds(interval_ms);
  for (auto& timer : queue.timers) {
    // Setting a timer that exists restarts it with the new interval, so a window never has two
    // timers with one id.
    if (timer.window == window && timer.id == id) {
      timer.interval = interval_ms;
      timer.due = due;
      // Zero is kept for failure, so a timer with id 0 is reported as 1. It is still stored under
      // 0, and WM_TIMER carries 0.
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

}  // namespace platform::ui
