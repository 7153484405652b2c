/*
 * Ties a window handle to a counted Window object and routes the handle's messages to that
 * object's handler. WindowFactory::create registers the class when needed and passes the new
 * Window as the creation parameter; windowProc picks it up at WM_NCCREATE, stores it in the
 * handle's user data and finds it there for later messages. Messages the handler does not answer
 * with success go on to the default procedure, until WM_NCDESTROY undoes the link and drops the
 * handle's reference. Most other methods are thin calls on the handle that turn a failure into an
 * HRESULT or an empty value.
 */
#include "pickers/ui/window.h"

#include "pickers/ui/message_handler.h"
#include "platform/ui/icon.h"
#include "service/util.h"

namespace ozn::ui {

namespace pui = platform::ui;

HRESULT lastErrorResult() noexcept { return platform::hresult_from_win32(platform::last_error()); }

namespace {
HRESULT result(bool succeeded) noexcept { return succeeded ? platform::S_OK : lastErrorResult(); }
}  // namespace

Window::Window(HINSTANCE instance, std::shared_ptr<MessageHandler> handler)
    : instance(instance), handler(std::move(handler)) {}

Window::~Window() = default;

// Runs from windowProc at WM_NCDESTROY, after the handler has seen that message and been disposed.
// Clearing the handle makes later calls find null instead of a destroyed window.
void Window::onDispose() {
  handler.reset();
  hwnd = nullptr;
}

void Window::show(bool visible) { pui::show_window(hwnd, visible ? pui::SW_SHOWNORMAL : pui::SW_HIDE); }

void Window::show(int nCmdShow) { pui::show_window(hwnd, nCmdShow); }

// Going on replaces the saved state only after both queries have succeeded, so a failure there
// leaves the window and the saved state as they were. Going off consumes the saved placement, so a
// second call to go off returns E_INVALIDARG.
HRESULT Window::setFullScreen(bool on, bool topmost, HWND monitorWindow) {
  HWND insertAfter = topmost ? pui::HWND_TOPMOST : pui::HWND_NOTOPMOST;
  if (on) {
    DWORD style = static_cast<DWORD>(pui::get_window_long_ptr(hwnd, pui::GWL_STYLE));
    auto placement = std::make_unique<WINDOWPLACEMENT>();
    if (!pui::get_window_placement(hwnd, *placement)) return lastErrorResult();
    pui::MONITORINFO info;
    pui::HMONITOR monitor =
        pui::monitor_from_window(monitorWindow ? monitorWindow : hwnd, pui::MONITOR_DEFAULTTOPRIMARY);
    if (!pui::get_monitor_info(monitor, info)) return lastErrorResult();
    savedStyle = style;
    savedPlacement = std::move(placement);
    // A changed frame style takes effect only with a set_window_pos that carries SWP_FRAMECHANGED,
    // which is why the next call moves the window and passes that flag in one step.
    pui::set_window_long_ptr(hwnd, pui::GWL_STYLE, static_cast<LONG_PTR>(savedStyle & ~pui::WS_OVERLAPPEDWINDOW));
    const RECT& m = info.rcMonitor;
    return result(pui::set_window_pos(hwnd, insertAfter, m.left, m.top, m.right - m.left, m.bottom - m.top,
                                      pui::SWP_FRAMECHANGED));
  }
  if (!savedPlacement) return platform::E_INVALIDARG;
  pui::set_window_long_ptr(hwnd, pui::GWL_STYLE, static_cast<LONG_PTR>(savedStyle | pui::WS_OVERLAPPEDWINDOW));
  pui::set_window_placement(hwnd, *savedPlacement);
  // The placement is already restored, so this call changes only the topmost state and has the
  // frame recalculated; the zeros are ignored because of SWP_NOMOVE and SWP_NOSIZE.
  pui::set_window_pos(hwnd, insertAfter, 0, 0, 0, 0, pui::SWP_NOMOVE | pui::SWP_NOSIZE | pui::SWP_FRAMECHANGED);
  savedPlacement.reset();
  return platform::S_OK;
}

void Window::invalidate(bool erase) { pui::invalidate_rect(hwnd, nullptr, erase); }

void Window::invalidate() { pui::invalidate_rect(hwnd, nullptr, false); }

void Window::update() { pui::update_window(hwnd); }

// Despite its name, the system's close_window minimizes the window and does not destroy it.
HRESULT Window::minimize() { return result(pui::close_window(hwnd)); }

std::u16string Window::title() const { return titleText; }

// The stored title changes only once the window has accepted the text, so title() keeps the
// previous one after a failure.
HRESULT Window::setTitle(const std::u16string& text) {
  if (!pui::is_window(hwnd)) return result(false);
  if (pui::send_message(hwnd, pui::WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) == 0) return result(false);
  titleText = text;
  return platform::S_OK;
}

HICON Window::bigIcon() const { return bigIconHandle; }

// Returns the answer to WM_SETICON, which is the handle of the icon shown before. Nothing is freed
// here; releaseIcons does that.
LRESULT Window::setBigIcon(HICON icon) {
  bigIconHandle = icon;
  return pui::send_message(hwnd, pui::WM_SETICON, pui::ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

HICON Window::smallIcon() const { return smallIconHandle; }

LRESULT Window::setSmallIcon(HICON icon) {
  smallIconHandle = icon;
  return pui::send_message(hwnd, pui::WM_SETICON, pui::ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

SIZE Window::size() const {
  RECT r{};
  if (!pui::get_window_rect(hwnd, r)) return SIZE{};
  return SIZE{r.right - r.left, r.bottom - r.top};
}

HRESULT Window::setSize(SIZE size) {
  return result(pui::set_window_pos(hwnd, nullptr, 0, 0, size.cx, size.cy,
                                    pui::SWP_NOMOVE | pui::SWP_NOZORDER | pui::SWP_NOOWNERZORDER));
}

HRESULT Window::setPosition(POINT position) {
  return result(pui::set_window_pos(hwnd, nullptr, position.x, position.y, 0, 0,
                                    pui::SWP_NOSIZE | pui::SWP_NOZORDER | pui::SWP_NOOWNERZORDER));
}

HRESULT Window::setBounds(POINT position, SIZE size) {
  return result(pui::set_window_pos(hwnd, nullptr, position.x, position.y, size.cx, size.cy,
                                    pui::SWP_NOZORDER | pui::SWP_NOOWNERZORDER));
}

RECT Window::windowRect() const {
  RECT r{};
  if (!pui::get_window_rect(hwnd, r)) return RECT{};
  return r;
}

RECT Window::parentRect() const {
  RECT r{};
  HWND p = parent();
  if (p == nullptr || !pui::get_window_rect(p, r)) return RECT{};
  return r;
}

HRESULT Window::setRect(RECT rect) {
  return result(pui::set_window_pos(hwnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                    pui::SWP_NOZORDER));
}

namespace {
// Changes the stacking order only: size and position arguments are ignored, nothing is redrawn and
// the window gets no WM_WINDOWPOSCHANGING.
constexpr UINT kZOrderFlags = pui::SWP_NOSIZE | pui::SWP_NOMOVE | pui::SWP_NOREDRAW | pui::SWP_NOSENDCHANGING;
}

HRESULT Window::setZOrder(int insertAfter) {
  // Widening through the signed intptr_t keeps the sign, so -1 becomes the all-ones handle value
  // of HWND_TOPMOST on 64-bit systems too.
  HWND after = reinterpret_cast<HWND>(static_cast<std::intptr_t>(insertAfter));
  return result(pui::set_window_pos(hwnd, after, 0, 0, 0, 0, kZOrderFlags));
}

HRESULT Window::placeAfter(HWND window) {
  // A null handle has the value of HWND_TOP, so without this test a missing window would raise
  // this one to the top.
  if (window == nullptr) return platform::E_HANDLE;
  return result(pui::set_window_pos(hwnd, window, 0, 0, 0, 0, kZOrderFlags));
}

HWND Window::handle() const { return hwnd; }

HWND Window::parent() const { return hwnd ? pui::get_parent(hwnd) : nullptr; }

void Window::attach(HWND window) { hwnd = window; }

RECT Window::clientRect() const {
  RECT r{};
  if (hwnd == nullptr || !pui::get_client_rect(hwnd, r)) return RECT{};
  return r;
}

HWND Window::setCapture() { return pui::set_capture(hwnd); }

HWND Window::setFocus() { return pui::set_focus(hwnd); }

// The null test matters: get_capture returns null when no window has the capture, and that would
// equal a null hwnd.
bool Window::hasCapture() const { return hwnd != nullptr && pui::get_capture() == hwnd; }

bool Window::post(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND target = hwnd;
  return target != nullptr && pui::post_message(target, message, wParam, lParam);
}

// Messages that come before WM_NCCREATE find no user data and get default handling. WM_NCCREATE
// itself goes on to the handler once the link is made.
LRESULT Window::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == pui::WM_NCCREATE) {
    auto* create = reinterpret_cast<const pui::CREATESTRUCT*>(lParam);
    auto* window = create ? static_cast<Window*>(create->lpCreateParams) : nullptr;
    if (window == nullptr) return pui::def_window_proc(hwnd, message, wParam, lParam);
    intrusive_ptr_add_ref(window);  // held by the window handle until WM_NCDESTROY
    window->attach(hwnd);
    pui::set_window_long_ptr(hwnd, pui::GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Window*>(pui::get_window_long_ptr(hwnd, pui::GWLP_USERDATA));
  if (window == nullptr) return pui::def_window_proc(hwnd, message, wParam, lParam);
  if (message == pui::WM_NCDESTROY) {
    // Keeps the object alive to the end of this block, since the release below may give up the
    // last other reference.
    WindowPtr keep(window);
    if (auto handler = window->handler) {
      handler->handleMessage(window, message, wParam, lParam);
      handler->dispose();
    }
    pui::set_window_long_ptr(hwnd, pui::GWLP_USERDATA, 0);
    window->dispose();
    intrusive_ptr_release(window);  // the window handle's reference
    return 0;
  }
  if (auto handler = window->handler) {
    // The handler may destroy the window while it handles a message, which runs the WM_NCDESTROY
    // branch inside this call. This reference and the local copy of the handler keep both objects
    // alive until the call returns.
    WindowPtr keep(window);
    HandlerResult answer = handler->handleMessage(window, message, wParam, lParam);
    if (platform::succeeded(answer.hr)) return answer.result;
    // A handler that failed WM_CREATE refuses the window even though its answer is a failure.
    if (message == pui::WM_CREATE && answer.result == -1) return -1;
  }
  return pui::def_window_proc(hwnd, message, wParam, lParam);
}

WindowFactory::WindowFactory(HINSTANCE instance, std::string className)
    : instance(instance), className(std::move(className)) {}

// A class that already exists under this name for the instance is used as it is. A failed
// registration leaves registered false, so the next call tries again.
std::pair<HRESULT, WindowPtr> WindowFactory::create(POINT position, SIZE size, std::shared_ptr<MessageHandler> handler,
                                                    HWND parent, DWORD style, DWORD exStyle) {
  if (!registered) {
    pui::WNDCLASS existing;
    if (pui::get_class_info(instance, className, existing)) {
      registered = true;
    } else {
      pui::WNDCLASS wc;
      wc.className = className;
      wc.lpfnWndProc = &Window::windowProc;
      wc.hInstance = instance;
      wc.style = pui::CS_DBLCLKS | pui::CS_HREDRAW | pui::CS_VREDRAW;
      wc.cbWndExtra = 8;
      // A class background may be a system colour index plus one in place of a brush handle; the
      // added one keeps index 0 apart from null.
      wc.hbrBackground = reinterpret_cast<platform::ui::HBRUSH>(static_cast<std::uintptr_t>(pui::COLOR_WINDOW + 1));
      registered = pui::register_class(wc) != 0;
      if (!registered) return {lastErrorResult(), nullptr};
    }
  }
  // This reference is held before the handle takes its own at WM_NCCREATE, so a creation that
  // fails midway and releases the handle's reference does not delete the object while it is still
  // in use here.
  WindowPtr window(new Window(instance, std::move(handler)));
  HWND created = pui::create_window(exStyle, className, "", style, position.x, position.y, size.cx, size.cy, parent,
                                    instance, window.get());
  if (created == nullptr) {
    HRESULT hr = lastErrorResult();
    // The last error can be 0 even though no window was made, which would read as S_OK; E_FAIL
    // then stands in, so a null window never comes with a success code.
    return {platform::failed(hr) ? hr : platform::E_FAIL, nullptr};
  }
  return {platform::S_OK, window};
}

HRESULT shownResult(const Window& window) {
  if (window.handle() != nullptr && pui::is_window_visible(window.handle())) return platform::S_OK;
  return platform::hresult_from_win32(platform::ERROR_DEVICE_NOT_CONNECTED);
}

// Needs the handle while it is still attached: once the Window is disposed its handle is null and
// the answer is S_OK whatever the cause.
HRESULT destroyedResult(const Window& window) {
  const platform::DWORD error = window.handle() ? pui::get_window_display_error(window.handle()) : 0;
  return error != 0 ? platform::hresult_from_win32(error) : platform::S_OK;
}

// For 0x80070005 the low 16 bits give code 5, access denied.
std::system_error windowsError(HRESULT hr) {
  return std::system_error(static_cast<int>(static_cast<std::uint32_t>(hr) & 0xFFFF), windowsErrorCategory());
}

void setIconsFromResource(Window& window, HINSTANCE instance, std::uint32_t id) {
  window.setBigIcon(pui::load_icon(instance, id, pui::get_system_metrics(pui::SM_CXICON),
                                   pui::get_system_metrics(pui::SM_CYICON), pui::LR_DEFAULTCOLOR));
  window.setSmallIcon(pui::load_icon(instance, id, pui::get_system_metrics(pui::SM_CXSMICON),
                                     pui::get_system_metrics(pui::SM_CYSMICON), pui::LR_DEFAULTCOLOR));
}

void releaseIcons(Window& window) {
  // The handles are read first because the setters overwrite them, and the window lets go of the
  // icons before they are destroyed, so it never refers to a freed one.
  const HICON big = window.bigIcon(), small = window.smallIcon();
  window.setBigIcon(nullptr);
  window.setSmallIcon(nullptr);
  if (big) pui::destroy_icon(big);
  if (small) pui::destroy_icon(small);
}

}  // namespace ozn::ui
