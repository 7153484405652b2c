#pragma once
// Shared owners of GDI handles: fonts, brushes, enhanced metafiles and device
// contexts kept in objects, copied freely, and freed with their last holder.
//
// A Handle holds one handle and runs its deleter on it when its last shared
// owner goes (nothing for a null handle). A BasicGdiObject points at the handle
// inside its Handle and shares the Handle's ownership; copies share the same
// Handle. WindowDC is the exception: it releases the window's device context
// itself when it goes, so it is a local object around drawing or measuring in a
// window and is not copied. GDI objects are used on the thread that made them.

#include <memory>

#include "platform/gdi/gdi.h"
#include "platform/gdi/metafile.h"

namespace ozn::util::gdi {

using platform::gdi::HBRUSH;
using platform::gdi::HDC;
using platform::gdi::HENHMETAFILE;
using platform::gdi::HFONT;
using platform::gdi::HWND;

template <class H, class D>
class Handle {
 public:
  explicit Handle(H handle) noexcept : handle(handle) {}
  ~Handle() {
    if (handle) D{}(handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  H handle;
};

template <class H>
struct ObjectDeleter {
  void operator()(H handle) const noexcept { platform::gdi::delete_object(handle); }
};

struct EmfDeleter {
  void operator()(HENHMETAFILE handle) const noexcept { platform::gdi::delete_enh_metafile(handle); }
};

template <class H>
struct VoidDeleter {
  void operator()(H) const noexcept {}
};

template <class H, class D>
class BasicGdiObject {
 public:
  BasicGdiObject() : BasicGdiObject(nullptr) {}
  explicit BasicGdiObject(H handle) : owner_(std::make_shared<Handle<H, D>>(handle)) { handle_ = &owner_->handle; }
  virtual ~BasicGdiObject() = default;
  BasicGdiObject(const BasicGdiObject&) = default;
  BasicGdiObject& operator=(const BasicGdiObject&) = default;

  H get() const noexcept { return *handle_; }
  explicit operator bool() const noexcept { return *handle_ != nullptr; }

 private:
  H* handle_ = nullptr;
  std::shared_ptr<Handle<H, D>> owner_;
};

class BasicFont : public BasicGdiObject<HFONT, ObjectDeleter<HFONT>> {
 public:
  BasicFont() = default;
  // A font of `pointSize` points for the device context (the screen's when null):
  // its character height is the point size at the context's vertical resolution.
  // A face name longer than 31 characters is cut there. Empty when the font
  // cannot be made.
  BasicFont(int pointSize, const char16_t* faceName, HDC dc = nullptr);
};

class BasicBrush : public BasicGdiObject<HBRUSH, ObjectDeleter<HBRUSH>> {
 public:
  BasicBrush() = default;
  explicit BasicBrush(HBRUSH brush) : BasicGdiObject(brush) {}
};

// A recorded page (the receipt renderer takes it from a GDI+ metafile).
class BasicEmf : public BasicGdiObject<HENHMETAFILE, EmfDeleter> {
 public:
  BasicEmf() = default;
  explicit BasicEmf(HENHMETAFILE metafile) : BasicGdiObject(metafile) {}
};

class BasicDeviceContext : public BasicGdiObject<HDC, VoidDeleter<HDC>> {
 public:
  BasicDeviceContext() = default;
  explicit BasicDeviceContext(HDC dc) : BasicGdiObject(dc) {}
};

// The device context of a window (GetWindowDC), released when this goes.
class WindowDC : public BasicDeviceContext {
 public:
  explicit WindowDC(HWND window) : BasicDeviceContext(platform::gdi::get_window_dc(window)), window(window) {}
  ~WindowDC() override {
    if (get()) platform::gdi::release_dc(window, get());
  }
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;

  const HWND window;
};

}  // namespace ozn::util::gdi
