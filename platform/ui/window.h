#pragma once
// Windows, window procedures and the per-thread message queue.
//
// A window belongs to the thread that created it, and every message for it is
// handled on that thread: posted messages wait in the thread's queue until the
// thread takes them (peek_message, get_message) and dispatches them to the
// window's procedure; messages sent from another thread are handled while the
// owning thread is inside one of those calls or msg_wait_for_multiple_objects.
// Windows have a class (name, procedure, style, background, cursor), a parent or
// an owner, children in z-order and one word of user data.
//
// Creation sends WM_NCCREATE (FALSE refuses the window) and WM_CREATE (-1
// refuses it), then WM_SIZE and WM_MOVE; destruction takes a top-level window off
// the screen (its server window is destroyed before the call returns to the
// window's procedure), then sends WM_DESTROY to the window and then to its
// children, and WM_NCDESTROY to the children and last to the window itself.
//
// Hidden windows need no display. A top-level window gets its window on the X
// server the first time it is shown or asked about its monitor, and the thread
// opens its connection to the server then (DISPLAY). A window has no non-client
// area of its own: its window rectangle is its client area (a window manager may
// frame it). Child windows have no server window: they draw into their
// top-level's back buffer, clipped by their siblings above and their own
// children, and what is drawn reaches the screen when the drawing ends
// (platform/ui/window_surface.h). The queue makes WM_PAINT for invalidated visible
// windows and WM_TIMER for due timers once nothing else is waiting, and turns the
// server's input into mouse, key, wheel, app-command and gesture messages for
// the window under the pointer, the capture or the focus.
//
// A server that does not answer a connection or a request within a few seconds
// counts as none (x11_connection.h). When the connection to the server is lost,
// the thread's windows on it are destroyed (their procedures see WM_DESTROY and
// WM_NCDESTROY), and the thread's hidden windows and its message loop carry on;
// the next window shown opens a new connection, and fails with
// ERROR_DEVICE_NOT_CONNECTED while no server answers. When the display itself went
// away (the server ended or stopped answering, so that it takes no new connection
// either), the windows go with ERROR_DEVICE_NOT_CONNECTED: their procedures read it
// with get_window_display_error, and modal loops over them end with it. When
// another client only killed the connection (XKillClient) and the server still
// answers, they go as windows that another client destroyed: a top-level window
// whose server window another client destroys is destroyed too, without an error.
//
// A topmost window (HWND_TOPMOST, WS_EX_TOPMOST) and the windows it owns stay above
// the other windows of the screen: the window manager is asked to keep it above
// (_NET_WM_STATE_ABOVE), and it is raised again whenever another window comes
// over it, except windows that are topmost themselves (ones that bypass the window
// manager, such as menus and touch keyboards, or that it keeps above).
//
// The windows of other X clients are named by their X window id as a handle: our
// own handles never take those values. is_window asks the server whether such a
// window exists; get_window_rect and monitor_from_window tell where it is;
// set_window_pos shows and raises it (it is never moved, sized or hidden); and
// set_foreground_window has the window manager activate it (_NET_ACTIVE_WINDOW)
// where it offers that, or raises it and gives it the input focus.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
using LONG = std::int32_t;
using LONG_PTR = std::intptr_t;
using ATOM = std::uint16_t;
using WORD = std::uint16_t;
using COLORREF = std::uint32_t;  // 0x00BBGGRR
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// The handles that windows and the drawing layer (platform/gdi) share; the
// drawing layer defines what stands behind them.
struct HDC__;
struct HBRUSH__;
struct HFONT__;
struct HICON__;
struct HCURSOR__;
struct HMONITOR__;
struct HGESTUREINFO__;
using HDC = HDC__*;
using HBRUSH = HBRUSH__*;
using HFONT = HFONT__*;
using HICON = HICON__*;
using HCURSOR = HCURSOR__*;
using HMONITOR = HMONITOR__*;
using HGESTUREINFO = HGESTUREINFO__*;

