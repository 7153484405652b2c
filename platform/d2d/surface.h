#pragma once
// What a render target draws on. A target_surface is a cairo surface with the life
// of a window's drawing area: it can be resized, hidden (occluded) and lost, and a
// finished frame is presented. The window layer implements one per window and
// installs the opener through which the factory's create_hwnd_render_target finds
// it; create_surface_render_target makes a target over any surface directly.
// memory_surface is the off-screen one: its pixels stay in memory to be read back.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/d2d/d2d.h"

struct _cairo_surface;

namespace platform::d2d {

class target_surface {
 public:
  virtual ~target_surface() = default;
  // The surface that the next frame is drawn on, in premultiplied ARGB or RGB
  // pixels; null when it was lost (the frame then ends with D2DERR_RECREATE_TARGET).
  virtual _cairo_surface* begin_frame() = 0;
  // Shows the frame drawn since begin_frame; D2DERR_RECREATE_TARGET when the
  // surface was lost meanwhile.
  virtual HRESULT end_frame() = 0;
  virtual HRESULT resize(size_u pixel_size) = 0;
  virtual size_u pixel_size() const = 0;
  virtual bool occluded() const = 0;
};

HRESULT create_surface_render_target(std::shared_ptr<target_surface> surface,
                                     const render_target_properties& properties,
                                     std::shared_ptr<hwnd_render_target>& result);

// How the factory reaches a window's surface; installed by the window layer. Until
// one is installed, create_hwnd_render_target answers E_NOTIMPL.
using window_surface_opener =
    std::function<HRESULT(platform::ui::HWND__* window, size_u pixel_size, std::shared_ptr<target_surface>& result)>;
void set_window_surface_opener(window_surface_opener opener);
// Installs the opener of the window layer (platform/ui/window_surface.h): a frame is
// drawn off-screen and copied onto the window when it ends.
void install_window_surfaces();

// Premultiplied 32-bit BGRA pixels in memory, cleared to transparent black at
// creation and on every resize.
class memory_surface final : public target_surface {
 public:
  explicit memory_surface(size_u pixel_size);
  ~memory_surface() override;
  memory_surface(const memory_surface&) = delete;
  memory_surface& operator=(const memory_surface&) = delete;

  _cairo_surface* begin_frame() override;
  HRESULT end_frame() override;
  HRESULT resize(size_u pixel_size) override;
  size_u pixel_size() const override { return size_; }
  bool occluded() const override { return false; }

  std::uint32_t stride() const noexcept { return size_.width * 4; }
  std::span<const std::uint8_t> pixels() const noexcept { return pixels_; }
  // 0xAARRGGBB, premultiplied; 0 outside the surface.
  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const noexcept;

 private:
  void make_surface();

  size_u size_;
  std::vector<std::uint8_t> pixels_;
  _cairo_surface* surface_ = nullptr;
};

}  // namespace platform::d2d
