#pragma once
// Windows, window procedures and the per-thread message queue.
//
// A window belongs to the thread that created it, and every message for it is
// handled on that thread: posted messages wait in the thread's queue until the
// thread takes them (peek_message, get_message) and dispatches them to the
// window's procedure; messages sent from another thread are handled while the
// owning thread is inside one of those calls or msg_wait_for_multiple_objects.
// Windows have a class (name and procedure), a parent, children and one word of
// user data. Hidden windows need no display: nothing here draws.
//
// Creation sends WM_NCCREATE (FALSE refuses the window) and WM_CREATE (-1
// refuses it); destruction sends WM_DESTROY to the window and then to its
// children, and WM_NCDESTROY to the children and last to the window itself.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/event.h"

namespace platform::ui {

struct HWND__;
using HWND = HWND__*;
using HINSTANCE = const void*;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using ATOM = std::uint16_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Window words, message retrieval and wake masks.
inline constexpr int GWLP_USERDATA = -21;
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// What WM_NCCREATE and WM_CREATE receive in lParam.
struct CREATESTRUCT {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HWND hwndParent;
  int cy, cx, y, x;
  DWORD style;
  const char* lpszName;
  const char* lpszClass;
  DWORD dwExStyle;
};

struct WNDCLASS {
  std::string className;
  WNDPROC lpfnWndProc = nullptr;
  HINSTANCE hInstance = nullptr;
};

// 0 with the last error set (ERROR_CLASS_ALREADY_EXISTS, ERROR_INVALID_PARAMETER).
ATOM register_class(const WNDCLASS& window_class);
bool unregister_class(std::string_view class_name, HINSTANCE instance);

// Null with the last error set when the class is unknown, the parent is not a
// window, or the window procedure refused the window.
HWND create_window(DWORD ex_style, std::string_view class_name, std::string_view window_name, DWORD style,
                   int x, int y, int width, int height, HWND parent, HINSTANCE instance, void* param);
// Only the owning thread may destroy a window (ERROR_ACCESS_DENIED otherwise).
bool destroy_window(HWND window);
bool is_window(HWND window) noexcept;
HWND get_parent(HWND window) noexcept;
DWORD get_window_style(HWND window) noexcept;
// The first window of the class (and title, when given) that exists, or null.
HWND find_window(std::string_view class_name, std::string_view window_name = {});

LONG_PTR set_window_long_ptr(HWND window, int index, LONG_PTR value);
LONG_PTR get_window_long_ptr(HWND window, int index);

// For window procedures that keep their object in the window's user data: on
// WM_NCCREATE stores the creation parameter there; returns the object stored so far
// (null until then).
template <class T>
T* attached_object(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<const CREATESTRUCT*>(lparam);
    set_window_long_ptr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<T*>(get_window_long_ptr(window, GWLP_USERDATA));
}

// Queues a message for the window's thread; a null window posts to the calling
// thread's own queue. False with the last error set for a window that is gone.
bool post_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Calls the procedure on the window's thread and returns its answer; 0 when the
// window is gone.
LRESULT send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void post_quit_message(int exit_code);

// Takes the next message (filter window null = any, range 0..0 = any); false when
// none is queued. WM_QUIT comes once every posted message has been taken.
bool peek_message(MSG& msg, HWND filter, UINT first, UINT last, UINT remove);
// Blocks for the next message: >0 for a message, 0 for WM_QUIT, -1 on failure.
int get_message(MSG& msg, HWND filter, UINT first, UINT last);
bool translate_message(const MSG& msg) noexcept;
LRESULT dispatch_message(const MSG& msg);
LRESULT def_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Waits for one of the objects or for input in the calling thread's queue (which
// gives WAIT_OBJECT_0 + objects.size()). Only the wait for any object is offered.
DWORD msg_wait_for_multiple_objects(std::span<Waitable* const> objects, bool wait_all, DWORD timeout_ms,
                                    DWORD wake_mask);

}  // namespace platform::ui