struct POINT {
  LONG x = 0, y = 0;
  friend bool operator==(const POINT&, const POINT&) = default;
};
struct SIZE {
  LONG cx = 0, cy = 0;
  friend bool operator==(const SIZE&, const SIZE&) = default;
};
struct RECT {
  LONG left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const RECT&, const RECT&) = default;
};

constexpr WORD loword(std::uintptr_t value) noexcept { return static_cast<WORD>(value & 0xFFFF); }
constexpr WORD hiword(std::uintptr_t value) noexcept { return static_cast<WORD>((value >> 16) & 0xFFFF); }
constexpr LPARAM make_lparam(int low, int high) noexcept {
  return static_cast<LPARAM>(static_cast<std::uint32_t>(static_cast<WORD>(low)) |
                             (static_cast<std::uint32_t>(static_cast<WORD>(high)) << 16));
}
// GET_X_LPARAM and GET_Y_LPARAM: the signed coordinates of a mouse message.
constexpr int x_from_lparam(LPARAM value) noexcept {
  return static_cast<std::int16_t>(loword(static_cast<std::uintptr_t>(value)));
}
constexpr int y_from_lparam(LPARAM value) noexcept {
  return static_cast<std::int16_t>(hiword(static_cast<std::uintptr_t>(value)));
}
constexpr COLORREF rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
  return COLORREF{r} | (COLORREF{g} << 8) | (COLORREF{b} << 16);
}

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_GESTURE = 0x0119;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_APPCOMMAND = 0x0319;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;  // a click on the top-level window does not activate it
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;

// System colours, as class backgrounds (the colour's index + 1).
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
// The colour of a system colour index.
COLORREF get_sys_color(int index) noexcept;

// Window words, message retrieval and wake masks.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// SetWindowPos: the z-order places and the flags.
inline const HWND HWND_TOP = reinterpret_cast<HWND>(0);
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;

// WM_SIZE kinds.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;

// WM_SYSCOMMAND commands.
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_CLOSE = 0xF060;

// WM_SETICON kinds.
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// Key states of mouse messages (wParam) and WM_APPCOMMAND (low word of lParam).
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
inline constexpr int WHEEL_DELTA = 120;

// WM_APPCOMMAND: commands (high word of lParam without the device bits) and devices.
inline constexpr int APPCOMMAND_BROWSER_BACKWARD = 1;
inline constexpr int APPCOMMAND_BROWSER_FORWARD = 2;
inline constexpr int FAPPCOMMAND_MOUSE = 0x8000;
inline constexpr int FAPPCOMMAND_KEY = 0;

// Virtual keys.
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_ADD = 0x6B;
inline constexpr UINT VK_SUBTRACT = 0x6D;
inline constexpr UINT VK_F1 = 0x70;
inline constexpr UINT VK_F4 = 0x73;
inline constexpr UINT VK_F10 = 0x79;
inline constexpr UINT VK_BROWSER_BACK = 0xA6;
inline constexpr UINT VK_BROWSER_FORWARD = 0xA7;
inline constexpr UINT VK_OEM_PLUS = 0xBB;
inline constexpr UINT VK_OEM_MINUS = 0xBD;
// Letters and digits are their upper-case ASCII codes ('A' .. 'Z', '0' .. '9').

// WM_SETCURSOR hit test of the client area.
inline constexpr int HTCLIENT = 1;

// Cursors of LoadCursor.
inline const char* const IDC_ARROW = "arrow";
inline const char* const IDC_HAND = "hand";
inline const char* const IDC_WAIT = "wait";

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;  // milliseconds of the input's time stamp, else 0
  POINT pt{};      // the cursor in screen pixels when an input message was made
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

// What WM_GETMINMAXINFO receives in lParam (sent to top-level windows before
// WM_NCCREATE).
struct MINMAXINFO {
  POINT ptReserved, ptMaxSize, ptMaxPosition, ptMinTrackSize, ptMaxTrackSize;
};

