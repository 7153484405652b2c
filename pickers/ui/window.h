#pragma once
// The pickers' window framework: one window class of the pickers, windows that
// wrap a handle with its title, icons and saved placement, and message handlers
// that receive every message of their window through one dispatch operation
// (message_handler.h).
//
// A Window is held by intrusive pointers; the window handle itself holds one
// reference from WM_NCCREATE to WM_NCDESTROY, after which the Window forgets its
// handle and its operations act on nothing. Everything here runs on the thread
// that made the window, except post.

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "platform/ui/window.h"
#include "service/app.h"

namespace ozn::ui {

using platform::DWORD;
using platform::HRESULT;
using platform::ui::HICON;
using platform::ui::HINSTANCE;
using platform::ui::HWND;
using platform::ui::LONG_PTR;
using platform::ui::LPARAM;
using platform::ui::LRESULT;
using platform::ui::POINT;
using platform::ui::RECT;
using platform::ui::SIZE;
using platform::ui::UINT;
using platform::ui::WINDOWPLACEMENT;
using platform::ui::WPARAM;

class MessageHandler;
class Window;
using WindowPtr = boost::intrusive_ptr<Window>;

// S_OK, or HRESULT_FROM_WIN32 of the thread's last error (S_OK for 0).
HRESULT lastErrorResult() noexcept;

class Window : public Disposable {
 public:
  Window(HINSTANCE instance, std::shared_ptr<MessageHandler> handler);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  virtual void show(bool visible);
  virtual void show(int nCmdShow);
  // On: the whole monitor of monitorWindow (the window's own when null), without
  // caption and frame, topmost when asked; off: the style and placement saved when
  // it went on (E_INVALIDARG when it never did).
  virtual HRESULT setFullScreen(bool on, bool topmost, HWND monitorWindow);
  virtual void invalidate(bool erase);
  virtual void invalidate();
  virtual void update();
  virtual HRESULT minimize();
  virtual std::u16string title() const;
  virtual HRESULT setTitle(const std::u16string& text);
  virtual HICON bigIcon() const;
  virtual LRESULT setBigIcon(HICON icon);
  virtual HICON smallIcon() const;
  virtual LRESULT setSmallIcon(HICON icon);
  virtual SIZE size() const;
  virtual HRESULT setSize(SIZE size);
  virtual HRESULT setPosition(POINT position);
  virtual HRESULT setBounds(POINT position, SIZE size);
  virtual RECT windowRect() const;
  virtual RECT parentRect() const;
  virtual HRESULT setRect(RECT rect);
  // insertAfter as a handle value: HWND_TOP (0), HWND_BOTTOM (1), HWND_TOPMOST (-1)...
  virtual HRESULT setZOrder(int insertAfter);
  virtual HRESULT placeAfter(HWND window);
  virtual HWND handle() const;
  virtual HWND parent() const;
  virtual void attach(HWND window);
  virtual RECT clientRect() const;
  virtual HWND setCapture();
  virtual HWND setFocus();
  virtual bool hasCapture() const;
  // From any thread: false without a handle or when posting fails.
  virtual bool post(UINT message, WPARAM wParam, LPARAM lParam);

  // The registered class's window procedure.
  static LRESULT windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  std::atomic<std::int32_t> refCount{0};
  const HINSTANCE instance;
  HWND hwnd = nullptr;
  DWORD savedStyle = 0;
  std::u16string titleText;
  HICON bigIconHandle = nullptr;
  HICON smallIconHandle = nullptr;
  std::shared_ptr<MessageHandler> handler;
  std::unique_ptr<WINDOWPLACEMENT> savedPlacement;

 protected:
  void onDispose() override;
};

inline void intrusive_ptr_add_ref(Window* window) noexcept { window->refCount.fetch_add(1, std::memory_order_relaxed); }
inline void intrusive_ptr_release(Window* window) noexcept {
  if (window->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete window;
}

// Registers the pickers' window class once and makes windows of it.
class WindowFactory {
 public:
  WindowFactory(HINSTANCE instance, std::string className);
  virtual ~WindowFactory() = default;

  // {S_OK, the window} or {the failure, null}; the caller owns the reference.
  std::pair<HRESULT, WindowPtr> create(POINT position, SIZE size, std::shared_ptr<MessageHandler> handler, HWND parent,
                                       DWORD style, DWORD exStyle);

  const HINSTANCE instance;
  const std::string className;
  bool registered = false;
};

// S_OK when the window shows on the screen; the failure ERROR_DEVICE_NOT_CONNECTED
// when it could not be shown (no display answers).
HRESULT shownResult(const Window& window);
// For a window that is being destroyed (asked while it handles WM_DESTROY or
// WM_NCDESTROY): the failure ERROR_DEVICE_NOT_CONNECTED when it goes because its
// display went away; S_OK when it was destroyed otherwise (closed, or destroyed by
// another program).
HRESULT destroyedResult(const Window& window);

// A failure as the pickers report it: the std::system_error of the HRESULT's low
// 16 bits in the Windows category, whose text is the system's message for it.
std::system_error windowsError(HRESULT hr);

// The icon resource `id` of the module, loaded at the desktop's big and small icon
// sizes, becomes the window's big and small icon (a size that cannot be loaded
// leaves a null icon). The window owns them from then on: releaseIcons frees them.
void setIconsFromResource(Window& window, HINSTANCE instance, std::uint32_t id);
// Takes the window's icons away from it and frees them.
void releaseIcons(Window& window);

// The pickers' class name.
inline constexpr char kWindowClassName[] = "VelmorQuilletUIClass";

}  // namespace ozn::ui