// What WM_DRAWITEM receives in lParam: the control to draw, on its own device
// context (platform/gdi).
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODT_STATIC = 5;
inline constexpr UINT ODA_DRAWENTIRE = 0x0001;
inline constexpr UINT ODA_SELECT = 0x0002;
inline constexpr UINT ODA_FOCUS = 0x0004;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_FOCUS = 0x0010;
struct DRAWITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemAction = 0;
  UINT itemState = 0;
  HWND hwndItem = nullptr;
  HDC hDC = nullptr;
  RECT rcItem{};
  std::uintptr_t itemData = 0;
};

// What WM_NOTIFY receives in lParam (at the start of every notification).
struct NMHDR {
  HWND hwndFrom = nullptr;
  std::uintptr_t idFrom = 0;
  UINT code = 0;
};

struct WNDCLASS {
  std::string className;
  WNDPROC lpfnWndProc = nullptr;
  HINSTANCE hInstance = nullptr;
  UINT style = 0;                  // CS_ bits
  HBRUSH hbrBackground = nullptr;  // a brush, a system colour index + 1, or none
  HCURSOR hCursor = nullptr;       // set over the client area unless WM_SETCURSOR answers
  int cbWndExtra = 0;              // accepted; the windows keep no extra words
};

// 0 with the last error set (ERROR_CLASS_ALREADY_EXISTS, ERROR_INVALID_PARAMETER).
ATOM register_class(const WNDCLASS& window_class);
bool unregister_class(std::string_view class_name, HINSTANCE instance);
// GetClassInfoEx: false (ERROR_CANNOT_FIND_WND_CLASS) for a class that is not registered.
bool get_class_info(HINSTANCE instance, std::string_view class_name, WNDCLASS& window_class);

// Null with the last error set when the class is unknown, the parent is not a
// window, or the window procedure refused the window. A top-level window's
// parent argument is its owner; `id` is a child's control id (GWLP_ID).
HWND create_window(DWORD ex_style, std::string_view class_name, std::string_view window_name, DWORD style, int x, int y,
                   int width, int height, HWND parent, HINSTANCE instance, void* param, LONG_PTR id = 0);
// Only the owning thread may destroy a window (ERROR_ACCESS_DENIED otherwise).
bool destroy_window(HWND window);
bool is_window(HWND window) noexcept;
// The top-level windows of the calling thread.
std::vector<HWND> enum_thread_windows();
// The parent of a child window; null for a top-level window.
HWND get_parent(HWND window) noexcept;
// The owner of a top-level window; null for a child window or one without owner.
HWND get_owner(HWND window) noexcept;
bool is_child(HWND parent, HWND window) noexcept;
DWORD get_window_style(HWND window) noexcept;

// GWLP_USERDATA, GWL_STYLE, GWL_EXSTYLE, GWLP_ID (the control id of a child, the
// menu argument of CreateWindow) and GWLP_WNDPROC (the window's procedure: setting
// it subclasses the window, and the new procedure hands on what it does not handle
// through call_window_proc to the one it replaced). Setting the style takes effect
// with the next set_window_pos carrying SWP_FRAMECHANGED (WS_VISIBLE: with
// show_window).
LONG_PTR set_window_long_ptr(HWND window, int index, LONG_PTR value);
LONG_PTR get_window_long_ptr(HWND window, int index);
// CallWindowProc: calls the procedure (def_window_proc for none).
LRESULT call_window_proc(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The control id (GetDlgCtrlID) of a child window.
int get_dlg_ctrl_id(HWND window) noexcept;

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
// Calls the procedure at once on the window's own thread, else queues the message
// for that thread ahead of its posted messages without waiting for the answer.
bool send_notify_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void post_quit_message(int exit_code);
// RegisterWindowMessage: one number from 0xC000 to 0xFFFF per name, the same for
// every caller of the process; 0 for an empty name.
UINT register_window_message(std::string_view name);

// Takes the next message (filter window null = any, range 0..0 = any); false when
// none is queued. WM_QUIT comes once every posted message has been taken; input
// comes after posted messages, then WM_PAINT, then WM_TIMER.
bool peek_message(MSG& msg, HWND filter, UINT first, UINT last, UINT remove);
// Blocks for the next message: >0 for a message, 0 for WM_QUIT, -1 on failure.
int get_message(MSG& msg, HWND filter, UINT first, UINT last);
// Posts WM_CHAR (WM_SYSCHAR with Alt) for the characters a WM_KEYDOWN typed;
// true when it did.
bool translate_message(const MSG& msg) noexcept;
LRESULT dispatch_message(const MSG& msg);
// The default processing: WM_NCCREATE accepts; WM_CLOSE destroys the window;
// WM_PAINT validates; WM_SETCURSOR asks the parent, then sets the class cursor;
// mouse-wheel, app-command and WM_SETCURSOR messages of a child go to its parent;
// Alt+F4 becomes WM_SYSCOMMAND SC_CLOSE, which becomes WM_CLOSE; SC_MINIMIZE
// minimizes; WM_SETTEXT and WM_GETTEXT keep the window's text; WM_GESTURE
// closes its gesture handle.
LRESULT def_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Waits for one of the objects or for input in the calling thread's queue (which
// gives WAIT_OBJECT_0 + objects.size()). Only the wait for any object is offered.
DWORD msg_wait_for_multiple_objects(std::span<Waitable* const> objects, bool wait_all, DWORD timeout_ms,
                                    DWORD wake_mask);

// Runs a nested message loop (take, translate, dispatch) until the window is gone:
// 1 when it was destroyed; 0 when WM_QUIT arrived first (the quit is posted again
// for the outer loop); -1 with ERROR_DEVICE_NOT_CONNECTED when the window went
// because its display was lost, or with the last error of a failed wait. The
// caller disables the owner (enable_window) as a modal window needs.
int run_modal_loop(HWND window);
// Why a window is being destroyed, for its procedure to ask while it handles
// WM_DESTROY and WM_NCDESTROY: ERROR_DEVICE_NOT_CONNECTED when it goes because its
// display went away; 0 when it is destroyed otherwise (destroy_window, WM_CLOSE,
// another client destroying its server window or killing its connection), and for
// a window that is not being destroyed or is gone.
DWORD get_window_display_error(HWND window) noexcept;

// Text of a window (its title, or a control's caption), in UTF-8.
bool set_window_text(HWND window, std::string_view text);
std::string get_window_text(HWND window);
// The longer text that a top-level window shows besides its title (a message box's
// message): published on its server window, for automation and assistive tools, as
// the UTF-8 property _QUILLET_WINDOW_TEXT.
bool set_window_description(HWND window, std::string_view text);

// Showing and placing.
// ShowWindow: true when the window was visible before.
bool show_window(HWND window, int command);
bool is_window_visible(HWND window) noexcept;  // it and every ancestor have WS_VISIBLE
bool is_iconic(HWND window) noexcept;
// x, y are in the parent's client pixels for a child, screen pixels otherwise;
// insert_after is a sibling or HWND_TOP, HWND_BOTTOM, HWND_TOPMOST, HWND_NOTOPMOST.
// Sends WM_SIZE and WM_MOVE when they change.
bool set_window_pos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags);
bool move_window(HWND window, int x, int y, int width, int height, bool repaint);
// In screen pixels.
bool get_window_rect(HWND window, RECT& rect);
// (0, 0, width, height).
bool get_client_rect(HWND window, RECT& rect);
bool client_to_screen(HWND window, POINT& point);
// The window under a screen point: the deepest visible, enabled child of the
// topmost top-level window of the calling thread under it; null over none.
HWND window_from_point(POINT point);
// The next window in z-order (children: the sibling below; top-level windows in
// the stacking order of the server, topmost first).
HWND get_window_below(HWND window) noexcept;
HWND get_top_child(HWND window) noexcept;

// WINDOWPLACEMENT (length 44): the normal position in screen pixels.
struct WINDOWPLACEMENT {
  UINT length = 44;
  UINT flags = 0;
  UINT showCmd = SW_SHOWNORMAL;
  POINT ptMinPosition{-1, -1};
  POINT ptMaxPosition{-1, -1};
  RECT rcNormalPosition{};
};
bool get_window_placement(HWND window, WINDOWPLACEMENT& placement);
bool set_window_placement(HWND window, const WINDOWPLACEMENT& placement);
// CloseWindow: minimizes a top-level window.
bool close_window(HWND window);

// Activation, focus and input state (all per thread).
bool set_foreground_window(HWND window);
// SetFocus: returns the previous focus window of the thread (WM_KILLFOCUS and
// WM_SETFOCUS follow); null focuses nothing.
HWND set_focus(HWND window);
HWND get_focus() noexcept;
// GetKeyState: negative while the key is down, as the key messages taken from the
// thread's queue so far (peek_message, get_message) left it; VK_SHIFT, VK_CONTROL and
// VK_MENU stand for either key of their kind.
std::int16_t get_key_state(int virtual_key) noexcept;
// A disabled window and its children receive no mouse or key input.
bool enable_window(HWND window, bool enable);
bool is_window_enabled(HWND window) noexcept;
// Mouse capture of the thread: every mouse message goes to the capture window.
HWND set_capture(HWND window);
bool release_capture();
HWND get_capture() noexcept;

// TrackMouseEvent: TME_LEAVE posts one WM_MOUSELEAVE when the pointer leaves the
// window's client area (or at once when it is not over it); TME_CANCEL withdraws it.
inline constexpr DWORD TME_LEAVE = 0x00000002;
inline constexpr DWORD TME_CANCEL = 0x80000000;
struct TRACKMOUSEEVENT {
  DWORD cbSize = 24;
  DWORD dwFlags = 0;
  HWND hwndTrack = nullptr;
  DWORD dwHoverTime = 0;
};
bool track_mouse_event(TRACKMOUSEEVENT& track);
// The pointer in screen pixels; false without a display.
bool get_cursor_pos(POINT& point);
// LoadCursor of a system cursor (IDC_ARROW, ...); SetCursor returns the previous
// one. The cursor shows over the window under the pointer.
HCURSOR load_cursor(const char* name) noexcept;
HCURSOR set_cursor(HCURSOR cursor) noexcept;

// Painting: the update region is kept as the rectangle that bounds everything
// invalidated (client pixels); a null rectangle is the whole client area.
bool invalidate_rect(HWND window, const RECT* rect, bool erase);
bool validate_rect(HWND window, const RECT* rect);
bool get_update_rect(HWND window, RECT* rect, bool erase);
// Sends WM_PAINT at once when the window has something to paint.
bool update_window(HWND window);
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_FRAME = 0x0400;
bool redraw_window(HWND window, const RECT* rect, UINT flags);

// Timers: WM_TIMER with the id in wParam, again after every interval, until killed.
// Setting an id again restarts it. Timers belong to the window's thread.
std::uintptr_t set_timer(HWND window, std::uintptr_t id, UINT interval_ms);
bool kill_timer(HWND window, std::uintptr_t id);

// Monitors (the outputs of the X server through RandR; the whole screen when it
// names none). Work areas leave out what the window manager reserves.
inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;
struct MONITORINFO {
  DWORD cbSize = 40;
  RECT rcMonitor{};
  RECT rcWork{};
  DWORD dwFlags = 0;
};
// Null (ERROR_DEVICE_NOT_CONNECTED) when no display can be opened.
HMONITOR monitor_from_window(HWND window, DWORD flags);
HMONITOR monitor_from_point(POINT point, DWORD flags);
bool get_monitor_info(HMONITOR monitor, MONITORINFO& info);
// The desktop's dots per inch: the X resource Xft.dpi, else 96; false without a
// display.
bool get_desktop_dpi(float& dpi_x, float& dpi_y);

// The application id of the process (its AppUserModelID), by which window managers
// and task bars group its windows: the class of the WM_CLASS of every server window
// made from now on, with the program's file name as the instance. Until it is set,
// WM_CLASS is quillet's ("quillet", "Quillet"). False (ERROR_INVALID_PARAMETER) for
// an empty id.
bool set_current_process_explicit_app_user_model_id(std::string_view id);

}  // namespace platform::ui
